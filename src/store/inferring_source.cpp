/*
 * Forwards every call to an inner GraphSource and, as each element is first asked for in id order,
 * folds it into inference groups. label_set_of turns an element's list of label names into a
 * numbered LabelSet, built once for each distinct list. node_parts records each node's set and
 * joins the node group of that set. edge_parts needs every node done first, because an edge's
 * group key includes the sets of its endpoints, read from node_set_. Once complete(), schema()
 * builds the graph type from the node and edge groups.
 */
#include "store/inferring_source.hpp"

#include <algorithm>
#include <utility>

#include "pager/slotted_page.hpp"
#include "store/graph_writer.hpp"
#include "support/error.hpp"

namespace kelvra::store {

namespace inf = typing::inference;

namespace {

// A record keeps 4 bytes for each label name in its list, repeats included:
// a longer list than a page takes cannot be stored, and the writer refuses
// its element once it has encoded the record.
constexpr std::size_t kMaxRecordLabels = pager::kMaxCellSize / 4;

}  // namespace

InferringSource::InferringSource(io::GraphSource& inner) : inner_(inner) {}

// names_, key_ and seen_ are scratch buffers reused across calls. The views in names_ point into
// `parts` and are only used during this call.
std::optional<std::uint32_t> InferringSource::label_set_of(const io::ElementParts& parts) {
    names_.clear();
    if (parts.label_set != nullptr) {
        io::for_each_label(*parts.label_set, [&](std::string_view name) { names_.push_back(name); });
    } else {
        for (const std::string& name : parts.label_names) names_.push_back(name);
    }
    // An over-long list gets no id, and the caller leaves its element out of every group.
    if (names_.size() > kMaxRecordLabels) return std::nullopt;
    key_.clear();
    // Each name is prefixed by its size as an 8-byte integer, so the lists ["ab"] and ["a","b"]
    // give different keys.
    for (const std::string_view name : names_) {
        const auto length = static_cast<std::uint64_t>(name.size());
        key_.append(reinterpret_cast<const char*>(&length), sizeof length);
        key_.append(name);
    }
    // A list seen before returns its id without building anything.
    if (const auto it = set_ids_.find(key_); it != set_ids_.end()) return it->second;

    // A new list: its set as the store decodes a record's label names, a
    // name the list repeats taken once.
    LabelSet set;
    std::vector<std::string> owned;
    seen_.clear();
    for (const std::string_view name : names_)
        if (seen_.insert(name).second) owned.emplace_back(name);
    // A list with no names maps to the star label type.
    set.labels = owned.empty() ? types::LabelType::star() : types::LabelType::from_list(std::span(owned));
    std::vector<std::string_view> sorted;
    std::vector<const types::LabelType*> stack;
    inf::sorted_label_names(set.labels, sorted, stack);
    set.sorted.assign(sorted.begin(), sorted.end());
    // Ids count up from 0 in the order lists first appear, and are indices into label_sets_.
    const auto id = static_cast<std::uint32_t>(label_sets_.size());
    label_sets_.push_back(std::move(set));
    set_ids_.emplace(key_, id);
    return id;
}

void InferringSource::join(inf::Group& group, const io::ElementParts& parts) {
    // Every element is counted, including one with no properties, so a property's present count
    // can be set against the group's count.
    ++group.count;
    const auto add = [&](std::string_view name, const model::Value* value) {
        // Neither a missing pointer nor a Null value counts as the property being present.
        if (value == nullptr || value->is_null()) return;
        auto it = group.props.find(name);
        if (it == group.props.end()) it = group.props.emplace(std::string(name), inf::PropertySeen{}).first;
        ++it->second.present;
        it->second.type.add_value(*value);
    };
    // When a property map is given it alone is read, and the parallel name and value arrays are
    // ignored.
    if (parts.props != nullptr) {
        for (const auto& [name, value] : *parts.props) add(name, &value);
        return;
    }
    KELVRA_CHECK(parts.prop_values.size() == parts.prop_names.size(), "property names and values of different lengths");
    for (std::size_t i = 0; i < parts.prop_names.size(); ++i) add(parts.prop_names[i], parts.prop_values[i]);
}

inf::Group& InferringSource::edge_group(std::uint32_t set, std::uint32_t src_set, std::uint32_t tgt_set,
                                        bool directed) {
    // Up to 2^21 label sets, an edge's key packs into one word.
    constexpr std::uint32_t kPackable = std::uint32_t{1} << 21;
    // Each id needs 21 bits. A larger id skips the cache, and the group is found by names every
    // time.
    const bool packable = set < kPackable && src_set < kPackable && tgt_set < kPackable;
    // Bits 43–63 hold the edge's set, bits 22–42 the source's set, bits 1–21 the target's set, and
    // bit 0 the direction.
    const std::uint64_t packed = (std::uint64_t{set} << 43) | (std::uint64_t{src_set} << 22) |
                                 (std::uint64_t{tgt_set} << 1) | (directed ? 1u : 0u);
    if (packable) {
        if (const auto it = edge_group_ids_.find(packed); it != edge_group_ids_.end()) return *it->second;
    }
    const std::vector<std::string>& labels = label_sets_[set].sorted;
    const std::vector<std::string>& src = label_sets_[src_set].sorted;
    const std::vector<std::string>& tgt = label_sets_[tgt_set].sorted;
    // Groups are keyed by names: different label lists may share one.
    edge_views_[0].assign(labels.begin(), labels.end());
    edge_views_[1].assign(src.begin(), src.end());
    edge_views_[2].assign(tgt.begin(), tgt.end());
    const inf::EdgeKeyView view{edge_views_[0], edge_views_[1], edge_views_[2], directed};
    inf::Group& group =
        inf::detail::find_or_add(edge_groups_, view, [&] { return inf::EdgeKey{labels, src, tgt, directed}; });
    if (packable) edge_group_ids_.emplace(packed, &group);
    return group;
}

void InferringSource::node_parts(std::size_t i, io::ElementParts& out) {
    inner_.node_parts(i, out);
    // Only the next node in id order joins. Look-aheads and repeated requests just pass the parts
    // through.
    if (i != next_node_) return;
    KELVRA_CHECK(out.record.empty(), "a stored record handed to the inference");
    // An element whose record cannot be stored ends the write; it joins no
    // group, which leaves the inference incomplete.
    const std::optional<std::uint32_t> set = label_set_of(out);
    // next_node_ stays put, so complete() stays false from here on.
    if (!set) return;
    node_set_.push_back(*set);
    LabelSet& labels = label_sets_[*set];
    // Each label set caches its node group, so later nodes with the same list skip the lookup by
    // names.
    if (labels.node_group == nullptr) {
        labels.node_group = &inf::detail::find_or_add(node_groups_, std::span<const std::string>(labels.sorted),
                                                      [&] { return labels.sorted; });
    }
    join(*labels.node_group, out);
    ++next_node_;
}

void InferringSource::edge_parts(std::size_t e, io::ElementParts& out) {
    inner_.edge_parts(e, out);
    if (e != next_edge_) return;
    KELVRA_CHECK(out.record.empty(), "a stored record handed to the inference");
    // The endpoints' label sets come from node_set_, which is only full once every node has
    // joined.
    KELVRA_CHECK(next_node_ == node_count(), "an edge handed over before every node");
    const std::optional<std::uint32_t> set = label_set_of(out);
    if (!set) return;
    edge_set_.push_back(*set);
    const std::vector<bool>* directions = inner_.edge_directions();
    // Without a direction vector, every edge counts as directed.
    const bool directed = directions == nullptr || (*directions)[e];
    join(edge_group(*set, node_set_[inner_.edge_sources()[e]], node_set_[inner_.edge_targets()[e]], directed), out);
    ++next_edge_;
}

bool InferringSource::complete() const { return next_node_ == node_count() && next_edge_ == edge_count(); }

types::Schema InferringSource::schema() const {
    KELVRA_CHECK(complete(), "the inference asked before every element was handed over");
    return inf::schema_from_groups(node_groups_, edge_groups_);
}

}  // namespace kelvra::store
