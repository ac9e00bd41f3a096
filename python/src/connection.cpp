// Opening and saving a Connection, and the refresh of DEFAULT before its use.
#include "connection.hpp"

#include "support/format.hpp"
#include "typing/infer.hpp"

namespace kelvra {

support::IoResult<Connection> Connection::open(std::string path) {
    // A NUL would cut the path short at the file system and name another file.
    if (path.find('\0') != std::string::npos)
        return support::io_fail(support::IoError::invalid_input("the path contains a NUL character"));
    auto opened = store::LazyGraphStore::open_or_create(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Connection(std::move(*opened), std::move(path));
}

support::IoResult<void> Connection::save() {
    return support::io_fail(support::IoError::other(support::format("saving the database {}", kNotInBuild)));
}

typing::Schema Connection::active_schema() {
    if (store_.catalog().default_needs_refresh())
        store_.catalog_mut().refresh_default(typing::infer_simple_schema(store_));
    return store_.active_schema();
}

}  // namespace kelvra
