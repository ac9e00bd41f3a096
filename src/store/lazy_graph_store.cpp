/*
 * Serves a graph from a paged database file and reads records only when asked. open_with_cache
 * takes the file's lock, clears leftovers of killed saves and creations, and opens the pager.
 * from_pager then loads the string table, the topology (parts of it deferred to first use), the
 * catalog, the indexes (often deferred) and any vector sidecars. Stored elements have ids below
 * node_count_ and edge_count_; unsaved changes live in overlay_, and every read either layers its
 * edits over the stored record or answers from the overlay's inserted elements. Label sets are
 * cached per element, column scans read scalar properties straight from cells, and touched_ and
 * deleted_stored_edges_ keep incidence lists cheap for nodes that no change reached.
 */
#include "store/lazy_graph_store.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <sys/stat.h>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store/auto_index.hpp"
#include "store/catalog_io.hpp"
#include "store/disk_index.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_open.hpp"
#include "store/legacy_layout.hpp"
#include "store/secondary_index_io.hpp"
#include "store/value_conversion.hpp"
#include "support/env.hpp"
#include "support/format.hpp"

namespace kelvra::store {

using model::PropertyMap;
using model::Value;
using support::IoError;
using support::IoResult;
using types::LabelType;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, which wall-clock adjustments do not move, as a fraction:
// 1.5 for one and a half seconds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One open trace line: the phase label (padded as printed), the seconds with
// three decimals, then `extra`.
void trace_line(bool on, std::string_view label, Clock::time_point start, std::string_view extra = {}) {
    // Nothing is formatted when tracing is off. The label carries its own padding, so lines such
    // as "  pager open:           0.012s" line up; the whole line is assembled first and written
    // to stderr with a single fputs.
    if (!on) return;
    // snprintf cuts its output to the buffer, so no elapsed time can write past these 64 bytes.
    char secs[64];
    std::snprintf(secs, sizeof secs, "%.3fs", seconds_since(start));
    std::string line;
    line.append(label).append(secs).append(extra).push_back('\n');
    std::fputs(line.c_str(), stderr);
}

// The name id and label ids at the head of a node or edge record, read in
// place from the cell.
struct RecordHead {
    std::uint32_t name_id = 0;
    std::span<const std::uint8_t> label_bytes;  // label count * 4 bytes

    // Four bytes per label id: a 12-byte span holds three labels.
    std::size_t label_count() const { return label_bytes.size() / 4; }
    // Label i lies at byte 4 * i of the span; callers keep i below label_count().
    std::uint32_t label(std::size_t i) const { return pager::load_u32(label_bytes.data() + 4 * i); }
};

// The head is a 4-byte name id, a 2-byte label count, then that many 4-byte label ids, so a cell
// needs at least 6 + 4 * count bytes. With two labels that is 14 bytes, and a 12-byte cell fails
// with the message below. The returned span views the cell's own bytes.
IoResult<RecordHead> record_head(std::span<const std::uint8_t> cell) {
    if (cell.size() < 6) return support::io_fail(IoError::invalid_data("truncated record head"));
    RecordHead head;
    head.name_id = pager::load_u32(cell.data());
    const std::size_t count = pager::load_u16(cell.data() + 4);
    if (cell.size() < 6 + 4 * count) {
        return support::io_fail(IoError::invalid_data(
            support::format("record lists {} labels but its cell holds {} bytes", count, cell.size())));
    }
    head.label_bytes = cell.subspan(6, 4 * count);
    return head;
}

}  // namespace

// Mixes the node count and then the edge count, each as eight bytes taken lowest first: every byte
// is xored into the hash, which is then multiplied by the constant below. The result depends on
// nothing but the two counts, and from_pager hands it to vector::load_attributes.
std::uint64_t graph_fingerprint(std::uint32_t node_count, std::uint32_t edge_count) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xff;
            hash *= 0x100000001b3ULL;
        }
    };
    mix(node_count);
    mix(edge_count);
    return hash;
}

// --- opening ---------------------------------------------------------------

LazyGraphStore::LazyGraphStore(pager::Pager pager, StringTable strings)
    : pager_(std::move(pager)), strings_(std::move(strings)) {}

LazyGraphStore::~LazyGraphStore() = default;

// Opens with the pager's default number of cached pages.
IoResult<LazyGraphStore> LazyGraphStore::open(const std::string& path) {
    return open_with_cache(path, pager::kDefaultCachePages);
}

// When stat fails, the path is taken as having no file and an empty database is created there
// first; a failed creation returns its error and nothing is opened. Either way the open itself
// goes through open(), with its lock.
IoResult<LazyGraphStore> LazyGraphStore::open_or_create(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (auto created = create_empty_database(path); !created) return std::unexpected(std::move(created.error()));
    }
    return open(path);
}

// The steps run in a fixed order: the lock, then the removal of stale save and creation files,
// then the pager, then from_pager. Any failure returns at once, and the lock, not yet moved into a
// store, goes with this function's frame.
IoResult<LazyGraphStore> LazyGraphStore::open_with_cache(const std::string& path, std::size_t pages) {
    const bool trace = support::env_switch_set("KELVRA_TRACE_OPEN");
    const auto start = Clock::now();
    // The store holds its file exclusively from here on; only then are the
    // leftovers of saves that were killed known to be nobody's.
    auto lock = DatabaseLock::acquire(path);
    if (!lock) return std::unexpected(std::move(lock.error()));
    io::remove_stale_save_files(path);
    io::remove_stale_creation_files(path);
    auto pager = pager::Pager::open_with_cache(path, pages);
    if (!pager) return std::unexpected(std::move(pager.error()));
    // The time printed counts from before the lock, so it includes taking the lock and removing
    // stale files.
    trace_line(trace, "  pager open:           ", start);
    auto store = from_pager(std::move(*pager), path);
    // The lock moves into the store only when the store was built.
    if (store) store->lock_ = std::move(*lock);
    return store;
}

// Builds the store from an open pager in phases, whose times are traced when KELVRA_TRACE_OPEN is
// set. Without a path the store upgrades no older file, marks no stored graph for the key file and
// loads no vector sidecars. Any failed phase returns its error and no store.
IoResult<LazyGraphStore> LazyGraphStore::from_pager(pager::Pager pager, std::optional<std::string> path) {
    const bool trace = support::env_switch_set("KELVRA_TRACE_OPEN");
    auto phase = Clock::now();
    const pager::FileHeader header = pager.header();

    // String table, found by its page list or, in an older file, by page type.
    std::vector<pager::PageId> string_pages;
    // A zero root means the header lists no string pages, as in files of the older layout, so
    // those pages are found by scanning for their type instead.
    if (header.string_table_root != 0) {
        auto pages = disk_index::read_u32_chain(pager, header.string_table_root);
        if (!pages) return std::unexpected(std::move(pages.error()));
        string_pages = std::move(*pages);
    } else {
        auto pages = legacy_layout::find_string_table_pages(pager);
        if (!pages) return std::unexpected(std::move(pages.error()));
        string_pages = std::move(*pages);
    }
    auto strings = StringTable::load(string_pages, pager);
    if (!strings) return std::unexpected(std::move(strings.error()));
    // name_pages stays empty when the header has no name table; name_string then looks element
    // names up in the string table.
    std::optional<std::vector<pager::PageId>> name_pages;
    if (header.name_table_root != 0) {
        auto pages = disk_index::read_u32_chain(pager, header.name_table_root);
        if (!pages) return std::unexpected(std::move(pages.error()));
        name_pages = std::move(*pages);
    }
    trace_line(trace, "  string table load:    ", phase);

    // The pager and the strings move into the store here; every later step reads through
    // store.pager_ and store.strings_.
    LazyGraphStore store(std::move(pager), std::move(*strings));
    store.path_ = std::move(path);
    store.name_pages_ = std::move(name_pages);
    store.graph_id_ = header.graph_id;
    // edges_file_id_ starts as the graph id; stored_edges_key hands it out together with the
    // counts.
    store.edges_file_id_ = header.graph_id;
    store.catalog_root_ = header.catalog_root;
    store.index_spec_root_ = header.index_spec_root;
    phase = Clock::now();

    // Topology.
    store.file_holds_stored_graph_ = store.path_ && header.version == pager::kFormatVersion &&
                                     !legacy_layout::is_older_layout(header) && header.name_table_root != 0;
    // The stored-graph flag set just above needs a path, the current format version, the newer
    // layout and a name table; it decides below whether key_file_graph_ is set. A newer layout has
    // its topology read with parts deferred, and the load_* calls clear the pending bits and flags
    // on first use.
    if (!legacy_layout::is_older_layout(header)) {
        // The adjacencies and the edge label map wait for their first use,
        // and so does the edge topology list of a file whose header the
        // current writer wrote (it counts the list's entries).
        const bool current_writer = header.version == pager::kFormatVersion && header.name_table_root != 0;
        // deferred_ receives what the deferred loads need later; current_writer tells the loader
        // whether the header is the current writer's.
        auto topo = load_current_topology_deferred(store.pager_, store.strings_, store.deferred_, current_writer);
        if (!topo) return std::unexpected(std::move(topo.error()));
        store.topo_ = std::move(*topo);
        // Every adjacency starts pending; load_adjacency clears the bits of the ones it loads.
        store.adjacency_pending_ = kAllAdjacencies;
        store.edge_labels_pending_ = true;
        // Edges stay pending only when the loader deferred them; otherwise the edge list is
        // already in topo_.
        store.edges_pending_ = store.deferred_.edges;
    } else {
        // An older layout is scanned whole at once. With a path, legacy_layout::upgrade_file then
        // runs with the string pages and the scanned topology, and its failure fails the open.
        auto topo = legacy_layout::scan(store.pager_, store.strings_);
        if (!topo) return std::unexpected(std::move(topo.error()));
        store.topo_ = std::move(*topo);
        if (store.path_) {
            if (auto up = legacy_layout::upgrade_file(store.pager_, string_pages, store.topo_); !up)
                return std::unexpected(std::move(up.error()));
        }
    }
    store.node_count_ = store.topo_.node_count();
    // While the edges are pending, the count comes from deferred_, so the open reads no edge
    // records. Otherwise the count is the topology's and the direction flags are derived here: 10
    // edges with 10 directed give has_directed true and has_undirected false, and with 4 directed
    // both flags are true.
    if (store.edges_pending_) {
        store.edge_count_ = store.deferred_.edge_count;
    } else {
        store.edge_count_ = store.topo_.edge_count();
        const std::size_t directed = store.stored_edges().directed.count();
        store.deferred_.has_directed = directed > 0;
        store.deferred_.has_undirected = directed < store.edge_count_;
    }
    trace_line(trace, "  topology + indexes:   ", phase,
               support::format("  ({} nodes, {} edges)", store.node_count_, store.edge_count_));
    // The overlay is sized from the stored counts; the reads below treat ids at or above those
    // counts as elements the overlay inserted.
    store.overlay_ = MutationOverlay(store.node_count_, store.edge_count_);
    // A file of the current layout carries the graph id its writer drew,
    // which names its stored graph for the key file.
    if (store.file_holds_stored_graph_ && header.graph_id != 0)
        store.key_file_graph_ = auto_index_cache::StoredGraph{header.graph_id, store.node_count_, store.edge_count_};

    // Catalog.
    phase = Clock::now();
    // A zero catalog root means there is no stored catalog: catalog_ keeps its default and is
    // activated at the end. file_catalog_ keeps a separate copy of the catalog as it was read.
    if (store.catalog_root_ != 0) {
        auto catalog = catalog_io::read_catalog(store.pager_, store.catalog_root_);
        if (!catalog) return std::unexpected(std::move(catalog.error()));
        store.catalog_ = std::move(*catalog);
        store.file_catalog_ = store.catalog_;
    }
    trace_line(trace, "  catalog load:         ", phase);

    // Automatic indexes, then the declared ones rebuilt from their stored
    // definitions. A definition that does not build is skipped; one whose
    // pair and kind also qualify for an automatic index wins over it.
    // Unless the open is traced or the automatic indexes are to be listed,
    // both wait for the first use of the indexes (a lookup, SHOW INDEXES,
    // CREATE or DROP INDEX, a save), which then runs the same build.
    phase = Clock::now();
    // The stored definitions are read even when the build waits, so file_specs_ holds what the
    // file declared in either case.
    auto declared = secondary_index_io::read_specs(store.pager_, store.index_spec_root_);
    if (!declared) return std::unexpected(std::move(declared.error()));
    store.file_specs_ = *declared;
    // The switch disables only the automatic indexes; declared ones are still rebuilt.
    const bool automatic = !support::env_switch_set("KELVRA_DISABLE_AUTO_INDEXES");
    if (!trace && !support::env_switch_set("KELVRA_DEBUG_INDEXES")) {
        // The pending build takes the definitions. Clearing declared, whose contents were moved
        // out, leaves the replay loop below with nothing to do.
        store.pending_indexes_ = PendingIndexes{automatic, std::move(*declared)};
        declared->clear();
    } else if (automatic) {
        // Traced or debugged opens build now, and the declared definitions are passed so that the
        // automatic build sees them. With automatic indexes disabled, indexes_ stays empty and
        // only the replay below builds.
        auto built = store.build_auto_indexes_bulk(*declared);
        if (!built) return std::unexpected(std::move(built.error()));
        if (support::env_switch_set("KELVRA_DEBUG_INDEXES")) std::fputs(auto_index_report(*built).c_str(), stderr);
        store.indexes_ = std::move(*built);
    }
    trace_line(trace, "  secondary index auto-build: ", phase,
               support::format("  ({} indexes)", store.indexes_.specs().size()));

    phase = Clock::now();
    // Each definition's name is moved out, since declared is not read afterwards.
    for (DeclaredSpec& spec : *declared) {
        (void)store.indexes_.build_declared(store, std::move(spec.name), spec.label, spec.prop, spec.kind);
    }
    trace_line(trace, "  secondary index DDL replay:  ", phase,
               support::format("  ({} indexes total)", store.indexes_.specs().size()));

    // Vector attributes from the sidecars beside the file; without a path
    // there are none and the store hands out no set.
    if (store.path_) {
        phase = Clock::now();
        // The fingerprint of the stored counts goes to the sidecar loader. Its warnings are
        // printed one per line and do not fail the open.
        vector::LoadedAttributes vectors =
            vector::load_attributes(*store.path_, graph_fingerprint(store.node_count_, store.edge_count_));
        for (const std::string& warning : vectors.warnings) {
            std::fputs(support::format("warning: {}\n", warning).c_str(), stderr);
        }
        if (!vectors.sets.empty()) {
            // Names are joined with ", ", so attributes a and b print as "a, b". Nothing is traced
            // when no set was loaded.
            std::string names;
            for (const std::string& name : vectors.names) names.append(names.empty() ? "" : ", ").append(name);
            trace_line(trace, "  vector sidecars:      ", phase,
                       support::format("  ({} attributes: {})", vectors.sets.size(), names));
        }
        // The sets are kept even when vectors are disabled; vectors() then answers null.
        store.vectors_enabled_ = !support::env_switch_set("KELVRA_DISABLE_VECTORS");
        store.vector_sets_ = std::move(vectors.sets);
    }

    // With no active catalog, whether none was stored or the stored one is inactive, the default
    // is activated lazily.
    if (!store.catalog_.active()) store.catalog_.activate_default_lazily();
    return store;
}

// A failure throws StorageError before the pending flag is cleared, so a later use tries the load
// again.
void LazyGraphStore::load_edges() const {
    if (auto loaded = load_deferred_edges(pager_, deferred_, topo_); !loaded)
        throw StorageError(std::move(loaded.error()));
    edges_pending_ = false;
}

// load_deferred_adjacency answers the mask of the adjacencies it loaded, which may hold more than
// `which`; those bits leave the pending set. For example, pending 0b111 and loaded 0b010 leave
// 0b101. A failure throws and leaves the bits as they were.
void LazyGraphStore::load_adjacency(std::size_t which) const {
    auto loaded = load_deferred_adjacency(pager_, deferred_, which, topo_);
    if (!loaded) throw StorageError(std::move(loaded.error()));
    adjacency_pending_ = static_cast<std::uint8_t>(adjacency_pending_ & ~*loaded);
}

// As in load_edges, the flag clears only after a load that succeeded.
void LazyGraphStore::load_edge_labels() const {
    if (auto loaded = load_deferred_edge_labels(pager_, strings_, deferred_, topo_); !loaded)
        throw StorageError(std::move(loaded.error()));
    edge_labels_pending_ = false;
}

// Forces everything still deferred: the edges first, then whichever of adjacencies 0 to 2 still
// have their bits, then the edge labels. A bit already cleared by an earlier adjacency load is not
// loaded twice.
void LazyGraphStore::load_deferred_topology() const {
    if (edges_pending_) load_edges();
    for (std::size_t which = 0; which < 3; ++which)
        if ((adjacency_pending_ & (1U << which)) != 0) load_adjacency(which);
    if (edge_labels_pending_) load_edge_labels();
}

// --- record reads ----------------------------------------------------------

IoResult<DecodedNode> LazyGraphStore::read_node_record(std::uint32_t id) const {
    // Only stored nodes have records; an inserted id fails the check.
    KELVRA_CHECK(id < node_count_, "node record read of an id that is not stored");
    return record::read_node_at(pager_, topo_.node_locs[id]);
}

IoResult<DecodedEdge> LazyGraphStore::read_edge_record(std::uint32_t id) const {
    // Edge record locations come from stored_edges(), not from topo_ directly.
    KELVRA_CHECK(id < edge_count_, "edge record read of an id that is not stored");
    return record::read_edge_at(pager_, stored_edges().locs[id]);
}

// A copy of the string that name_string returns by reference.
std::string LazyGraphStore::resolve_name(std::uint32_t name_id) const { return name_string(name_id); }

// Element names come from the name table when the header listed one, else from the string table.
// The returned reference points into a table the store holds. An id outside the table throws,
// naming which table it was and its size.
const std::string& LazyGraphStore::name_string(std::uint32_t name_id) const {
    const StringTable* table = &strings_;
    if (name_pages_) {
        // The name table is read once, on first use; a failure is kept and
        // raised again by every later read, without another attempt.
        if (names_error_) throw StorageError(*names_error_);
        if (!names_) {
            auto loaded = StringTable::load(*name_pages_, pager_);
            if (!loaded) {
                names_error_ = IoError{loaded.error().kind, "name table: " + loaded.error().message};
                throw StorageError(*names_error_);
            }
            names_ = std::move(*loaded);
        }
        table = &*names_;
    }
    const std::string* s = table->get(name_id);
    if (s == nullptr) {
        throw StorageError(IoError::invalid_data(support::format("element name string {} is not in the {} ({} strings)",
                                                                 name_id, name_pages_ ? "name table" : "string table",
                                                                 table->size())));
    }
    return *s;
}

IoResult<Value> LazyGraphStore::prop_to_value(const PropValue& value) const {
    return store::prop_to_value(value, strings_);
}

// The key is checked before the null skip, so an unknown key fails the read even when its value is
// null. Entries are collected in record order, and PropertyMap::from_entries builds the map from
// them.
IoResult<PropertyMap> LazyGraphStore::decode_props_from_record(std::span<const PropEntry> entries) const {
    std::vector<PropertyMap::value_type> map;
    map.reserve(entries.size());
    for (const PropEntry& entry : entries) {
        const std::string* key = strings_.get(entry.key);
        if (key == nullptr) {
            return support::io_fail(IoError::invalid_data(support::format(
                "property key string {} is not in the string table ({} strings)", entry.key, strings_.size())));
        }
        // A null property is an absent one, whatever wrote the record.
        if (entry.value.tag() == PropTag::Null) continue;
        auto value = prop_to_value(entry.value);
        if (!value) return std::unexpected(std::move(value.error()));
        map.emplace_back(*key, std::move(*value));
    }
    return PropertyMap::from_entries(std::move(map));
}

// A sequential scan set up in sequential_ serves the page when there is one; otherwise the pager
// views it. The span points into that page view, and a slot the page does not have throws through
// value_or_throw.
std::span<const std::uint8_t> LazyGraphStore::record_cell(RecordLoc loc) const {
    auto page = sequential_ ? sequential_->view(pager_, loc.page) : pager_.view_page(loc.page);
    if (!page) throw StorageError(std::move(page.error()));
    return value_or_throw(pager::slotted_cell(*page, loc.page, loc.slot));
}

// Names come in record order with repeats dropped, so label ids 5, 7, 5 give the names of 5 and 7;
// then apply_label_mods applies `mods`. Room is reserved for the added labels as well. An id
// missing from the string table throws, naming the page and slot.
std::vector<std::string> LazyGraphStore::stored_label_names(RecordLoc loc, const LabelMods* mods) const {
    const RecordHead head = value_or_throw(record_head(record_cell(loc)));
    std::vector<std::string> names;
    names.reserve(head.label_count() + (mods ? mods->added.size() : 0));
    for (std::size_t i = 0; i < head.label_count(); ++i) {
        // A record may name a label twice; the element carries it once.
        bool repeated = false;
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = head.label(j) == head.label(i);
        if (repeated) continue;
        const std::string* s = strings_.get(head.label(i));
        if (s == nullptr) {
            throw StorageError(IoError::invalid_data(support::format(
                "record in page {} slot {} names label string {}, but the string table has {}", loc.page, loc.slot,
                head.label(i), strings_.size())));
        }
        names.push_back(*s);
    }
    apply_label_mods(names, mods);
    return names;
}

// A cleared map skips the record: the entries are not decoded, and only the edits' sets remain.
// Otherwise each edit with a value replaces or adds its property, and each edit without one
// removes it. For example, record {a:1, b:2} with edits a=5 and b removed gives {a:5}.
PropertyMap LazyGraphStore::stored_props(const PropMods* mods, std::vector<PropEntry> entries) const {
    PropertyMap props;
    if (mods == nullptr || !mods->clear) props = value_or_throw(decode_props_from_record(entries));
    if (mods == nullptr) return props;
    for (const auto& [key, value] : mods->sets) {
        if (value)
            props.insert_or_assign(key, *value);
        else
            props.erase(key);
    }
    return props;
}

// An edit of this name answers first, a removal as nothing; a cleared map with no such edit
// answers nothing. Callers pass empty entries for a cleared map, since no record needs to be read
// then.
std::optional<Value> LazyGraphStore::stored_prop(const PropMods* mods, std::span<const PropEntry> entries,
                                                 std::string_view name) const {
    if (mods != nullptr) {
        if (const std::optional<Value>* edit = mods->sets.find(name)) return *edit;
        if (mods->clear) return std::nullopt;
    }
    // Every entry is read as the whole map reads it, so that a record the
    // map cannot be made of fails here too; a name given twice keeps its
    // later value.
    std::optional<Value> found;
    for (const PropEntry& entry : entries) {
        const std::string* key = strings_.get(entry.key);
        if (key == nullptr) {
            throw StorageError(IoError::invalid_data(support::format(
                "property key string {} is not in the string table ({} strings)", entry.key, strings_.size())));
        }
        Value value = value_or_throw(prop_to_value(entry.value));
        if (*key == name) found = std::move(value);
    }
    return found;
}

// False when the scan stops: on an unknown key id, on a string id that is not in the table, or on
// whatever record::scan_scalar_props itself refuses. The caller then decodes the record whole.
// Callers handle a cleared map before calling this; here an edit of the name overrides what the
// scan found. `tail` is passed to the scan unchanged.
bool LazyGraphStore::scanned_prop(const PropMods* mods, std::span<const std::uint8_t> cell, std::size_t tail,
                                  std::string_view name, std::optional<Value>& out) const {
    // Every key and string is checked as the whole read checks them; the
    // whole read reports what fails.
    // The last property of that name wins, as in the decoded map. The value
    // is kept as it lies in the record and made a Value once, at the end.
    bool found = false;
    record::ScalarProp value;
    const bool scanned = record::scan_scalar_props(cell, tail, [&](std::uint32_t key, const record::ScalarProp& prop) {
        const std::string* text = strings_.get(key);
        if (text == nullptr) return false;
        if (prop.tag == PropTag::Str && strings_.get(static_cast<std::uint32_t>(prop.bits)) == nullptr)
            return false;
        if (text->size() == name.size() && std::equal(name.begin(), name.end(), text->begin())) {
            found = true;
            value = prop;
        }
        return true;
    });
    if (!scanned) return false;
    if (mods != nullptr) {
        if (const std::optional<Value>* edit = mods->sets.find(name)) {
            out = *edit;
            return true;
        }
    }
    if (!found) {
        out.reset();
        return true;
    }
    out.emplace(scalar_value(value));
    return true;
}

// Str ids were checked during the scan, so get() finds them. Any other tag, Null among them, gives
// a null Value.
Value LazyGraphStore::scalar_value(const record::ScalarProp& prop) const {
    switch (prop.tag) {
        case PropTag::Int: return Value(static_cast<std::int64_t>(prop.bits));
        case PropTag::Float: return Value(std::bit_cast<double>(prop.bits));
        case PropTag::Bool: return Value(prop.bits != 0);
        case PropTag::Str: return Value(*strings_.get(static_cast<std::uint32_t>(prop.bits)));
        default: return Value();
    }
}

// The caller makes `cell` null first; for a tag outside the four cases it stays null.
void LazyGraphStore::build_scalar(Value& cell, const record::ScalarProp& prop) const {
    // A null holds nothing to destroy: the value is built over it.
    switch (prop.tag) {
        case PropTag::Int: std::construct_at(&cell, static_cast<std::int64_t>(prop.bits)); break;
        case PropTag::Float: std::construct_at(&cell, std::bit_cast<double>(prop.bits)); break;
        case PropTag::Bool: std::construct_at(&cell, prop.bits != 0); break;
        case PropTag::Str: std::construct_at(&cell, *strings_.get(static_cast<std::uint32_t>(prop.bits))); break;
        default: break;
    }
}

namespace {

// Whether the key ids of stored records spell one property name: each id is
// looked up in the string table once and remembered among the last few met.
class KeyMatch {
public:
    // `name` is held as a view, so the string it views must outlive the matcher.
    KeyMatch(const StringTable& strings, std::string_view name) : strings_(strings), name_(name) {}
    // 1 when `key` spells the name, 0 when it does not, -1 when the table has no such id.
    int operator()(std::uint32_t key) {
        // The eight slots form a ring: next_ is where the next key goes and used_ is how many
        // slots hold keys. After three keys both are 3; after the eighth, next_ wraps to 0 and
        // used_ becomes 8, so the ninth key overwrites slot 0. An id the table lacks returns -1
        // and is not remembered.
        for (std::size_t i = 0; i < used_; ++i)
            if (seen_[i].key == key) return seen_[i].match;
        const std::string* text = strings_.get(key);
        if (text == nullptr) return -1;
        const int match = *text == name_ ? 1 : 0;
        seen_[next_] = Seen{key, match};
        next_ = (next_ + 1) % seen_.size();
        used_ = std::max(used_, next_ == 0 ? seen_.size() : next_);
        return match;
    }

private:
    struct Seen {
        std::uint32_t key = 0;
        int match = 0;
    };
    const StringTable& strings_;
    std::string_view name_;
    std::array<Seen, 8> seen_{};
    std::size_t used_ = 0;
    std::size_t next_ = 0;
};

// Node record cells read in about ascending id order: the run of record
// locations that holds the last id and the page last viewed are kept, so
// ids close together cost neither a location lookup nor a page view. A cell
// holds until the next call.
class NodeCells {
public:
    // The pager and the location table are held by reference and must outlive the reader.
    NodeCells(pager::Pager& pager, const RecordLocs& locs) : pager_(pager), locs_(locs) {}

    // Small enough to be inlined into a scan's loop: a new run or page is
    // looked up out of line.
    [[gnu::always_inline]] std::span<const std::uint8_t> operator()(std::uint32_t id) {
        // An id outside the current run fetches the run that holds it; ids within the run are
        // indexed directly.
        if (id < run_.first || id >= run_.end) [[unlikely]]
            next_run(id);
        const RecordLoc loc = run_[id];
        // A different page is viewed through pages_; the same view is reused while consecutive ids
        // stay on one page.
        if (!page_ || page_->page_id() != loc.page) [[unlikely]]
            view(loc.page);
        auto cell = page_->cell(loc.slot);
        // A slot the page does not hold throws StorageError rather than yielding an empty span.
        if (!cell) [[unlikely]]
            throw StorageError(std::move(cell.error()));
        return *cell;
    }

    // Forgets the page viewed, before another read uses the pager.
    void drop_page() noexcept { page_.reset(); }

private:
    [[gnu::noinline]] void next_run(std::uint32_t id) { run_ = locs_.run_of(id); }
    [[gnu::noinline]] void view(pager::PageId page) {
        auto view = pages_.view(pager_, page);
        if (!view) throw StorageError(std::move(view.error()));
        // page_ wraps the view as the slotted cells of `page`, whose id the test in operator()
        // compares against.
        page_.emplace(*view, page);
    }

    pager::Pager& pager_;
    const RecordLocs& locs_;
    ScanPages pages_;
    std::optional<pager::SlottedCells> page_;
    RecordLocs::Run run_;
};

}  // namespace

// For each ids[i] that is stored and has no property edit, the record is scanned in place and
// found(i, value or null) is called. A scan that stops, an edited or inserted id, or an id past
// the stored nodes goes to other(i) instead. Either callback answering false ends the scan with
// false. The last property named `name` wins. Testing mods.empty() first spares one hash lookup
// per id when nothing is edited.
template <class Found, class Other>
bool LazyGraphStore::scan_node_scalars(std::span<const std::uint32_t> ids, std::string_view name, Found&& found,
                                       Other&& other) const {
    const auto& mods = overlay_.node_prop_mods();
    KeyMatch match(strings_, name);
    NodeCells cells(pager_, topo_.node_locs);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        if (id < node_count_ && (mods.empty() || !mods.contains(id))) {
            const std::span<const std::uint8_t> bytes = cells(id);
            bool has = false;
            record::ScalarProp value;
            const bool scanned = record::scan_scalar_props(bytes, 0, [&](std::uint32_t key, const record::ScalarProp& prop) {
                const int m = match(key);
                if (m < 0) return false;
                if (prop.tag == PropTag::Str && strings_.get(static_cast<std::uint32_t>(prop.bits)) == nullptr)
                    return false;
                if (m == 1) {
                    has = true;
                    value = prop;
                }
                return true;
            });
            if (scanned) {
                if (!found(i, has ? &value : nullptr)) return false;
                continue;
            }
        }
        // The general read may use the pager: the page viewed is dropped.
        cells.drop_page();
        if (!other(i)) return false;
    }
    return true;
}

void LazyGraphStore::node_property_column(std::span<const std::uint32_t> ids, std::string_view name,
                                          std::span<Value> out, std::size_t stride) const {
    if (ids.empty()) return;
    // Cell i lies at out[i * stride], so the last index must fit: 3 ids with stride 4 write cells
    // 0, 4 and 8, which needs at least 9 cells. A stride of 1 fills a plain column; a larger
    // stride fills one column of a table of rows.
    KELVRA_CHECK(stride != 0 && (ids.size() - 1) * stride < out.size(), "property column longer than its cells");
    scan_node_scalars(
        ids, name,
        [&](std::size_t i, const record::ScalarProp* prop) {
            Value& cell = out[i * stride];
            // The cell is made null first, which destroys what it held, so the values below can be
            // constructed over it.
            if (!cell.is_null()) cell = Value();
            // Ints, the commonest, are built here without the general dispatch.
            if (prop != nullptr && prop->tag == PropTag::Int) {
                std::construct_at(&cell, static_cast<std::int64_t>(prop->bits));
            } else if (prop != nullptr) {
                build_scalar(cell, *prop);
            }
            return true;
        },
        [&](std::size_t i) {
            // Unsaved changes, an inserted node, or a record read whole.
            std::optional<Value> v = node_property(ids[i], name);
            // A missing property leaves a null cell; this fallback answers true, so the column is
            // filled for every id.
            out[i * stride] = v ? std::move(*v) : Value();
            return true;
        });
}

// All or nothing: the answer is false as soon as an id lacks the property, holds a non-integer, or
// is edited, inserted or unscannable, and the cells before it are already written by then. True
// means every out[i] below ids.size() holds that id's integer.
bool LazyGraphStore::node_int_property_column(std::span<const std::uint32_t> ids, std::string_view name,
                                              std::span<std::int64_t> out) const {
    KELVRA_CHECK(ids.size() <= out.size(), "property column longer than its cells");
    return scan_node_scalars(
        ids, name,
        [&](std::size_t i, const record::ScalarProp* prop) {
            if (prop == nullptr || prop->tag != PropTag::Int) return false;
            out[i] = static_cast<std::int64_t>(prop->bits);
            return true;
        },
        [](std::size_t) { return false; });
}

// Fills one column per name with each node's integer. The answer is false unless every record is
// stored, unedited and scannable and holds an integer under every name. record_sizes, when given,
// receives each cell's size, so that node_record_bounds need not read the cells again. Columns and
// sizes may be partly written when the answer is false.
bool LazyGraphStore::node_int_property_columns(std::span<const std::uint32_t> ids,
                                               std::span<const std::string> names,
                                               std::span<const std::span<std::int64_t>> outs,
                                               std::span<std::uint32_t> record_sizes) const {
    KELVRA_CHECK(names.size() == outs.size(), "property columns unlike their names");
    KELVRA_CHECK(record_sizes.empty() || record_sizes.size() == ids.size(), "record sizes unlike their ids");
    for (const std::span<std::int64_t> out : outs)
        KELVRA_CHECK(ids.size() <= out.size(), "property column longer than its cells");
    if (ids.empty() || names.empty()) return true;
    // Each name has a bit of the mask of the names a record holds.
    if (names.size() > 64) return false;
    // The mask has one bit per name, so 3 names give 0b111. Shifting a 64-bit value by 64 is
    // undefined, so 64 names get the full mask directly.
    const std::uint64_t every = names.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << names.size()) - 1;
    // Any edited id sends the whole call to the general read; this is checked before any cell is
    // read.
    if (!overlay_.node_prop_mods().empty()) {
        const auto& mods = overlay_.node_prop_mods();
        for (const std::uint32_t id : ids)
            if (mods.contains(id)) return false;
    }
    // The name index of each key id met (-1: none of the names), looked up
    // in the string table once.
    struct Seen {
        std::uint32_t key;
        int slot;
    };
    // Sixteen entries without eviction: once they are full, further key ids are looked up in the
    // string table each time. kUnknown, distinct from -1, marks an id the table lacks, and it
    // stops the scan.
    std::array<Seen, 16> seen{};
    std::size_t used = 0;
    constexpr int kUnknown = -2;
    auto slot_of = [&](std::uint32_t key) {
        for (std::size_t k = 0; k < used; ++k)
            if (seen[k].key == key) return seen[k].slot;
        const std::string* text = strings_.get(key);
        if (text == nullptr) return kUnknown;
        int slot = -1;
        // A name listed twice maps to its first position.
        for (std::size_t j = 0; j < names.size() && slot < 0; ++j)
            if (*text == names[j]) slot = static_cast<int>(j);
        if (used < seen.size()) seen[used++] = Seen{key, slot};
        return slot;
    };
    NodeCells cells(pager_, topo_.node_locs);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        if (id >= node_count_) return false;
        const std::span<const std::uint8_t> bytes = cells(id);
        if (!record_sizes.empty()) record_sizes[i] = static_cast<std::uint32_t>(bytes.size());
        std::uint64_t held = 0;
        // A key met twice keeps its later value, as the whole map reads it.
        const bool scanned =
            record::scan_scalar_props(bytes, 0, [&](std::uint32_t key, const record::ScalarProp& prop) {
                // A record the general read would refuse is left to it.
                if (prop.tag == PropTag::Str && strings_.get(static_cast<std::uint32_t>(prop.bits)) == nullptr)
                    return false;
                const int slot = slot_of(key);
                if (slot == kUnknown) return false;
                // A property that is none of the names is passed over.
                if (slot < 0) return true;
                // A matching property that is not an integer fails the whole call.
                if (prop.tag != PropTag::Int) return false;
                outs[static_cast<std::size_t>(slot)][i] = static_cast<std::int64_t>(prop.bits);
                held |= std::uint64_t{1} << slot;
                return true;
            });
        // held == every needs each name at least once in this record. With names a and b and only
        // a held, held is 0b01 and the answer is false.
        if (!scanned || held != every) return false;
    }
    return true;
}

// --- element reads ---------------------------------------------------------

namespace {

template <class Map>
auto find_or_null(const Map& map, std::uint32_t id) -> const typename Map::mapped_type* {
    // An empty map answers null without hashing the id.
    if (map.empty()) return nullptr;
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// A record without labels becomes LabelType::star().
LabelType label_set_of(const std::vector<std::string>& names) {
    if (names.empty()) return LabelType::star();
    return LabelType::from_list(std::span<const std::string>(names));
}

}  // namespace

// The cache key is the label ids' raw bytes, so records with the same ids in the same order share
// one set, while the same ids in another order get a separate set. `elements` sizes the cache's
// slots on first use. The set is decoded through stored_label_names, which reads the cell again
// and drops repeated ids.
const LabelType& LazyGraphStore::cached_labels(LabelSetCache& cache, std::uint32_t id, std::uint32_t elements,
                                               const RecordLocs& locs) const {
    // The cache is consulted before the record's location is looked up:
    // label tests during matching visit elements in no useful order.
    if (const LabelType* known = cache.find(id)) return *known;
    const RecordLoc loc = locs[id];
    const RecordHead head = value_or_throw(record_head(record_cell(loc)));
    const std::string_view key(reinterpret_cast<const char*>(head.label_bytes.data()), head.label_bytes.size());
    return cache.remember(id, elements, key, [&] { return label_set_of(stored_label_names(loc, nullptr)); });
}

// Edited labels bypass the cache: the set is rebuilt from the record and the edits on every call.
LabelType LazyGraphStore::stored_labels(LabelSetCache& cache, std::uint32_t id, std::uint32_t elements,
                                        const RecordLocs& locs, const LabelMods* mods) const {
    if (mods != nullptr) return label_set_of(stored_label_names(locs[id], mods));
    return cached_labels(cache, id, elements, locs);
}

// Stored ids go through the cache or the edits; an inserted node answers its own labels, and an id
// the overlay does not know answers star().
LabelType LazyGraphStore::node_labels(std::uint32_t id) const {
    if (id < node_count_) {
        return stored_labels(node_label_sets_, id, node_count_, topo_.node_locs,
                             find_or_null(overlay_.node_label_mods(), id));
    }
    const OverlayNode* node = overlay_.inserted_node(id);
    return node ? node->labels : LabelType::star();
}

LabelType LazyGraphStore::edge_labels(std::uint32_t id) const {
    if (id < edge_count_) {
        return stored_labels(edge_label_sets_, id, edge_count_, stored_edges().locs,
                             find_or_null(overlay_.edge_label_mods(), id));
    }
    const OverlayEdge* edge = overlay_.inserted_edge(id);
    return edge ? edge->labels : LabelType::star();
}

// Stored unedited nodes are tested against the cached set, and inserted nodes against their own
// set, both without a copy. Edited stored nodes and unknown ids fall to node_labels, which builds
// a set.
bool LazyGraphStore::node_labels_satisfy(std::uint32_t id, const LabelType& expr) const {
    if (id < node_count_ && find_or_null(overlay_.node_label_mods(), id) == nullptr)
        return types::labels_satisfy(cached_labels(node_label_sets_, id, node_count_, topo_.node_locs), expr);
    if (id >= node_count_) {
        const OverlayNode* node = overlay_.inserted_node(id);
        if (node != nullptr) return types::labels_satisfy(node->labels, expr);
    }
    return types::labels_satisfy(node_labels(id), expr);
}

// As node_labels_satisfy, using the edge cache and the edge locations.
bool LazyGraphStore::edge_labels_satisfy(std::uint32_t id, const LabelType& expr) const {
    if (id < edge_count_ && find_or_null(overlay_.edge_label_mods(), id) == nullptr)
        return types::labels_satisfy(cached_labels(edge_label_sets_, id, edge_count_, stored_edges().locs), expr);
    if (id >= edge_count_) {
        const OverlayEdge* edge = overlay_.inserted_edge(id);
        if (edge != nullptr) return types::labels_satisfy(edge->labels, expr);
    }
    return types::labels_satisfy(edge_labels(id), expr);
}

// A cleared map answers from the edits without reading the record; otherwise the record is decoded
// whole and the edits are applied over it. Inserted nodes answer their own map, and unknown ids an
// empty one.
PropertyMap LazyGraphStore::node_props(std::uint32_t id) const {
    if (id < node_count_) {
        const PropMods* mods = find_or_null(overlay_.node_prop_mods(), id);
        if (mods != nullptr && mods->clear) return stored_props(mods, {});
        return stored_props(mods, value_or_throw(read_node_record(id)).props);
    }
    const OverlayNode* node = overlay_.inserted_node(id);
    return node ? node->props : PropertyMap{};
}

// A stored node has three tiers: a cleared map answers from its edits alone; otherwise the cell is
// scanned in place; and a record the scan refuses is decoded whole. Inserted nodes answer from
// their map, and unknown ids with nothing.
std::optional<Value> LazyGraphStore::node_property(std::uint32_t id, std::string_view name) const {
    if (id < node_count_) {
        const PropMods* mods = find_or_null(overlay_.node_prop_mods(), id);
        if (mods != nullptr && mods->clear) return stored_prop(mods, {}, name);
        const std::span<const std::uint8_t> cell = record_cell(topo_.node_locs[id]);
        if (std::optional<Value> out; scanned_prop(mods, cell, 0, name, out)) return out;
        // Decoded into buffers this thread keeps, so that a read allocates
        // nothing once they have grown.
        thread_local DecodedNode decoded;
        // A record that does not decode throws StorageError.
        if (auto ok = record::decode_node_into(cell, decoded); !ok)
            throw StorageError(std::move(ok.error()));
        return stored_prop(mods, decoded.props, name);
    }
    const OverlayNode* node = overlay_.inserted_node(id);
    if (node == nullptr) return std::nullopt;
    const auto it = node->props.find(name);
    return it == node->props.end() ? std::nullopt : std::optional<Value>(it->second);
}

std::optional<Value> LazyGraphStore::edge_property(std::uint32_t id, std::string_view name) const {
    if (id < edge_count_) {
        const PropMods* mods = find_or_null(overlay_.edge_prop_mods(), id);
        if (mods != nullptr && mods->clear) return stored_prop(mods, {}, name);
        const std::span<const std::uint8_t> cell = record_cell(stored_edges().locs[id]);
        // Edges pass the scan a tail of 9 where nodes pass 0; the tiers are the same as in
        // node_property.
        if (std::optional<Value> out; scanned_prop(mods, cell, 9, name, out)) return out;
        thread_local DecodedEdge decoded;
        if (auto ok = record::decode_edge_into(cell, decoded); !ok)
            throw StorageError(std::move(ok.error()));
        return stored_prop(mods, decoded.props, name);
    }
    const OverlayEdge* edge = overlay_.inserted_edge(id);
    if (edge == nullptr) return std::nullopt;
    const auto it = edge->props.find(name);
    return it == edge->props.end() ? std::nullopt : std::optional<Value>(it->second);
}

namespace {

// io::property_room(value), measured once per kind for the kinds whose
// stored form has one size whatever the value.
std::optional<std::size_t> value_room(const Value& value) {
    // Measures one sample and checks that the scalar kind has a stored form.
    auto measured = [](const Value& sample) {
        auto room = io::property_room(sample);
        KELVRA_CHECK(room.has_value(), "a scalar without a stored form");
        return *room;
    };
    switch (value.kind()) {
        case Value::Kind::Int: {
            // Each function-local static is measured once, on first use, and C++ makes that
            // initialisation thread-safe.
            static const std::size_t room = measured(Value(std::int64_t{0}));
            return room;
        }
        case Value::Kind::Float: {
            static const std::size_t room = measured(Value(0.0));
            return room;
        }
        case Value::Kind::Bool: {
            static const std::size_t room = measured(Value(false));
            return room;
        }
        // Other kinds are measured value by value and may have no stored form, which is answered
        // as nothing.
        default: {
            auto room = io::property_room(value);
            if (!room) return std::nullopt;
            return *room;
        }
    }
}

}  // namespace

// The room that one element's unsaved edits may add to its record: the room of each property set,
// plus io::label_room() per added label. For example, two integer sets and one added label give
// twice the integer room plus one label's room. Removals neither add nor subtract, so the figure
// can exceed the real growth. The answer is nothing when a set value has no stored form.
std::optional<std::size_t> LazyGraphStore::changes_room(bool edge, std::uint32_t id) const {
    std::size_t room = 0;
    if (const PropMods* mods = find_or_null(edge ? overlay_.edge_prop_mods() : overlay_.node_prop_mods(), id)) {
        for (const auto& [key, value] : mods->sets) {
            if (!value) continue;
            auto one = value_room(*value);
            if (!one) return std::nullopt;
            room += *one;
        }
    }
    if (const LabelMods* mods = find_or_null(edge ? overlay_.edge_label_mods() : overlay_.node_label_mods(), id))
        room += mods->added.size() * io::label_room();
    return room;
}

std::optional<std::size_t> LazyGraphStore::stored_record_bound(bool edge, std::uint32_t id) const {
    // Inserted elements have no record and get no bound.
    if (id >= (edge ? edge_count_ : node_count_)) return std::nullopt;
    const std::optional<std::size_t> room = changes_room(edge, id);
    if (!room) return std::nullopt;
    // The stored cell's size plus the room of the edits: a 40-byte cell and 24 bytes of room give
    // 64.
    return record_cell(edge ? stored_edges().locs[id] : topo_.node_locs[id]).size() + *room;
}

void LazyGraphStore::edit_node_prop_batch(std::string_view key, std::span<const std::uint32_t> ids,
                                          std::span<Value> values, std::span<std::size_t> bounds,
                                          std::span<const std::uint32_t> record_sizes) {
    // Without bounds, only the edit is made.
    if (bounds.empty()) {
        overlay_.edit_prop_batch(ElementKind::Node, key, ids, values);
        return;
    }
    KELVRA_CHECK(bounds.size() == ids.size(), "record bounds unlike their ids");
    // The overlay gets value_room to measure the values and leaves a room, or SIZE_MAX, in each
    // entry of bounds. node_record_bounds then reads those entries as rooms and turns them into
    // record bounds by adding the added labels and the cell sizes.
    overlay_.edit_prop_batch(ElementKind::Node, key, ids, values, bounds, &value_room);
    node_record_bounds(ids, bounds, true, record_sizes);
}

// SIZE_MAX in out[i] means no bound. With rooms_given, out[i] already holds the room of the
// properties, and the added labels are added to it; otherwise changes_room computes the whole
// room. Inserted ids get SIZE_MAX without any cell being read.
void LazyGraphStore::node_record_bounds(std::span<const std::uint32_t> ids, std::span<std::size_t> out,
                                        bool rooms_given, std::span<const std::uint32_t> record_sizes) const {
    KELVRA_CHECK(ids.size() <= out.size(), "record bounds longer than their cells");
    KELVRA_CHECK(record_sizes.empty() || record_sizes.size() == ids.size(), "record sizes unlike their ids");
    const auto& label_mods = overlay_.node_label_mods();
    NodeCells cells(pager_, topo_.node_locs);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        std::optional<std::size_t> room;
        if (!rooms_given) {
            room = id < node_count_ ? changes_room(false, id) : std::nullopt;
        } else if (id < node_count_ && out[i] != SIZE_MAX) {
            room = out[i];
            if (const LabelMods* mods = find_or_null(label_mods, id)) *room += mods->added.size() * io::label_room();
        }
        if (!room) {
            out[i] = SIZE_MAX;
            continue;
        }
        // The size comes from record_sizes when a column scan recorded it, else from the cell
        // itself.
        out[i] = (record_sizes.empty() ? cells(id).size() : record_sizes[i]) + *room;
    }
}

PropertyMap LazyGraphStore::edge_props(std::uint32_t id) const {
    if (id < edge_count_) {
        const PropMods* mods = find_or_null(overlay_.edge_prop_mods(), id);
        if (mods != nullptr && mods->clear) return stored_props(mods, {});
        return stored_props(mods, value_or_throw(read_edge_record(id)).props);
    }
    const OverlayEdge* edge = overlay_.inserted_edge(id);
    return edge ? edge->props : PropertyMap{};
}

// An id that names no inserted edge is an internal error, not a stored-data error.
const OverlayEdge& LazyGraphStore::inserted_edge_or_fail(std::uint32_t e) const {
    const OverlayEdge* edge = overlay_.inserted_edge(e);
    if (edge == nullptr) support::internal_error(support::format("edge id {} names no edge", e));
    return *edge;
}

// Takes the name id at the head of the record and looks it up as name_string does.
const std::string& LazyGraphStore::stored_name(RecordLoc loc) const {
    return name_string(value_or_throw(record_head(record_cell(loc))).name_id);
}

std::string LazyGraphStore::node_name(std::uint32_t id) const {
    // Ids from the overlay's base up belong to inserted elements and have no stored name, so they
    // get a made-up one: node 42 is "auto-n-42".
    if (id >= overlay_.base_node_id()) return support::format("auto-n-{}", id);
    return stored_name(topo_.node_locs[id]);
}

std::string LazyGraphStore::edge_name(std::uint32_t id) const {
    if (id >= overlay_.base_edge_id()) return support::format("auto-e-{}", id);
    return stored_name(stored_edges().locs[id]);
}

// --- whole-graph lists -----------------------------------------------------

std::size_t LazyGraphStore::live_node_count() const {
    // Without insertions or deletions the stored count is the answer; otherwise the live list is
    // built and counted.
    if (overlay_.new_nodes().empty() && overlay_.deleted_nodes().empty()) return node_count_;
    return nodes().size();
}

// Ids come in ascending order: stored ids, then inserted ids from base_node_id() up to
// node_bound(), with deleted ones left out. With no deletion, iota fills the stored part without
// testing each id.
LazyGraphStore::IdList LazyGraphStore::nodes() const {
    const auto& deleted = overlay_.deleted_nodes();
    IdList out;
    out.reserve(node_count_ + overlay_.new_nodes().size());
    if (deleted.empty()) {
        out.resize(node_count_);
        std::iota(out.begin(), out.end(), 0u);
    } else {
        for (std::uint32_t v = 0; v < node_count_; ++v)
            if (!deleted.contains(v)) out.push_back(v);
    }
    for (std::uint32_t v = overlay_.base_node_id(); v < overlay_.node_bound(); ++v)
        if (!deleted.contains(v)) out.push_back(v);
    return out;
}

// Stored edges are tested against their direction bits and inserted ones against their own flag.
// Deleted edges of either kind are left out, and the ids come in ascending order.
LazyGraphStore::IdList LazyGraphStore::edges_with_direction(bool directed) const {
    const auto& deleted = overlay_.deleted_edges();
    const auto& stored = stored_edges().directed;
    IdList out;
    for (std::uint32_t e = 0; e < edge_count_; ++e)
        if (stored[e] == directed && (deleted.empty() || !deleted.contains(e))) out.push_back(e);
    const auto& inserted = overlay_.new_edges();
    for (std::size_t k = 0; k < inserted.size(); ++k) {
        const std::uint32_t e = overlay_.base_edge_id() + static_cast<std::uint32_t>(k);
        if (inserted[k].directed == directed && !deleted.contains(e)) out.push_back(e);
    }
    return out;
}

bool LazyGraphStore::has_edges_with_direction(bool directed) const {
    const auto& deleted = overlay_.deleted_edges();
    // deferred_'s flag for this direction is tested first: when it is clear, no stored edge is
    // searched, and with no deletions a set flag answers true at once. With deletions, the stored
    // edges are searched for a live one. Inserted edges are checked after that.
    if (directed ? deferred_.has_directed : deferred_.has_undirected) {
        if (deleted.empty()) return true;
        const auto& stored = stored_edges().directed;
        for (std::uint32_t e = 0; e < edge_count_; ++e)
            if (stored[e] == directed && !deleted.contains(e)) return true;
    }
    const auto& inserted = overlay_.new_edges();
    for (std::size_t k = 0; k < inserted.size(); ++k) {
        const std::uint32_t e = overlay_.base_edge_id() + static_cast<std::uint32_t>(k);
        if (inserted[k].directed == directed && !deleted.contains(e)) return true;
    }
    return false;
}

// --- label scans -----------------------------------------------------------

namespace {

// Appends the relabelled stored elements that gained `label` and are live and
// not already listed (only those in `base` can be: added and removed names are
// disjoint), in the iteration order of the edit map.
template <class Accept>
void append_relabelled(LazyGraphStore::IdList& out, const support::HashMap<std::uint32_t, LabelMods>& mods,
                       std::string_view label, const std::vector<std::uint32_t>* base,
                       const support::HashSet<std::uint32_t>& deleted, Accept&& accept) {
    // The set of base ids is built when the first relabelled id passes the other tests, and not at
    // all when none does. Ids come in the map's iteration order, not sorted.
    std::optional<support::HashSet<std::uint32_t>> base_set;
    for (const auto& [id, m] : mods) {
        if (!m.added.contains(label) || deleted.contains(id) || !accept(id)) continue;
        if (base != nullptr) {
            if (!base_set) base_set.emplace(base->begin(), base->end());
            if (base_set->contains(id)) continue;
        }
        out.push_back(id);
    }
}

}  // namespace

// Nothing means no stored node carries the label and no change gave it to one. An empty list means
// there were stored carriers and the changes removed all of them. Stored carriers come first, then
// relabelled stored nodes, then inserted carriers.
std::optional<LazyGraphStore::IdList> LazyGraphStore::nodes_with_label(std::string_view label) const {
    auto found = topo_.nodes_by_label.find(label);
    const std::vector<std::uint32_t>* base = found == topo_.nodes_by_label.end() ? nullptr : &found->second;
    // With no node changes, the stored list is the answer, as a copy.
    if (!overlay_.has_node_changes()) {
        if (base == nullptr) return std::nullopt;
        return *base;
    }
    const auto& deleted = overlay_.deleted_nodes();
    const auto& mods = overlay_.node_label_mods();
    IdList out;
    if (base != nullptr && deleted.empty() && mods.empty()) {
        // Only inserted nodes: every stored carrier still carries the label.
        out = *base;
    } else if (base != nullptr) {
        out.reserve(base->size());
        for (const std::uint32_t id : *base) {
            if (deleted.contains(id)) continue;
            const LabelMods* m = find_or_null(mods, id);
            // A node whose edit removed the label drops out; one whose edit added it is appended
            // after the stored carriers.
            if (m != nullptr && m->removed.contains(label)) continue;
            out.push_back(id);
        }
    }
    append_relabelled(out, mods, label, base, deleted, [](std::uint32_t) { return true; });
    const auto& inserted = overlay_.new_nodes();
    for (std::size_t k = 0; k < inserted.size(); ++k) {
        const std::uint32_t id = overlay_.base_node_id() + static_cast<std::uint32_t>(k);
        if (!deleted.contains(id) && label_set_has(inserted[k].labels, label)) out.push_back(id);
    }
    if (base == nullptr && out.empty()) return std::nullopt;
    return out;
}

LazyGraphStore::LabelNodes LazyGraphStore::nodes_with_label_in_place(std::string_view label) const {
    LabelNodes out;
    // Answers with in_place false when any node is deleted or relabelled; callers then use
    // nodes_with_label. Otherwise the stored carriers are taken as they are and the inserted
    // carriers are listed, and known says whether either group has the label.
    if (!overlay_.deleted_nodes().empty() || !overlay_.node_label_mods().empty()) return out;
    out.in_place = true;
    if (const auto found = topo_.nodes_by_label.find(label); found != topo_.nodes_by_label.end()) {
        out.known = true;
        out.stored = found->second;
    }
    const auto& inserted = overlay_.new_nodes();
    for (std::size_t k = 0; k < inserted.size(); ++k)
        if (label_set_has(inserted[k].labels, label))
            out.inserted.push_back(overlay_.base_node_id() + static_cast<std::uint32_t>(k));
    out.known = out.known || !out.inserted.empty();
    return out;
}

// Counts without building a list where it can: with no node changes it reads the stored list's
// size, and the in-place view serves while nothing is deleted or relabelled.
std::size_t LazyGraphStore::count_nodes_with_label(std::string_view label) const {
    if (!overlay_.has_node_changes()) {
        const auto found = topo_.nodes_by_label.find(label);
        return found == topo_.nodes_by_label.end() ? 0 : found->second.size();
    }
    if (const LabelNodes view = nodes_with_label_in_place(label); view.in_place)
        return view.stored.size() + view.inserted.size();
    const std::optional<IdList> ids = nodes_with_label(label);
    return ids ? ids->size() : 0;
}

// As nodes_with_label, restricted to edges of the given direction, judged by their stored bits or
// their own flag. Even without changes the stored list is filtered by direction, so a label whose
// carriers all have the other direction answers an empty list, not nothing.
std::optional<LazyGraphStore::IdList> LazyGraphStore::edges_with_label(std::string_view label, bool directed) const {
    const LabelMap& by_label = stored_edges_by_label();
    auto found = by_label.find(label);
    const std::vector<std::uint32_t>* base = found == by_label.end() ? nullptr : &found->second;
    const auto& stored_directed = stored_edges().directed;
    IdList out;
    if (!overlay_.has_edge_changes()) {
        if (base == nullptr) return std::nullopt;
        for (const std::uint32_t id : *base)
            if (stored_directed[id] == directed) out.push_back(id);
        return out;
    }
    const auto& deleted = overlay_.deleted_edges();
    const auto& mods = overlay_.edge_label_mods();
    if (base != nullptr) {
        for (const std::uint32_t id : *base) {
            if (stored_directed[id] != directed || deleted.contains(id)) continue;
            const LabelMods* m = find_or_null(mods, id);
            if (m != nullptr && m->removed.contains(label)) continue;
            out.push_back(id);
        }
    }
    append_relabelled(out, mods, label, base, deleted,
                      [&](std::uint32_t id) { return id < edge_count_ && stored_directed[id] == directed; });
    const auto& inserted = overlay_.new_edges();
    for (std::size_t k = 0; k < inserted.size(); ++k) {
        const std::uint32_t id = overlay_.base_edge_id() + static_cast<std::uint32_t>(k);
        if (inserted[k].directed == directed && !deleted.contains(id) && label_set_has(inserted[k].labels, label))
            out.push_back(id);
    }
    if (base == nullptr && out.empty()) return std::nullopt;
    return out;
}

std::optional<LazyGraphStore::IdList> LazyGraphStore::directed_edges_with_label(std::string_view label) const {
    return edges_with_label(label, true);
}

std::optional<LazyGraphStore::IdList> LazyGraphStore::undirected_edges_with_label(std::string_view label) const {
    return edges_with_label(label, false);
}

// --- change records, sidecars, vectors --------------------------------------

std::optional<model::EdgeMutations> LazyGraphStore::edge_mutations() const { return edge_mutations_since(0); }

// Nothing when edge labels are edited. Otherwise added lists the live inserted edges from id
// `from` on, and removed lists every deleted edge id, stored or inserted, whatever `from` is. With
// base 100, 5 inserted edges and from 103, first is 3, so ids 103 and 104 are reported; a `from`
// at or below the base reports all five.
std::optional<model::EdgeMutations> LazyGraphStore::edge_mutations_since(std::uint32_t from) const {
    if (!overlay_.edge_label_mods().empty()) return std::nullopt;
    model::EdgeMutations m;
    const auto& deleted = overlay_.deleted_edges();
    const auto& inserted = overlay_.new_edges();
    const std::size_t first = from <= overlay_.base_edge_id()
                                  ? 0
                                  : std::min<std::size_t>(from - overlay_.base_edge_id(), inserted.size());
    m.added.reserve(inserted.size() - first);
    for (std::size_t k = first; k < inserted.size(); ++k) {
        const std::uint32_t id = overlay_.base_edge_id() + static_cast<std::uint32_t>(k);
        if (deleted.empty() || !deleted.contains(id)) m.added.push_back(model::AddedEdge{id, inserted[k].directed});
    }
    m.removed.insert(deleted.begin(), deleted.end());
    m.edge_bound = overlay_.edge_bound();
    return m;
}

std::optional<model::IndexSidecarKey> LazyGraphStore::index_sidecar_key() const {
    // A key is given only while no node or edge is inserted or deleted and no edge's labels are
    // edited; property edits and node label edits do not remove it.
    if (!overlay_.new_nodes().empty() || !overlay_.new_edges().empty() || !overlay_.deleted_nodes().empty() ||
        !overlay_.deleted_edges().empty() || !overlay_.edge_label_mods().empty())
        return std::nullopt;
    return stored_edges_key();
}

model::IndexSidecarKey LazyGraphStore::stored_edges_key() const {
    // A store without a path gives an empty path view.
    const std::string_view path = path_ ? std::string_view(*path_) : std::string_view();
    return model::IndexSidecarKey{path, node_count_, edge_count_, edges_file_id_};
}

const vector::VectorSet* LazyGraphStore::vectors(std::string_view attr) const {
    // Vector sets are handed out only while the stored node set is unchanged, vectors are enabled
    // and some set was loaded.
    if (!overlay_.new_nodes().empty() || !overlay_.deleted_nodes().empty()) return nullptr;
    if (!vectors_enabled_ || vector_sets_.empty()) return nullptr;
    auto it = vector_sets_.find(attr);
    return it == vector_sets_.end() ? nullptr : it->second.get();
}

// --- incidence -------------------------------------------------------------

LazyGraphStore::IdList LazyGraphStore::incidence(const AdjCsr& csr, const IdLists& added, std::uint32_t v) const {
    // An untouched stored node gets a copy of its stored slice; any other node goes through
    // incidence_into.
    const std::span<const std::uint32_t> stored = csr.slice(v);
    if (v < node_count_ && !touched(v)) return IdList(stored.begin(), stored.end());
    IdList out;
    incidence_into(csr, added, v, out);
    return out;
}

// The stored incident edges, less those whose bit in deleted_stored_edges_ is set (an empty vector
// means none are), followed by the edges the overlay added at `v` that are not deleted. `out` is
// cleared first, so one buffer can be reused across calls.
void LazyGraphStore::incidence_into(const AdjCsr& csr, const IdLists& added, std::uint32_t v, IdList& out) const {
    const std::span<const std::uint32_t> stored = csr.slice(v);
    out.clear();
    if (deleted_stored_edges_.empty()) {
        out.assign(stored.begin(), stored.end());
    } else {
        out.reserve(stored.size());
        for (const std::uint32_t e : stored)
            if (!deleted_stored_edges_[e]) out.push_back(e);
    }
    if (const auto* extra = find_or_null(added, v)) {
        const auto& deleted = overlay_.deleted_edges();
        for (const std::uint32_t e : *extra)
            if (!deleted.contains(e)) out.push_back(e);
    }
}

// --- changes ---------------------------------------------------------------

void LazyGraphStore::touch(std::uint32_t v) {
    // Only stored nodes are flagged; the flags are allocated, all false, on the first touch. A
    // flagged node loses incidence's fast path.
    if (v >= node_count_) return;
    if (touched_.empty()) touched_.assign(node_count_, false);
    touched_[v] = true;
}

std::uint32_t LazyGraphStore::insert_node(LabelType labels, PropertyMap props) {
    return overlay_.insert_node(std::move(labels), std::move(props));
}

std::uint32_t LazyGraphStore::insert_edge(std::uint32_t src, std::uint32_t tgt, bool directed, LabelType labels,
                                          PropertyMap props) {
    // Both endpoints are flagged before the edge is added, so from now on their incidence lists
    // are merged with the overlay's.
    touch(src);
    touch(tgt);
    return overlay_.insert_edge(src, tgt, directed, std::move(labels), std::move(props));
}

void LazyGraphStore::delete_edge(std::uint32_t e) {
    // A stored edge is marked in the bit vector, which is allocated on first use, and its
    // endpoints are flagged. An inserted edge only flags its endpoints. An unknown id reaches the
    // overlay alone.
    if (e < edge_count_) {
        touch(stored_edges().src[e]);
        touch(stored_edges().tgt[e]);
        if (deleted_stored_edges_.empty()) deleted_stored_edges_.assign(edge_count_, false);
        deleted_stored_edges_[e] = true;
    } else if (const OverlayEdge* edge = overlay_.inserted_edge(e)) {
        touch(edge->src);
        touch(edge->tgt);
    }
    overlay_.delete_edge(e);
}

void LazyGraphStore::detach_delete_node(std::uint32_t v) {
    // All the incident lists are collected before any deletion, since each delete_edge changes
    // what they would answer; the node itself goes last.
    IdList incident = outgoing_edges(v);
    IdList in = incoming_edges(v);
    IdList undirected = undirected_edges_of(v);
    incident.insert(incident.end(), in.begin(), in.end());
    incident.insert(incident.end(), undirected.begin(), undirected.end());
    for (const std::uint32_t e : incident) delete_edge(e);
    overlay_.delete_node(v);
}

std::expected<void, model::NodeHasEdges> LazyGraphStore::delete_node_no_detach(std::uint32_t v) {
    // Each incident edge once: a self-loop stands in both directed lists, or
    // twice in the stored undirected list.
    IdList incident = outgoing_edges(v);
    // src == tgt marks the self-loop that the outgoing list already supplied.
    for (const std::uint32_t e : incoming_edges(v))
        if (src(e) != tgt(e)) incident.push_back(e);
    IdList loops;
    for (const std::uint32_t e : undirected_edges_of(v)) {
        if (src(e) == tgt(e)) {
            // An undirected self-loop is kept on its first appearance only, which loops tracks.
            if (std::find(loops.begin(), loops.end(), e) != loops.end()) continue;
            loops.push_back(e);
        }
        incident.push_back(e);
    }
    // The node is deleted only when it has no incident edge; the error lists each incident edge
    // once.
    if (!incident.empty()) return std::unexpected(model::NodeHasEdges{std::move(incident), v});
    overlay_.delete_node(v);
    return {};
}

bool LazyGraphStore::is_node_alive(std::uint32_t v) const {
    // A deleted id is dead whether it is stored or inserted; otherwise stored ids are alive, and
    // inserted ids are alive while the overlay holds them.
    if (overlay_.deleted_nodes().contains(v)) return false;
    return v < node_count_ || overlay_.inserted_node(v) != nullptr;
}

// Rolls the overlay back, then brings touched_ and deleted_stored_edges_ into line with what
// remains of it.
void LazyGraphStore::rollback_session() {
    overlay_.rollback();
    // Flags left set after a partial rollback only cost the fast path.
    if (overlay_.new_edges().empty() && overlay_.deleted_edges().empty()) touched_.clear();
    // The deleted-edge bits must stay exact: rebuild them from the overlay.
    deleted_stored_edges_.clear();
    // Only stored ids have bits. The vector is allocated on the first stored id that is still
    // deleted, so when no such deletion remains it stays empty.
    for (const std::uint32_t e : overlay_.deleted_edges()) {
        if (e >= edge_count_) continue;
        if (deleted_stored_edges_.empty()) deleted_stored_edges_.assign(edge_count_, false);
        deleted_stored_edges_[e] = true;
    }
}

}  // namespace kelvra::store
