// The grammar rules that the grammar files call across one another: the
// expression entry point, the path pattern entry points and the query rules
// that statements, data manipulation and subquery bodies reuse.
//
// Every rule reads tokens through the cursor and returns the tree or the first
// error message. `above` is the number of tree levels that lie above the rule's
// result in the statement being built; a rule fails with the nesting message
// ("statement nested too deeply (limit 1000 levels)") when `above` plus the
// height of what it builds passes kMaxNestingLevels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/label_expr_grammar.hpp"
#include "parser/parser.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::parser {

// Expressions: the entry point of the expression grammar (OR/AND level).
ParseResult<syntax::Expr> logical_op(Parser& p, std::size_t above = 0);

// Path patterns: one path pattern (with its optional path variable and
// prefix), and one operand of a pattern list.
ParseResult<syntax::PathPattern> path_pattern(Parser& p, std::size_t above = 0);
ParseResult<syntax::PathPattern> path_pattern_operand(Parser& p, std::size_t above = 0);

// Queries.
ParseResult<syntax::Query> parse_query(std::string_view text);
ParseResult<syntax::Query> full_query(Parser& p, std::size_t above = 0);
// The cursor stands after the MATCH keyword, or on the first pattern when the
// keyword was left out.
ParseResult<syntax::MatchStatement> match_statement(Parser& p, bool optional, std::size_t above = 0);
ParseResult<std::vector<syntax::MatchStatement>> continue_match_chain(Parser& p,
                                                                     std::vector<syntax::MatchStatement> matches,
                                                                     std::size_t above = 0);
ParseResult<syntax::Query> finish_query_after_matches(Parser& p, std::vector<syntax::MatchStatement> matches,
                                                      std::size_t above = 0);
ParseResult<std::vector<syntax::ReturnItem>> return_list(Parser& p, std::size_t above = 0);
ParseResult<std::optional<std::uint32_t>> parse_optional_limit(Parser& p);

}  // namespace kelvra::parser
