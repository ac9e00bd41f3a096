// MemoryGraphStore: construction from columns, the JSON graph import, the
// conversion of JSON property values, and the save through the storage writer.
#include "model/graph.hpp"

#include <algorithm>
#include <limits>

#include "json/reader.hpp"
#include "model/graph_save.hpp"
#include "model/json_elements.hpp"
#include "support/file_text.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::model {

using support::format;

namespace {

using namespace json_elements;

// ---- Reading the JSON tree ----

// ---- Deriving indexes from columns ----

// Calls f(name) for every label name of a label set in order, allocating
// nothing. And-chains are walked along their right spine without recursion,
// so label sets of any length are safe.
template <class F>
void for_each_label_name(const types::LabelType& labels, F&& f) {
    using Kind = types::LabelType::Kind;
    const types::LabelType* node = &labels;
    for (;;) {
        if (node->is(Kind::Label)) {
            f(node->name());
            return;
        }
        if (!node->is(Kind::And)) return;
        for_each_label_name(node->first(), f);
        node = &node->second();
    }
}

// Appends element ids to a label index. Consecutive elements mostly share one
// label set, and the names of a shared set sit at the same addresses, so the
// list of the last name is reused without hashing when the name is the same
// object. Distinct live strings never share an address, so equal addresses
// and lengths mean equal names.
class LabelIndexFiller {
public:
    explicit LabelIndexFiller(LabelIndex& index) : index_(index) {}

    void add(std::string_view name, std::uint32_t id) {
        if (list_ == nullptr || name.data() != name_.data() || name.size() != name_.size()) {
            auto it = index_.find(name);
            if (it == index_.end()) it = index_.emplace(std::string(name), std::vector<std::uint32_t>{}).first;
            list_ = &it->second;  // map nodes never move
            name_ = name;
        }
        list_->push_back(id);
    }

private:
    LabelIndex& index_;
    std::vector<std::uint32_t>* list_ = nullptr;
    std::string_view name_;
};

// Fills the label indexes and the adjacency lists from the columns.
void derive_indexes(MemoryGraphStore& g) {
    LabelIndexFiller node_index(g.node_label_index);
    for (std::uint32_t v = 0; v < g.num_nodes; ++v)
        for_each_label_name(g.node_label_sets[v], [&](std::string_view name) { node_index.add(name, v); });
    LabelIndexFiller directed_index(g.directed_edge_label_index);
    LabelIndexFiller undirected_index(g.undirected_edge_label_index);
    for (std::uint32_t e = 0; e < g.num_edges; ++e) {
        LabelIndexFiller& index = g.edge_directed[e] ? directed_index : undirected_index;
        for_each_label_name(g.edge_label_sets[e], [&](std::string_view name) { index.add(name, e); });
    }

    // Adjacency by counting sort: the edge ids of every list are first placed
    // in one flat array per kind at prefix-sum offsets, then copied into the
    // per-node lists, each allocated once at its final size. Against appending
    // to the lists directly, each endpoint costs one random write instead of
    // two random accesses (the list's header, then its end).
    const std::uint32_t n = g.num_nodes;
    std::vector<std::uint32_t> out_at(n + 1), in_at(n + 1), undirected_at(n + 1);
    for (std::uint32_t e = 0; e < g.num_edges; ++e) {
        if (g.edge_directed[e]) {
            ++out_at[g.edge_src[e] + 1];
            ++in_at[g.edge_tgt[e] + 1];
        } else {
            ++undirected_at[g.edge_src[e] + 1];
            ++undirected_at[g.edge_tgt[e] + 1];
        }
    }
    for (std::uint32_t v = 0; v < n; ++v) {
        out_at[v + 1] += out_at[v];
        in_at[v + 1] += in_at[v];
        undirected_at[v + 1] += undirected_at[v];
    }
    // at[v] is the start of v's range; cursor[v] its next free place.
    std::vector<std::uint32_t> out_flat(out_at[n]), in_flat(in_at[n]), undirected_flat(undirected_at[n]);
    std::vector<std::uint32_t> out_cursor(out_at.begin(), out_at.end() - 1);
    std::vector<std::uint32_t> in_cursor(in_at.begin(), in_at.end() - 1);
    std::vector<std::uint32_t> undirected_cursor(undirected_at.begin(), undirected_at.end() - 1);
    // Endpoints are random in large graphs: the cursors are prefetched kLead
    // edges ahead and the places they point at kLead / 2 edges ahead, once
    // the cursors have arrived.
    constexpr std::uint32_t kLead = 16;
    for (std::uint32_t e = 0; e < g.num_edges; ++e) {
        std::uint32_t s = g.edge_src[e], t = g.edge_tgt[e];
        if (e + kLead < g.num_edges) {
            __builtin_prefetch(&out_cursor[g.edge_src[e + kLead]]);
            __builtin_prefetch(&in_cursor[g.edge_tgt[e + kLead]]);
            __builtin_prefetch(out_flat.data() + out_cursor[g.edge_src[e + kLead / 2]], 1);
            __builtin_prefetch(in_flat.data() + in_cursor[g.edge_tgt[e + kLead / 2]], 1);
        }
        if (g.edge_directed[e]) {
            out_flat[out_cursor[s]++] = e;
            in_flat[in_cursor[t]++] = e;
        } else {
            undirected_flat[undirected_cursor[s]++] = e;
            undirected_flat[undirected_cursor[t]++] = e;
        }
    }
    auto copy_lists = [n](std::vector<std::vector<std::uint32_t>>& lists, const std::vector<std::uint32_t>& at,
                          const std::vector<std::uint32_t>& flat) {
        lists.resize(n);
        for (std::uint32_t v = 0; v < n; ++v) lists[v].assign(flat.begin() + at[v], flat.begin() + at[v + 1]);
    };
    copy_lists(g.out_edges, out_at, out_flat);
    copy_lists(g.in_edges, in_at, in_flat);
    copy_lists(g.undirected_edges, undirected_at, undirected_flat);
}

// Maps every name to its position, a repeated name to its last one. Inserted
// in the order of their buckets (ties by position, so that the last position
// still wins): each insert then touches buckets that the previous ones just
// brought into the cache instead of two random ones of a table larger than the
// cache.
void fill_name_map(support::HashMap<std::string, std::uint32_t>& map, const std::vector<std::string>& names) {
    // The order only decides speed: positions are below 2^32, so every entry
    // keeps its own position in its low half whatever its bucket.
    map.reserve(names.size());
    std::vector<std::uint64_t> order(names.size());  // bucket << 32 | position
    for (std::size_t v = 0; v < names.size(); ++v) order[v] = static_cast<std::uint64_t>(map.bucket(names[v])) << 32 | v;
    std::sort(order.begin(), order.end());
    for (std::uint64_t entry : order) {
        auto v = static_cast<std::uint32_t>(entry);
        map.insert_or_assign(names[v], v);
    }
}

}  // namespace

std::string GraphError::to_string() const {
    return (kind == Kind::Io ? "I/O error: " : "parse error: ") + message;
}

GraphResult<MemoryGraphStore> MemoryGraphStore::from_raw(std::vector<std::string> node_names,
                                                         std::vector<types::LabelType> node_labels,
                                                         std::vector<PropertyMap> node_props,
                                                         std::vector<std::string> edge_names,
                                                         std::vector<types::LabelType> edge_labels,
                                                         std::vector<PropertyMap> edge_props,
                                                         std::vector<std::uint32_t> edge_src,
                                                         std::vector<std::uint32_t> edge_tgt,
                                                         std::vector<bool> edge_directed) {
    std::size_t n = node_names.size(), m = edge_names.size();
    if (node_labels.size() != n || node_props.size() != n)
        return std::unexpected(GraphError::parse(format("node columns differ in length: {} names, {} label sets, {} property maps",
                                                        n, node_labels.size(), node_props.size())));
    if (edge_labels.size() != m || edge_props.size() != m || edge_src.size() != m || edge_tgt.size() != m ||
        edge_directed.size() != m)
        return std::unexpected(GraphError::parse(
            format("edge columns differ in length: {} names, {} label sets, {} property maps, {} sources, {} targets, "
                   "{} direction flags",
                   m, edge_labels.size(), edge_props.size(), edge_src.size(), edge_tgt.size(), edge_directed.size())));
    if (n > kMaxElements) return std::unexpected(GraphError::parse(format("too many nodes: {}", n)));
    if (m > kMaxElements) return std::unexpected(GraphError::parse(format("too many edges: {}", m)));
    for (std::size_t e = 0; e < m; ++e) {
        if (edge_src[e] >= n || edge_tgt[e] >= n)
            return std::unexpected(GraphError::parse(format("edge {} joins node {} to node {}, but the graph has {} nodes",
                                                            edge_names[e], edge_src[e], edge_tgt[e], n)));
    }

    MemoryGraphStore g;
    g.num_nodes = static_cast<std::uint32_t>(n);
    g.num_edges = static_cast<std::uint32_t>(m);
    fill_name_map(g.node_ids_by_name, node_names);
    g.node_names = std::move(node_names);
    g.edge_names = std::move(edge_names);
    g.edge_src = std::move(edge_src);
    g.edge_tgt = std::move(edge_tgt);
    g.edge_directed = std::move(edge_directed);
    g.node_label_sets = std::move(node_labels);
    g.edge_label_sets = std::move(edge_labels);
    g.node_properties = std::move(node_props);
    g.edge_properties = std::move(edge_props);
    derive_indexes(g);
    return g;
}

GraphResult<MemoryGraphStore> MemoryGraphStore::from_json_str(std::string_view text) {
    auto doc = json::parse(text, kMaxJsonDepth);
    if (!doc) return std::unexpected(GraphError::parse(doc.error().to_string()));
    return from_json_value(doc->root());
}

GraphResult<MemoryGraphStore> MemoryGraphStore::from_file(const std::filesystem::path& path) {
    auto file = support::read_file_text(path);
    if (!file) return std::unexpected(GraphError::io(file.error().message));
    const std::string_view text = *file;
    if (!support::is_valid_utf8(text)) return std::unexpected(GraphError::io(std::string(support::kInvalidUtf8)));
    return from_json_str(support::skip_utf8_bom(text));
}

GraphResult<MemoryGraphStore> MemoryGraphStore::from_json_value(const json::Value& doc) {
    auto fail = [](std::string message) { return std::unexpected(GraphError::parse(std::move(message))); };
    auto nodes = array_member(doc, "nodes");
    if (!nodes) return fail("missing 'nodes' array");
    auto edges = array_member(doc, "edges");
    if (!edges) return fail("missing 'edges' array");
    if (nodes->size() > kMaxElements) return fail(format("too many nodes: {}", nodes->size()));
    if (edges->size() > kMaxElements) return fail(format("too many edges: {}", edges->size()));

    MemoryGraphStore g;
    g.num_nodes = static_cast<std::uint32_t>(nodes->size());
    g.num_edges = static_cast<std::uint32_t>(edges->size());
    g.node_names.reserve(g.num_nodes);
    g.node_label_sets.reserve(g.num_nodes);
    g.node_properties.reserve(g.num_nodes);
    g.node_ids_by_name.reserve(g.num_nodes);
    g.edge_names.reserve(g.num_edges);
    g.edge_label_sets.reserve(g.num_edges);
    g.edge_properties.reserve(g.num_edges);
    g.edge_src.reserve(g.num_edges);
    g.edge_tgt.reserve(g.num_edges);
    g.edge_directed.reserve(g.num_edges);

    std::vector<std::string> labels;  // reused for every element
    for (json::Value node : nodes->elements()) {
        const ElementFields f = read_fields(node);
        const auto id = check_node(f, labels);
        if (!id) return fail(id.error());
        g.node_names.emplace_back(*id);
        g.node_ids_by_name.insert_or_assign(g.node_names.back(), static_cast<std::uint32_t>(g.node_names.size() - 1));
        g.node_label_sets.push_back(types::LabelType::from_list(labels));
        g.node_properties.push_back(parse_props(f.props));
    }

    const auto name_of = [&](std::uint32_t i) -> std::string_view { return g.node_names[i]; };
    const NodeNameIndex names(g.node_names.size(), name_of);
    for (json::Value edge : edges->elements()) {
        const ElementFields f = read_fields(edge);
        const auto ends = check_edge(f, labels, [&](std::string_view name) { return names.find(name, name_of); });
        if (!ends) return fail(ends.error());
        g.edge_names.emplace_back(ends->id);
        g.edge_label_sets.push_back(types::LabelType::from_list(labels));
        g.edge_properties.push_back(parse_props(f.props));
        g.edge_src.push_back(ends->source);
        g.edge_tgt.push_back(ends->target);
        g.edge_directed.push_back(ends->directed);
    }

    derive_indexes(g);
    return g;
}

PropertyMap MemoryGraphStore::parse_props(std::optional<json::Value> props) {
    if (!props || !props->is_object()) return {};
    std::vector<PropertyMap::value_type> entries;
    entries.reserve(props->size());
    for (const json::Member& m : props->members()) entries.emplace_back(std::string(m.key), json_to_value(m.value));
    return PropertyMap::from_entries(std::move(entries));
}

Value MemoryGraphStore::json_to_value(const json::Value& v) {
    // Recursion depth is bounded by the reader's nesting limit.
    switch (v.kind()) {
        case json::Kind::Null: return Value();
        case json::Kind::Bool: return Value(v.as_bool());
        case json::Kind::Int: return Value(v.as_int());
        case json::Kind::UInt: return Value(static_cast<double>(v.as_uint()));
        case json::Kind::Double: return Value(v.as_double());
        case json::Kind::String: return Value(v.as_string());
        case json::Kind::Array: {
            List list;
            list.reserve(v.size());
            for (json::Value item : v.elements()) list.push_back(json_to_value(item));
            return Value(std::move(list));
        }
        case json::Kind::Object: {
            std::vector<Record::Entry> entries;
            entries.reserve(v.size());
            for (const json::Member& m : v.members()) entries.emplace_back(std::string(m.key), json_to_value(m.value));
            return Value(Record::from_entries(std::move(entries)));
        }
    }
    return Value();
}

std::vector<std::string> MemoryGraphStore::label_strings(const types::LabelType& labels) {
    std::vector<std::string> out;
    for_each_label_name(labels, [&](std::string_view name) { out.emplace_back(name); });
    return out;
}

GraphResult<void> MemoryGraphStore::save(const std::filesystem::path& path) const {
    auto written = store::io::save_graph(*this, path);
    if (!written) return std::unexpected(GraphError::io(written.error().message));
    return {};
}

}  // namespace kelvra::model
