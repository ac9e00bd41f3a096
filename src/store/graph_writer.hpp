// The whole-file writer: turns a complete in-memory graph into a new database
// file in one front-to-back pass (string tables, node and edge records, label
// indexes, compressed adjacency, table page lists, record locations and edge
// topology, then the header that makes them reachable), and the atomic save
// that adds the catalog and the index definitions and renames the finished
// file over the database.
//
// Files are created exclusively, so every file a write creates is its own: a
// write that fails removes the file it created and never leaves a partial one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph.hpp"
#include "model/graph_save.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "pager/bytes.hpp"
#include "pager/pager.hpp"
#include "pager/slotted_page.hpp"
#include "store/catalog.hpp"
#include "store/database_lock.hpp"
#include "store/disk_index.hpp"
#include "store/graph_source.hpp"
#include "store/record.hpp"
#include "store/secondary_index_io.hpp"
#include "store/string_table.hpp"
#include "store/value_conversion.hpp"
#include "support/error.hpp"
#include "types/label_type.hpp"

namespace kelvra::store::io {

// The property map of an element, as the in-memory graph holds it.
using Properties = model::PropertyMap;

// What the writer reads of an in-memory graph: per node and per edge, in id
// order, its name, label set and properties, and per edge its endpoints and
// direction. Node i of the file is entry i; edge j is entry j. Every node list
// has the length of node_names and every edge list that of edge_names.
struct GraphLists {
    std::span<const std::string> node_names;
    std::span<const types::LabelType> node_labels;
    std::span<const Properties> node_props;
    std::span<const std::string> edge_names;
    std::span<const types::LabelType> edge_labels;
    std::span<const Properties> edge_props;
    std::span<const std::uint32_t> edge_src;
    std::span<const std::uint32_t> edge_tgt;
    const std::vector<bool>* edge_directed = nullptr;

    // The lists of an in-memory graph, borrowed.
    static GraphLists of(const model::MemoryGraphStore& graph);
};

// Writes the graph as a new database file at `path`, with no catalog and no
// index definitions: written and flushed under a temporary name beside it,
// then moved into place only when complete, never over anything already at
// the path (AlreadyExists, naming the path). No partial database ever stands
// at the path; on failure the temporary file is removed. (The in-memory
// graph's own overload is declared with it, in model/graph_save.hpp.)
support::IoResult<void> save_graph(const GraphLists& graph, const std::filesystem::path& path);

// Writes a source's graph as a new database file at `path`, as save_graph
// does with lists; with a catalog, the file also holds the catalog, and its
// header names the catalog's active graph type. With `graph_id`, that
// receives the id drawn for the new file.
support::IoResult<void> save_graph(GraphSource& graph, const std::filesystem::path& path,
                                   const store::GraphTypeCatalog* catalog = nullptr,
                                   std::uint64_t* graph_id = nullptr);

// Writes the graph with the catalog and the declared index definitions (the
// specs whose is_auto is false) to a temporary file of its own,
// "<path>.<pid>-<random>.saving" (created exclusively, so that no file left
// beside the database stands in the way), flushes it to stable storage,
// renames it over `path` and flushes the directory. Before the rename the
// database file is untouched; on failure the temporary file is removed.
//
// With `lock`, the holder's lock on the file at `path`: the new file is
// locked before it is renamed into place, and `lock` then holds it instead,
// so the path is never left unlocked.
support::IoResult<void> save_graph_with_catalog_and_indexes_atomic(const model::MemoryGraphStore& graph,
                                                                   const store::GraphTypeCatalog& catalog,
                                                                   std::span<const IndexSpec> specs,
                                                                   const std::filesystem::path& path,
                                                                   DatabaseLock* lock = nullptr);
support::IoResult<void> save_graph_with_catalog_and_indexes_atomic(const GraphLists& graph,
                                                                   const store::GraphTypeCatalog& catalog,
                                                                   std::span<const IndexSpec> specs,
                                                                   const std::filesystem::path& path,
                                                                   DatabaseLock* lock = nullptr);
// With `graph_id`, that receives the id drawn for the new file.
support::IoResult<void> save_graph_with_catalog_and_indexes_atomic(GraphSource& graph,
                                                                   const store::GraphTypeCatalog& catalog,
                                                                   std::span<const IndexSpec> specs,
                                                                   const std::filesystem::path& path,
                                                                   DatabaseLock* lock = nullptr,
                                                                   std::uint64_t* graph_id = nullptr);

// Removes the temporary files that saves of `path` killed before their
// rename left behind. Only the holder of the lock on `path` calls it.
void remove_stale_save_files(const std::filesystem::path& path);

// Removes the temporary files that creations of a database at `path` left
// behind when their writers were killed: those whose writer is no longer
// running. Anybody may call it.
void remove_stale_creation_files(const std::filesystem::path& path);

// Records of one kind (NodeData or EdgeData) appended to the newest page of
// that kind, never revisiting earlier pages. The newest page is kept in memory
// and written when the next page is started and by flush().
class RecordPages {
public:
    explicit RecordPages(pager::PageType type) : type_(type) {}

    // Stores a cell on the newest page when it and its slot fit, else on a new
    // page. A cell longer than 4086 bytes fails with Other "cell too large for
    // page"; the writer names the element before it gets here.
    support::IoResult<RecordLoc> store_cell(pager::Pager& pager, std::span<const std::uint8_t> cell);
    // Stores cells first, first + 1, ... (at most `count`) of a stored
    // slotted page as store_cell would one by one, as many as the newest page
    // takes, or a new page when it takes none: the place of the first and how
    // many were stored (at least 1). The cells must lie back to back as
    // store_cell packs them (see pager::slotted_append_cells).
    support::IoResult<std::pair<RecordLoc, std::size_t>> append_cells(pager::Pager& pager, pager::PageView page,
                                                                      std::size_t first, std::size_t count);
    // The bytes of a cell the newest page holds, for the caller to rewrite
    // before the page is written.
    std::span<std::uint8_t> cell_bytes(RecordLoc loc, std::size_t size) {
        return std::span<std::uint8_t>(current_).subspan(
            pager::load_u16(current_.data() + pager::kSlotArrayOffset + 2 * std::size_t{loc.slot}), size);
    }
    support::IoResult<void> flush(pager::Pager& pager);
    const std::vector<pager::PageId>& pages() const { return pages_; }
    // Where each stored cell lies, in the order stored.
    disk_index::RecordRuns runs() const { return {pages_, first_, cells_}; }

private:
    pager::PageType type_;
    std::vector<pager::PageId> pages_;
    std::vector<std::uint32_t> first_;  // per page, the number of cells stored before it
    std::uint32_t cells_ = 0;
    pager::Page current_{};
    bool dirty_ = false;
};

// Whether compressed adjacencies over n nodes are those the writer builds of
// the edge lists: the same (node, edge) pairs, each node's edges ascending.
// The pairs are compared as sums of their hashes, both sides read front to
// back; lists that only collide with the built ones are no risk beyond
// keeping their own lists.
bool adjacency_matches(std::size_t n, std::span<const std::uint32_t> edge_src, std::span<const std::uint32_t> edge_tgt,
                       const std::vector<bool>& directed, const AdjacencyViews& lists);

// The stored form of a property value (see store::value_to_prop).
using store::value_to_prop;

// Appends the stored properties of a map to `out`, in the map's order: a Null
// value is left out; names are interned into the string table. The first error
// ends it.
support::IoResult<void> encode_props(const Properties& props, StringTable& table, pager::Pager& pager,
                                     std::vector<PropEntry>& out);

// The size of the record the writer writes for an element with these labels
// and properties, encoded as the writer encodes it (null properties left
// out) with placeholder ids, which take the room of real ones; or the
// writer's error for a value without a stored form.
support::IoResult<std::size_t> record_size(const types::LabelType& labels, const Properties& props, bool edge);

// The room one property with this value (not null) takes in a record, or the
// writer's error for a value without a stored form; and the room of one label.
support::IoResult<std::size_t> property_room(const model::Value& value);
std::size_t label_room();

// The writer's error for an element (`kind` "node" or "edge", named `name`)
// whose record of `bytes` bytes does not fit in a page.
support::IoError record_too_large(std::string_view kind, std::string_view name, std::size_t bytes);

// Interns each name in order and appends its id to `out`.
support::IoResult<void> intern_strings(std::span<const std::string_view> names, StringTable& table,
                                       pager::Pager& pager, std::vector<std::uint32_t>& out);

// Calls fn(name) for each label name of a label set, in order: a Label gives
// its name, an And the names of its first then its second operand, any other
// variant (Star among them) none.
template <class Fn>
void for_each_label(const types::LabelType& label, Fn&& fn) {
    const types::LabelType* t = &label;
    while (t->is(types::LabelType::Kind::And)) {
        for_each_label(t->first(), fn);
        t = &t->second();
    }
    if (t->is(types::LabelType::Kind::Label)) fn(t->name());
}

}  // namespace kelvra::store::io
