// GraphSource: what the whole-file writer reads of a graph, element by
// element in id order. The in-memory graph's lists are one source; a bulk
// import hands over its own compact columns as another, so that it never
// builds an in-memory graph only to have it written out.
#pragma once

#include <array>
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
#include "types/label_type.hpp"

namespace kelvra::store {
class StringTable;
}  // namespace kelvra::store

namespace kelvra::store::io {

// One element's labels and properties as a source hands them to the writer.
// The views stay valid until the next call on the source that filled it.
struct ElementParts {
    // The labels: a label set, whose names for_each_label yields in order,
    // or, when null, `label_names` in order.
    const types::LabelType* label_set = nullptr;
    std::span<const std::string> label_names;

    // The properties: a map, or, when null, `prop_names` (ascending by bytes,
    // unique) with the value of each at the same position of `prop_values`;
    // a null pointer or a Null value is an absent property.
    const model::PropertyMap* props = nullptr;
    std::span<const std::string> prop_names;
    std::span<const model::Value* const> prop_values;

    // Instead of labels and properties, when not empty: a stored record that
    // record::copyable_layout accepted, its ids in the source's
    // record_strings(), to be written again with its name, string ids and
    // endpoints rewritten; and the offsets of its string ids.
    std::span<const std::uint8_t> record;
    std::span<const std::uint16_t> record_string_ids;

    // The element's name as a key below the source's name_keys(), when it has them.
    std::uint32_t name_key = 0;
};

// The records of consecutive elements, handed over in one piece as the cells
// of a stored slotted page: cells first_slot .. first_slot + count - 1 of
// `page` are the records of elements k .. k + count - 1, each cell exactly
// one record that record::copyable_layout accepted, its ids in the source's
// record_strings(). The writer copies them with their names, string ids and
// endpoints rewritten, as it copies a record handed over in ElementParts.
struct RecordRun {
    std::span<const std::uint8_t> page;
    std::size_t first_slot = 0;
    std::size_t count = 0;
    // Per record, its name key (see ElementParts::name_key; its name is
    // key_name's) and where its string ids lie:
    // string_ids[string_id_ends[j - 1] .. string_id_ends[j]) are the offsets
    // in record j's cell (from 0 for the first).
    std::span<const std::uint32_t> name_keys;
    std::span<const std::uint16_t> string_ids;
    std::span<const std::uint32_t> string_id_ends;
};

// Compressed adjacencies over a source's edges: outgoing offsets and edge
// ids, incoming offsets and ids, undirected offsets and ids.
using AdjacencyViews = std::array<std::span<const std::uint32_t>, 6>;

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

    // When not 0, the name keys that the parts of every element carry are
    // numbered: equal names have equal keys and different names different
    // ones, so the writer numbers names by key without looking at them. The
    // answer is the bound the keys are expected below; a key at or past it is
    // checked by asking for its element's name before it is numbered.
    virtual std::size_t name_keys() const { return 0; }

    // The name of a key handed over with a record run.
    virtual std::string_view key_name(std::uint32_t key) {
        (void)key;
        return {};
    }

    // Page `p` of a stored name table whose entry ids are name keys, when the
    // source's keys number one: the writer takes such a page whole while the
    // names it would append are the page's entries, in order. Empty past the
    // table's last page, or without such a table. Valid until the next call.
    virtual std::span<const std::uint8_t> name_page(std::size_t p) {
        (void)p;
        return {};
    }

    // How many entries the stored name table that name_page reads holds,
    // when the source knows it; 0 otherwise. Keys at or past it are not
    // looked for in that table.
    virtual std::size_t stored_name_count() const { return 0; }

    // The adjacencies the writer would build from the edge lists, when the
    // source holds them already; the writer checks them against the lists
    // unless adjacency_checked() answers true.
    virtual std::optional<AdjacencyViews> adjacency() const { return std::nullopt; }

    // Whether the adjacencies that adjacency() answered are known to be
    // those the writer builds, so that it need not check them: the source
    // checked the lists they come from with adjacency_matches and carried
    // them over to its edge ids as the writer numbers the edges.
    virtual bool adjacency_checked() const { return false; }

    // The string table of the ids in handed-over records; null when the
    // source hands over none.
    virtual const StringTable* record_strings() const { return nullptr; }

    // The records of nodes (or edges) from `k` on, when the source holds
    // them as a run of stored cells (see RecordRun): the run's count, at least
    // 1; 0 when element k is to be asked for by node_parts or edge_parts.
    // Only a source with name_keys() hands over runs. The views stay valid
    // until the next call on the source.
    virtual std::size_t record_run(bool edge, std::size_t k, RecordRun& out) {
        (void)edge;
        (void)k;
        (void)out;
        return 0;
    }

    // Called when a new database file is written and flushed, just before it
    // takes its path: the last point at which the source may still stop the
    // write, by throwing (the file is then removed and nothing stands at the
    // path). After it the file is in place and the write is done.
    virtual void before_commit() {}
};

}  // namespace kelvra::store::io
