// DmStatement: the tree of one data-manipulation statement (its MATCH
// statements, the one operation DmOp with its SetItem and RemoveItem items,
// the optional RETURN items and LIMIT), with structural equality, deep copy
// and debug form; and validate_insert_pattern, the shape an INSERT pattern
// must have.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::syntax {

// One item of SET. Names are kept as written; whether the variable is bound
// or a field name repeats is for the executor to decide.
struct SetItem {
    enum class Kind : std::uint8_t { Property, AllProperties, Label };

    // v.p = value
    struct Property {
        std::string var;
        std::string prop;
        Expr value;
        bool operator==(const Property&) const = default;
    };
    // v = {k: value, ...}; the fields in written order, possibly none.
    struct AllProperties {
        std::string var;
        std::vector<std::pair<std::string, Expr>> fields;
        bool operator==(const AllProperties&) const = default;
    };
    // v:L or v IS L
    struct Label {
        std::string var;
        std::string label;
        bool operator==(const Label&) const = default;
    };

    std::variant<Property, AllProperties, Label> node;

    Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
    bool operator==(const SetItem&) const = default;
    SetItem clone() const;
    // "Property { var: \"n\", prop: \"age\", value: Const(Int(3)) }",
    // "AllProperties { var: \"n\", fields: [(\"k\", Const(Int(1)))] }",
    // "Label { var: \"n\", label: \"Person\" }".
    void debug(std::string& out) const;
};

// One item of REMOVE.
struct RemoveItem {
    enum class Kind : std::uint8_t { Property, Label };

    // v.p
    struct Property {
        std::string var;
        std::string prop;
        bool operator==(const Property&) const = default;
    };
    // v:L or v IS L
    struct Label {
        std::string var;
        std::string label;
        bool operator==(const Label&) const = default;
    };

    std::variant<Property, Label> node;

    Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
    bool operator==(const RemoveItem&) const = default;
    RemoveItem clone() const { return *this; }
    // "Property { var: \"n\", prop: \"age\" }", "Label { var: \"n\", label: \"L\" }".
    void debug(std::string& out) const;
};

// The one operation of a data-manipulation statement. Every list a grammar
// builds holds one entry or more, in written order.
struct DmOp {
    enum class Kind : std::uint8_t { Insert, Delete, Set, Remove };

    struct Insert {
        std::vector<PathPattern> patterns;
        bool operator==(const Insert&) const = default;
    };
    // `detach` is true only when DETACH was written.
    struct Delete {
        std::vector<Expr> targets;
        bool detach = false;
        bool operator==(const Delete&) const = default;
    };
    struct Set {
        std::vector<SetItem> items;
        bool operator==(const Set&) const = default;
    };
    struct Remove {
        std::vector<RemoveItem> items;
        bool operator==(const Remove&) const = default;
    };

    std::variant<Insert, Delete, Set, Remove> node;

    Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
    bool operator==(const DmOp&) const = default;
    DmOp clone() const;
    // "Insert([...])", "Delete { targets: [...], detach: true }", "Set([...])",
    // "Remove([...])".
    void debug(std::string& out) const;
};

struct DmStatement {
    // The MATCH and OPTIONAL MATCH statements before the operation, in written
    // order; empty when the statement starts with INSERT, SET or REMOVE.
    std::vector<MatchStatement> matches;
    DmOp op;
    // Absent without RETURN; a present list holds one item or more.
    std::optional<std::vector<ReturnItem>> returns;
    // Absent without LIMIT.
    std::optional<std::uint32_t> limit;

    bool operator==(const DmStatement&) const = default;
    // A deep copy sharing nothing with this statement.
    DmStatement clone() const;
    // "DmStatement { matches: [...], op: ..., returns: None, limit: None }".
    void debug(std::string& out) const;
    std::string debug_string() const;
};

// Checks that `pattern` is a chain of node patterns and directed or
// undirected edge patterns joined by concatenation. Otherwise the result is
// the message for the leftmost construct that may not be inserted; a refused
// node's inner pattern is not looked at.
std::expected<void, std::string> validate_insert_pattern(const PathPattern& pattern);

}  // namespace kelvra::syntax
