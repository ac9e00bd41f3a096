// Opening and saving a Connection.
#include "connection.hpp"

#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra {

support::IoResult<Connection> Connection::open(std::string path) {
    // A NUL would cut the path short at the file system and name another file.
    if (path.find('\0') != std::string::npos)
        return support::io_fail(support::IoError::invalid_input("the path contains a NUL character"));
    if (path.empty()) return support::io_fail(support::IoError::invalid_input("the path is empty"));
    auto opened = store::LazyGraphStore::open_or_create(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The triple index waits for the first statement that searches it (see
    // triple_index()): a lookup, a count or an insert never reads the ".ltj".
    return Connection(std::move(*opened), std::move(path));
}

support::IoResult<void> Connection::save() {
    // The graph whose triple index file stands beside the file now, if any
    // can: none while unsaved changes make the edges differ from a file's.
    const std::optional<model::IndexSidecarKey> before = store_.index_sidecar_key();
    store::LazyGraphStore::SavedFile saved;
    if (auto written = store_.save(path_, &saved, true); !written) return written;
    const model::IndexSidecarKey after{path_, saved.node_count, saved.edge_count, saved.graph_id};
    if (!saved.written) {
        // The file stayed, with its triple index file; one is written only
        // where there is none.
        (void)runtime::ltj::write_after_save(triple_index_.get(), saved.same_edges, after, false);
        return {};
    }
    // With every edge kept under its id, the triple index file of the
    // replaced file is that of the new one but for its fingerprint, which is
    // rewritten in place; else the index held describes the new file when
    // the save kept its edges. A file neither can vouch for goes.
    const runtime::ltj::IndexSourceSettings settings = runtime::ltj::IndexSourceSettings::from_env();
    if (saved.same_edges && before && settings.persist) {
        const support::IoResult<bool> carried =
            runtime::ltj::persist::carry_over(*before, after, runtime::ltj::TripleIndex::compact_selected());
        if (carried && *carried) return {};
    }
    if (!runtime::ltj::write_after_save(triple_index_.get(), saved.same_edges, after, true))
        (void)runtime::ltj::persist::remove_for(path_);
    return {};
}

void Connection::rebuild_triple_index(const runtime::ltj::DamagedIndexFile& damaged) {
    drop_triple_index();
    keep_triple_index(runtime::ltj::rebuild_triple_index(store_, damaged));
}

std::shared_ptr<const runtime::ltj::TripleIndex> Connection::warm_triple_index() {
    if (!triple_index_) keep_triple_index(runtime::ltj::load_or_build_triple_index(store_));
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
