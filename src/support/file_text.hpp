// The whole content of a file, read into memory: a private copy, so that
// what another program does to the file meanwhile cannot reach a reader.
#pragma once

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace kelvra::support {

// The bytes of the file at `path`, as many as there are; the system's error
// when it cannot be opened or read.
IoResult<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace kelvra::support
