// Saving an opened database: the lazy refresh of the inferred DEFAULT graph
// type, the merge of the stored graph and the overlay into an in-memory graph
// with dense ids, the whole-file save, and the in-place catalog write.
#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <limits>
#include <memory>
#include <ranges>
#include <system_error>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store/auto_index_cache.hpp"
#include "store/catalog_io.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/lazy_storage_error.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/prefault.hpp"
#include "support/temp_name.hpp"
#include "typing/infer.hpp"

namespace kelvra::store {

using model::PropertyMap;
using support::IoError;
using types::LabelType;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();

// Pages cached by the pager a store keeps on the file a save put in place; it
// only ever rewrites the catalog chain and the header.
constexpr std::size_t kSavedFileCachePages = 16;

// Whether two paths name the same place, compared in their absolute, lexically
// normal forms (the file behind them has just been replaced, so the inodes
// cannot tell).
bool same_place(const std::string& a, const std::string& b) {
    std::error_code ea;
    std::error_code eb;
    const fs::path pa = fs::weakly_canonical(a, ea);
    const fs::path pb = fs::weakly_canonical(b, eb);
    if (ea || eb) return a == b;
    return pa == pb;
}

void throw_on_error(support::IoResult<void>&& result) {
    if (!result) throw StorageError(std::move(result.error()));
}

// Pages of a file read ahead in runs of one call each, for a reader that
// reads records in about the order they were written.
class PageRuns {
public:
    explicit PageRuns(pager::Pager& pager) : pager_(pager) {}

    // Page `id` from the run read ahead, reading the run from it when it is
    // not there; empty for a page past the file's. Valid until the next call.
    std::span<const std::uint8_t> page(pager::PageId id) {
        if (id < first_ || id - first_ >= count_) {
            const std::uint32_t pages = pager_.page_count();
            if (id >= pages) return {};
            first_ = id;
            count_ = std::min<std::size_t>(kRunPages, pages - id);
            bytes_.resize(kRunPages * pager::kPageSize);
            const std::span<std::uint8_t> run = std::span<std::uint8_t>(bytes_).first(count_ * pager::kPageSize);
            if (auto read = pager_.read_run(first_, count_, run); !read) {
                count_ = 0;
                throw StorageError(std::move(read.error()));
            }
        }
        return std::span<const std::uint8_t>(bytes_).subspan((id - first_) * pager::kPageSize, pager::kPageSize);
    }

    // The cell at `loc`; empty for a page past the file's or a slot the page
    // does not hold (the store's own read then raises the error).
    std::span<const std::uint8_t> cell(RecordLoc loc) {
        const std::span<const std::uint8_t> bytes = page(loc.page);
        if (bytes.empty()) return {};
        auto cell = pager::slotted_cell(pager::PageView(bytes.data(), pager::kPageSize), loc.page, loc.slot);
        return cell ? *cell : std::span<const std::uint8_t>{};
    }

private:
    static constexpr std::size_t kRunPages = 64;
    pager::Pager& pager_;
    std::vector<std::uint8_t> bytes_;
    pager::PageId first_ = 0;
    std::size_t count_ = 0;
};

// A set of ids below a bound, as bits, for a pass that asks about every id.
class IdBits {
public:
    IdBits(const support::HashSet<std::uint32_t>& ids, std::uint32_t bound) {
        if (ids.empty()) return;
        words_.assign((std::size_t{bound} + 63) / 64, 0);
        for (const std::uint32_t id : ids)
            if (id < bound) words_[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    bool has(std::uint32_t id) const {
        return id / 64 < words_.size() && (words_[id / 64] >> (id % 64) & 1) != 0;
    }

private:
    std::vector<std::uint64_t> words_;
};

// An array of ids filled once by its owner: its room is mapped in one go and
// never zeroed first, and it may be cut shorter than its room.
class IdArray {
public:
    void allocate(std::size_t count) {
        data_ = std::make_unique_for_overwrite<std::uint32_t[]>(count);
        size_ = count;
        support::prefault_for_writing(data_.get(), count * sizeof(std::uint32_t));
    }
    void shrink(std::size_t count) { size_ = std::min(size_, count); }
    std::uint32_t* data() { return data_.get(); }
    std::uint32_t& operator[](std::size_t i) { return data_[i]; }
    std::size_t size() const { return size_; }
    std::span<const std::uint32_t> view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<std::uint32_t[]> data_;
    std::size_t size_ = 0;
};

// The saved id of each stored edge where the saved edges are the stored ones
// in order less a few left out: the stored id less the edges left out before
// it. The ids are cut into blocks; a block without an edge left out in it
// carries one count for all of its ids, so that most ids cost one look-up in
// a table small enough for the cache.
class EdgeRenumbering {
public:
    // Block counts keep their top bit for a mark.
    static constexpr std::size_t kMaxRemoved = (std::size_t{1} << 31) - 1;

    // `removed`: the stored edges left out, ascending, each below `stored`,
    // at most kMaxRemoved of them.
    EdgeRenumbering(std::span<const std::uint32_t> removed, std::uint32_t stored)
        : blocks_((std::size_t{stored} >> kBlockBits) + 1, 0), gone_((std::size_t{stored} + 63) / 64, 0) {
        std::size_t next = 0;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::uint64_t end = std::uint64_t{b + 1} << kBlockBits;
            blocks_[b] = static_cast<std::uint32_t>(next);
            const std::size_t first = next;
            while (next < removed.size() && removed[next] < end) ++next;
            if (next > first) blocks_[b] |= kMixed;
        }
        for (const std::uint32_t e : removed) gone_[e / 64] |= std::uint64_t{1} << (e % 64);
    }

    // The saved id of stored edge `e`, kUnmapped for one left out.
    std::uint32_t operator()(std::uint32_t e) const {
        const std::uint32_t block = blocks_[e >> kBlockBits];
        if ((block & kMixed) == 0) return e - block;
        const std::uint64_t word = gone_[e / 64];
        const std::uint64_t bit = std::uint64_t{1} << (e % 64);
        if ((word & bit) != 0) return kUnmapped;
        // The edges left out before e: those before its block, then those in
        // its block's words before its own, then those in its word before it.
        std::uint32_t before = (block & ~kMixed) + static_cast<std::uint32_t>(std::popcount(word & (bit - 1)));
        for (std::size_t w = std::size_t{e >> kBlockBits} << (kBlockBits - 6); w < e / 64; ++w)
            before += static_cast<std::uint32_t>(std::popcount(gone_[w]));
        return e - before;
    }

private:
    static constexpr unsigned kBlockBits = 12;
    static constexpr std::uint32_t kMixed = std::uint32_t{1} << 31;
    // Per block, the edges left out before it, with kMixed when one in it is.
    std::vector<std::uint32_t> blocks_;
    std::vector<std::uint64_t> gone_;
};

// The ids of the live nodes, as nodes() lists them: the stored ones, then the
// inserted ones, each ascending.
void list_live_nodes(std::uint32_t stored, const MutationOverlay& overlay, model::IdList& out) {
    const IdBits deleted(overlay.deleted_nodes(), overlay.node_bound());
    out.clear();
    out.reserve(std::size_t{stored} + overlay.new_nodes().size());
    for (std::uint32_t v = 0; v < stored; ++v)
        if (!deleted.has(v)) out.push_back(v);
    for (std::uint32_t v = overlay.base_node_id(); v < overlay.node_bound(); ++v)
        if (!deleted.has(v)) out.push_back(v);
}

}  // namespace

types::Schema LazyGraphStore::infer_schema() const {
    namespace inf = typing::inference;
    // A stored element the overlay leaves alone whose values are all Int,
    // Str, Bool or Float joins its group from its record's keys and value
    // tags: a group keeps of such a value only its kind, which a stand-in of
    // the same kind gives without decoding the value.
    static const std::array<model::Value, 4> stand_ins = {model::Value(std::int64_t{0}), model::Value(std::string()),
                                                          model::Value(false), model::Value(0.0)};
    record::RecordLayout layout;
    // Per group, the keys and value tags of the last record joined so, and
    // what the group has seen of each key: a record of the same keys and
    // tags adds to the counts only, as the stand-ins of its kinds are in
    // the group's types already.
    struct Shape {
        std::vector<std::uint32_t> keys;
        std::vector<PropTag> tags;
        std::vector<inf::PropertySeen*> seen;
        bool known = false;
    };
    support::HashMap<const inf::Group*, Shape> shapes;
    // The record whose layout `layout` is, while one of a whole cell:
    // records mostly repeat the layout of the one before.
    std::vector<std::uint8_t> layout_cell;
    bool layout_known = false;
    bool layout_node = false;
    const auto join_scalars = [&](inf::Group& group, std::span<const std::uint8_t> cell, bool node) {
        if (!layout_known || layout_node != node || !record::same_layout(cell, layout_cell, layout)) {
            layout_known = false;
            if (!record::copyable_layout(cell, !node, layout)) return false;
            if (layout.length == cell.size()) {
                layout_cell.assign(cell.begin(), cell.end());
                layout_node = node;
                layout_known = true;
            }
        }
        Shape& shape = shapes[&group];
        if (shape.known && layout.keys == shape.keys && layout.tags == shape.tags) {
            ++group.count;
            for (inf::PropertySeen* seen : shape.seen) ++seen->present;
            return true;
        }
        for (std::size_t j = 0; j < layout.keys.size(); ++j) {
            const std::string* key = strings_.get(layout.keys[j]);
            if (static_cast<std::size_t>(layout.tags[j]) >= stand_ins.size() || key == nullptr ||
                (j > 0 && !(*strings_.get(layout.keys[j - 1]) < *key)))
                return false;
        }
        ++group.count;
        shape.seen.clear();
        for (std::size_t j = 0; j < layout.keys.size(); ++j) {
            const std::string& key = *strings_.get(layout.keys[j]);
            auto it = group.props.find(key);
            if (it == group.props.end()) it = group.props.emplace(key, inf::PropertySeen{}).first;
            ++it->second.present;
            it->second.type.add_value(stand_ins[static_cast<std::size_t>(layout.tags[j])]);
            shape.seen.push_back(&it->second);
        }
        shape.keys = layout.keys;
        shape.tags = layout.tags;
        shape.known = true;
        return true;
    };
    // `cell`: the record of a stored element the overlay leaves alone, when
    // read already; else empty.
    const auto join = [&](inf::Group& group, std::uint32_t id, bool node, std::span<const std::uint8_t> cell) {
        const auto& mods = node ? overlay_.node_prop_mods() : overlay_.edge_prop_mods();
        if (cell.empty() && id < (node ? node_count_ : edge_count_) && (mods.empty() || mods.find(id) == mods.end()))
            cell = record_cell(node ? topo_.node_locs[id] : stored_edges().locs[id]);
        if (!cell.empty() && join_scalars(group, cell, node)) return;
        group.update(node ? node_props(id) : edge_props(id));
    };
    // The record of a stored element whose labels and properties the overlay
    // leaves alone, read through runs of pages; empty for any other element
    // and for a record not read here (the element's own reads raise its error).
    PageRuns runs(pager_);
    // Per stored node and edge, whether the overlay changed its labels or properties.
    const auto changed_ids = [](std::uint32_t count, const auto& props, const auto& labels) {
        std::vector<bool> changed(props.empty() && labels.empty() ? 0 : count, false);
        for (const auto& entry : props) {
            if (entry.first < count) changed[entry.first] = true;
        }
        for (const auto& entry : labels) {
            if (entry.first < count) changed[entry.first] = true;
        }
        return changed;
    };
    const std::vector<bool> changed_nodes =
        changed_ids(node_count_, overlay_.node_prop_mods(), overlay_.node_label_mods());
    const std::vector<bool> changed_edges =
        changed_ids(edge_count_, overlay_.edge_prop_mods(), overlay_.edge_label_mods());
    const auto unchanged_cell = [&](std::uint32_t id, bool node) -> std::span<const std::uint8_t> {
        if (id >= (node ? node_count_ : edge_count_)) return {};
        const std::vector<bool>& changed = node ? changed_nodes : changed_edges;
        if (!changed.empty() && changed[id]) return {};
        return runs.cell(node ? topo_.node_locs[id] : stored_edges().locs[id]);
    };
    // What decides the label set of a record: 0 for none, 1 + the label's
    // string id for one; nothing for more.
    const auto label_code = [](std::span<const std::uint8_t> cell) -> std::optional<std::uint64_t> {
        if (cell.size() < 6) return std::nullopt;
        const std::size_t count = pager::load_u16(cell.data() + 4);
        if (count == 0) return 0;
        if (count == 1 && cell.size() >= 10) return std::uint64_t{1} + pager::load_u32(cell.data() + 6);
        return std::nullopt;
    };

    // Nodes as infer_simple_schema groups them, remembering each node's
    // group, so that an edge's endpoints need no record read of their own.
    inf::NodeGroups node_groups;
    std::vector<std::string_view> names;
    std::vector<const LabelType*> stack;
    // Per node id: 1 + the index of its group's key in `keys`; 0 for none.
    std::vector<std::uint32_t> group_of(overlay_.node_bound(), 0);
    std::vector<std::vector<std::string_view>> keys;
    support::HashMap<const std::vector<std::string>*, std::uint32_t> key_index;
    // The group and key index of the unchanged stored nodes of each label code.
    support::HashMap<std::uint64_t, std::pair<inf::Group*, std::uint32_t>> node_memo;
    IdList live;
    list_live_nodes(node_count_, overlay_, live);
    for (const std::uint32_t v : live) {
        const std::span<const std::uint8_t> cell = unchanged_cell(v, true);
        const std::optional<std::uint64_t> code = cell.empty() ? std::nullopt : label_code(cell);
        if (code) {
            if (const auto known = node_memo.find(*code); known != node_memo.end()) {
                join(*known->second.first, v, true, cell);
                group_of[v] = known->second.second + 1;
                continue;
            }
        }
        const LabelType labels = node_labels(v);
        inf::sorted_label_names(labels, names, stack);
        auto it = node_groups.find(std::span<const std::string_view>(names));
        if (it == node_groups.end()) it = node_groups.emplace(inf::detail::to_strings(names), inf::Group{}).first;
        join(it->second, v, true, {});
        auto [slot, fresh] = key_index.try_emplace(&it->first, static_cast<std::uint32_t>(keys.size()));
        if (fresh) keys.emplace_back(it->first.begin(), it->first.end());
        group_of[v] = slot->second + 1;
        if (code) node_memo.emplace(*code, std::pair{&it->second, slot->second});
    }

    inf::EdgeGroups edge_groups;
    std::vector<std::string_view> src_scratch;
    std::vector<std::string_view> tgt_scratch;
    // The sorted label names of an endpoint: its group's key, or, for a node
    // that is not live, read as infer_simple_schema reads it.
    auto endpoint_names = [&](std::uint32_t v, std::vector<std::string_view>& scratch,
                              LabelType& holder) -> std::span<const std::string_view> {
        if (v < group_of.size() && group_of[v] != 0) return keys[group_of[v] - 1];
        holder = node_labels(v);
        inf::sorted_label_names(holder, scratch, stack);
        return scratch;
    };
    // The group of the unchanged stored edges of each label code, endpoint
    // groups and direction, packed as code | source group << 32 | target
    // group << 47 | directed << 62.
    support::HashMap<std::uint64_t, inf::Group*> edge_memo;
    constexpr std::uint32_t kMemoGroups = 1u << 15;
    // group_of as the memo reads it for random endpoints: one value when
    // every node id is in the same group, else a byte per node id when the
    // groups are few, so that it stays in the cache.
    const bool one_group =
        !group_of.empty() && group_of[0] != 0 &&
        std::all_of(group_of.begin(), group_of.end(), [&](std::uint32_t g) { return g == group_of[0]; });
    std::vector<std::uint8_t> narrow_group_of;
    if (!one_group && keys.size() < 255) narrow_group_of.assign(group_of.begin(), group_of.end());
    const auto group_at = [&](std::uint32_t v) -> std::uint32_t {
        if (v >= group_of.size()) return 0;
        if (one_group) return group_of[0];
        return narrow_group_of.empty() ? group_of[v] : narrow_group_of[v];
    };
    // The key met last and its group; no key is all ones.
    std::uint64_t last_key = std::numeric_limits<std::uint64_t>::max();
    inf::Group* last_group = nullptr;
    auto add = [&](std::uint32_t e) {
        const std::span<const std::uint8_t> cell = unchanged_cell(e, false);
        std::optional<std::uint64_t> memo_key;
        if (const std::optional<std::uint64_t> code = cell.empty() ? std::nullopt : label_code(cell);
            code && *code <= std::numeric_limits<std::uint32_t>::max()) {
            const std::uint32_t s = src(e);
            const std::uint32_t t = tgt(e);
            const std::uint32_t gs = group_at(s);
            const std::uint32_t gt = group_at(t);
            if (gs != 0 && gt != 0 && gs < kMemoGroups && gt < kMemoGroups) {
                memo_key = *code | std::uint64_t{gs} << 32 | std::uint64_t{gt} << 47 |
                           std::uint64_t{is_directed(e) ? 1u : 0u} << 62;
                if (*memo_key == last_key) {
                    join(*last_group, e, false, cell);
                    return;
                }
                if (const auto known = edge_memo.find(*memo_key); known != edge_memo.end()) {
                    last_key = *memo_key;
                    last_group = known->second;
                    join(*last_group, e, false, cell);
                    return;
                }
            }
        }
        const LabelType labels = edge_labels(e);
        inf::sorted_label_names(labels, names, stack);
        LabelType src_holder;
        LabelType tgt_holder;
        const inf::EdgeKeyView view{names, endpoint_names(src(e), src_scratch, src_holder),
                                    endpoint_names(tgt(e), tgt_scratch, tgt_holder), is_directed(e)};
        auto it = edge_groups.find(view);
        if (it == edge_groups.end()) {
            inf::EdgeKey key{inf::detail::to_strings(view.labels), inf::detail::to_strings(view.src_labels),
                             inf::detail::to_strings(view.tgt_labels), view.directed};
            it = edge_groups.emplace(std::move(key), inf::Group{}).first;
        }
        join(it->second, e, false, {});
        if (memo_key) edge_memo.emplace(*memo_key, &it->second);
    };
    // The live edges in the order of edges_directed() then edges_undirected().
    const IdBits deleted_edges(overlay_.deleted_edges(), overlay_.edge_bound());
    for (const bool directed : {true, false}) {
        for (std::uint32_t e = 0; e < edge_count_; ++e)
            if (stored_edges().directed[e] == directed && !deleted_edges.has(e)) add(e);
        const std::vector<OverlayEdge>& inserted = overlay_.new_edges();
        for (std::size_t k = 0; k < inserted.size(); ++k) {
            const std::uint32_t e = overlay_.base_edge_id() + static_cast<std::uint32_t>(k);
            if (inserted[k].directed == directed && !deleted_edges.has(e)) add(e);
        }
    }
    return inf::schema_from_groups(node_groups, edge_groups);
}

void LazyGraphStore::refresh_default_if_dirty() {
    if (!catalog_.default_needs_refresh()) return;
    catalog_.refresh_default(infer_schema());
}

types::Schema LazyGraphStore::active_schema() {
    refresh_default_if_dirty();
    if (const types::Schema* schema = catalog_.active_schema()) return *schema;
    return types::Schema::star();
}

model::MemoryGraphStore LazyGraphStore::materialize_to_graph() const {
    std::vector<std::uint32_t> new_id(overlay_.node_bound(), kUnmapped);
    const IdList live = nodes();
    std::vector<std::string> names;
    std::vector<LabelType> labels;
    std::vector<PropertyMap> props;
    names.reserve(live.size());
    labels.reserve(live.size());
    props.reserve(live.size());
    for (const std::uint32_t v : live) {
        new_id[v] = static_cast<std::uint32_t>(names.size());
        names.push_back(node_name(v));
        labels.push_back(node_labels(v));
        props.push_back(node_props(v));
    }

    std::vector<std::string> edge_names;
    std::vector<LabelType> edge_labels;
    std::vector<PropertyMap> edge_props;
    std::vector<std::uint32_t> edge_src;
    std::vector<std::uint32_t> edge_tgt;
    std::vector<bool> edge_directed;
    auto take = [&](const IdList& edges, bool directed) {
        for (const std::uint32_t e : edges) {
            const std::uint32_t s = new_id[src(e)];
            const std::uint32_t t = new_id[tgt(e)];
            if (s == kUnmapped || t == kUnmapped) continue;
            edge_names.push_back(edge_name(e));
            edge_labels.push_back(this->edge_labels(e));
            edge_props.push_back(this->edge_props(e));
            edge_src.push_back(s);
            edge_tgt.push_back(t);
            edge_directed.push_back(directed);
        }
    };
    take(edges_directed(), true);
    take(edges_undirected(), false);

    auto graph = model::MemoryGraphStore::from_raw(std::move(names), std::move(labels), std::move(props),
                                                   std::move(edge_names),
                                                   std::move(edge_labels), std::move(edge_props), std::move(edge_src),
                                                   std::move(edge_tgt), std::move(edge_directed));
    KELVRA_CHECK(graph.has_value(), "the merged graph's lists do not form a graph");
    return std::move(*graph);
}

// The merged graph handed to the writer one element at a time, so that a save
// never holds a copy of the whole graph: the live ids are renumbered as
// materialize_to_graph numbers them, and an element's labels and properties
// are read when the writer asks for them. A stored element the overlay leaves
// alone hands over its record's bytes, which the writer copies with its ids
// rewritten, when that gives the bytes its decoded content would (see
// record::copyable_layout, and its properties in name order, as the writer
// stores them); else its decoded names and values, when in name order; any
// other element its property map. Every element hands over what
// materialize_to_graph would hold for it, so the file is the same.
//
// Names are handed over as keys: a stored element's name id, or for an
// inserted element one past the stored ids unless a stored name equals its
// own. (The name table of a file holds each name once.)
class LazyGraphStore::SaveSource final : public io::GraphSource {
public:
    explicit SaveSource(const LazyGraphStore& store) : s_(store) {
        mark_changed(false);
        mark_changed(true);
        const MutationOverlay& overlay = s_.overlay_;
        const EdgeDirections& directed = s_.stored_edges().directed;
        same_ids_ = overlay.deleted_nodes().empty() && overlay.deleted_edges().empty() &&
                    overlay.new_nodes().empty() && overlay.new_edges().empty() && directed.directed_first();
        if (same_ids_) {
            // Directed first: the flags as a saved list in two fills.
            directed_.assign(directed.size(), false);
            std::fill_n(directed_.begin(), directed.count(), true);
            node_count_ = s_.node_count_;
            edge_count_ = s_.edge_count_;
            number_names();
            return;
        }
        // Deleted ids are looked up in bitmaps, which a save reads once per element.
        list_live_nodes(s_.node_count_, overlay, node_ids_);
        std::vector<std::uint32_t> new_id(overlay.node_bound(), kUnmapped);
        for (std::size_t i = 0; i < node_ids_.size(); ++i) new_id[node_ids_[i]] = static_cast<std::uint32_t>(i);

        const std::uint32_t base_edge = overlay.base_edge_id();
        const IdBits deleted_edges(overlay.deleted_edges(), overlay.edge_bound());
        const std::size_t edge_bound = s_.edge_count_ + overlay.new_edges().size();
        support::reserve_prefaulted(edge_src_, edge_bound);
        support::reserve_prefaulted(edge_tgt_, edge_bound);
        const EdgeTopology& stored = s_.stored_edges();
        // With no node deleted, every stored node keeps its id: the ends of
        // the stored edges need no look-up.
        const bool nodes_kept = overlay.deleted_nodes().empty();
        nodes_kept_ = nodes_kept;
        const std::uint32_t stored_nodes = s_.node_count_;
        const auto stored_end = [&](std::uint32_t v) { return nodes_kept && v < stored_nodes ? v : new_id[v]; };
        // With no node deleted and the directed edges stored first, the
        // stored edges of a direction are one range, saved but for the
        // deleted ones: the runs between those are copied whole.
        const bool ranges = nodes_kept && stored.directed.directed_first();
        std::vector<std::uint32_t> deleted_stored;
        if (ranges) {
            for (const std::uint32_t e : overlay.deleted_edges())
                if (e < s_.edge_count_) deleted_stored.push_back(e);
            std::ranges::sort(deleted_stored);
        } else {
            support::reserve_prefaulted(edge_ids_, edge_bound);
        }
        // Records the ids of the next `count` saved edges, first, first + 1,
        // ...: as runs where the stored edges are taken in ranges, else in
        // edge_ids_. (edge_src_ holds the edges saved before.)
        const auto save_ids = [&](std::uint32_t first, std::uint32_t count) {
            if (!ranges) {
                for (std::uint32_t i = 0; i < count; ++i) edge_ids_.push_back(first + i);
                return;
            }
            const auto saved = static_cast<std::uint32_t>(edge_src_.size());
            if (count > 0 && (id_runs_.empty() || id_runs_.back().first + (saved - id_runs_.back().saved) != first))
                id_runs_.push_back({saved, first});
        };
        const auto take_stored_range = [&](std::uint32_t first, std::uint32_t last) {
            const auto copy = [&](std::uint32_t from, std::uint32_t to) {
                save_ids(from, to - from);
                edge_src_.insert(edge_src_.end(), stored.src.begin() + from, stored.src.begin() + to);
                edge_tgt_.insert(edge_tgt_.end(), stored.tgt.begin() + from, stored.tgt.begin() + to);
            };
            auto gone = std::ranges::lower_bound(deleted_stored, first);
            for (; gone != deleted_stored.end() && *gone < last; ++gone) {
                copy(first, *gone);
                removed_.push_back(*gone);
                first = *gone + 1;
            }
            copy(first, last);
        };
        // The stored edges left out, and the inserted edges saved with their new ids.
        auto take = [&](bool directed) {
            if (ranges) {
                const std::uint32_t directed_stored = static_cast<std::uint32_t>(stored.directed.count());
                take_stored_range(directed ? 0 : directed_stored, directed ? directed_stored : s_.edge_count_);
            }
            for (std::uint32_t e = 0; !ranges && e < s_.edge_count_; ++e) {
                if (stored.directed[e] != directed) continue;
                const std::uint32_t src = deleted_edges.has(e) ? kUnmapped : stored_end(stored.src[e]);
                const std::uint32_t tgt = src == kUnmapped ? kUnmapped : stored_end(stored.tgt[e]);
                if (tgt == kUnmapped) {
                    removed_.push_back(e);
                    continue;
                }
                edge_ids_.push_back(e);
                edge_src_.push_back(src);
                edge_tgt_.push_back(tgt);
            }
            const std::vector<OverlayEdge>& inserted = overlay.new_edges();
            for (std::size_t k = 0; k < inserted.size(); ++k) {
                const std::uint32_t e = base_edge + static_cast<std::uint32_t>(k);
                if (inserted[k].directed != directed || deleted_edges.has(e)) continue;
                const std::uint32_t src = new_id[inserted[k].src];
                const std::uint32_t tgt = new_id[inserted[k].tgt];
                if (src == kUnmapped || tgt == kUnmapped) continue;
                if (directed) ++inserted_directed_;
                inserted_new_id_.emplace(e, static_cast<std::uint32_t>(edge_src_.size()));
                save_ids(e, 1);
                edge_src_.push_back(src);
                edge_tgt_.push_back(tgt);
            }
        };
        take(true);
        const std::size_t directed_count = edge_src_.size();
        take(false);
        directed_.assign(edge_src_.size(), false);
        std::fill_n(directed_.begin(), directed_count, true);
        directed_first_ = stored.directed.directed_first();
        node_count_ = node_ids_.size();
        edge_count_ = edge_src_.size();
        number_names();
    }

    // Whether the saved ids are the stored ones (see same_ids_).
    bool same_ids() const { return same_ids_; }
    std::size_t node_count() const override { return node_count_; }
    std::size_t edge_count() const override { return edge_count_; }
    std::string_view node_name(std::size_t i, std::string& buffer) const override {
        const std::uint32_t v = node_id(i);
        if (v >= s_.overlay_.base_node_id()) return buffer = support::format("auto-n-{}", v);
        if (const Slot& slot = slots_[i % kSlots]; slot.index == i && slot.node) return stored_name(slot.name_key);
        return stored_name(name_id_at(s_.topo_.node_locs[v]));
    }
    std::string_view edge_name(std::size_t e, std::string& buffer) const override {
        const std::uint32_t id = edge_id(e);
        if (id >= s_.overlay_.base_edge_id()) return buffer = support::format("auto-e-{}", id);
        if (const Slot& slot = slots_[e % kSlots]; slot.index == e && !slot.node) return stored_name(slot.name_key);
        return stored_name(name_id_at(s_.stored_edges().locs[id]));
    }
    void node_parts(std::size_t i, io::ElementParts& out) override { fill(true, i, out); }
    void edge_parts(std::size_t e, io::ElementParts& out) override { fill(false, e, out); }
    std::span<const std::uint32_t> edge_sources() const override {
        return same_ids_ ? std::span<const std::uint32_t>(s_.stored_edges().src) : edge_src_;
    }
    std::span<const std::uint32_t> edge_targets() const override {
        return same_ids_ ? std::span<const std::uint32_t>(s_.stored_edges().tgt) : edge_tgt_;
    }
    const std::vector<bool>* edge_directions() const override {
        return &directed_;
    }
    std::optional<io::AdjacencyViews> adjacency() const override {
        const StoredTopology& t = s_.topology_with_adjacencies();
        if (same_ids_) {
            return io::AdjacencyViews{t.adj_out.offsets, t.adj_out.edges,       t.adj_in.offsets,
                                      t.adj_in.edges,    t.adj_undirected.offsets, t.adj_undirected.edges};
        }
        if (!patched_ && !patch_adjacency()) return std::nullopt;
        io::AdjacencyViews views;
        for (std::size_t i = 0; i < views.size(); ++i) views[i] = (*patched_)[i].view();
        return views;
    }
    // The adjacencies answered are the stored ones, or carried over from
    // them to the saved ids: known to be built when the stored ones are
    // those the writer builds of the stored edge lists.
    bool adjacency_checked() const override {
        if (!same_ids_ && !patched_) return false;
        return s_.stored_adjacency_is_built();
    }
    std::size_t name_keys() const override { return name_keys_; }
    std::size_t stored_name_count() const override {
        return names_loaded_ || stored_names_counted_ ? stored_names_ : 0;
    }
    std::string_view key_name(std::uint32_t key) override { return stored_name(key); }
    std::span<const std::uint8_t> name_page(std::size_t p) override {
        if (!s_.name_pages_ || p >= s_.name_pages_->size()) return {};
        if (auto read = s_.pager_.read_run((*s_.name_pages_)[p], 1, name_page_); !read)
            throw StorageError(std::move(read.error()));
        return name_page_;
    }
    const StringTable* record_strings() const override { return &s_.strings_; }

    // The stored records of elements k, k + 1, ... that lie in slot order on
    // one page, each a whole cell, which load would hand over as records:
    // elements the overlay leaves alone, whose records copy as they are.
    std::size_t record_run(bool edge, std::size_t k, io::RecordRun& out) override {
        const std::size_t count = edge ? edge_count_ : node_count_;
        const std::uint32_t stored = edge ? s_.edge_count_ : s_.node_count_;
        const RecordLocs& locs = edge ? s_.stored_edges().locs : s_.topo_.node_locs;
        const std::vector<bool>& changed = edge ? changed_edges_ : changed_nodes_;
        run_keys_.clear();
        run_ids_.clear();
        run_id_ends_.clear();
        std::span<const std::uint8_t> page;
        RecordLoc first;
        // Elements k .. known_end - 1 are known to lie on first's page at
        // slots first.slot, first.slot + 1, ...
        std::size_t known_end = k;
        for (std::size_t j = k; j < count; ++j) {
            const std::uint32_t id = edge ? edge_id(j) : node_id(j);
            if (id >= stored || (!changed.empty() && changed[id])) break;
            RecordLoc loc{first.page, static_cast<std::uint16_t>(first.slot + (j - k))};
            if (j >= known_end) {
                loc = locs[id];
                if (j == k) {
                    page = runs_.page(loc.page);
                    if (page.empty()) break;
                    first = loc;
                    known_end = placed_in_order(edge, k, id, loc, locs, page);
                } else if (loc.page != first.page || loc.slot != first.slot + (j - k)) {
                    break;
                }
            }
            auto cell = pager::slotted_cell(pager::PageView(page.data(), pager::kPageSize), loc.page, loc.slot);
            if (!cell) break;
            // Records mostly repeat the layout of the one before.
            if (!layout_known_ || layout_edge_ != edge || !record::same_layout(*cell, layout_cell_, layout_)) {
                layout_known_ = false;
                if (!record::copyable_layout(*cell, edge, layout_) || layout_.length != cell->size() ||
                    !keys_ascend(layout_.keys))
                    break;
                layout_cell_.assign(cell->begin(), cell->end());
                layout_edge_ = edge;
                layout_known_ = true;
            }
            run_keys_.push_back(pager::load_u32(cell->data()));
            run_ids_.insert(run_ids_.end(), layout_.string_ids.begin(), layout_.string_ids.end());
            run_id_ends_.push_back(static_cast<std::uint32_t>(run_ids_.size()));
        }
        if (run_keys_.empty()) return 0;
        out.page = page;
        out.first_slot = first.slot;
        out.count = run_keys_.size();
        out.name_keys = run_keys_;
        out.string_ids = run_ids_;
        out.string_id_ends = run_id_ends_;
        return out.count;
    }

private:
    std::uint32_t node_id(std::size_t k) const { return same_ids_ ? static_cast<std::uint32_t>(k) : node_ids_[k]; }

    // The end of the elements k, k + 1, ... known to lie in slot order on
    // `page` from `first` on, the place of element k, stored id `id`: found
    // without a look-up each: where the locations are kept as runs, two
    // records whose places on one page are as far apart as their ids lie in
    // one run, and so does every record between them. So a stretch of
    // consecutive ids that the page's slots can hold needs the look-up of
    // its last one only. At least k + 1.
    std::size_t placed_in_order(bool edge, std::size_t k, std::uint32_t id, RecordLoc first, const RecordLocs& locs,
                                std::span<const std::uint8_t> page) const {
        if (!locs.as_runs()) return k + 1;
        const std::size_t slots = pager::slot_count(pager::PageView(page.data(), pager::kPageSize));
        if (first.slot >= slots) return k + 1;
        const std::size_t count = edge ? edge_count_ : node_count_;
        const std::size_t stored = edge ? s_.edge_count_ : s_.node_count_;
        const std::size_t end = std::min({count, k + (slots - first.slot), k + (stored - id)});
        std::size_t j = k + 1;
        while (j < end && (edge ? edge_id(j) : node_id(j)) == id + (j - k)) ++j;
        if (j == k + 1) return j;
        const RecordLoc last = locs[id + (j - 1 - k)];
        return last.page == first.page && last.slot == first.slot + (j - 1 - k) ? j : k + 1;
    }

    // The stored adjacencies carried over to the saved ids: each list without
    // the edges left out, its stored edges renumbered and the inserted ones
    // after them, as the writer would build them (it checks them against the
    // edge lists unless the stored lists are known to be built, see
    // adjacency_checked). Only where the stored edges list the directed
    // ones first, so that a stored edge's new id is its stored id less the
    // stored edges left out before it, and for an undirected edge plus the
    // inserted directed ones. False when a stored list is out of shape, which
    // leaves the adjacencies to the writer.
    bool patch_adjacency() const {
        if (!directed_first_ || removed_.size() > EdgeRenumbering::kMaxRemoved) return false;
        const StoredTopology& t = s_.topology_with_adjacencies();
        const std::uint32_t stored_edges = s_.edge_count_;
        const EdgeRenumbering renumber(removed_, stored_edges);
        const MutationOverlay& overlay = s_.overlay_;
        const std::array<const AdjCsr*, 3> lists = {&t.adj_out, &t.adj_in, &t.adj_undirected};
        const std::array<const IdLists*, 3> added = {&overlay.added_out(), &overlay.added_in(),
                                                     &overlay.added_undirected()};
        std::array<IdArray, 6> out;
        std::vector<std::pair<std::uint32_t, const std::vector<std::uint32_t>*>> added_by_node;
        // Where in a stored list the edges left out stand.
        std::vector<std::size_t> left_out;
        for (std::size_t kind = 0; kind < 3; ++kind) {
            const AdjCsr& csr = *lists[kind];
            const bool undirected = kind == 2;
            if (csr.offsets.size() != std::size_t{s_.node_count_} + 1) return false;
            added_by_node.clear();
            std::size_t added_count = 0;
            for (const auto& [v, ids] : *added[kind]) {
                added_by_node.emplace_back(v, &ids);
                added_count += ids.size();
            }
            std::ranges::sort(added_by_node);
            // Room for every stored id and twice every inserted one (an
            // undirected loop stands twice); cut to what was written after.
            const std::size_t room = csr.edges.size() + 2 * added_count;
            if (room > std::numeric_limits<std::uint32_t>::max()) return false;
            IdArray& offsets = out[2 * kind];
            IdArray& ids = out[2 * kind + 1];
            offsets.allocate(node_count_ + 1);
            ids.allocate(room);
            std::uint32_t* const base = ids.data();
            std::uint32_t* at = base;
            const std::uint32_t shift = undirected ? inserted_directed_ : 0;
            // The inserted edges of a node's list, after its stored ones.
            const auto add_inserted = [&](const std::vector<std::uint32_t>& inserted) {
                for (const std::uint32_t e : inserted) {
                    const auto it = inserted_new_id_.find(e);
                    if (it == inserted_new_id_.end()) continue;
                    *at++ = it->second;
                    // The writer lists an undirected loop under both of its ends.
                    if (undirected && edge_src_[it->second] == edge_tgt_[it->second]) *at++ = it->second;
                }
            };
            // The stored lists of saved nodes k0 .. k1 - 1, stored nodes
            // v0 .. v0 + (k1 - k0) - 1, none with inserted edges: read front
            // to back in one pass, and their offsets set after from the
            // stored ones less the edges left out before.
            const auto add_stored = [&](std::size_t k0, std::size_t k1, std::uint32_t v0) {
                const std::size_t first = csr.offsets[v0];
                const std::size_t last = csr.offsets[v0 + (k1 - k0)];
                if (first > last || last > csr.edges.size()) return false;
                const std::size_t out_first = static_cast<std::size_t>(at - base);
                left_out.clear();
                for (std::size_t j = first; j < last; ++j) {
                    const std::uint32_t e = csr.edges[j];
                    if (e >= stored_edges) return false;
                    const std::uint32_t kept = renumber(e);
                    if (kept == kUnmapped) [[unlikely]] {
                        left_out.push_back(j);
                        continue;
                    }
                    *at++ = kept + shift;
                }
                std::size_t gone = 0;
                for (std::size_t k = k0; k < k1; ++k) {
                    const std::size_t at_stored = csr.offsets[v0 + (k - k0)];
                    while (gone < left_out.size() && left_out[gone] < at_stored) ++gone;
                    offsets[k] = static_cast<std::uint32_t>(out_first + (at_stored - first) - gone);
                }
                return true;
            };
            // Saved node k is stored node k while every stored node is kept:
            // the stored lists go in runs of nodes between those with
            // inserted edges.
            const std::size_t stored_nodes = nodes_kept_ ? s_.node_count_ : 0;
            std::size_t next_added = 0;
            for (std::size_t k = 0; k < stored_nodes;) {
                while (next_added < added_by_node.size() && added_by_node[next_added].first < k) ++next_added;
                const std::size_t stop = next_added < added_by_node.size()
                                             ? std::min<std::size_t>(added_by_node[next_added].first, stored_nodes)
                                             : stored_nodes;
                if (!add_stored(k, stop, static_cast<std::uint32_t>(k))) return false;
                k = stop;
                if (k == stored_nodes) break;
                if (!add_stored(k, k + 1, static_cast<std::uint32_t>(k))) return false;
                add_inserted(*added_by_node[next_added].second);
                ++k;
            }
            for (std::size_t k = stored_nodes; k < node_count_; ++k) {
                offsets[k] = static_cast<std::uint32_t>(at - base);
                const std::uint32_t v = node_ids_[k];
                if (v < s_.node_count_ && !add_stored(k, k + 1, v)) return false;
                while (next_added < added_by_node.size() && added_by_node[next_added].first < v) ++next_added;
                if (next_added < added_by_node.size() && added_by_node[next_added].first == v)
                    add_inserted(*added_by_node[next_added].second);
            }
            ids.shrink(static_cast<std::size_t>(at - base));
            offsets[node_count_] = static_cast<std::uint32_t>(ids.size());
        }
        patched_ = std::move(out);
        return true;
    }
    std::uint32_t edge_id(std::size_t k) const {
        if (same_ids_) return static_cast<std::uint32_t>(k);
        return id_runs_.empty() ? edge_ids_[k] : run_edge_id(k);
    }
    // The id of saved edge k from the runs, looked for from the run of the
    // last ask, as saved edges are mostly asked for in order.
    std::uint32_t run_edge_id(std::size_t k) const {
        const auto in_run = [&](std::size_t r) {
            return id_runs_[r].saved <= k && (r + 1 == id_runs_.size() || k < id_runs_[r + 1].saved);
        };
        std::size_t r = last_run_;
        if (!in_run(r)) {
            if (r + 1 < id_runs_.size() && in_run(r + 1)) {
                ++r;
            } else {
                r = static_cast<std::size_t>(std::ranges::upper_bound(id_runs_, k, {}, &IdRun::saved) -
                                             id_runs_.begin()) - 1;
            }
            last_run_ = r;
        }
        return id_runs_[r].first + static_cast<std::uint32_t>(k - id_runs_[r].saved);
    }

    // Marks the stored nodes (or edges) whose properties or labels the
    // overlay changed; no marks when it changed none.
    void mark_changed(bool edge) {
        const auto& prop_mods = edge ? s_.overlay_.edge_prop_mods() : s_.overlay_.node_prop_mods();
        const auto& label_mods = edge ? s_.overlay_.edge_label_mods() : s_.overlay_.node_label_mods();
        if (prop_mods.empty() && label_mods.empty()) return;
        const std::uint32_t stored = edge ? s_.edge_count_ : s_.node_count_;
        std::vector<bool>& marks = edge ? changed_edges_ : changed_nodes_;
        marks.assign(stored, false);
        for (const auto& [id, mods] : prop_mods)
            if (id < stored) marks[id] = true;
        for (const auto& [id, mods] : label_mods)
            if (id < stored) marks[id] = true;
    }

    enum class Form : std::uint8_t { Record, Names, Map };
    // The parts of the last few elements asked for, so that the writer's
    // look-ahead and its later call for the same element read the record once.
    struct Slot {
        bool node = false;
        std::size_t index = std::numeric_limits<std::size_t>::max();
        Form form = Form::Map;
        // The stored name id of a stored element, else the inserted name's key.
        std::uint32_t name_key = 0;
        LabelType labels;
        PropertyMap map;
        std::vector<std::string> names;
        std::vector<model::Value> values;
        std::vector<const model::Value*> value_ptrs;
        DecodedNode record;
        DecodedEdge edge_record;
        std::span<const PropEntry> entries;
        // The record's bytes and layout, in the Record form.
        record::RecordLayout layout;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kSlots = 16;

    // Keys for the names of inserted elements. Their names ("auto-n-{id}",
    // "auto-e-{id}") differ from one another; one that a stored element also
    // carries takes that element's name id.
    void number_names() {
        const std::uint32_t base_node = s_.overlay_.base_node_id();
        const bool stored_node = node_count_ > 0 && node_id(0) < base_node;
        // Every inserted edge saved has its new id in inserted_new_id_.
        const bool stored_edge = edge_count_ > inserted_new_id_.size();
        const bool inserted_any = (!node_ids_.empty() && node_ids_.back() >= base_node) || !inserted_new_id_.empty();
        // Inserted names are keyed past the stored ones, which are read for
        // them; else the stored names are read only when the writer asks for
        // one, and the keys are expected below the element count.
        std::size_t next = 0;
        const bool stored_any = stored_node || stored_edge;
        // The stored names an inserted one may equal, with their ids.
        std::vector<std::pair<std::uint32_t, std::string>> stored_auto;
        if (stored_any && inserted_any) {
            stored_auto = stored_auto_names();
            next = stored_names_;
        }
        support::HashMap<std::string, std::uint32_t> inserted;
        auto add = [&](std::string name, std::uint32_t id, support::HashMap<std::uint32_t, std::uint32_t>& keys) {
            keys.emplace(id, static_cast<std::uint32_t>(next));
            inserted.emplace(std::move(name), static_cast<std::uint32_t>(next++));
        };
        for (auto it = node_ids_.rbegin(); it != node_ids_.rend() && *it >= base_node; ++it)
            add(support::format("auto-n-{}", *it), *it, inserted_node_keys_);
        // The inserted edges in the order saved.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inserted_edges;  // (new id, id)
        inserted_edges.reserve(inserted_new_id_.size());
        for (const auto& [e, k] : inserted_new_id_) inserted_edges.emplace_back(k, e);
        std::ranges::sort(inserted_edges);
        for (const auto& [k, e] : inserted_edges) add(support::format("auto-e-{}", e), e, inserted_edge_keys_);
        if (!stored_auto.empty() && !inserted.empty()) {
            support::HashMap<std::uint32_t, std::uint32_t> stored_key;  // inserted key -> stored name id
            for (const auto& [k, name] : stored_auto) {
                if (const auto it = inserted.find(name); it != inserted.end()) stored_key.try_emplace(it->second, k);
            }
            for (auto* keys : {&inserted_node_keys_, &inserted_edge_keys_}) {
                for (auto& [id, key] : *keys) {
                    if (const auto it = stored_key.find(key); it != stored_key.end()) key = it->second;
                }
            }
        }
        if (next > kUnmapped) {
            throw StorageError(IoError::invalid_data(
                support::format("{} element names do not fit the name ids of a database file", next)));
        }
        name_keys_ = std::max<std::size_t>({next, stored_any && !inserted_any ? node_count_ + edge_count_ : 0, 1});
    }

    // The stored names that start with "auto-", with their ids; counts the
    // stored names. The name table's pages are only scanned (once per
    // store), unless the store holds the names already.
    static constexpr std::string_view kAutoPrefix = "auto-";
    std::vector<std::pair<std::uint32_t, std::string>> stored_auto_names() const {
        std::vector<std::pair<std::uint32_t, std::string>> found;
        if (s_.name_pages_ && !s_.names_) {
            if (!s_.auto_names_) {
                if (s_.names_error_) throw StorageError(*s_.names_error_);
                auto scanned = PackedStrings::find_prefixed(*s_.name_pages_, s_.pager_, kAutoPrefix);
                if (!scanned) throw StorageError(IoError{scanned.error().kind, "name table: " + scanned.error().message});
                s_.auto_names_ = std::move(*scanned);
            }
            stored_names_ = s_.auto_names_->total;
            stored_names_counted_ = true;
            return s_.auto_names_->strings;
        }
        load_names();
        for (std::uint32_t k = 0; k < stored_names_; ++k) {
            const std::string_view name = stored_name(k);
            if (name.starts_with(kAutoPrefix)) found.emplace_back(k, name);
        }
        return found;
    }

    // The stored names: the store's table when it has read it (or the main
    // table, in a file without a name table), else the name table's strings
    // packed for this save, which needs no string of its own per name.
    void load_names() const {
        if (s_.name_pages_ && !s_.names_) {
            if (s_.names_error_) throw StorageError(*s_.names_error_);
            auto loaded = PackedStrings::load(*s_.name_pages_, s_.pager_);
            if (!loaded) throw StorageError(IoError{loaded.error().kind, "name table: " + loaded.error().message});
            packed_names_ = std::move(*loaded);
            stored_names_ = packed_names_->size();
        } else {
            name_table_ = s_.name_pages_ ? &*s_.names_ : &s_.strings_;
            stored_names_ = name_table_->size();
        }
        names_loaded_ = true;
    }

    std::string_view stored_name(std::uint32_t id) const {
        if (!names_loaded_) load_names();
        if (id >= stored_names_) {
            throw StorageError(IoError::invalid_data(
                support::format("element name string {} is not in the {} ({} strings)", id,
                                s_.name_pages_ ? "name table" : "string table", stored_names_)));
        }
        return packed_names_ ? packed_names_->get(id) : std::string_view(*name_table_->get(id));
    }

    // The name id of the stored record at `loc`.
    std::uint32_t name_id_at(RecordLoc loc) const {
        const std::span<const std::uint8_t> cell = cell_at(loc);
        if (cell.size() < 4) (void)s_.stored_name(loc);  // raises the record's error
        return pager::load_u32(cell.data());
    }

    void fill(bool node, std::size_t k, io::ElementParts& out) {
        Slot& slot = slots_[k % kSlots];
        if (slot.index != k || slot.node != node) load(node, k, slot);
        out = {};
        out.name_key = slot.name_key;
        switch (slot.form) {
            case Form::Record:
                out.record = slot.bytes;
                out.record_string_ids = slot.layout.string_ids;
                return;
            case Form::Names:
                out.label_set = &slot.labels;
                out.prop_names = std::span<const std::string>(slot.names.data(), slot.entries.size());
                out.prop_values = std::span<const model::Value* const>(slot.value_ptrs.data(), slot.entries.size());
                return;
            case Form::Map:
                out.label_set = &slot.labels;
                out.props = &slot.map;
                return;
        }
    }

    void load(bool node, std::size_t k, Slot& slot) {
        slot.index = std::numeric_limits<std::size_t>::max();
        const std::uint32_t id = node ? node_id(k) : edge_id(k);
        const std::uint32_t stored = node ? s_.node_count_ : s_.edge_count_;
        slot.entries = {};
        slot.form = Form::Map;
        if (id < stored) {
            const RecordLoc loc = node ? s_.topo_.node_locs[id] : s_.stored_edges().locs[id];
            const auto& prop_mods = node ? s_.overlay_.node_prop_mods() : s_.overlay_.edge_prop_mods();
            const auto& label_mods = node ? s_.overlay_.node_label_mods() : s_.overlay_.edge_label_mods();
            const bool props_changed = !prop_mods.empty() && prop_mods.find(id) != prop_mods.end();
            const bool labels_changed = !label_mods.empty() && label_mods.find(id) != label_mods.end();
            slot.name_key = name_id_at(loc);
            const std::span<const std::uint8_t> cell = cell_at(loc);
            if (!props_changed && !labels_changed && record::copyable_layout(cell, !node, slot.layout) &&
                keys_ascend(slot.layout.keys)) {
                slot.bytes.assign(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(slot.layout.length));
                slot.form = Form::Record;
            } else {
                slot.labels = node ? s_.node_labels(id) : s_.edge_labels(id);
                if (!props_changed) {
                    if (node) {
                        throw_on_error(record::decode_node_into(s_.record_cell(loc), slot.record));
                        slot.entries = slot.record.props;
                    } else {
                        throw_on_error(record::decode_edge_into(s_.record_cell(loc), slot.edge_record));
                        slot.entries = slot.edge_record.props;
                    }
                    if (decode_in_order(slot))
                        slot.form = Form::Names;
                    else
                        slot.map = value_or_throw(s_.decode_props_from_record(slot.entries));
                } else {
                    slot.map = node ? s_.node_props(id) : s_.edge_props(id);
                }
            }
        } else {
            const auto& keys = node ? inserted_node_keys_ : inserted_edge_keys_;
            const auto it = keys.find(id);
            KELVRA_CHECK(it != keys.end(), "an inserted element without a name key");
            slot.name_key = it->second;
            slot.labels = node ? s_.node_labels(id) : s_.edge_labels(id);
            slot.map = node ? s_.node_props(id) : s_.edge_props(id);
        }
        slot.node = node;
        slot.index = k;
    }

    // The cell of a stored record, from the pages read ahead. Valid until
    // the next call.
    std::span<const std::uint8_t> cell_at(RecordLoc loc) const {
        const std::span<const std::uint8_t> page = runs_.page(loc.page);
        if (page.empty()) return s_.record_cell(loc);  // raises the read's error
        return value_or_throw(pager::slotted_cell(pager::PageView(page.data(), pager::kPageSize), loc.page, loc.slot));
    }

    // Whether the property keys' strings ascend strictly, as the writer
    // orders properties; the last list found so is remembered, since most
    // records repeat it.
    bool keys_ascend(const std::vector<std::uint32_t>& keys) {
        if (keys.size() < 2 || keys == ascending_keys_) return true;
        for (std::size_t j = 1; j < keys.size(); ++j) {
            const std::string* a = s_.strings_.get(keys[j - 1]);
            const std::string* b = s_.strings_.get(keys[j]);
            if (a == nullptr || b == nullptr || !(*a < *b)) return false;
        }
        ascending_keys_ = keys;
        return true;
    }

    // Decodes the slot's entries into names and values; false when their
    // names do not ascend strictly, which leaves the order to a property map.
    bool decode_in_order(Slot& slot) const {
        const std::size_t count = slot.entries.size();
        if (slot.names.size() < count) slot.names.resize(count);
        if (slot.values.size() < count) slot.values.resize(count);
        slot.value_ptrs.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            const PropEntry& entry = slot.entries[j];
            const std::string* key = s_.strings_.get(entry.key);
            if (key == nullptr) {
                throw StorageError(IoError::invalid_data(support::format(
                    "property key string {} is not in the string table ({} strings)", entry.key,
                    s_.strings_.size())));
            }
            if (j > 0 && !(slot.names[j - 1] < *key)) return false;
            slot.names[j].assign(*key);
            slot.values[j] = value_or_throw(s_.prop_to_value(entry.value));
            slot.value_ptrs[j] = &slot.values[j];
        }
        return true;
    }

    const LazyGraphStore& s_;
    // Whether the saved ids are the stored ones: nothing inserted or deleted,
    // and no undirected stored edge before a directed one (a save lists the
    // directed edges first). The id lists below are then left empty.
    bool same_ids_ = false;
    // Per stored node and edge, whether the overlay changed it (see mark_changed).
    std::vector<bool> changed_nodes_;
    std::vector<bool> changed_edges_;
    std::size_t node_count_ = 0;
    std::size_t edge_count_ = 0;
    IdList node_ids_;
    // The ids of the saved edges, by saved id: where the stored edges are
    // taken in ranges, as runs of consecutive ids (run r covers saved edges
    // id_runs_[r].saved up to the next run's, from id id_runs_[r].first on)
    // and edge_ids_ is empty; else in edge_ids_.
    struct IdRun {
        std::uint32_t saved = 0;
        std::uint32_t first = 0;
    };
    std::vector<IdRun> id_runs_;
    mutable std::size_t last_run_ = 0;
    IdList edge_ids_;
    std::vector<std::uint32_t> edge_src_;
    std::vector<std::uint32_t> edge_tgt_;
    std::vector<bool> directed_;
    // The stored edges not saved, ascending where the stored edges list the
    // directed ones first (directed_first_); the inserted edges saved, by
    // their new ids, and how many of them are directed.
    std::vector<std::uint32_t> removed_;
    bool directed_first_ = false;
    // Whether every stored node is saved, under its stored id.
    bool nodes_kept_ = false;
    support::HashMap<std::uint32_t, std::uint32_t> inserted_new_id_;
    std::uint32_t inserted_directed_ = 0;
    // The adjacencies of patch_adjacency, made at the first ask.
    mutable std::optional<std::array<IdArray, 6>> patched_;
    std::array<Slot, kSlots> slots_;
    std::size_t name_keys_ = 1;
    support::HashMap<std::uint32_t, std::uint32_t> inserted_node_keys_;
    support::HashMap<std::uint32_t, std::uint32_t> inserted_edge_keys_;
    std::vector<std::uint32_t> ascending_keys_;
    // The layout of the record last handed over in a run, and that record's
    // bytes, while it is one that a run copies.
    record::RecordLayout layout_;
    std::vector<std::uint8_t> layout_cell_;
    bool layout_known_ = false;
    bool layout_edge_ = false;
    std::vector<std::uint32_t> run_keys_;
    std::vector<std::uint16_t> run_ids_;
    std::vector<std::uint32_t> run_id_ends_;
    mutable PageRuns runs_{s_.pager_};
    // The stored names, read at the first use.
    mutable bool names_loaded_ = false;
    mutable const StringTable* name_table_ = nullptr;
    mutable std::optional<PackedStrings> packed_names_;
    mutable std::size_t stored_names_ = 0;
    mutable bool stored_names_counted_ = false;
    pager::Page name_page_{};
};

bool LazyGraphStore::stored_adjacency_is_built() const {
    if (!stored_adjacency_built_) {
        const StoredTopology& t = topology_with_adjacencies();
        const EdgeDirections& stored = t.edges.directed;
        bool built = stored.directed_first();
        if (built) {
            std::vector<bool> directed(stored.size(), false);
            std::fill_n(directed.begin(), stored.count(), true);
            built = io::adjacency_matches(node_count_, t.edges.src, t.edges.tgt, directed,
                                          {t.adj_out.offsets, t.adj_out.edges, t.adj_in.offsets, t.adj_in.edges,
                                           t.adj_undirected.offsets, t.adj_undirected.edges});
        }
        stored_adjacency_built_ = built;
    }
    return *stored_adjacency_built_;
}

bool LazyGraphStore::file_is_current(std::span<const IndexSpec> specs) const {
    if (!file_holds_stored_graph_ || !overlay_.is_empty() || !file_catalog_ || *file_catalog_ != catalog_)
        return false;
    // The writer keeps the declared definitions, in order.
    std::size_t next = 0;
    for (const IndexSpec& spec : specs) {
        if (spec.is_auto) continue;
        if (next == file_specs_.size()) return false;
        const DeclaredSpec& stored = file_specs_[next++];
        if (spec.name != stored.name || spec.label != stored.label || spec.prop != stored.prop ||
            spec.kind != stored.kind)
            return false;
    }
    if (next != file_specs_.size()) return false;
    // A save lists the directed edges first: a file otherwise ordered would
    // get new edge ids. The adjacencies are not looked at: the file's are
    // those every read of this store has used, so keeping them keeps every
    // answer, and reading them would cost what the early return saves.
    // Edges all of one direction are in that order whatever their ids,
    // which spares reading a list open left on disk.
    if (!deferred_.has_directed || !deferred_.has_undirected) return true;
    return stored_edges().directed.directed_first();
}

support::IoResult<void> LazyGraphStore::save(const std::string& path, SavedFile* saved, bool keep_index_file) {
    refresh_default_if_dirty();
    // The file keeps only the declared index definitions. While the build
    // that open deferred has not run and has none to replay, every index it
    // would make is automatic, so the save does not need it.
    std::vector<IndexSpec> specs;
    if (!pending_indexes_ || !pending_indexes_->declared.empty() || indexes_error_) specs = indexes().specs();
    const std::string& catalog_file = saved_path_ ? *saved_path_ : pager_.path();
    const bool own_file = same_place(catalog_file, path);
    // Over its own file the store holds the lock, which the new file takes over.
    DatabaseLock* lock = own_file && lock_ ? &*lock_ : nullptr;
    if (lock != nullptr) io::remove_stale_save_files(path);
    // The file in place, held under the store's lock, is what the save would
    // write but for its graph id: it stays, with its triple index file.
    if (lock != nullptr && file_is_current(specs)) {
        if (saved != nullptr) *saved = SavedFile{edges_file_id_, node_count_, edge_count_, true, false};
        return {};
    }
    SaveSource graph(*this);
    const store::GraphTypeCatalog catalog = catalog_;
    std::uint64_t graph_id = 0;
    if (auto written = io::save_graph_with_catalog_and_indexes_atomic(graph, catalog, specs, path, lock, &graph_id);
        !written)
        return written;
    const bool same_edges = graph.same_ids() && overlay_.edge_label_mods().empty();
    if (saved != nullptr) {
        *saved = SavedFile{graph_id, static_cast<std::uint32_t>(graph.node_count()),
                           static_cast<std::uint32_t>(graph.edge_count()), same_edges};
    }

    // A triple index file left beside the path was made for the file just
    // replaced; its fingerprint names that file's graph id, which the new
    // file does not carry, so it could never be taken for the new one.
    // Whether a new one can be written is the caller's to judge.
    std::error_code ignored;
    if (!keep_index_file) fs::remove(path + ".ltj", ignored);
    carry_key_file(path, {graph_id, static_cast<std::uint32_t>(graph.node_count()),
                          static_cast<std::uint32_t>(graph.edge_count())},
                   lock != nullptr);

    // When the save replaced the file that in-place catalog writes go to, they
    // follow the file that took its place.
    if (!own_file) return {};
    // With the same edges under the same ids, an index of the store's edges
    // is one of the new file. Otherwise the key keeps the replaced file's id,
    // which no triple index file of the new one can match.
    if (same_edges) edges_file_id_ = graph_id;
    file_holds_stored_graph_ = graph.same_ids() && overlay_.is_empty();
    file_catalog_ = catalog;
    file_specs_.clear();
    for (const IndexSpec& spec : specs) {
        if (!spec.is_auto) file_specs_.push_back({spec.name, spec.label, spec.prop, spec.kind});
    }
    saved_path_ = path;
    saved_file_.reset();
    auto reopened = pager::Pager::open_with_cache(path, kSavedFileCachePages);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    saved_file_ = std::move(*reopened);
    return {};
}

void LazyGraphStore::carry_key_file(const std::string& path, const auto_index_cache::StoredGraph& saved,
                                    bool owner) const {
    using auto_index_cache::PairKeys;
    const std::string target = auto_index_cache::path_for(path);
    try {
        // The entries of the store's key file, while the file at its path
        // holds the stored graph; a save keeps every stored node under its
        // id unless it deletes one.
        std::vector<PairKeys> kept;
        if (key_file_graph_ && path_ && !saved_path_ && overlay_.deleted_nodes().empty()) {
            if (std::optional<std::vector<PairKeys>> entries =
                    auto_index_cache::read_all(auto_index_cache::path_for(*path_), *key_file_graph_)) {
                kept = std::move(*entries);
            }
        }
        // A pair stays only when no node gained or lost its label, no
        // inserted node carries it, and no node's value of the property was
        // set or removed (a replaced property map edits every key).
        bool every_prop = false;
        support::HashSet<std::string> props;
        const std::string* last_prop = nullptr;
        support::HashSet<std::string> labels;
        if (!kept.empty()) {
            for (const auto& [id, mods] : overlay_.node_prop_mods()) {
                if (mods.clear) {
                    every_prop = true;
                    break;
                }
                // Mostly one key, whose name the map keeps in one place.
                for (const auto edit : mods.sets) {
                    if (&edit.first == last_prop) continue;
                    last_prop = &edit.first;
                    props.insert(edit.first);
                }
            }
            for (const auto& [id, mods] : overlay_.node_label_mods()) {
                labels.insert(mods.added.begin(), mods.added.end());
                labels.insert(mods.removed.begin(), mods.removed.end());
            }
        }
        std::erase_if(kept, [&](const PairKeys& e) {
            return every_prop || props.contains(e.prop) || labels.contains(e.label) ||
                   std::ranges::any_of(overlay_.new_nodes(),
                                       [&](const OverlayNode& node) { return label_set_has(node.labels, e.label); });
        });
        if (kept.empty()) {
            (void)auto_index_cache::remove(target);
            return;
        }
        if (owner) support::remove_stale_temps(target, "tmp");
        if (!auto_index_cache::write(target, kept, saved)) (void)auto_index_cache::remove(target);
    } catch (const std::exception&) {
        // The file beside the new one names the replaced graph, if any is
        // left: no reader takes it for the new one.
        (void)auto_index_cache::remove(target);
    }
}

support::IoResult<void> LazyGraphStore::save_catalog() { return write_catalog_in_place(catalog_); }

support::IoResult<void> LazyGraphStore::commit_catalog(store::GraphTypeCatalog next) {
    if (auto written = write_catalog_in_place(next); !written) return written;
    catalog_ = std::move(next);
    return {};
}

support::IoResult<void> LazyGraphStore::write_catalog_in_place(const store::GraphTypeCatalog& catalog) {
    pager::Pager* target = &pager_;
    if (saved_path_) {
        if (!saved_file_) {
            auto reopened = pager::Pager::open_with_cache(*saved_path_, kSavedFileCachePages);
            if (!reopened) return std::unexpected(std::move(reopened.error()));
            saved_file_ = std::move(*reopened);
        }
        target = &*saved_file_;
    }
    // Until the write is through, what the file's catalog is is not known.
    file_catalog_.reset();
    // The header write that names the new chain names the active type too. On
    // a failure before it, the header keeps its catalog root, and its active
    // name is put back (the page allocations may have written it already).
    pager::FileHeader& header = target->header();
    std::optional<std::string> active_before = header.active_type_name;
    header.active_type_name = catalog.active();
    auto root = catalog_io::write_catalog(*target, catalog, header.catalog_root);
    if (!root) {
        if (header.active_type_name != active_before) {
            header.active_type_name = std::move(active_before);
            (void)target->write_header();
        }
        return std::unexpected(std::move(root.error()));
    }
    if (target == &pager_) catalog_root_ = *root;
    file_catalog_ = catalog;
    return {};
}

}  // namespace kelvra::store
