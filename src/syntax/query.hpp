// Query: the tree of one query (MATCH statements, NEAREST clause, GROUP BY,
// RETURN items with DISTINCT, ORDER BY and LIMIT) and its member types, with
// structural equality, deep copy, text and debug forms, and the operations
// later stages call on a parsed query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "types/simple_type.hpp"

namespace kelvra::syntax {

// One MATCH (Simple) or OPTIONAL MATCH (Optional) statement. Its pattern is
// the comma operands folded left into Join nodes, wrapped in one Filter when
// the statement has a WHERE.
struct MatchStatement {
    enum class Kind : std::uint8_t { Simple, Optional };

    Kind kind = Kind::Simple;
    PathPattern pattern;

    static MatchStatement simple(PathPattern pattern) { return MatchStatement{Kind::Simple, std::move(pattern)}; }
    static MatchStatement optional(PathPattern pattern) { return MatchStatement{Kind::Optional, std::move(pattern)}; }
    bool is_optional() const noexcept { return kind == Kind::Optional; }

    bool operator==(const MatchStatement&) const = default;
    MatchStatement clone() const;

    // "MATCH <pattern>" or "OPTIONAL MATCH <pattern>".
    void fmt(std::string& out) const;
    // "Simple { pattern: ... }" or "Optional { pattern: ... }".
    void debug(std::string& out) const;
};

// The text of a subquery body: its statements' text forms joined by one
// space; nothing but the MATCH statements is written.
void display_subquery(std::span<const MatchStatement> statements, std::string& out);

// One RETURN item: an expression and the optional name after AS.
struct ReturnItem {
    Expr expr;
    std::optional<std::string> alias;

    bool operator==(const ReturnItem&) const = default;
    ReturnItem clone() const;
    // Whether the expression holds an aggregate outside subqueries.
    bool is_aggregate() const noexcept { return expr.contains_agg(); }
    // "Expr { expr: ..., alias: None }".
    void debug(std::string& out) const;
};

enum class SortDir : std::uint8_t { Asc, Desc };
enum class NullsOrder : std::uint8_t { First, Last };

// An ORDER BY key: an expression, or a RETURN item by index (0-based), CAST
// of one, or a field path of one.
struct SortKey {
    struct Column {
        std::size_t col = 0;
        bool operator==(const Column&) const = default;
    };
    // CAST(alias AS ty); `ty` is Z or F.
    struct ColumnCast {
        std::size_t col = 0;
        types::SimpleType ty;
        bool operator==(const ColumnCast&) const = default;
    };
    // alias.field.field...; one name or more.
    struct ColumnField {
        std::size_t col = 0;
        std::vector<std::string> path;
        bool operator==(const ColumnField&) const = default;
    };

    std::variant<Expr, Column, ColumnCast, ColumnField> node;

    bool operator==(const SortKey&) const = default;
    SortKey clone() const;

    // "(a.x + 1)", "#0", "CAST(#0 AS int)", "#0.name".
    void fmt(std::string& out) const;
    std::string to_string() const;
    // "Expr(Var(\"a\"))", "Column(0)", "ColumnCast { col: 0, ty: Z }",
    // "ColumnField { col: 0, path: [\"a\"] }".
    void debug(std::string& out) const;
};

struct SortSpec {
    SortKey key;
    SortDir dir = SortDir::Asc;
    std::optional<NullsOrder> nulls;

    bool operator==(const SortSpec&) const = default;
    SortSpec clone() const;
    // "SortSpec { key: Column(0), dir: Asc, nulls: None }".
    void debug(std::string& out) const;
};

// DistinctVar: k counts distinct bindings of the variable; Rows: result rows.
enum class KMode : std::uint8_t { DistinctVar, Rows };

// NEAREST k [ROWS] var.attr TO query [AS dist_var].
struct NearestClause {
    std::uint32_t k = 0;
    KMode mode = KMode::DistinctVar;
    std::string var;
    std::string attr;
    Expr query;
    std::optional<std::string> dist_var;

    bool operator==(const NearestClause&) const = default;
    NearestClause clone() const;
    void debug(std::string& out) const;
};

class Query {
public:
    // In written order; every query a grammar builds holds at least one.
    std::vector<MatchStatement> matches;
    std::optional<NearestClause> nearest;
    // Absent without GROUP BY; never present and empty.
    std::optional<std::vector<Expr>> group_by;
    // Absent without RETURN; a present list holds one item or more.
    std::optional<std::vector<ReturnItem>> returns;
    bool distinct = false;
    // Absent without ORDER BY; a present list holds one key or more.
    std::optional<std::vector<SortSpec>> order_by;
    // Absent without LIMIT; LIMIT 0 is present and 0.
    std::optional<std::uint32_t> limit;

    bool operator==(const Query&) const = default;
    // A deep copy sharing nothing with this query.
    Query clone() const;

    // The first statement's pattern joined left-deep with each further
    // statement's pattern, all copied; the optional flags are ignored. A query
    // without statements throws the internal error.
    PathPattern collapsed_pattern() const;
    bool has_any_optional() const noexcept;
    bool has_any_selected() const noexcept;

    // Adds every variable the query mentions: element and path variables of
    // its patterns, and the variables that any expression in it reads,
    // entering aggregate arguments and nested subqueries.
    void mentioned_vars(std::set<std::string>& out) const;

    // "Query { matches: [...], nearest: None, group_by: None, ... }".
    void debug(std::string& out) const;
    std::string debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const Query& q);

}  // namespace kelvra::syntax
