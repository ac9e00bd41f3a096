// The statement entry point, which turns the text of any one statement into a
// Statement, and the data-manipulation grammar (INSERT, SET, REMOVE, DELETE
// after an optional MATCH part) that it hands such statements to.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "parser/parser.hpp"
#include "syntax/dm.hpp"
#include "syntax/query.hpp"
#include "syntax/statement.hpp"

namespace kelvra::parser {

// Tokenizes `text`, parses one statement of any kind, accepts one trailing
// ";" and requires the end of the text. The result is the statement, or the
// first error: the lexer's message unchanged, or the parser's.
ParseResult<syntax::Statement> parse_statement(std::string_view text);

// Everything of a data-manipulation statement after its MATCH part: the one
// operation, then [RETURN [DISTINCT] items] and [LIMIT n]. The cursor stands
// on INSERT, SET, REMOVE, DELETE, DETACH or NODETACH (the caller makes sure);
// `matches` (taken over) become the statement's MATCH part. On success the
// cursor stands on the first token not used. `above` counts the tree levels
// above the statement (see grammar.hpp).
ParseResult<syntax::DmStatement> parse_dm_after_matches(Parser& p, std::vector<syntax::MatchStatement> matches,
                                                        std::size_t above = 0);

// One SET item: v.p = expr, v = {k: expr, ...}, v:L or v IS L. `above`
// counts the levels above the item.
ParseResult<syntax::SetItem> parse_set_item(Parser& p, std::size_t above = 0);
// One REMOVE item: v.p, v:L or v IS L.
ParseResult<syntax::RemoveItem> parse_remove_item(Parser& p);

}  // namespace kelvra::parser
