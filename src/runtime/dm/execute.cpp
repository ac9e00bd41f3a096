// The connection layer's entry point for data manipulation.
#include "runtime/dm/execute.hpp"

#include "runtime/dm/engine_runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::dm {

namespace {

// The graph type data manipulation validates against: none when no type is
// active or the active name is exactly "DEFAULT"; else the active schema.
std::optional<types::Schema> validation_schema(store::LazyGraphStore& store) {
    const std::optional<std::string>& active = store.catalog().active();
    if (!active || *active == "DEFAULT") return std::nullopt;
    return store.active_schema();
}

// `execute` with `run(store, schema, runtime, before_commit)` running the statement.
template <class Run>
std::expected<DmExecution, std::string> execute_with(store::LazyGraphStore& store,
                                                     std::shared_ptr<const ltj::TripleIndex> triple_index,
                                                     std::shared_ptr<const ltj::TripleIndex>* anydir,
                                                     const BeforeCommit& before_commit, const Run& run) {
    const std::optional<types::Schema> schema = validation_schema(store);
    // Without an index the runtime loads or builds one when it needs it.
    EngineRuntime runtime(store, std::move(triple_index), anydir != nullptr ? *anydir : nullptr);
    // The caller's last work sees the any-direction index the runtime used.
    auto finish = [&](DmExecution& done) {
        if (anydir != nullptr) *anydir = runtime.anydir_index();
        if (before_commit) before_commit(done);
    };
    auto result = run(schema ? &*schema : nullptr, runtime, BeforeCommit(finish));
    if (anydir != nullptr) *anydir = runtime.anydir_index();
    if (result) store.catalog_mut().mark_default_stale();
    return result;
}

}  // namespace

std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const syntax::DmStatement& statement,
                                                std::shared_ptr<const ltj::TripleIndex> triple_index,
                                                std::shared_ptr<const ltj::TripleIndex>* anydir,
                                                const BeforeCommit& before_commit) {
    return execute_with(store, std::move(triple_index), anydir, before_commit,
                        [&](const types::Schema* schema, DmRuntime& runtime, const BeforeCommit& finish) {
                            return run_dm(store, statement, schema, runtime, finish);
                        });
}

std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const PreparedDm& prepared,
                                                std::shared_ptr<const ltj::TripleIndex> triple_index,
                                                std::shared_ptr<const ltj::TripleIndex>* anydir,
                                                const BeforeCommit& before_commit) {
    return execute_with(store, std::move(triple_index), anydir, before_commit,
                        [&](const types::Schema* schema, DmRuntime& runtime, const BeforeCommit& finish) {
                            return run_dm(store, prepared, schema, runtime, finish);
                        });
}

}  // namespace kelvra::runtime::dm
