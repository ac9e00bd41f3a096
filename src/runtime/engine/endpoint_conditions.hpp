// Conditions on the endpoints of a selective path search, moved into the
// search (`move_endpoint_conditions`). A selector (ANY k, SHORTEST k PATHS or
// GROUPS) chooses rows per pair of (first node, last node) of the matched
// path, so a condition that reads only the variable bound to the first node
// (or only the one bound to the last node) keeps or drops whole pairs: it may
// be applied to that endpoint's node pattern before the search instead of to
// the selected rows, with the same result. Moving it lets the search start
// only from the sources and stop at the targets that can still qualify.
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
