// Placeholder definitions of the shared grammar rules until the query,
// expression and path pattern grammars are in this branch; each fails.
#include "parser/grammar.hpp"

namespace kelvra::parser {
namespace {
// Each placeholder rule fails with this one message and never reads or moves the cursor, so a
// caller that passes the error on reports "not available" whatever the input.
std::unexpected<std::string> unavailable() { return std::unexpected(std::string("not available")); }
}  // namespace

ParseResult<syntax::Expr> logical_op(Parser&, std::size_t) { return unavailable(); }
ParseResult<syntax::PathPattern> path_pattern(Parser&, std::size_t) { return unavailable(); }
ParseResult<syntax::PathPattern> path_pattern_operand(Parser&, std::size_t) { return unavailable(); }
// Fails for every text, including an empty one, since the text is never looked at.
ParseResult<syntax::Query> parse_query(std::string_view) { return unavailable(); }
ParseResult<syntax::Query> full_query(Parser&, std::size_t) { return unavailable(); }
// The `optional` flag and `above` are ignored, so MATCH and OPTIONAL MATCH get the same failure.
ParseResult<syntax::MatchStatement> match_statement(Parser&, bool, std::size_t) { return unavailable(); }
ParseResult<std::vector<syntax::MatchStatement>> continue_match_chain(Parser&, std::vector<syntax::MatchStatement>,
                                                                     std::size_t) {
    return unavailable();
}
ParseResult<syntax::Query> finish_query_after_matches(Parser&, std::vector<syntax::MatchStatement>, std::size_t) {
    return unavailable();
}
ParseResult<std::vector<syntax::ReturnItem>> return_list(Parser&, std::size_t) { return unavailable(); }
// Fails even when no LIMIT follows, so no caller gets an absent limit from it.
ParseResult<std::optional<std::uint32_t>> parse_optional_limit(Parser&) { return unavailable(); }

}  // namespace kelvra::parser
