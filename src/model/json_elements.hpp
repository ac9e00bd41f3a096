// The node and edge objects of a JSON graph document as the import reads
// them: the members it looks at, and the limits on a document's nesting and
// on its number of nodes and edges. Shared by the import into an in-memory
// graph and the import that hands a document's elements to the writer one by
// one, so that both read every element alike.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"

namespace kelvra::model::json_elements {

// Documents nested deeper than this fail to parse: deep enough for any real
// graph document, shallow enough that every later recursive walk of a value
// is safe.
constexpr std::size_t kMaxJsonDepth = 512;
constexpr std::size_t kMaxElements = std::numeric_limits<std::uint32_t>::max();

// The members of a node or edge object that the import reads, found in one
// pass over its members; for a repeated key the last one wins. All absent
// when the element is no object.
struct ElementFields {
    std::optional<json::Value> id, labels, endpoints, directionality, props;
};

ElementFields read_fields(const json::Value& element);

// The text of a string value; absent for anything else.
std::optional<std::string_view> string_of(const std::optional<json::Value>& v);

// The value of the member `key` of an object (the last one of that name)
// when it is an array; absent otherwise.
std::optional<json::Value> array_member(const json::Value& v, std::string_view key);

// The names of a "labels" member into `out`; false when it is absent, not an
// array or holds a non-string. Emptiness is the caller's test.
bool read_labels(const std::optional<json::Value>& labels, std::vector<std::string>& out);

// The name of a node element, with its labels in `labels`; or the message of
// the first check it fails.
std::expected<std::string_view, std::string> check_node(const ElementFields& f, std::vector<std::string>& labels);

// What the import takes of an edge element besides its labels and
// properties.
struct EdgeEnds {
    std::string_view id;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    bool directed = true;
};

// The name, endpoints and direction of an edge element, with its labels in
// `labels`; or the message of the first check it fails, in the order the
// import checks them. `find(name)` gives the id of the node of that name,
// if any.
template <class Find>
std::expected<EdgeEnds, std::string> check_edge(const ElementFields& f, std::vector<std::string>& labels,
                                                Find&& find) {
    using support::format;
    auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
    const std::optional<std::string_view> id = string_of(f.id);
    if (!id) return fail("edge missing 'id'");
    if (!read_labels(f.labels, labels)) return fail(format("edge {} missing 'labels'", *id));
    if (!f.endpoints || !f.endpoints->is_array() || f.endpoints->size() < 2)
        return fail(format("edge {} missing 'endpoints'", *id));
    auto it = f.endpoints->elements().begin();
    const json::Value first = *it++;
    const json::Value second = *it;
    if (!first.is_string() || !second.is_string()) return fail(format("edge {} missing 'endpoints'", *id));
    const std::optional<std::uint32_t> source = find(first.as_string());
    if (!source) return fail(format("edge {} endpoint '{}' names no node", *id, first.as_string()));
    const std::optional<std::uint32_t> target = find(second.as_string());
    if (!target) return fail(format("edge {} endpoint '{}' names no node", *id, second.as_string()));
    const std::optional<std::string_view> direction = string_of(f.directionality);
    if (!direction) return fail(format("edge {} missing 'directionality'", *id));
    const bool directed = *direction == "->";
    if (!directed && *direction != "~~") return fail(format("unknown directionality '{}'", *direction));
    // The emptiness of the labels is tested only after the checks above.
    if (labels.empty()) return fail(format("edge {} missing 'labels'", *id));
    return EdgeEnds{*id, *source, *target, directed};
}

// Node ids by name for the endpoints of edges: open addressing over 8-byte
// slots, each a tag of the name's hash above the node id + 1 (0 marks an
// empty slot), the names themselves compared where they are kept. Of nodes
// that share a name the last one is found.
class NodeNameIndex {
public:
    // `name(i)` is the name of node i, for nodes below `count`.
    template <class Name>
    NodeNameIndex(std::size_t count, Name&& name)
        : mask_(std::bit_ceil(std::max<std::size_t>(16, 2 * count)) - 1), slots_(mask_ + 1) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t h = hash(name(i));
            std::uint64_t& slot = slots_[probe(name(i), h, name)];
            slot = (h >> 32 << 32) | (i + 1);
        }
    }

    template <class Name>
    std::optional<std::uint32_t> find(std::string_view key, Name&& name) const {
        const std::uint64_t slot = slots_[probe(key, hash(key), name)];
        if (slot == 0) return std::nullopt;
        return static_cast<std::uint32_t>(slot) - 1;
    }

private:
    static std::uint64_t hash(std::string_view name) { return support::mix64(std::hash<std::string_view>{}(name)); }

    // The slot of `key`, or the empty slot where it would go; the table is
    // never more than half full, so probing ends.
    template <class Name>
    std::size_t probe(std::string_view key, std::uint64_t h, Name&& name) const {
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return i;
            if ((slot >> 32) == (h >> 32) && name(static_cast<std::uint32_t>(slot) - 1) == key) return i;
        }
    }

    std::size_t mask_;
    std::vector<std::uint64_t> slots_;
};

}  // namespace kelvra::model::json_elements
