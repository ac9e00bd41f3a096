// Opening and saving a Connection.
#include "connection.hpp"

#include "runtime/dm/runtime_parts.hpp"
#include "runtime/engine/runtime.hpp"
#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/refresh.hpp"

namespace kelvra {

support::IoResult<Connection> Connection::open(std::string path) {
    // A NUL would cut the path short at the file system and name another file.
    if (path.find('\0') != std::string::npos)
        return support::io_fail(support::IoError::invalid_input("the path contains a NUL character"));
    if (path.empty()) return support::io_fail(support::IoError::invalid_input("the path is empty"));
    auto opened = store::LazyGraphStore::open_or_create(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Connection conn(std::move(*opened), std::move(path));
    // The triple index is read from the ".ltj" file when it matches the
    // database, else built and written there.
    conn.warm_triple_index();
    return conn;
}

support::IoResult<void> Connection::save() {
    store::LazyGraphStore::SavedFile saved;
    if (auto written = store_.save(path_, &saved); !written) return written;
    // The index held describes the new file too when the save kept its edges.
    (void)runtime::ltj::write_after_save(triple_index_.get(), saved.same_edges,
                                         {path_, saved.node_count, saved.edge_count, saved.graph_id}, saved.written);
    return {};
}

std::shared_ptr<const runtime::ltj::TripleIndex> Connection::warm_triple_index() {
    if (!triple_index_) {
        runtime::engine::Runtime<store::LazyGraphStore> runtime(store_, runtime::dm::store_runtime_parts(store_));
        triple_index_ = runtime.warm_triple_index();
    }
    return triple_index_;
}

Connection::RefreshedIndexes Connection::refreshed_indexes(
    std::shared_ptr<const runtime::ltj::TripleIndex> anydir) const {
    RefreshedIndexes out;
    if (!triple_index_) return out;
    std::optional<runtime::ltj::TripleIndex> refreshed = runtime::ltj::refresh(*triple_index_, store_);
    if (!refreshed) return out;
    out.directed = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
    // The any-direction index follows the directed one; when it cannot, the
    // next query that needs it builds it anew.
    if (!anydir) return out;
    if (std::optional<runtime::ltj::TripleIndex> any = runtime::ltj::refresh(*anydir, store_))
        out.anydir = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*any));
    return out;
}

}  // namespace kelvra
