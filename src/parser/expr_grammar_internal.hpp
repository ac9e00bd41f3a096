// The expression grammar's rules that the path, query and subquery grammars
// call with their nesting bookkeeping: expressions with their height in
// levels, the comparison level without AS and IN, aggregate calls, scalar
// types, constant folding and the tables of built-in function names.
//
// Levels: every node of a built tree (expression, pattern, query, statement,
// value type, list or record value) is one level, and so is every pair of
// grouping parentheses. A rule given `above` refuses with the nesting message
// when `above` plus the height of what it builds passes kMaxNestingLevels, and
// returns that height with its result, so that loops that nest their results
// to the left can keep the whole tree within the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/value.hpp"
#include "parser/label_expr_grammar.hpp"
#include "parser/parser.hpp"
#include "syntax/expr.hpp"
#include "types/simple_type.hpp"

namespace kelvra::parser {

using LevelledExpr = Levelled<syntax::Expr>;

// The loosest level an expression is read at.
enum class ExprForm : std::uint8_t {
    // AND/OR over full comparisons: the ordinary expression.
    Logical,
    // One comparison without the AS and IN operators (a RETURN item's
    // operand, the NEAREST vector, the operand of CAST).
    ReturnComparison,
    // AND/OR over comparisons without AS and IN: a RETURN item.
    ReturnItem,
};

// How a list literal is read: lists of plain number literals straight into
// their constant, or every list element by element through the general
// expression rules (the reference the direct route is tested against). Both
// give the same tree, levels and messages.
enum class ListRoute : std::uint8_t { NumbersDirect, General };

ParseResult<LevelledExpr> parse_expression(Parser& p, std::size_t above, ExprForm form,
                                           ListRoute lists = ListRoute::NumbersDirect);

inline ParseResult<LevelledExpr> logical_op_levelled(Parser& p, std::size_t above) {
    return parse_expression(p, above, ExprForm::Logical);
}

// The comparison level without AS and IN, so that a following AS is left for
// an alias or a cast target.
ParseResult<syntax::Expr> return_comparison(Parser& p, std::size_t above = 0);

// True when the current token is an aggregate keyword (COUNT, SUM, AVG, MIN,
// MAX, COLLECT_LIST) and the next one is "(".
bool peek_aggregate_kind(const Parser& p) noexcept;
// The aggregate call at the cursor (after peek_aggregate_kind held). Its
// levels are those of its argument plus one.
ParseResult<Levelled<syntax::Aggregator>> aggregate_function(Parser& p, std::size_t above);

// A scalar type: INT, FLOAT, BOOL, STRING, ANY, "*", "[" T "]" or a record
// type "{" name [::|TYPED] T, ... "}". Moves past the first token even when it
// starts no type.
ParseResult<Levelled<types::SimpleType>> simple_type(Parser& p, std::size_t above);

// Whether a token can start a simple_type (a record key's type may follow
// the key without "::" or TYPED when it starts with one of them).
bool starts_simple_type(TokenKind k) noexcept;

// The value of a constant expression: a constant, or the negation of a
// foldable Int or Float; absent for anything else.
std::optional<model::Value> const_of(const syntax::Expr& e);

struct MathFunction {
    std::string_view name;  // canonical upper-case name
    std::size_t arity;
};
// The built-in function tables, matched ignoring ASCII letter case.
std::optional<MathFunction> math_function_name(std::string_view name) noexcept;
std::optional<std::string_view> path_function_name(std::string_view name) noexcept;
std::optional<std::string_view> temporal_function_name(std::string_view name) noexcept;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }
// Passes on the message of a failed step.
template <class T>
std::unexpected<std::string> pass(ParseResult<T>& failed) {
    return std::unexpected(std::move(failed.error()));
}

// Fails with the nesting message when a subtree of `levels` under `above`
// passes the limit.
inline ParseResult<void> check_levels(std::size_t above, std::size_t levels) {
    if (too_deep(above, levels)) return fail(nesting_too_deep_message());
    return {};
}

}  // namespace kelvra::parser
