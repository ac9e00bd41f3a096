// The entry point of the connection layer for data-manipulation statements:
// chooses the graph type to validate against, runs the statement and marks
// the inferred DEFAULT graph type stale after a success.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "runtime/dm/dm_execution.hpp"
#include "syntax/dm.hpp"

namespace kelvra::runtime::ltj {
struct TripleIndex;
}

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

// Runs one data-manipulation statement (`run_dm` with `validation_schema`)
// and, on success, marks DEFAULT stale in the catalog. The connection layer
// turns the counters and `rows()` into its result
//   {"nodes_inserted", "edges_inserted", "nodes_deleted", "edges_deleted",
//    "nodes_modified", "edges_modified", "rows"}
// and an error text into ValueError. On error the store holds none of the
// statement's changes (earlier statements' changes stay) and the catalog is
// untouched. A record read failure of the store propagates as its
// StorageError, with the statement's changes taken back as well.
// `triple_index`, when given, is the connection's index; the MATCH part's
// runtime uses it instead of loading or building one. `anydir`, when given,
// holds the any-direction index kept beside it (null: none is kept), which
// the runtime uses in the same way; afterwards it holds the any-direction
// index the runtime used, the one built for the statement when none was
// kept, for the caller to keep (null when the statement needed none).
// `before_commit` is run_dm's: what the caller finishes before the changes
// become final.
std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const syntax::DmStatement& statement,
                                                std::shared_ptr<const ltj::TripleIndex> triple_index = nullptr,
                                                std::shared_ptr<const ltj::TripleIndex>* anydir = nullptr,
                                                const BeforeCommit& before_commit = {});
// The same for a prepared statement.
std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const PreparedDm& prepared,
                                                std::shared_ptr<const ltj::TripleIndex> triple_index = nullptr,
                                                std::shared_ptr<const ltj::TripleIndex>* anydir = nullptr,
                                                const BeforeCommit& before_commit = {});

}  // namespace kelvra::runtime::dm
