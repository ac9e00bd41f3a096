// The query and subquery rules with their nesting bookkeeping (see
// expr_grammar_internal.hpp for levels), shared by the query grammar, the
// subquery forms of expressions and the public rules of grammar.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "parser/expr_grammar_internal.hpp"
#include "parser/parser.hpp"
#include "syntax/query.hpp"

namespace kelvra::parser {

// MATCH statements in written order. `levels` counts them as if nested to
// the left, as the collapsed pattern of the query nests them, over the
// tallest statement.
using MatchChain = Levelled<std::vector<syntax::MatchStatement>>;

ParseResult<Levelled<syntax::Query>> full_query_levelled(Parser& p, std::size_t above);
ParseResult<Levelled<syntax::MatchStatement>> match_statement_levelled(Parser& p, bool optional, std::size_t above);
// `above` lies above each statement (the query's levels and its own node).
ParseResult<MatchChain> continue_match_chain_levelled(Parser& p, MatchChain chain, std::size_t above);
// The first statement of a body whose MATCH keyword may be left out:
// OPTIONAL MATCH, MATCH, or a pattern directly.
ParseResult<MatchChain> first_match_statement(Parser& p, std::size_t above);
ParseResult<Levelled<syntax::Query>> finish_query_levelled(Parser& p, MatchChain chain, std::size_t above);
// Levels: the tallest item expression.
ParseResult<Levelled<std::vector<syntax::ReturnItem>>> return_list_levelled(Parser& p, std::size_t above);
// `items` is empty when the query has no RETURN. Levels: the tallest key.
ParseResult<Levelled<std::optional<std::vector<syntax::SortSpec>>>> parse_optional_order_by(
    Parser& p, std::span<const syntax::ReturnItem> items, std::size_t above);

// VALUE { ... } at the VALUE keyword.
ParseResult<LevelledExpr> value_subquery(Parser& p, std::size_t above);
// { MATCH part } after EXISTS or NOT EXISTS; `above` lies above the body.
ParseResult<Levelled<syntax::Query>> parse_exists_body(Parser& p, std::size_t above);

}  // namespace kelvra::parser
