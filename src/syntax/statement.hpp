// Statement: one parsed statement of the language, a tagged value over the
// twelve statement kinds (queries, data manipulation, graph-type and index
// statements), with structural equality, deep copy and debug form. The kind
// order is fixed: the connection layer dispatches on it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/type_element.hpp"
#include "syntax/box.hpp"
#include "syntax/dm.hpp"
#include "syntax/query.hpp"

namespace kelvra::syntax {

class Statement {
public:
    enum class Kind : std::uint8_t {
        Query,
        Dm,
        CreateGraphType,
        UseGraphType,
        DropGraphType,
        ShowGraphTypes,
        ShowGraphType,
        ShowCurrentGraphType,
        ValidateGraphType,
        CreateIndex,
        DropIndex,
        ShowIndexes,
    };
    static constexpr std::size_t kind_count = 12;

    // Wherever the keyword DEFAULT stood for a graph-type name, `name` is
    // "DEFAULT".

    // CREATE GRAPH TYPE name AS { elements }
    struct CreateGraphType {
        std::string name;
        std::vector<TypeElement> elements;
        bool operator==(const CreateGraphType&) const = default;
    };
    // USE GRAPH TYPE name; `default_` is true only when the keyword DEFAULT
    // was written.
    struct UseGraphType {
        std::string name;
        bool default_ = false;
        bool operator==(const UseGraphType&) const = default;
    };
    struct DropGraphType {
        std::string name;
        bool operator==(const DropGraphType&) const = default;
    };
    struct ShowGraphTypes {
        bool operator==(const ShowGraphTypes&) const = default;
    };
    struct ShowGraphType {
        std::string name;
        bool operator==(const ShowGraphType&) const = default;
    };
    struct ShowCurrentGraphType {
        bool operator==(const ShowCurrentGraphType&) const = default;
    };
    struct ValidateGraphType {
        std::string name;
        bool operator==(const ValidateGraphType&) const = default;
    };
    // CREATE [HASH|BTREE] INDEX [name] ON :label(prop) [USING HASH|BTREE];
    // `btree` false means a hash index.
    struct CreateIndex {
        std::string label;
        std::string prop;
        std::optional<std::string> name;
        bool btree = false;
        bool operator==(const CreateIndex&) const = default;
    };
    struct DropIndex {
        std::string name;
        bool operator==(const DropIndex&) const = default;
    };
    struct ShowIndexes {
        bool operator==(const ShowIndexes&) const = default;
    };

    // The alternatives in kind order.
    using Variant = std::variant<syntax::Query, DmStatement, CreateGraphType, UseGraphType, DropGraphType,
                                 ShowGraphTypes, ShowGraphType, ShowCurrentGraphType, ValidateGraphType, CreateIndex,
                                 DropIndex, ShowIndexes>;

    // From any one alternative.
    template <AlternativeOf<Variant> T>
    Statement(T&& node) : node_(std::forward<T>(node)) {}

    Kind kind() const noexcept { return static_cast<Kind>(node_.index()); }
    bool is(Kind k) const noexcept { return kind() == k; }
    const Variant& node() const noexcept { return node_; }
    Variant& node() noexcept { return node_; }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&node_); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&node_); }
    // The alternative T; the internal error when the statement holds another.
    template <class T>
    const T& as() const {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }
    template <class T>
    T& as() {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }

    bool operator==(const Statement&) const = default;
    // A deep copy sharing nothing with this statement.
    Statement clone() const;

    // "Query(Query { ... })", "Dm(DmStatement { ... })",
    // "CreateGraphType { name: \"G\", elements: [NodeType(...)] }",
    // "UseGraphType { name: \"DEFAULT\", default: true }", "ShowGraphTypes",
    // "ShowGraphType(\"g\")", "CreateIndex { label: \"P\", prop: \"a\",
    // name: None, btree: false }", ...
    void debug(std::string& out) const;
    std::string debug_string() const;

    // The kind's name as the debug form writes it.
    static std::string_view kind_name(Kind kind) noexcept;

private:
    [[noreturn]] void bad_access() const;

    Variant node_;
};

std::ostream& operator<<(std::ostream& os, const Statement& s);

}  // namespace kelvra::syntax
