// Saving an opened database: the lazy refresh of the inferred DEFAULT graph
// type, the merge of the stored graph and the overlay into an in-memory graph
// with dense ids, the whole-file save, and the in-place catalog write.
#include <filesystem>
#include <limits>
#include <system_error>

#include "store/catalog_io.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"
#include "typing/infer.hpp"

namespace kelvra::store {

using model::PropertyMap;
using typing::LabelType;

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

}  // namespace

typing::Schema LazyGraphStore::infer_schema() const {
    namespace inf = typing::inference;
    // Nodes as infer_simple_schema groups them, remembering each node's
    // group, so that an edge's endpoints need no record read of their own.
    inf::NodeGroups node_groups;
    std::vector<std::string_view> names;
    std::vector<const LabelType*> stack;
    // Per node id: 1 + the index of its group's key in `keys`; 0 for none.
    std::vector<std::uint32_t> group_of(overlay_.node_bound(), 0);
    std::vector<std::vector<std::string_view>> keys;
    support::HashMap<const std::vector<std::string>*, std::uint32_t> key_index;
    for (const std::uint32_t v : nodes()) {
        const LabelType labels = node_labels(v);
        inf::sorted_label_names(labels, names, stack);
        auto it = node_groups.find(std::span<const std::string_view>(names));
        if (it == node_groups.end()) it = node_groups.emplace(inf::detail::to_strings(names), inf::Group{}).first;
        it->second.update(node_props(v));
        auto [slot, fresh] = key_index.try_emplace(&it->first, static_cast<std::uint32_t>(keys.size()));
        if (fresh) keys.emplace_back(it->first.begin(), it->first.end());
        group_of[v] = slot->second + 1;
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
    auto add = [&](std::uint32_t e) {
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
        it->second.update(edge_props(e));
    };
    for (const std::uint32_t e : edges_directed()) add(e);
    for (const std::uint32_t e : edges_undirected()) add(e);
    return inf::schema_from_groups(node_groups, edge_groups);
}

void LazyGraphStore::refresh_default_if_dirty() {
    if (!catalog_.default_needs_refresh()) return;
    catalog_.refresh_default(infer_schema());
}

typing::Schema LazyGraphStore::active_schema() {
    refresh_default_if_dirty();
    if (const typing::Schema* schema = catalog_.active_schema()) return *schema;
    return typing::Schema::star();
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

support::IoResult<void> LazyGraphStore::save(const std::string& path) {
    refresh_default_if_dirty();
    const model::MemoryGraphStore graph = materialize_to_graph();
    const runtime::catalog::GraphTypeCatalog catalog = catalog_;
    const std::vector<IndexSpec> specs = indexes().specs();
    const std::string& catalog_file = saved_path_ ? *saved_path_ : pager_.path();
    const bool own_file = same_place(catalog_file, path);
    // Over its own file the store holds the lock, which the new file takes over.
    DatabaseLock* lock = own_file && lock_ ? &*lock_ : nullptr;
    if (lock != nullptr) io::remove_stale_save_files(path);
    if (auto written = io::save_graph_with_catalog_and_indexes_atomic(graph, catalog, specs, path, lock); !written)
        return written;

    std::error_code ignored;
    fs::remove(path + ".ltj", ignored);

    // When the save replaced the file that in-place catalog writes go to, they
    // follow the file that took its place.
    if (!own_file) return {};
    saved_path_ = path;
    saved_file_.reset();
    auto reopened = pager::Pager::open_with_cache(path, kSavedFileCachePages);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    saved_file_ = std::move(*reopened);
    return {};
}

support::IoResult<void> LazyGraphStore::save_catalog() { return write_catalog_in_place(catalog_); }

support::IoResult<void> LazyGraphStore::commit_catalog(runtime::catalog::GraphTypeCatalog next) {
    if (auto written = write_catalog_in_place(next); !written) return written;
    catalog_ = std::move(next);
    return {};
}

support::IoResult<void> LazyGraphStore::write_catalog_in_place(const runtime::catalog::GraphTypeCatalog& catalog) {
    pager::Pager* target = &pager_;
    if (saved_path_) {
        if (!saved_file_) {
            auto reopened = pager::Pager::open_with_cache(*saved_path_, kSavedFileCachePages);
            if (!reopened) return std::unexpected(std::move(reopened.error()));
            saved_file_ = std::move(*reopened);
        }
        target = &*saved_file_;
    }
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
    return {};
}

}  // namespace kelvra::store
