// Conditions on the endpoints of a selective path search, moved into the
// search (`move_endpoint_conditions`), with the same result as applying them
// to the selected rows, so that the search starts only from the sources and
// stops at the targets that can still qualify.
#pragma once

#include <optional>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

// A filter rewritten: its pattern with endpoint conditions placed on the
// endpoint node patterns, and what is left of its condition.
struct EndpointSplit {
    syntax::PathPattern pattern;
    std::optional<syntax::Expr> residual;
};

// For a filter over a selective search (under any number of named paths)
// whose pattern is a chain of concatenations with a node pattern binding a
// variable at either end: the conjuncts of the condition that read only the
// first end's variable go onto the first node pattern, those that read only
// the last end's variable onto the last one; a conjunct holding a subquery,
// or reading a variable bound under a repetition, stays. Absent when nothing
// moves (every other shape, ALL searches included).
std::optional<EndpointSplit> move_endpoint_conditions(const syntax::PathPattern::Filter& filter);

}  // namespace kelvra::runtime::engine
