// The MATCH part of a data-manipulation statement as the runtime runs it: the
// statements copied into a query of their own, elaborated, held to the two
// repetition rules the matcher relies on to finish, and rewritten for
// matching. It is not type-checked against a graph type.
#pragma once

#include <expected>
#include <string>

#include "syntax/dm.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::dm {

// The query that yields the binding rows of `statement`'s MATCH part: no
// NEAREST, grouping, RETURN, ordering or LIMIT. Without OPTIONAL MATCH and
// path search prefixes it holds one plain MATCH of the prepared pattern;
// otherwise the elaborated statements, so that OPTIONAL MATCH keeps its
// meaning. Fails with the first broken repetition rule's message. The
// statement must have at least one MATCH statement.
std::expected<syntax::Query, std::string> prepare_match_query(const syntax::DmStatement& statement);

}  // namespace kelvra::runtime::dm
