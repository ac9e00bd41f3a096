// The empty database that opening writes where no file exists yet.
#pragma once

#include <string>

#include "support/error.hpp"

namespace kelvra::store {

// Writes a complete database of no nodes, no edges and no strings at `path`
// through the whole-file writer, which creates the file exclusively.
support::IoResult<void> create_empty_database(const std::string& path);

}  // namespace kelvra::store
