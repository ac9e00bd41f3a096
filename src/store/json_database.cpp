#include "store/json_database.hpp"

#include <algorithm>
#include <utility>

#include "model/json_elements.hpp"
#include "support/error.hpp"
#include "support/file_text.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

namespace je = model::json_elements;
using model::GraphError;
using support::format;

namespace {

// The internal error of a read that finds a checked document other than it
// was checked: the text is a private copy or the caller's, unchanged.
constexpr std::string_view kChanged = "a checked JSON document read otherwise";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

// The byte at `pos`, or 0 past the end.
char byte_at(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

// Calls element(offset) for each element of the array that begins at
// `offset` of a checked text, in order; element answers the offset just past
// the element, or nothing to stop. False when the text is not as checked.
template <class Element>
bool for_each_element(std::string_view text, std::size_t offset, Element&& element) {
    std::size_t pos = skip_space(text, offset + 1);
    if (byte_at(text, pos) == ']') return true;
    for (;;) {
        const std::optional<std::size_t> end = element(pos);
        if (!end) return false;
        pos = skip_space(text, *end);
        const char c = byte_at(text, pos);
        if (c == ']') return true;
        if (c != ',') return false;
        pos = skip_space(text, pos + 1);
    }
}

// Sets `slot` to the property value of `v` as MemoryGraphStore::json_to_value
// converts it, reusing the memory of a string it held.
void set_value(model::Value& slot, const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: slot = model::Value(); return;
        case json::Kind::Bool: slot = model::Value(v.as_bool()); return;
        case json::Kind::Int: slot = model::Value(v.as_int()); return;
        case json::Kind::UInt: slot = model::Value(static_cast<double>(v.as_uint())); return;
        case json::Kind::Double: slot = model::Value(v.as_double()); return;
        case json::Kind::String:
            if (std::string* held = slot.get_if<std::string>()) held->assign(v.as_string());
            else slot = model::Value(std::string(v.as_string()));
            return;
        case json::Kind::Array:
        case json::Kind::Object: slot = model::MemoryGraphStore::json_to_value(v); return;
    }
}

}  // namespace

void JsonGraphSource::Offsets::push_back(std::uint64_t offset) {
    const std::uint64_t high = offset >> 32;
    KELVRA_CHECK(high >= high_starts_.size(), "offsets out of order");
    while (high_starts_.size() < high) high_starts_.push_back(low_.size());
    low_.push_back(static_cast<std::uint32_t>(offset));
}

std::uint64_t JsonGraphSource::Offsets::operator[](std::size_t i) const {
    const auto high = static_cast<std::uint64_t>(
        std::upper_bound(high_starts_.begin(), high_starts_.end(), i) - high_starts_.begin());
    return high << 32 | low_[i];
}

JsonGraphSource::JsonGraphSource() : reader_(je::kMaxJsonDepth) {}

model::GraphResult<JsonGraphSource> JsonGraphSource::from_text(std::string_view text) {
    JsonGraphSource source;
    source.text_ = text;
    if (std::optional<GraphError> error = source.load()) return std::unexpected(std::move(*error));
    return source;
}

model::GraphResult<JsonGraphSource> JsonGraphSource::from_file(const std::filesystem::path& path) {
    auto file = support::read_file_text(path);
    if (!file) return std::unexpected(GraphError::io(file.error().message));
    if (!support::is_valid_utf8(*file)) return std::unexpected(GraphError::io("stream did not contain valid UTF-8"));
    JsonGraphSource source;
    source.file_ = std::move(*file);
    source.file_text_ = true;
    source.skip_ = source.file_.size() - support::skip_utf8_bom(source.file_).size();
    if (std::optional<GraphError> error = source.load()) return std::unexpected(std::move(*error));
    return source;
}

std::optional<GraphError> JsonGraphSource::load() {
    auto fail = [](std::string message) { return GraphError::parse(std::move(message)); };
    const std::string_view doc = text();
    if (std::optional<json::Error> error = json::validate(doc, je::kMaxJsonDepth)) return fail(error->to_string());

    // The root's last "nodes" and last "edges" members.
    std::optional<std::size_t> nodes_at, edges_at;
    std::uint64_t nodes_size = 0, edges_size = 0;  // elements, when arrays
    std::size_t pos = skip_space(doc, 0);
    if (byte_at(doc, pos) == '{') {
        pos = skip_space(doc, pos + 1);
        while (byte_at(doc, pos) != '}') {
            std::size_t end = 0;
            auto key = reader_.read(doc, pos, end);
            if (!key || !key->is_string()) support::internal_error(kChanged);
            const bool nodes = key->as_string() == "nodes";
            const bool edges = key->as_string() == "edges";
            pos = skip_space(doc, end);
            if (byte_at(doc, pos) != ':') support::internal_error(kChanged);
            pos = skip_space(doc, pos + 1);
            std::uint64_t size = 0;
            auto value_end = reader_.skip(doc, pos, &size);
            if (!value_end) support::internal_error(kChanged);
            if (nodes) nodes_at = pos, nodes_size = size;
            if (edges) edges_at = pos, edges_size = size;
            pos = skip_space(doc, *value_end);
            if (byte_at(doc, pos) == ',') pos = skip_space(doc, pos + 1);
            else if (byte_at(doc, pos) != '}') support::internal_error(kChanged);
        }
    }
    if (!nodes_at || byte_at(doc, *nodes_at) != '[') return fail("missing 'nodes' array");
    if (!edges_at || byte_at(doc, *edges_at) != '[') return fail("missing 'edges' array");

    // Every element is counted before any is judged: the limits on the
    // counts are checked first. After the first failing element the others
    // are only counted.
    auto skip = [&](std::size_t at) -> std::optional<std::size_t> {
        auto end = reader_.skip(doc, at);
        if (!end) return std::nullopt;
        return *end;
    };
    auto read = [&](std::size_t at, std::size_t& end) -> std::optional<json::Value> {
        auto element = reader_.read(doc, at, end);
        if (!element) return std::nullopt;
        return *element;
    };

    // The node names back to back, with where each ends, while the edges'
    // endpoints are looked up.
    std::string names;
    Offsets name_end;
    if (nodes_size <= je::kMaxElements) {
        node_at_.reserve(nodes_size);
        name_end.reserve(nodes_size);
    }
    if (edges_size <= je::kMaxElements) {
        edge_at_.reserve(edges_size);
        edge_src_.reserve(edges_size);
        edge_tgt_.reserve(edges_size);
        edge_directed_.reserve(edges_size);
    }

    std::optional<GraphError> node_error;
    std::size_t node_count = 0;
    bool same = for_each_element(doc, *nodes_at, [&](std::size_t at) -> std::optional<std::size_t> {
        if (++node_count > je::kMaxElements || node_error) return skip(at);
        std::size_t end = 0;
        const std::optional<json::Value> node = read(at, end);
        if (!node) return std::nullopt;
        const std::expected<std::string_view, std::string> id = je::check_node(je::read_fields(*node), labels_);
        if (!id) {
            node_error.emplace(GraphError::parse(id.error()));
        } else {
            node_at_.push_back(at);
            names.append(*id);
            name_end.push_back(names.size());
        }
        return end;
    });
    if (!same) support::internal_error(kChanged);
    names.shrink_to_fit();

    std::optional<GraphError> edge_error;
    std::size_t edge_count = 0;
    {
        const auto name_of = [&](std::uint32_t i) {
            const std::size_t begin = i == 0 ? 0 : name_end[i - 1];
            return std::string_view(names).substr(begin, name_end[i] - begin);
        };
        const bool judge = !node_error && node_count <= je::kMaxElements;
        const je::NodeNameIndex index(judge ? node_at_.size() : 0, name_of);
        same = for_each_element(doc, *edges_at, [&](std::size_t at) -> std::optional<std::size_t> {
            if (++edge_count > je::kMaxElements || !judge || edge_error) return skip(at);
            std::size_t end = 0;
            const std::optional<json::Value> edge = read(at, end);
            if (!edge) return std::nullopt;
            const auto ends = je::check_edge(je::read_fields(*edge), labels_,
                                             [&](std::string_view name) { return index.find(name, name_of); });
            if (!ends) {
                edge_error.emplace(GraphError::parse(ends.error()));
            } else {
                edge_at_.push_back(at);
                edge_src_.push_back(ends->source);
                edge_tgt_.push_back(ends->target);
                edge_directed_.push_back(ends->directed);
            }
            return end;
        });
        if (!same) support::internal_error(kChanged);
    }

    if (node_count > je::kMaxElements) return fail(format("too many nodes: {}", node_count));
    if (edge_count > je::kMaxElements) return fail(format("too many edges: {}", edge_count));
    if (node_error) return node_error;
    if (edge_error) return edge_error;
    element_.reset();
    return std::nullopt;
}

const json::Value& JsonGraphSource::element_at(std::uint64_t offset) const {
    if (element_ && element_offset_ == offset) return *element_;
    std::size_t end = 0;
    auto element = reader_.read(text(), offset, end);
    if (!element) support::internal_error(kChanged);
    element_ = *element;
    element_offset_ = offset;
    return *element_;
}

std::string_view JsonGraphSource::name_at(std::uint64_t offset, std::string& buffer) const {
    const std::optional<std::string_view> id = je::string_of(je::read_fields(element_at(offset)).id);
    if (!id) support::internal_error(kChanged);
    buffer.assign(*id);
    return buffer;
}

std::string_view JsonGraphSource::node_name(std::size_t i, std::string& buffer) const {
    return name_at(node_at_[i], buffer);
}

std::string_view JsonGraphSource::edge_name(std::size_t e, std::string& buffer) const {
    return name_at(edge_at_[e], buffer);
}

void JsonGraphSource::node_parts(std::size_t i, io::ElementParts& out) {
    element_at(node_at_[i]);
    hand_over_parts(out);
}

void JsonGraphSource::edge_parts(std::size_t e, io::ElementParts& out) {
    element_at(edge_at_[e]);
    hand_over_parts(out);
}

void JsonGraphSource::hand_over_parts(io::ElementParts& out) {
    const je::ElementFields f = je::read_fields(*element_);
    if (!je::read_labels(f.labels, labels_) || labels_.empty()) support::internal_error(kChanged);
    out = io::ElementParts{};
    out.label_names = labels_;

    // The members of "props", ascending by name, the last of a repeated
    // name kept: as PropertyMap::from_entries takes them.
    members_.clear();
    if (f.props && f.props->is_object())
        for (const json::Member& m : f.props->members()) members_.push_back(m);
    order_.clear();
    for (std::uint32_t k = 0; k < members_.size(); ++k) order_.push_back(k);
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = members_[a].key.compare(members_[b].key);
        return c != 0 ? c < 0 : a < b;
    });
    std::size_t count = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
        if (k + 1 < order_.size() && members_[order_[k + 1]].key == members_[order_[k]].key) continue;
        if (count == prop_names_.size()) {
            prop_names_.emplace_back();
            prop_values_.emplace_back();
        }
        const json::Member& m = members_[order_[k]];
        prop_names_[count].assign(m.key);
        set_value(prop_values_[count], m.value);
        ++count;
    }
    prop_pointers_.clear();
    for (std::size_t k = 0; k < count; ++k) prop_pointers_.push_back(&prop_values_[k]);
    out.prop_names = std::span<const std::string>(prop_names_.data(), count);
    out.prop_values = prop_pointers_;
}

}  // namespace kelvra::store
