// Path search prefixes: the mode test of one path, the filter and selection a
// prefix applies to the rows of its pattern, and endpoint conditions moved
// into a selective search.
#pragma once

#include <optional>

#include "model/path_value.hpp"
#include "runtime/result_row.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {
// Whether one path keeps to the mode (by the ids that repeat).
bool path_satisfies_mode(const model::Path& path, syntax::PathMode mode);

// The rows that keep to the prefix (the mode, then the selector per endpoint
// pair), moved, in input order.
IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix);

// A filter over a selective search rewritten: conditions on one end's
// variable on that end's node pattern, and what is left of its condition.
struct EndpointSplit {
    syntax::PathPattern pattern;
    std::optional<syntax::Expr> residual;
};

// The rewrite, with the same result as applying the moved conditions to the
// selected rows; absent when nothing moves.
std::optional<EndpointSplit> move_endpoint_conditions(const syntax::PathPattern::Filter& filter);
}  // namespace kelvra::runtime::engine
