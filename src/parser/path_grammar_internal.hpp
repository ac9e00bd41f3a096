// The path pattern rules with their nesting bookkeeping (see
// expr_grammar_internal.hpp for levels), for the query grammar and the public
// rules of grammar.hpp.
#pragma once

#include <cstddef>
#include <optional>

#include "parser/label_expr_grammar.hpp"
#include "parser/parser.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::parser {

using LevelledPattern = Levelled<syntax::PathPattern>;

// Terms separated by "|" (nested to the left), each term one or more factors
// written one after the other (nested to the left).
ParseResult<LevelledPattern> path_pattern_levelled(Parser& p, std::size_t above);
// [name "="] [prefix] path_pattern: Named over Selected over the pattern.
ParseResult<LevelledPattern> path_pattern_operand_levelled(Parser& p, std::size_t above);
// The optional path mode and search selector before a pattern; consumes
// nothing when there is none.
ParseResult<std::optional<syntax::PathPrefix>> parse_path_prefix(Parser& p);

}  // namespace kelvra::parser
