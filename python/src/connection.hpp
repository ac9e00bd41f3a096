// Connection: one opened database as the host program sees it. It owns the
// opened store, the path it was opened from (where `save` writes) and the
// cache of the triple index that queries share.
#pragma once

#include <cstdint>
#include <string>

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

    // The element counts recorded in the file when it was opened. They never
    // change during the connection's life, whatever is inserted, deleted or saved.
    std::uint32_t node_count() const { return node_count_; }
    std::uint32_t edge_count() const { return edge_count_; }

    // Writes the merged graph over the file at path(); the connection goes on
    // with its store, unsaved changes and cache as they are.
    support::IoResult<void> save();

private:
    Connection(std::string path, std::uint32_t node_count, std::uint32_t edge_count)
        : path_(std::move(path)), node_count_(node_count), edge_count_(edge_count) {}

    // The opened store and the triple-index cache join these fields when the
    // store is part of the build; until then no Connection can be opened.
    std::string path_;
    std::uint32_t node_count_ = 0;
    std::uint32_t edge_count_ = 0;
};

// The reason every store operation fails while the store is not part of the build.
inline constexpr const char* kStoreUnavailable = "the database store is not part of this build yet";

}  // namespace kelvra
