// Typechecker: decides before a query runs whether it is well typed under the
// active graph type and whether the graph type already rules out every
// answer. One struct holds the checker's state; its rules are split by concept
// over three sources: typechecker_query.cpp (the query-wide rules),
// typechecker_pattern.cpp (path patterns) and typechecker_expr.cpp
// (expressions and subquery bodies). Problems are recorded as text: errors
// fail the compile, warnings are handed to the caller. No rule stops the
// check; every finding is recorded in the order the walk meets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/value.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "types/path_type.hpp"
#include "types/simple_type.hpp"
#include "types/variable_type.hpp"
#include "typing/type_environment.hpp"

namespace kelvra::typing {

struct TypecheckResult {
    types::PathType path_type;
    // Every variable bound by the checked patterns (plus the NEAREST distance
    // variable for a whole query).
    TypeEnvironment env;
    // No error was recorded during the check of a whole query; always true
    // for patterns and subquery bodies.
    bool ok = true;
    // The graph type rules out every match of the patterns: the path type is
    // unsatisfiable or some variable's type admits nothing.
    bool statically_empty = false;
};

// The direction code of an edge pattern, also its path orientation.
enum class EdgeCode : std::uint8_t { Right = 0, Left = 1, AnyDirection = 2, Undirected = 3 };

struct Typechecker {
    // The active graph type; shared with the caller's schema.
    types::Schema schema;
    // Type errors in order of discovery, never deduplicated.
    std::vector<std::string> errors;
    // Warnings in order of discovery; check_query keeps the first of equal
    // texts.
    std::vector<std::string> warnings;
    // Variables of the enclosing list comprehensions, innermost last; they
    // type as Star whatever the environment says.
    std::vector<std::string> comprehension_vars;
    // Enclosing environments, innermost last: an OPTIONAL MATCH pattern after
    // the first statement and a subquery body see the variables bound before
    // them through WHERE conditions. Empty between calls.
    std::vector<TypeEnvironment> contexts;
    // Variables bound under a repetition in any MATCH statement of the query
    // last checked by check_query.
    syntax::NameSet group_vars;
    // The work the path types of one query may take, and what is left of it
    // for the query last begun by check_query; passing it fails the check
    // with an error instead of exhausting memory and time.
    std::size_t path_work_limit = types::kMaxPathTypeWork;
    types::PathTypeBudget path_budget;

    explicit Typechecker(types::Schema s) : schema(std::move(s)) {}

    // --- queries (typechecker_query.cpp) ---

    // Clears errors and warnings, types every MATCH statement and combines
    // their environments, then applies the query-wide rules. Path types past
    // their budget end the check with that one error.
    TypecheckResult check_query(const syntax::Query& query);
    // Warns about variables that `met` (a successful meet of `left` and
    // `right`) made empty although neither side was.
    void warn_for_collapsed_bindings(const TypeEnvironment& met, const TypeEnvironment& left,
                                     const TypeEnvironment& right);
    // Whether the RETURN item folds rows: it holds an aggregate (outside
    // subqueries) that is not element-wise, i.e. not a set function over a
    // group variable of the last checked query.
    bool item_has_row_aggregate(const syntax::Expr& expr) const;

    // --- path patterns (typechecker_pattern.cpp) ---

    // The path type and environment of one pattern; ok is true and
    // statically_empty false in the result.
    TypecheckResult check_path_pattern(const syntax::PathPattern& pattern);
    TypecheckResult check_edge(EdgeCode code, const std::optional<syntax::Descriptor>& desc);
    TypecheckResult check_repetition(const syntax::PathPattern& inner, TypecheckResult inner_result, std::size_t lb,
                                     std::optional<std::size_t> ub);
    // `p` concatenated with itself `n` times; the any-node path for 0.
    types::PathType pow_path_type(const types::PathType& p, std::size_t n);

    // --- expressions (typechecker_expr.cpp) ---

    // The value type of `expr` over `env`; never fails, a diagnosed part
    // mostly types as Zero.
    types::SimpleType check_expr(const syntax::Expr& expr, const TypeEnvironment& env);
    // Types the MATCH statements of a subquery body against the enclosing
    // environment; the other clauses are not checked.
    TypecheckResult check_subquery_body(const syntax::Query& body, const TypeEnvironment& env);

private:
    // Query-wide steps.
    TypecheckResult check_query_rules(const syntax::Query& query);
    TypecheckResult combine_statements(const syntax::Query& query);
    void check_selective_isolation(const syntax::Query& query);
    void check_nearest(const syntax::NearestClause& nearest, TypecheckResult& result);
    void check_returns_match_group_by(const syntax::Query& query);
    void check_order_by(const syntax::Query& query, const TypeEnvironment& env);
    types::SimpleType order_key_type(const syntax::Expr& expr, const TypeEnvironment& env);

    // Pattern steps.
    TypecheckResult check_node(const std::optional<syntax::Descriptor>& desc);
    void check_value_filters(const std::optional<syntax::Descriptor>& desc);
    void warn_unmatched_node(const types::DescriptorType& dtype);
    void warn_unmatched_edge(EdgeCode code, const types::DescriptorType& dtype);

    // Expression steps.
    types::SimpleType check_call(const syntax::Expr::Call& call, const TypeEnvironment& env);
    types::SimpleType check_binop(const syntax::Expr::Binop& binop, const TypeEnvironment& env);
    types::SimpleType check_aggregate(const syntax::Aggregator& agg, const TypeEnvironment& env);
    bool is_comprehension_var(std::string_view name) const;
};

// Records one error per unbounded repetition that is not under a prefix that
// bounds its search; `search` is the innermost enclosing prefix's selector.
void check_unbounded_in(std::vector<std::string>& errors, const syntax::PathPattern& pattern,
                        std::optional<syntax::PathSearch::Kind> search, bool restrictive);

// The largest lower or upper bound a repetition may have.
inline constexpr std::size_t kMaxRepetitionBound = 10000;

// The rules of one repetition over `inner`: an error for a bound above
// kMaxRepetitionBound, and the least-length rule, which records at most one
// error when the inner pattern can match a path without edges.
void check_repetition_bounds(std::vector<std::string>& errors, const syntax::PathPattern& inner, std::size_t lb,
                             std::optional<std::size_t> ub);
// The two repetition rules over a whole pattern, for a MATCH part that is
// matched without being type-checked: the rules of check_repetition_bounds at every
// repetition (inner ones first), then check_unbounded_in.
void check_repetition_rules(std::vector<std::string>& errors, const syntax::PathPattern& pattern);

// Each element's property type in its text form, joined by " or ".
std::string describe_property_alternatives(const std::vector<const types::DescriptorType*>& types);
// The short form of a type used in the collapsed-binding warnings.
std::string short_var_type(const types::VariableType& t);

// The value type of a constant; a list is List(Star), a record Star.
types::SimpleType simple_type_of_value(const model::Value& value);
// The value type of a variable of type `t`.
types::SimpleType variable_type_to_simple_type(const types::VariableType& t);
// Z, F, Star and Zero, or a union with such a branch.
bool has_numeric_branch(const types::SimpleType& t) noexcept;
// Star and Null, or a union with such a branch.
bool type_admits_null(const types::SimpleType& t) noexcept;
// Whether values of type `t` can be sort keys: a scalar comparable type, or a
// union of such.
bool is_orderable_per_iso_22_14(const types::SimpleType& t) noexcept;

}  // namespace kelvra::typing
