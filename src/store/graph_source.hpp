// GraphSource: what the whole-file writer reads of a graph, element by
// element in id order. The in-memory graph's lists are one source; a bulk
// import hands over its own compact columns as another, so that it never
// builds an in-memory graph only to have it written out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/property_map.hpp"
#include "model/value.hpp"
#include "store/name_ids.hpp"
#include "typing/label_type.hpp"

namespace kelvra::store::io {

// One element's labels and properties as a source hands them to the writer.
// The views stay valid until the next call on the source that filled it.
struct ElementParts {
    // The labels: a label set, whose names for_each_label yields in order,
    // or, when null, `label_names` in order.
    const typing::LabelType* label_set = nullptr;
    std::span<const std::string> label_names;

    // The properties: a map, or, when null, `prop_names` (ascending by bytes,
    // unique) with the value of each at the same position of `prop_values`;
    // a null pointer or a Null value is an absent property.
    const model::PropertyMap* props = nullptr;
    std::span<const std::string> prop_names;
    std::span<const model::Value* const> prop_values;
};

class GraphSource {
public:
    virtual ~GraphSource() = default;

    virtual std::size_t node_count() const = 0;
    virtual std::size_t edge_count() const = 0;

    // The name of node `i` or edge `e`. The answer may view `buffer`, which
    // the source may overwrite; it stays valid while the buffer is unchanged.
    virtual std::string_view node_name(std::size_t i, std::string& buffer) const = 0;
    virtual std::string_view edge_name(std::size_t e, std::string& buffer) const = 0;

    // The labels and properties of node `i` or edge `e`.
    virtual void node_parts(std::size_t i, ElementParts& out) = 0;
    virtual void edge_parts(std::size_t e, ElementParts& out) = 0;

    // The endpoints of every edge, by edge id.
    virtual std::span<const std::uint32_t> edge_sources() const = 0;
    virtual std::span<const std::uint32_t> edge_targets() const = 0;
    // Whether each edge is directed; null when every edge is.
    virtual const std::vector<bool>* edge_directions() const = 0;

    // The repeated names among the node names, then the edge names, when the
    // source knows them without the writer looking at every name (see
    // NameIds::from_repeats); absent otherwise.
    virtual std::optional<NameIds> name_ids() const { return std::nullopt; }
};

}  // namespace kelvra::store::io
