// Opening and saving a Connection.
#include "connection.hpp"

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
    // The triple index is not obtained here: the first statement that needs
    // it reads it from the ".ltj" file, or builds and writes it.
    return Connection(std::move(*opened), std::move(path));
}

support::IoResult<void> Connection::save() {
    // The save deletes the ".ltj" file: an index still waiting for it is
    // read first, so that later queries need not build it.
    if (index_deferred_) warm_triple_index();
    return store_.save(path_);
}

std::shared_ptr<const runtime::ltj::TripleIndex> Connection::warm_triple_index() {
    if (triple_index_) return triple_index_;
    if (index_deferred_) {
        triple_index_ = runtime::ltj::load_deferred_triple_index(store_, store_.stored_index_key());
    } else {
        runtime::engine::Runtime<store::LazyGraphStore> runtime(store_);
        triple_index_ = runtime.warm_triple_index();
    }
    // Only once it is obtained: an interrupted read is tried again.
    index_deferred_ = false;
    return triple_index_;
}

std::function<std::shared_ptr<const runtime::ltj::TripleIndex>()> Connection::triple_index_source() {
    return [this] { return warm_triple_index(); };
}

void Connection::refresh_triple_index() {
    if (!triple_index_) return;
    std::optional<runtime::ltj::TripleIndex> refreshed = runtime::ltj::refresh(*triple_index_, store_);
    if (refreshed) {
        triple_index_ = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
    } else {
        triple_index_.reset();
    }
}

}  // namespace kelvra
