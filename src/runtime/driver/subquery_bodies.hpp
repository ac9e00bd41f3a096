// The subqueries a statement holds: a walk over the expressions of a query,
// of a pattern's conditions and element filters, that hands each subquery to
// a visitor without entering its body (the visitor decides whether to).
#pragma once

#include <functional>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::driver {

// What the walk hands each subquery to.
using BodyVisit = std::function<void(const syntax::Expr::Subquery&)>;

// Calls `visit(subquery)` for each subquery `e` holds, not entering the
// bodies themselves.
void for_each_body(const syntax::Expr& e, const BodyVisit& visit);

// The same for the conditions and element filters of a pattern.
void for_each_body(const syntax::PathPattern& p, const BodyVisit& visit);

// The same for the expressions of a query outside its patterns.
void for_each_body(const syntax::Query& q, const BodyVisit& visit);

}  // namespace kelvra::runtime::driver
