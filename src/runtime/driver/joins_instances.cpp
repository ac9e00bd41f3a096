// The joins, the MATCH chain and subquery evaluation instantiated for the
// runtime over the stored graph.
#include "runtime/driver/runtime.hpp"
#include "runtime/engine/joins_impl.hpp"
#include "runtime/engine/subquery_impl.hpp"
#include "store/lazy_graph_store.hpp"

// Explicit instantiations are written in the namespace of their templates.
namespace kelvra::runtime::engine {

using RT = driver::Runtime<store::LazyGraphStore>;
// Each line emits one engine template for the stored-graph runtime `RT`, so that the driver's
// calls with that runtime find their definitions in `joins_impl.hpp` and `subquery_impl.hpp`.
template void keep_where_all_true(RT&, std::span<const syntax::Expr* const>, IntermediateResult&);
template std::optional<IntermediateResult> offer_filtered(RT&, const syntax::PathPattern&, std::size_t,
                                                          std::span<const Pin>);
template std::optional<IntermediateResult> pinned_run_multi(RT&, const syntax::PathPattern&, std::span<const Pin>,
                                                            std::size_t);
// Takes one variable name and one node to pin it to, as `Runtime::pinned_run` forwards them.
template std::optional<IntermediateResult> pinned_run(RT&, const syntax::PathPattern&, std::string_view, std::uint32_t);
template IntermediateResult run_join(RT&, const syntax::PathPattern&, const syntax::PathPattern&, std::size_t);
template IntermediateResult optional_match(RT&, IntermediateResult, const syntax::PathPattern&,
                                           const syntax::NameSet&, const ChainSettings&);
template IntermediateResult run_chain_statements(RT&, const syntax::Query&, std::size_t, std::size_t,
                                                 syntax::NameSet&, const ChainSettings&);
template IntermediateResult run_optional_step(RT&, IntermediateResult, const StatementStep&);
// Used by `Runtime::run_match_chain` over a chain's compiled steps, and by the counted optional
// tail over the steps of its head.
template IntermediateResult run_steps(RT&, std::span<const StatementStep>, std::size_t);
// The general chain that `Runtime::run_match_chain` falls back to when no compiled chain in effect
// answers for the query.
template IntermediateResult run_match_chain(RT&, const syntax::Query&, std::size_t, const ChainSettings&);
template ExprResult eval_exists(RT&, const Assignment&, const syntax::Query&, syntax::SubqueryId, bool);
// Used to count a head's nodes against an EXISTS or NOT EXISTS body, the final flag marking NOT
// EXISTS.
template std::uint64_t count_exists(RT&, std::span<const std::uint32_t>, VarId, const syntax::Query&,
                                    syntax::SubqueryId, bool);
template ExprResult eval_value_subquery(RT&, const Assignment&, const syntax::Query&, syntax::SubqueryId);

}  // namespace kelvra::runtime::engine
