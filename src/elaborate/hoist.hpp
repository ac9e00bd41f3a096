// Filter hoisting, the last step of elaboration: every filter condition moves
// upward, whole, to the smallest enclosing concatenation, join, named path or
// filter that binds every variable it reads, never across an alternation, a
// repetition, an optional part or a path prefix. A plain statement whose
// condition needs an earlier plain statement's variables is joined with it.
#pragma once

#include <utility>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::elaborate::hoist {

// A rewritten pattern and the conditions it could not place, in order.
using Hoisted = std::pair<syntax::PathPattern, std::vector<syntax::Expr>>;

// Hoists every MATCH statement of an elaborated query; the other fields pass
// through unchanged. Never removes the last statement.
syntax::Query hoist_query(syntax::Query query);

// `outer` holds the variables the enclosing query binds; a variable that a
// subquery inside a condition binds for itself only needs placing when
// `outer` holds it (otherwise it is the subquery's own).
Hoisted hoist_pattern(syntax::PathPattern pattern, const syntax::NameSet& outer);
// Wraps the conditions whose variables `pattern` binds around it (the first
// innermost) and returns the others.
Hoisted place(syntax::PathPattern pattern, std::vector<syntax::Expr> conditions, const syntax::NameSet& outer);
// The variables a condition must see bound: those it reads outside
// subqueries, and those of its subqueries that `outer` holds.
syntax::NameSet referenced(const syntax::Expr& condition, const syntax::NameSet& outer);
// Adds the path variable of every `Named` node inside `pattern`.
void collect_path_vars(const syntax::PathPattern& pattern, syntax::NameSet& names);

}  // namespace kelvra::elaborate::hoist
