// The matcher, repetition and shortest-path search instantiated once for the
// path search tests' graph and host.
#include "path_fixture.hpp"
#include "runtime/engine/repetition_impl.hpp"
#include "runtime/engine/shortest_impl.hpp"

namespace kelvra::runtime::engine {

using Host = paths_test::Host;
// Explicit instantiation definitions: with repetition_impl.hpp and shortest_impl.hpp included,
// each line makes this translation unit emit that template's body for Host. The test files include
// only the declaring headers and link against these bodies. Each signature must match its
// template's parameter list exactly, or it names no template and the file fails to compile.
template IntermediateResult run_repetition_pattern(Host&, const syntax::PathPattern&);
template IntermediateResult run_repetition_unbounded_mode(Host&, const syntax::PathPattern&, std::size_t,
                                                          syntax::PathMode, std::size_t, PatternRun);
// Two seeded forms are instantiated. This one takes a SeededRepeat and is the one the host's hooks
// call. The one below takes the right-hand pattern with its bounds and a limit, and the repetition
// tests call it directly.
template std::optional<IntermediateResult> concat_with_edge_repetition(Host&, const IntermediateResult&,
                                                                       const SeededRepeat&, std::size_t,
                                                                       const SeededSelection*);
template std::optional<IntermediateResult> try_concat_with_edge_repetition(Host&, const IntermediateResult&,
                                                                           const syntax::PathPattern&, std::size_t,
                                                                           std::optional<std::size_t>, std::size_t);
template void bfs_from_source(Host&, std::uint32_t, const BfsSearch&, BfsParents&, IntermediateResult&, std::size_t);
template IntermediateResult run_repetition_shortest(Host&, const syntax::PathPattern&, std::size_t, std::size_t, bool,
                                                    std::size_t, const NodeSet*, PatternRun, std::optional<std::size_t>);
// The breadth-first search that writes into a BfsSink, with two NodeMarks pointers, is
// instantiated beside the entries that return rows, which the hooks and the tests call.
template bool run_shortest_bfs(Host&, const ShortestBfsShape&, BfsSink&, const NodeMarks*, const NodeMarks*,
                               EndpointRuns);
template std::optional<IntermediateResult> try_shortest_bfs(Host&, const syntax::PathPattern&, std::size_t);
template std::optional<IntermediateResult> shortest_bfs_rows(Host&, const ShortestBfsShape&, std::size_t,
                                                             EndpointRuns);
template std::optional<IntermediateResult> try_pinned_shortest_bfs(Host&, const syntax::PathPattern&,
                                                                   const IntermediateResult&);
template std::optional<IntermediateResult> pinned_shortest_bfs(Host&, const PinnedShortest&,
                                                               const IntermediateResult&, EndpointRuns);

}  // namespace kelvra::runtime::engine
