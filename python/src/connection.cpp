// Opening and saving a Connection.
#include "connection.hpp"


namespace kelvra {

support::IoResult<Connection> Connection::open(std::string path) {
    // A NUL would cut the path short at the file system and name another file.
    if (path.find('\0') != std::string::npos)
        return support::io_fail(support::IoError::invalid_input("the path contains a NUL character"));
    auto opened = store::LazyGraphStore::open_or_create(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Connection(std::move(*opened), std::move(path));
}

support::IoResult<void> Connection::save() { return store_.save(path_); }

}  // namespace kelvra
