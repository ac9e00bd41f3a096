// Connection: one opened database as the host program sees it. It owns the
// opened store for its whole life and the path it was opened from (where
// `save` writes). The triple-index cache joins it with the join engine.
//
// Single-threaded: the binding layer calls it on the creating thread only,
// and no reference into the store is held across a call into Python.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "convert.hpp"
#include "statement_cache.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"

namespace kelvra {

class Connection {
public:
    // Opens the database at `path`, first writing an empty database there
    // when the path cannot be examined.
    static support::IoResult<Connection> open(std::string path);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    const std::string& path() const { return path_; }
    store::LazyGraphStore& store() { return store_; }
    const store::LazyGraphStore& store() const { return store_; }

    // The element counts recorded in the file when it was opened. They never
    // change during the connection's life, whatever is inserted, deleted or saved.
    std::uint32_t node_count() const { return store_.node_count(); }
    std::uint32_t edge_count() const { return store_.edge_count(); }

    // Writes the merged graph over the file at path(); the connection goes on
    // with its store, unsaved changes and cache as they are.
    support::IoResult<void> save();

    // The triple-index cache: empty at open; filled by the first query that
    // searches the index (read from the ".ltj" file when it matches the
    // database, else built), refreshed or emptied after data manipulation,
    // refilled by the next query that needs it. While it is empty no write
    // and no save needs it: a later fill brings an index of the file up to
    // the unsaved changes.
    const std::shared_ptr<const runtime::ltj::TripleIndex>& triple_index() const { return triple_index_; }
    // The cached index, loaded or built first when the cache is empty.
    std::shared_ptr<const runtime::ltj::TripleIndex> warm_triple_index();
    // Keeps `index`, the one a query's runtime loaded or built for the
    // store's current graph, when the cache is empty.
    void keep_triple_index(std::shared_ptr<const runtime::ltj::TripleIndex> index) noexcept {
        if (triple_index_ || !index) return;
        triple_index_ = std::move(index);
        anydir_index_.reset();
        anydir_base_.reset();
    }
    // The indexes of the cache after a data-manipulation statement: the
    // cached directed index and `anydir` (the any-direction index beside it,
    // or null), each brought up to the store's changes by a delta, or null
    // when no refresh is possible. Computed while the statement's changes
    // can still be taken back; installed once they are final.
    struct RefreshedIndexes {
        std::shared_ptr<const runtime::ltj::TripleIndex> directed;
        std::shared_ptr<const runtime::ltj::TripleIndex> anydir;
    };
    RefreshedIndexes refreshed_indexes(std::shared_ptr<const runtime::ltj::TripleIndex> anydir) const;
    // Makes `indexes` the cache. Allocates nothing.
    void install_indexes(RefreshedIndexes indexes) noexcept {
        triple_index_ = std::move(indexes.directed);
        anydir_index_ = std::move(indexes.anydir);
        anydir_base_ = anydir_index_ ? triple_index_ : nullptr;
    }
    // After a part of the cached index (or of the one a statement's runtime
    // read from the file) broke its checks at its first use: the cache
    // holds a fresh index instead, the file is rebuilt (see
    // runtime::ltj::rebuild_triple_index).
    void rebuild_triple_index(const runtime::ltj::DamagedIndexFile& damaged);
    // After a failed one, whose changes the store has discarded.
    void drop_triple_index() {
        triple_index_.reset();
        anydir_index_.reset();
        anydir_base_.reset();
    }

    // The any-direction triple index kept for the graph of the cached
    // directed index, built by the first query or data-manipulation statement
    // that matched over an edge of any direction; null when none was built
    // or it was dropped.
    std::shared_ptr<const runtime::ltj::TripleIndex> anydir_index() const {
        return anydir_base_ == triple_index_ && triple_index_ ? anydir_index_ : nullptr;
    }
    // Keeps `index`, built beside the cached directed index `base`.
    void keep_anydir_index(std::shared_ptr<const runtime::ltj::TripleIndex> index,
                           std::shared_ptr<const runtime::ltj::TripleIndex> base) {
        if (!index || !base || base != triple_index_) return;
        anydir_index_ = std::move(index);
        anydir_base_ = std::move(base);
    }

    // The property columns of column scans: filled by the queries that read
    // them, emptied by data manipulation that changed a node (a column holds
    // the values of the store as it was when it was read).
    const std::shared_ptr<runtime::columns::ColumnCache>& columns() const { return columns_; }
    void drop_columns() noexcept { columns_->clear(); }

    // The dict keys of the last result's columns, for the next result.
    ColumnKeyCache& column_keys() { return column_keys_; }

    // The statements compiled on this connection, by their text.
    StatementCache& statements() { return statements_; }

private:
    Connection(store::LazyGraphStore store, std::string path) : store_(std::move(store)), path_(std::move(path)) {}

    store::LazyGraphStore store_;
    std::string path_;
    std::shared_ptr<const runtime::ltj::TripleIndex> triple_index_;
    std::shared_ptr<const runtime::ltj::TripleIndex> anydir_index_;
    // The directed index that was cached when `anydir_index_` was built or
    // last refreshed: both describe the same graph.
    std::shared_ptr<const runtime::ltj::TripleIndex> anydir_base_;
    ColumnKeyCache column_keys_;
    std::shared_ptr<runtime::columns::ColumnCache> columns_ = std::make_shared<runtime::columns::ColumnCache>();
    StatementCache statements_;
};

}  // namespace kelvra
