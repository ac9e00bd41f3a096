// LazyGraphStore: an opened database. Opening loads the string table, the
// record locations, the edge endpoints and the node label map and the catalog
// into memory; the three adjacencies and the edge label map are read at their
// first use, the secondary indexes built at theirs. Node and edge records stay
// on disk, read through the page cache when asked for. Reads see the
// stored graph with the unsaved changes of the MutationOverlay applied;
// writes go into the overlay only.
//
// The store is the implementation of model::GraphAccess and
// model::GraphAccessMut (checked at compile time below).
//
// Errors: opening returns an IoError. A record read after the open that fails
// throws StorageError (store/lazy_storage_error.hpp), which the connection
// layer turns into a RuntimeError at the statement boundary.
//
// Statements: the connection layer calls mark_savepoint() when a
// data-manipulation statement begins; rollback_session() then takes back the
// changes made since that mark and nothing older.
//
// Saving: save() writes the stored graph with the overlay merged in, the
// catalog and the declared index definitions as a new file renamed over the
// database. The store keeps working on the file image it opened (same ids,
// same overlay), while save_catalog() writes into the file now at the saved
// path, so graph-type statements after a save stay durable.
//
// Single-threaded: the changeable state is plain members; the page cache, the
// element-name table and the overlay node index change inside const reads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/edge_mutations.hpp"
#include "model/graph.hpp"
#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "model/vector_set_fwd.hpp"
#include "pager/pager.hpp"
#include "store/auto_index_cache.hpp"
#include "store/catalog.hpp"
#include "store/lazy_storage_error.hpp"
#include "store/lazy_topology.hpp"
#include "store/database_lock.hpp"
#include "store/label_set_cache.hpp"
#include "store/mutation_overlay.hpp"
#include "store/overlay_index.hpp"
#include "store/record.hpp"
#include "store/scan_pages.hpp"
#include "store/secondary_index.hpp"
#include "store/secondary_index_io.hpp"
#include "store/string_table.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"
#include "types/variable_type.hpp"

namespace kelvra::store {

// FNV-1a 64 over the node count and then the edge count, each as a u64 in
// little-endian order: the fingerprint vector sidecars are built against.
std::uint64_t graph_fingerprint(std::uint32_t node_count, std::uint32_t edge_count);

class LazyGraphStore {
public:
    using IdList = model::IdList;

    // open_with_cache(path, 2000).
    static support::IoResult<LazyGraphStore> open(const std::string& path);
    // When the path's metadata cannot be read, first writes an empty database
    // there (created exclusively); then open(path).
    static support::IoResult<LazyGraphStore> open_or_create(const std::string& path);
    static support::IoResult<LazyGraphStore> open_with_cache(const std::string& path, std::size_t pages);
    // Loads a store from an open pager; `path` names the file for the vector
    // sidecars, the triple index key and the older-layout upgrade.
    static support::IoResult<LazyGraphStore> from_pager(pager::Pager pager, std::optional<std::string> path);

    LazyGraphStore(LazyGraphStore&&) noexcept = default;
    LazyGraphStore& operator=(LazyGraphStore&&) noexcept = default;
    LazyGraphStore(const LazyGraphStore&) = delete;
    LazyGraphStore& operator=(const LazyGraphStore&) = delete;
    ~LazyGraphStore();

    // --- GraphAccess -------------------------------------------------------
    IdList nodes() const;
    // The length of nodes(), without building the list when no node was
    // inserted or deleted.
    std::size_t live_node_count() const;
    IdList edges_directed() const { return edges_with_direction(true); }
    IdList edges_undirected() const { return edges_with_direction(false); }
    // Whether some live edge has the direction, without listing them: constant
    // time unless stored edges of that direction were deleted.
    bool has_edges_with_direction(bool directed) const;
    types::LabelType node_labels(std::uint32_t id) const;
    types::LabelType edge_labels(std::uint32_t id) const;
    // Whether the element's label set satisfies `expr`; answered from the
    // label set cache without copying the set, so label tests over many
    // elements do not allocate.
    bool node_labels_satisfy(std::uint32_t id, const types::LabelType& expr) const;
    bool edge_labels_satisfy(std::uint32_t id, const types::LabelType& expr) const;
    model::PropertyMap node_props(std::uint32_t id) const;
    model::PropertyMap edge_props(std::uint32_t id) const;
    // One property of an element, absent when it has none of that name: the
    // value `node_props(id)` (`edge_props(id)`) holds under `name`, without
    // building the whole map.
    std::optional<model::Value> node_property(std::uint32_t id, std::string_view name) const;
    std::optional<model::Value> edge_property(std::uint32_t id, std::string_view name) const;
    // node_property(ids[i], name) for every i in order, into out[i * stride]
    // (null when the node has none): the same values and the same first
    // error. Consecutive records on one page cost one page lookup, and each
    // key id a record names is matched against `name` once.
    void node_property_column(std::span<const std::uint32_t> ids, std::string_view name,
                              std::span<model::Value> out, std::size_t stride) const;
    // The same column into out[i] when every value of it is an int that
    // the node's stored record holds; false, `out` partly written, when some
    // node has no int there or has unsaved changes, or is an inserted node.
    bool node_int_property_column(std::span<const std::uint32_t> ids, std::string_view name,
                                  std::span<std::int64_t> out) const;
    // The same for several properties in one pass over the records:
    // node_int_property_column(ids, names[j], outs[j]) for every j, false
    // as soon as one of them would be. With `record_sizes` (as long as
    // `ids`), record_sizes[i] is the size of node ids[i]'s stored record.
    bool node_int_property_columns(std::span<const std::uint32_t> ids, std::span<const std::string> names,
                                   std::span<const std::span<std::int64_t>> outs,
                                   std::span<std::uint32_t> record_sizes = {}) const;
    // src, tgt, is_directed and edge_path_value of an id that names no edge
    // throw support::InternalError.
    std::uint32_t src(std::uint32_t e) const {
        if (e < edge_count_) return stored_edges().src[e];
        return inserted_edge_or_fail(e).src;
    }
    std::uint32_t tgt(std::uint32_t e) const {
        if (e < edge_count_) return stored_edges().tgt[e];
        return inserted_edge_or_fail(e).tgt;
    }
    bool is_directed(std::uint32_t e) const {
        if (e < edge_count_) return stored_edges().directed[e];
        return inserted_edge_or_fail(e).directed;
    }
    model::PathValue edge_path_value(std::uint32_t e) const {
        return is_directed(e) ? model::PathValue::directed_edge(e) : model::PathValue::undirected_edge(e);
    }
    std::string node_name(std::uint32_t id) const;
    std::string edge_name(std::uint32_t id) const;
    // At least the size of the record a save writes for the stored element
    // `id` with its unsaved changes, found without reading the record whole:
    // the length of its stored record, plus the room of every property its
    // changes set and of every label they add (removals and replaced values
    // only shrink a record). Absent for an inserted id and when a value set
    // has no stored form.
    std::optional<std::size_t> stored_record_bound(bool edge, std::uint32_t id) const;
    // stored_record_bound(false, ids[i]) into out[i] for every i, SIZE_MAX
    // where it is absent: consecutive records on one page cost one page
    // lookup.
    // With `record_sizes` (the sizes of the nodes' stored records, as
    // node_int_property_columns gives them), no record is read.
    void stored_node_record_bounds(std::span<const std::uint32_t> ids, std::span<std::size_t> out,
                                   std::span<const std::uint32_t> record_sizes = {}) const {
        node_record_bounds(ids, out, false, record_sizes);
    }

    // While one lives, the single reads of stored records that go on from
    // one page to the next read a run of pages at a time past the page
    // cache (ScanPages): for a statement that visits many elements in id
    // order and reads each one's record. Nothing may write the file's pages
    // while it lives; one at a time per store.
    class SequentialReads {
    public:
        explicit SequentialReads(const LazyGraphStore& store) : store_(store) {
            store_.sequential_.emplace();
        }
        SequentialReads(const SequentialReads&) = delete;
        SequentialReads& operator=(const SequentialReads&) = delete;
        ~SequentialReads() { store_.sequential_.reset(); }

    private:
        const LazyGraphStore& store_;
    };

    std::optional<IdList> nodes_with_label(std::string_view label) const;
    // nodes_with_label(label) without copying the stored label list: that
    // list read in place, followed by the inserted nodes carrying the label.
    // Only while no node has been deleted or relabelled since open (else
    // `in_place` is false and nodes_with_label must make the list); `known`
    // is false where nodes_with_label answers absent.
    struct LabelNodes {
        bool in_place = false;
        bool known = false;
        std::span<const std::uint32_t> stored;
        IdList inserted;
    };
    LabelNodes nodes_with_label_in_place(std::string_view label) const;
    // The length of nodes_with_label(label), 0 when it has none; without
    // building the list unless nodes were deleted or relabelled.
    std::size_t count_nodes_with_label(std::string_view label) const;
    std::optional<IdList> directed_edges_with_label(std::string_view label) const;
    std::optional<IdList> undirected_edges_with_label(std::string_view label) const;
    // Index lookups: the hits of the secondary index less the stored nodes
    // that are deleted or superseded by unsaved changes, then the hits among
    // the inserted and changed nodes. Nothing when the pair has no usable
    // index (or the value or a bound cannot be indexed), and nothing while
    // KELVRA_DISABLE_OVERLAY_INDEX is "1" and node changes are pending.
    std::optional<IdList> lookup_node_eq(std::string_view label, std::string_view prop,
                                         const model::Value& value) const;
    std::optional<IdList> lookup_node_range(std::string_view label, std::string_view prop,
                                            const model::ValueBound& lower, const model::ValueBound& upper) const;
    std::optional<IdList> lookup_node_ordered(std::string_view label, std::string_view prop, bool ascending) const;
    std::optional<model::EdgeMutations> edge_mutations() const;
    // edge_mutations() with only the added edges whose id is at least `from`:
    // a refresh that has seen the edges below it reads only the rest.
    std::optional<model::EdgeMutations> edge_mutations_since(std::uint32_t from) const;
    // The identity of the file at the store's path that its triple index
    // file must match; after a save over that file that kept every edge
    // (SavedFile::same_edges), the new file's. None while unsaved additions,
    // deletions or edge-label changes make the graph differ from a file's.
    std::optional<model::IndexSidecarKey> index_sidecar_key() const;
    // The identity index_sidecar_key() gives without unsaved changes: that of
    // the file whose edges are the stored ones (ids below edge_count()). A
    // triple index file of it, brought up to edge_mutations(), is one of the
    // current graph.
    model::IndexSidecarKey stored_edges_key() const;
    std::optional<std::span<const std::uint8_t>> index_sidecar_bytes() const { return std::nullopt; }
    const vector::VectorSet* vectors(std::string_view attr) const;
    IdList outgoing_edges(std::uint32_t v) const { return incidence(stored_adj_out(), overlay_.added_out(), v); }
    IdList incoming_edges(std::uint32_t v) const { return incidence(stored_adj_in(), overlay_.added_in(), v); }
    IdList undirected_edges_of(std::uint32_t v) const {
        return incidence(stored_adj_undirected(), overlay_.added_undirected(), v);
    }
    // The same lists without a copy: the stored slice of a node no unsaved
    // edge change touches, else the merged list built in `scratch`.
    std::span<const std::uint32_t> outgoing_edges_view(std::uint32_t v, IdList& scratch) const {
        return incidence_view(stored_adj_out(), overlay_.added_out(), v, scratch);
    }
    std::span<const std::uint32_t> incoming_edges_view(std::uint32_t v, IdList& scratch) const {
        return incidence_view(stored_adj_in(), overlay_.added_in(), v, scratch);
    }
    std::span<const std::uint32_t> undirected_edges_view(std::uint32_t v, IdList& scratch) const {
        return incidence_view(stored_adj_undirected(), overlay_.added_undirected(), v, scratch);
    }
    // The far ends of those lists, one node per edge in the same order: the
    // targets of outgoing_edges_view(v) and the sources of
    // incoming_edges_view(v).
    // The stored far ends are listed at the first call, not at open.
    std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t v, IdList& scratch) const {
        return far_ends_view(stored_adj_out(), adjacency_ends().out_targets, overlay_.added_out(), false, v, scratch);
    }
    std::span<const std::uint32_t> incoming_sources_view(std::uint32_t v, IdList& scratch) const {
        return far_ends_view(stored_adj_in(), adjacency_ends().in_sources, overlay_.added_in(), true, v, scratch);
    }

    // --- GraphAccessMut ----------------------------------------------------
    std::uint32_t insert_node(types::LabelType labels, model::PropertyMap props);
    // The endpoints are not checked; the caller passes live nodes.
    std::uint32_t insert_edge(std::uint32_t src, std::uint32_t tgt, bool directed, types::LabelType labels,
                              model::PropertyMap props);
    void delete_edge(std::uint32_t e);
    void detach_delete_node(std::uint32_t v);
    // Refuses with the node's live incident edges, each listed once (outgoing,
    // then incoming, then undirected), when it has any.
    std::expected<void, model::NodeHasEdges> delete_node_no_detach(std::uint32_t v);
    bool is_node_alive(std::uint32_t v) const;
    // Takes back the changes made since the last mark_savepoint(); without a
    // mark, every unsaved change.
    void rollback_session();
    void set_node_prop(std::uint32_t id, std::string_view key, model::Value value) {
        overlay_.set_prop(ElementKind::Node, id, key, std::move(value));
    }
    void set_edge_prop(std::uint32_t id, std::string_view key, model::Value value) {
        overlay_.set_prop(ElementKind::Edge, id, key, std::move(value));
    }
    void replace_node_props(std::uint32_t id, model::PropertyMap props) {
        overlay_.replace_props(ElementKind::Node, id, std::move(props));
    }
    void replace_edge_props(std::uint32_t id, model::PropertyMap props) {
        overlay_.replace_props(ElementKind::Edge, id, std::move(props));
    }
    void remove_node_prop(std::uint32_t id, std::string_view key) { overlay_.remove_prop(ElementKind::Node, id, key); }
    // set_node_prop(ids[i], key, values[i]) for every i in order (values
    // are moved from), or with `values` empty remove_node_prop(ids[i], key):
    // one batch of the overlay (MutationOverlay::edit_prop_batch).
    // With `bounds` (as long as `ids`), bounds[i] is afterwards
    // stored_record_bound(false, ids[i]), SIZE_MAX where that is absent;
    // `record_sizes` as for stored_node_record_bounds.
    void edit_node_prop_batch(std::string_view key, std::span<const std::uint32_t> ids,
                              std::span<model::Value> values, std::span<std::size_t> bounds = {},
                              std::span<const std::uint32_t> record_sizes = {});
    void remove_edge_prop(std::uint32_t id, std::string_view key) { overlay_.remove_prop(ElementKind::Edge, id, key); }
    void add_node_label(std::uint32_t id, std::string_view name) { overlay_.add_label(ElementKind::Node, id, name); }
    void add_edge_label(std::uint32_t id, std::string_view name) { overlay_.add_label(ElementKind::Edge, id, name); }
    void remove_node_label(std::uint32_t id, std::string_view name) {
        overlay_.remove_label(ElementKind::Node, id, name);
    }
    void remove_edge_label(std::uint32_t id, std::string_view name) {
        overlay_.remove_label(ElementKind::Edge, id, name);
    }

    // --- statements --------------------------------------------------------
    // Marks the overlay's present state as the point rollback_session returns to.
    void mark_savepoint() { overlay_.mark_savepoint(); }
    // Drops the mark once a statement has succeeded.
    void release_savepoint() { overlay_.release_savepoint(); }
    // Room for the property edits of `count` more stored elements of each
    // kind, made once before a statement edits many of them.
    void reserve_prop_edits(std::size_t count) { overlay_.reserve_prop_mods(count); }

    // --- store services ----------------------------------------------------
    const store::GraphTypeCatalog& catalog() const { return catalog_; }
    store::GraphTypeCatalog& catalog_mut() { return catalog_; }
    // The property indexes, built on the first call after open unless open
    // built them (see from_pager); a stored node record that cannot be read
    // then raises StorageError, at this and every later call.
    const SecondaryIndex& secondary_indexes() const { return indexes(); }
    // CREATE INDEX: builds an index of `kind` on (label, prop). Its postings
    // describe the stored nodes as the file holds them, like those of every
    // index built at open, so that the overlay node index alone answers for
    // the nodes that unsaved changes inserted or changed; its entry count is
    // that of the current graph, unsaved changes included.
    std::expected<IndexSpec, std::string> create_index(std::string name, std::string_view label,
                                                       std::string_view prop, IndexKind kind);
    // DROP INDEX: removes the first index named `name`; false when none is.
    bool drop_index(std::string_view name);
    // After refresh_default_if_dirty(): the schema stored under the active
    // name, or Schema::star() when there is no active name or it names no
    // stored type.
    types::Schema active_schema();

    // --- saving ------------------------------------------------------------
    // Infers DEFAULT from the current graph when it is marked stale or not
    // stored; the active name is left alone.
    void refresh_default_if_dirty();
    // typing::infer_simple_schema of the current graph, computed with one
    // read of each element: an edge's endpoint labels come from the node pass.
    types::Schema infer_schema() const;
    // The current graph with dense new ids: live nodes in the order of
    // nodes(), then the directed edges and the undirected edges whose two
    // endpoints are live, in the order of edges_directed() and
    // edges_undirected(). Inserted elements keep their "auto-n-{}" and
    // "auto-e-{}" names.
    model::MemoryGraphStore materialize_to_graph() const;
    // What a save wrote: the identity of the new file, and whether its edges
    // are the store's current ones under the ids the store reads them by.
    struct SavedFile {
        std::uint64_t graph_id = 0;
        std::uint32_t node_count = 0;
        std::uint32_t edge_count = 0;
        // Every node and edge kept its id, and no edge's endpoints, direction
        // or labels differ from the stored ones: no element inserted or
        // deleted, no edge label changed, the directed edges stored first.
        bool same_edges = false;
        // Whether the file was written; false when the file at the path held
        // what the save would have written (see save).
        bool written = true;
    };
    // Refreshes DEFAULT, then writes the merged graph, a copy of the catalog
    // and the declared index definitions to a temporary file of the save's
    // own and renames it over `path`; afterwards removes "<path>.ltj" (its
    // outcome ignored), which only the caller can vouch for, unless
    // `keep_index_file`: the caller then carries it over, replaces or removes
    // it (its fingerprint names the replaced file, so no reader takes it for
    // the new one meanwhile). The key file beside `path` then holds the
    // entries of the store's own for the pairs the save kept as stored, or
    // is removed (see carry_key_file). Changes nothing
    // else in the store, but for the triple index key (see
    // index_sidecar_key). A save over the store's own file first removes what
    // killed saves left there, and its lock moves to the new file. With
    // `saved`, that receives what was written.
    //
    // A save over the store's own file writes nothing when that file holds
    // what the save would write: no unsaved change since the open, the file
    // of the current layout as opened or as the last save wrote it from the
    // stored graph unchanged, its catalog and declared index definitions
    // those of the store (after the refresh of DEFAULT) and the directed
    // edges stored first. Neither the adjacencies nor the records are read
    // for that. Its triple index file is then left alone.
    support::IoResult<void> save(const std::string& path, SavedFile* saved = nullptr, bool keep_index_file = false);
    // Writes the catalog in place: into the store's own file, or, once a save
    // has replaced that file at its path, into the file now there. Sets the
    // header's catalog root and active type name (its first 31 bytes).
    support::IoResult<void> save_catalog();
    // A catalog statement's change: writes `next` in place as save_catalog
    // does and only once it is written makes it the store's catalog. On failure
    // the store's catalog and the file's header stay as they were.
    support::IoResult<void> commit_catalog(store::GraphTypeCatalog next);

    // The automatic indexes of the stored nodes (every stored node record is
    // read once); changes nothing in the store. A kind that one of `declared`
    // defines on a pair is left to that definition, so that it is replayed
    // under its own name and kept at every save. A record that cannot be read
    // or names a string the table lacks fails with its error.
    support::IoResult<SecondaryIndex> build_auto_indexes_bulk(std::span<const DeclaredSpec> declared = {}) const;
    // The indexes, once the open's deferred build has run.
    const SecondaryIndex& indexes() const {
        if (pending_indexes_ || indexes_error_) build_pending_indexes();
        return indexes_;
    }
    SecondaryIndex& indexes_mut() {
        (void)indexes();
        return indexes_;
    }
    // The build that open deferred: the automatic indexes of the stored
    // nodes (unless switched off at open), then the stored definitions
    // replayed over the stored image, as create_index builds them.
    void build_pending_indexes() const;
    // Indexes that answer a lookup on (label, prop) as indexes() would.
    // While open's build is still deferred and no stored definition names
    // the pair, only the pair's automatic indexes are built (from the
    // records of the nodes its label index lists) and kept until the whole
    // build runs; otherwise indexes(). Of the pair's automatic kinds, only
    // the one the lookup `needs` is built: an equality lookup is served by
    // either kind, a range or ordered read waits for the B-tree index.
    const SecondaryIndex& indexes_for(std::string_view label, std::string_view prop, IndexKind needs) const;
    // The automatic indexes of one pair, as the whole pass would build them
    // for it, of kind `first` where the kinds setting has it (otherwise of
    // the kinds it has); absent when the records and the label index
    // disagree, a record cannot be read or a name has two ids (the whole
    // pass then decides, and reports what it finds).
    std::optional<SecondaryIndex> build_auto_indexes_of_pair(std::string_view label, std::string_view prop,
                                                             IndexKind first) const;
    // The stored graph whose key file ("<path>.kai", see
    // store/auto_index_cache.hpp) build_auto_indexes_of_pair consults: absent
    // for a store without a path, and for a file of an older layout, whose
    // graph id tells nothing.
    const std::optional<auto_index_cache::StoredGraph>& key_file_graph() const { return key_file_graph_; }

    // build_auto_indexes_of_pair from the key file's entry of the pair, whose
    // label lists `ids`: absent when the file has no usable entry.
    std::optional<SecondaryIndex> auto_indexes_from_key_file(std::string_view label, std::string_view prop,
                                                             std::span<const std::uint32_t> ids,
                                                             IndexKind first) const;
    // Records what a record build found in the key file, when the file at
    // the path still holds the stored graph and the store holds it; a
    // failure to write is ignored.
    void record_pair_keys(auto_index_cache::PairKeys entry) const;
    // After a save wrote the graph `saved` to `path`: the key file beside it
    // holds the entries of the store's key file for the pairs the save kept
    // as they were stored, or is removed. Best effort, never failing.
    void carry_key_file(const std::string& path, const auto_index_cache::StoredGraph& saved, bool owner) const;

    // Brings the overlay node index up to date with the overlay's change log;
    // false when index lookups must not be answered now.
    bool sync_overlay_index() const { return prepare_lookup() != OverlayUse::Decline; }
    // The ids, in order, that are neither deleted nor superseded by changes.
    IdList surviving_base(const IdList& ids) const;

    // The record of a stored element; the id must be below the stored count.
    support::IoResult<DecodedNode> read_node_record(std::uint32_t id) const;
    support::IoResult<DecodedEdge> read_edge_record(std::uint32_t id) const;
    // The element name with that id: from the name table (loaded at the first
    // call), or from the main table in a file without one. StorageError for an
    // id past the table, and for every call once the table failed to load.
    std::string resolve_name(std::uint32_t name_id) const;
    support::IoResult<model::Value> prop_to_value(const PropValue& value) const;
    // Property name to value, in record order; a repeated key keeps its later value.
    support::IoResult<model::PropertyMap> decode_props_from_record(std::span<const PropEntry> entries) const;

    std::uint32_t node_count() const { return node_count_; }
    std::uint32_t edge_count() const { return edge_count_; }
    std::uint64_t graph_id() const { return graph_id_; }
    const std::optional<std::string>& path() const { return path_; }
    std::uint32_t catalog_root() const { return catalog_root_; }
    std::uint32_t index_spec_root() const { return index_spec_root_; }
    // The whole stored topology, every part that open deferred loaded first.
    const StoredTopology& topology() const {
        load_deferred_topology();
        return topo_;
    }
    // The parts of it that open leaves on disk until their first use (a
    // file of the current layout): the edge topology list (of a file the
    // current writer wrote), the three adjacencies and the edge label map. A
    // part that cannot be read, or breaks the bounds open checks, raises
    // StorageError at this and every later use.
    const EdgeTopology& stored_edges() const {
        if (edges_pending_) load_edges();
        return topo_.edges;
    }
    const AdjCsr& stored_adj_out() const {
        if ((adjacency_pending_ & 1U) != 0) load_adjacency(0);
        return topo_.adj_out;
    }
    const AdjCsr& stored_adj_in() const {
        if ((adjacency_pending_ & 2U) != 0) load_adjacency(1);
        return topo_.adj_in;
    }
    const AdjCsr& stored_adj_undirected() const {
        if ((adjacency_pending_ & 4U) != 0) load_adjacency(2);
        return topo_.adj_undirected;
    }
    const LabelMap& stored_edges_by_label() const {
        if (edge_labels_pending_) load_edge_labels();
        return topo_.edges_by_label;
    }
    const StringTable& strings() const { return strings_; }
    const MutationOverlay& overlay() const { return overlay_; }
    pager::Pager& pager() const { return pager_; }

private:
    LazyGraphStore(pager::Pager pager, StringTable strings);

    const OverlayEdge& inserted_edge_or_fail(std::uint32_t e) const;
    IdList edges_with_direction(bool directed) const;
    // The cell of a stored record, in place in the cached page or in the
    // pages of sequential reads (valid until the next pager call or record
    // read); StorageError when it cannot be read.
    std::span<const std::uint8_t> record_cell(RecordLoc loc) const;
    IdList incidence(const AdjCsr& csr, const IdLists& added, std::uint32_t v) const;
    // Fills `out` (cleared first) with the live incidence list of v.
    void incidence_into(const AdjCsr& csr, const IdLists& added, std::uint32_t v, IdList& out) const;
    std::span<const std::uint32_t> incidence_view(const AdjCsr& csr, const IdLists& added, std::uint32_t v,
                                                  IdList& scratch) const {
        if (v < node_count_ && !touched(v)) return csr.slice(v);
        incidence_into(csr, added, v, scratch);
        return scratch;
    }
    // The stored slice of `ends` (beside csr's edges) for a node no unsaved
    // edge change touches, else the live incidence list with every edge
    // replaced by its source (`sources`) or target, built in `scratch`.
    std::span<const std::uint32_t> far_ends_view(const AdjCsr& csr, const std::vector<std::uint32_t>& ends,
                                                 const IdLists& added, bool sources, std::uint32_t v,
                                                 IdList& scratch) const {
        if (v < node_count_ && !touched(v) && ends.size() == csr.edges.size()) {
            return std::span<const std::uint32_t>(ends).subspan(csr.offsets[v], csr.offsets[v + 1] - csr.offsets[v]);
        }
        incidence_into(csr, added, v, scratch);
        for (std::uint32_t& e : scratch) e = sources ? src(e) : tgt(e);
        return scratch;
    }
    const AdjacencyEnds& adjacency_ends() const {
        if (!ends_) {
            (void)stored_edges();
            (void)stored_adj_out();
            (void)stored_adj_in();
            ends_ = store::adjacency_ends(topo_);
        }
        return *ends_;
    }
    // The record's label names with the element's label edits applied.
    std::vector<std::string> stored_label_names(RecordLoc loc, const LabelMods* mods) const;
    // The label set of a stored element: through the cache when the overlay
    // leaves its labels alone, else decoded with the edits applied.
    // The cached label set of a stored element whose labels the overlay leaves alone.
    const types::LabelType& cached_labels(LabelSetCache& cache, std::uint32_t id, std::uint32_t elements,
                                          const RecordLocs& locs) const;
    types::LabelType stored_labels(LabelSetCache& cache, std::uint32_t id, std::uint32_t elements, const RecordLocs& locs,
                                    const LabelMods* mods) const;
    model::PropertyMap stored_props(const PropMods* mods, std::vector<PropEntry> entries) const;
    // The property `name` of `stored_props(mods, entries)`.
    std::optional<model::Value> stored_prop(const PropMods* mods, std::span<const PropEntry> entries,
                                            std::string_view name) const;
    // The same for the stored record in `cell` (`tail` as scan_scalar_props
    // takes it), read in place into `out` when the record holds scalars
    // only; false, `out` untouched, when the record has to be read whole
    // for the answer or the error.
    bool scanned_prop(const PropMods* mods, std::span<const std::uint8_t> cell, std::size_t tail,
                      std::string_view name, std::optional<model::Value>& out) const;
    // Reads the scalar property `name` of the stored records of `ids`, in
    // order: found(i, prop) per id whose record holds only scalars, with
    // its value or null when it has none; other(i) per id that must be read
    // the general way (unsaved changes, an inserted node, a record with
    // other values, or one to be read whole for its error). Both answer
    // whether to go on; whether every id was read.
    template <class Found, class Other>
    bool scan_node_scalars(std::span<const std::uint32_t> ids, std::string_view name, Found&& found,
                           Other&& other) const;
    // The value of a scalar as a record holds it; its string id, if any, is known to be in the table.
    model::Value scalar_value(const record::ScalarProp& prop) const;
    // The same value built in `cell`, which holds null.
    void build_scalar(model::Value& cell, const record::ScalarProp& prop) const;
    std::optional<IdList> edges_with_label(std::string_view label, bool directed) const;
    // Marks a stored node whose incidence lists the overlay now changes.
    void touch(std::uint32_t v);
    bool touched(std::uint32_t v) const { return v < touched_.size() && touched_[v]; }
    // What an index lookup may use: nothing, the secondary indexes alone (no
    // node change pending), or those merged with the overlay node index.
    enum class OverlayUse : std::uint8_t { Decline, BaseOnly, Merge };
    // The stored nodes without the overlay's changes, as an index build
    // reads them (IndexSource).
    class StoredImage;
    // The current graph as the whole-file writer reads it, element by
    // element, in the order of materialize_to_graph.
    class SaveSource;
    // The element name with that id, as resolve_name finds it.
    const std::string& name_string(std::uint32_t name_id) const;
    // The name of the stored element whose record lies at `loc`.
    const std::string& stored_name(RecordLoc loc) const;
    // The synchronisation step of every index lookup.
    OverlayUse prepare_lookup() const;
    // Processes the change-log entries from `from` on.
    void replay_dirty_nodes(std::size_t from) const;
    // Writes `catalog` in place (see save_catalog).
    support::IoResult<void> write_catalog_in_place(const store::GraphTypeCatalog& catalog);
    // Whether the file at the store's path holds what a save of the store
    // with the declared index definitions of `specs` would write (see save).
    bool file_is_current(std::span<const IndexSpec> specs) const;
    // topo_ with its edge lists and three adjacencies read (its edge label
    // map may still wait for its first use).
    const StoredTopology& topology_with_adjacencies() const {
        (void)stored_edges();
        (void)stored_adj_out();
        (void)stored_adj_in();
        (void)stored_adj_undirected();
        return topo_;
    }
    // Read the deferred parts of topo_ (see stored_adj_out).
    void load_edges() const;
    void load_adjacency(std::size_t which) const;
    void load_edge_labels() const;
    void load_deferred_topology() const;
    // Whether topo_'s adjacencies are those the writer builds of the stored
    // edge lists (false unless the directed edges are stored first); checked
    // once per store.
    bool stored_adjacency_is_built() const;

    mutable pager::Pager pager_;
    // stored_node_record_bounds into `out`; with `rooms_given`, out[i]
    // holds the room of the node's property edits on entry (SIZE_MAX:
    // absent); with `record_sizes`, the stored records' sizes are those.
    void node_record_bounds(std::span<const std::uint32_t> ids, std::span<std::size_t> out, bool rooms_given,
                            std::span<const std::uint32_t> record_sizes) const;
    // The room the unsaved changes of a stored element may add to its
    // record: each property set and each label added; absent when a value
    // set has no stored form.
    std::optional<std::size_t> changes_room(bool edge, std::uint32_t id) const;
    // The pages of sequential record reads, while a SequentialReads lives.
    mutable std::optional<ScanPages> sequential_;
    StringTable strings_;
    std::optional<std::string> path_;
    std::optional<std::vector<pager::PageId>> name_pages_;
    mutable std::optional<StringTable> names_;
    // Why the name table could not be read, once that has failed.
    mutable std::optional<support::IoError> names_error_;
    // The stored names that start with "auto-", with their ids, and how
    // many names the name table holds, once a save has scanned its pages
    // for them (the table of the opened file never changes).
    mutable std::optional<PackedStrings::Prefixed> auto_names_;
    mutable StoredTopology topo_;
    // Where the parts of topo_ that open deferred lie, and which of them are
    // still to be read: the edge topology list, a bit per adjacency (as
    // kAllAdjacencies) and the edge label map.
    DeferredTopology deferred_;
    mutable std::uint8_t adjacency_pending_ = 0;
    mutable bool edges_pending_ = false;
    mutable bool edge_labels_pending_ = false;

    // Whether topo_'s adjacencies are those the whole-file writer builds of
    // its edge lists, once a save has checked (only where the directed edges
    // are stored first, which a save carries them over for).
    mutable std::optional<bool> stored_adjacency_built_;
    // The far ends beside topo_'s adjacencies, once a search has asked.
    mutable std::optional<AdjacencyEnds> ends_;
    std::uint32_t node_count_ = 0;
    std::uint32_t edge_count_ = 0;
    store::GraphTypeCatalog catalog_;
    mutable SecondaryIndex indexes_;
    // What open left to build at the first use of the indexes: whether the
    // automatic ones are wanted, and the stored definitions to replay.
    struct PendingIndexes {
        bool automatic = true;
        std::vector<DeclaredSpec> declared;
    };
    mutable std::optional<PendingIndexes> pending_indexes_;
    // Why the deferred build failed, once it has.
    mutable std::optional<support::IoError> indexes_error_;
    // The automatic indexes built pair by pair while the whole build waits,
    // by label, a NUL and the property name.
    mutable support::HashMap<std::string, SecondaryIndex> pair_indexes_;
    std::optional<auto_index_cache::StoredGraph> key_file_graph_;
    MutationOverlay overlay_;
    mutable OverlayNodeIndex overlay_index_;
    // Stored records never change while the store is open, so their decoded
    // label sets can be kept.
    mutable LabelSetCache node_label_sets_;
    mutable LabelSetCache edge_label_sets_;
    // One flag per stored node, set once an inserted or deleted edge touches
    // it; an unset flag means its incidence lists are the stored slices.
    std::vector<bool> touched_;
    // One flag per stored edge, set exactly for the stored edges in the
    // overlay's deleted set; empty while there are none.
    std::vector<bool> deleted_stored_edges_;
    // Vector attributes loaded from the sidecars at open, by name.
    support::HashMap<std::string, std::shared_ptr<const vector::VectorSet>> vector_sets_;
    bool vectors_enabled_ = false;
    std::uint64_t graph_id_ = 0;
    // The graph id of the file at the store's path whose edges are the
    // stored ones under the same ids: graph_id_, until a save over the own
    // file that kept them (SavedFile::same_edges) names the new file's.
    std::uint64_t edges_file_id_ = 0;
    std::uint32_t catalog_root_ = 0;
    std::uint32_t index_spec_root_ = 0;
    // Set once a save has replaced the store's own file at its path: where
    // in-place catalog writes go from then on, and the pager open on it
    // (opened again by the next catalog write when it could not be).
    std::optional<std::string> saved_path_;
    std::optional<pager::Pager> saved_file_;
    // What the file at the store's path holds, as far as a save needs to know
    // whether it would write the same: whether its graph is the stored one
    // (a file of the current layout as opened, or one a save wrote from the
    // stored graph unchanged), its catalog (absent when unknown) and its
    // declared index definitions.
    bool file_holds_stored_graph_ = false;
    std::optional<store::GraphTypeCatalog> file_catalog_;
    std::vector<DeclaredSpec> file_specs_;
    // The hold on the database file at the path, for the store's whole life;
    // moved to the new file by every save over it. Absent for a store made
    // from a pager alone.
    std::optional<DatabaseLock> lock_;
};

static_assert(model::GraphAccess<LazyGraphStore>);
static_assert(model::GraphAccessMut<LazyGraphStore>);
static_assert(model::AdjacencyView<LazyGraphStore>);

}  // namespace kelvra::store
