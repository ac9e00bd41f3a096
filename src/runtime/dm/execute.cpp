// The connection layer's entry point for data manipulation: it chooses the
// graph type to validate against, runs the statement and marks the inferred
// DEFAULT graph type stale after a success. The connection layer turns the
// counters and `rows()` into its result
//   {"nodes_inserted", "edges_inserted", "nodes_deleted", "edges_deleted",
//    "nodes_modified", "edges_modified", "rows"}
// and an error text into ValueError. On error the store holds none of the
// statement's changes (earlier statements' changes stay) and the catalog is
// untouched. A record read failure of the store propagates as its
// StorageError, with the statement's changes taken back as well.
//
// The MATCH part's runtime uses the connection's triple index when one is
// given instead of loading or building one, and likewise the any-direction
// index kept beside it. Afterwards `*anydir` holds the any-direction index
// the runtime used, the one built for the statement when none was kept, for
// the caller to keep (null when the statement needed none). `before_commit`
// is run_dm's: what the caller finishes before the changes become final.
#include "runtime/dm/execute.hpp"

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
