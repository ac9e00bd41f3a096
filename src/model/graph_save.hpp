// The storage writer's entry point as the in-memory graph sees it: writes a
// MemoryGraphStore as a new database file. The storage layer defines it; the
// in-memory graph only calls it from MemoryGraphStore::save.
#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace kelvra::model {
struct MemoryGraphStore;
}  // namespace kelvra::model

namespace kelvra::store::io {

// Creates a new database file at `path` (failing when anything exists there)
// and writes the whole graph into it. Does not change the graph.
support::IoResult<void> save_graph(const model::MemoryGraphStore& graph, const std::filesystem::path& path);

}  // namespace kelvra::store::io
