// Existential folding: an EXISTS or NOT EXISTS subquery whose body cannot
// match anything under the active graph type becomes the constant false or
// true. The proof is a type check of the body on its own: no type error and a
// statically empty verdict. Expressions are folded bottom-up, so an inner
// subquery is folded before the body holding it is checked.
#pragma once

#include <functional>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "types/variable_type.hpp"

namespace kelvra::optimizer::existential {

// Whether `body`, checked alone against `schema` by a fresh type checker (the
// enclosing query's variables not in scope), records no type error and is
// statically empty. The compile pipeline supplies it; its diagnostics never
// reach the compile result.
using EmptyBodyProof = std::function<bool(const syntax::Query& body, const types::Schema& schema)>;

// Folds the subqueries of every filter condition inside `pattern`.
void fold_in_pattern(syntax::PathPattern& pattern, const types::Schema& schema, const EmptyBodyProof& proves_empty);
// Folds the subqueries of `expr`, its own node last.
void fold_in_expr(syntax::Expr& expr, const types::Schema& schema, const EmptyBodyProof& proves_empty);

}  // namespace kelvra::optimizer::existential
