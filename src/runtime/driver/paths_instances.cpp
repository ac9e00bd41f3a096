// Repetitions, shortest paths and walk counts instantiated for the runtime
// over the stored graph.
#include "runtime/driver/runtime.hpp"
#include "runtime/engine/repetition_impl.hpp"
#include "runtime/engine/shortest_impl.hpp"
#include "runtime/engine/walk_counts_impl.hpp"
#include "store/lazy_graph_store.hpp"

// Explicit instantiations are written in the namespace of their templates.
namespace kelvra::runtime::engine {

using RT = driver::Runtime<store::LazyGraphStore>;
// Each explicit instantiation definition generates the template's code for RT in this translation
// unit, so other units that see only the declarations can link against these symbols.
template IntermediateResult run_repetition_pattern(RT&, const syntax::PathPattern&);
// The listed parameter types must match the template's declaration exactly. A mismatch names no
// existing template and fails to compile instead of creating a new overload.
template IntermediateResult run_repetition_unbounded_mode(RT&, const syntax::PathPattern&, std::size_t,
                                                          syntax::PathMode, std::size_t, PatternRun);
template std::optional<IntermediateResult> concat_with_edge_repetition(RT&, const IntermediateResult&,
                                                                       const SeededRepeat&, std::size_t,
                                                                       const SeededSelection*);
template std::optional<IntermediateResult> try_concat_with_edge_repetition(RT&, const IntermediateResult&,
                                                                           const syntax::PathPattern&, std::size_t,
                                                                           std::optional<std::size_t>, std::size_t);
// All parameters are spelled out because an explicit instantiation names the full function type,
// and default arguments play no part in choosing the specialization.
template IntermediateResult run_repetition_shortest(RT&, const syntax::PathPattern&, std::size_t, std::size_t, bool,
                                                    std::size_t, const NodeSet*, PatternRun, std::optional<std::size_t>);
template bool run_shortest_bfs(RT&, const ShortestBfsShape&, BfsSink&, const NodeMarks*, const NodeMarks*,
                               EndpointRuns);
template std::optional<IntermediateResult> try_shortest_bfs(RT&, const syntax::PathPattern&, std::size_t);
template std::optional<IntermediateResult> shortest_bfs_rows(RT&, const ShortestBfsShape&, std::size_t,
                                                             EndpointRuns);
template std::optional<IntermediateResult> try_pinned_shortest_bfs(RT&, const syntax::PathPattern&,
                                                                   const IntermediateResult&);
template std::optional<IntermediateResult> pinned_shortest_bfs(RT&, const PinnedShortest&, const IntermediateResult&,
                                                               EndpointRuns);
// Checks at compile time that RT satisfies PathSearchHost. A change to Runtime that breaks the
// concept then fails here with a direct message instead of deep inside a template body.
static_assert(PathSearchHost<RT>);
// The concept check sits just before this instantiation, so a failing RT stops compilation before
// count_walks is instantiated for it.
template std::int64_t count_walks(RT&, const WalkCountShape&);

}  // namespace kelvra::runtime::engine
