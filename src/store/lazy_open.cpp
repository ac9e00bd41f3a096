/*
 * Creates a database file at `path` by saving a freshly constructed in-memory graph store with the
 * whole-file writer.
 */
#include "store/lazy_open.hpp"

#include "model/graph.hpp"
#include "model/graph_save.hpp"

namespace kelvra::store {

support::IoResult<void> create_empty_database(const std::string& path) {
    const model::MemoryGraphStore empty;
    return io::save_graph(empty, path);
}

}  // namespace kelvra::store
