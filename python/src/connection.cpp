// Opening and saving a Connection.
#include "connection.hpp"

namespace kelvra {

support::IoResult<Connection> Connection::open(std::string path) {
    (void)path;
    return support::io_fail(support::IoError::other(kStoreUnavailable));
}

support::IoResult<void> Connection::save() {
    return support::io_fail(support::IoError::other(kStoreUnavailable));
}

}  // namespace kelvra
