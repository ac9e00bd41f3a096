// The runtime states what it needs of a join engine and of vector search in
// join_engine.hpp and is handed the implementations when it is made; a
// runtime without a join engine declines every offer and answers with its own
// matcher, one without vector search answers NEAREST with no rows. The triple
// indexes the engine reads stay opaque to the runtime: it holds them in its
// slots and hands them back with each offer.
//
// A planned pattern (`PlannedOffer`) holds what the engine takes from the
// pattern and the indexes alone (its triple patterns, each edge label's
// constant, the checks that decline the pattern whatever a run brings). A
// run over other indexes (the data changed since) makes the pattern ready
// again. A run without pins takes the search's variable order and a count's
// route (a tree count by elimination or the search) that the planned pattern
// holds: settled when the plan is printed, else by the second such run and
// kept for the rest of the statement. What depends on a run's inputs (pins,
// nodes an index lookup pins, range and node-set folds, and with them the
// order and the count's route) a run with them settles itself. Its print
// gives the variables the search binds and the order a run without pins
// takes; `describe_batches` says how a consumer that takes node batches of
// the end variables (engine/node_batches.hpp) is handed the rows of a run
// without pins.
//
// A node comparison is `left = right` or `left <> right` on two node
// variables of an offered pattern; an absent pattern is a condition NOT
// EXISTS { MATCH <pattern> } on its rows, whose own pattern is one edge
// pattern between two variables. An offer's rows fix each pinned variable
// to its node, at most `limit` of them (0: none); a count hands the number
// of rows on which the absent pattern finds no edge to a consumer that reads
// nothing. A planned offer's `describe` gives what planning settled or why
// the engine declines; `begin_statement` drops what the engine kept of the
// last statement's patterns. The property columns of an offer's scope are
// those of a label's nodes (of every node without a label), empty when the
// runtime keeps none.
//
// `JoinEngine::plan` makes a pattern ready at planning over `index` and
// `anydir` (null when the pattern has no any-direction edge); `describe`
// asks for the print's text of what was settled.
//
// A runtime is made with `RuntimeParts`: the implementations of the seams
// (either may be null), the contents of its two index slots, and the
// property columns kept beside the store (null: the runtime keeps its own
// for its life).
//
// An offer (`OfferScope`) reads the directed index, the any-direction index
// when the pattern needs it, the budget the search polls, the variable table
// its rows are keyed by, and the runtime's property columns; its runs note
// the route each took (the count by elimination, the search and its
// variable order, the sweep), distinct routes apart. A node comparison is
// checked as soon as both variables are bound. `JoinEngine::prepare` of a
// pattern does not need the pattern to outlive the offer. `declines_anydir`:
// patterns with any-direction edges are declined whatever else; the
// any-direction index serves those the engine takes.
//
// The engine loads or builds the store's directed triple index and builds its
// any-direction index when asked (`load_triple_index`, `build_anydir_index`);
// `tuple_count` is the number of tuples an index holds; `needs_anydir` says
// whether a pattern holds an any-direction edge pattern. `binds_node` says
// whether an offer's search binds a name as one of its node variables.
//
// Vector search asks of the runtime (`NearestCaller`) the binding rows of the
// query's MATCH statements (at most `cap`, 0: all), pinned runs, expression
// evaluation, the budget and the variable table, whether the runtime makes
// offers to its join engine at all, and the directed triple index of its
// slot (loaded on first use). `NearestSearch::evaluate` gives the rows of a
// query with a NEAREST clause, the pinned runs of `NearestCaller` at most
// `limit` rows (0: all), absent when the join engine declines;
// `describe_last` gives the strategy of the last evaluation
// and any fallback; `plan_route` the route settled from the switches and the
// query, with what a run may still fall back on.
#include "runtime/engine/join_engine.hpp"

namespace kelvra::runtime::engine {

std::string NearestSearch::plan_route(const syntax::Query&) const { return {}; }

}  // namespace kelvra::runtime::engine
