// Placeholder for the query grammar's entry point until the grammar lands;
// every text is refused.
#include "parser/grammar.hpp"

namespace kelvra::parser {

ParseResult<syntax::Query> parse_query(std::string_view) {
    return std::unexpected(std::string("query grammar not available"));
}

}  // namespace kelvra::parser
