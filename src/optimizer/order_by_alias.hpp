// ORDER BY alias resolution: when a query neither aggregates nor groups and
// every ORDER BY key names a RETURN column holding a property lookup, the keys
// become those lookups (ORDER BY v.attr), which an index can serve.
#pragma once

#include "syntax/query.hpp"

namespace kelvra::optimizer::order_by_alias {

// Rewrites all keys or none; direction and nulls order stay.
void optimize(syntax::Query& query);

}  // namespace kelvra::optimizer::order_by_alias
