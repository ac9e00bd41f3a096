// Stand-in definition of the storage writer's entry point for builds that do
// not contain the writer yet: every save fails with an I/O error. The storage
// layer replaces this file with the real writer.
#include "model/graph_save.hpp"

namespace kelvra::store::io {

support::IoResult<void> save_graph(const model::MemoryGraphStore&, const std::filesystem::path&) {
    return support::io_fail(support::IoError::other("saving a graph is not available in this build"));
}

}  // namespace kelvra::store::io
