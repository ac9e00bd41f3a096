// Automatic secondary indexes: at every open, each (node label, property)
// pair whose values behave like a key (every stored node of the label has an
// indexable value for the property, and no two share one) gets an automatic
// B-tree index and an automatic hash index. Owns the process-wide kinds
// setting read from KELVRA_AUTO_INDEX_KINDS, the one-pass builder over node
// records, and the listing printed under KELVRA_DEBUG_INDEXES.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/index_key.hpp"
#include "store/secondary_index.hpp"
#include "store/string_table.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/prefault.hpp"

namespace kelvra::store {

// Which kinds of automatic index are built.
struct AutoIndexKinds {
    bool hash = true;
    bool btree = true;
    friend bool operator==(const AutoIndexKinds&, const AutoIndexKinds&) = default;
};

// The kinds a value of KELVRA_AUTO_INDEX_KINDS asks for (null: unset). Unset,
// not valid UTF-8 or empty: both. Otherwise, ASCII letters lower-cased,
// "both" or "all", "hash", "btree" or "none"; any other value builds both and
// comes with the warning line to print (newline included).
struct AutoIndexKindsSetting {
    AutoIndexKinds kinds;
    std::optional<std::string> warning;
};
AutoIndexKindsSetting decide_auto_index_kinds(const char* raw);

// The kinds setting of this process: decided from the environment at the
// first call, which prints its warning, if any, to standard error; later calls
// answer the same.
AutoIndexKinds auto_index_kinds();

// A stored property as the builder sees it: its key id and the index key of
// its value (borrowed from the record and the string table), with the string
// table id of the text of a Str key.
struct IndexableProp {
    std::uint32_t key_id = 0;
    IndexKeyView key;
    std::uint32_t str_id = 0;
};

// The decoded head of a node record for the builder: its label ids and its
// properties with indexable values, in record order. Values that cannot be
// indexed (lists, maps, nulls) are skipped. The vectors are reused from node
// to node.
struct NodeKeys {
    std::vector<std::uint32_t> labels;
    std::vector<IndexableProp> props;
};

// Reads a node record in place. Fails with InvalidData for a truncated cell,
// an unknown value tag, or a string id (label, key or string value) not below
// the table's size.
support::IoResult<void> read_node_keys(std::span<const std::uint8_t> cell, const StringTable& strings,
                                       NodeKeys& out);

// The working state of one build: label counts and, per (label, property)
// pair, a run of (key, node) entries in node order, with keys as fixed-width
// codes (a Str key by its string table id). At the end each run with one key
// per node of its label is sorted by key; a run without two equal keys
// becomes the one sorted array that the pair's B-tree and hash indexes share.
class AutoIndexBuilder {
public:
    // Kinds of a pair that are left to a stored definition of that kind.
    using Reserved = std::function<bool(std::string_view label, std::string_view prop, IndexKind kind)>;

    // Label ids must be below `label_bound`. `expected`, when given, tells
    // how many nodes carry a label: a pair's run is sized for them once it is
    // long enough to look like a key.
    explicit AutoIndexBuilder(std::size_t label_bound, std::function<std::size_t(std::uint32_t label)> expected = {})
        : label_counts_(label_bound, 0), expected_(std::move(expected)) {}

    // One stored node, in ascending id order: for each label, in order, the
    // label counts the node once, then each property's key is added to the
    // pair (label, property).
    void add_node(std::uint32_t node, const NodeKeys& keys);

    // The Int keys of a column of nodes: `keys[i]` that of node i, or, while
    // `keys` is empty, `from + i` (keys that go up by one from node to node,
    // as numbered keys do, are not stored).
    struct IntKeys {
        std::vector<std::uint64_t> keys;
        std::uint64_t from = 0;
        std::uint64_t at(std::size_t i) const { return keys.empty() ? from + i : keys[i]; }
    };

    // The run of the pair (label, key) as one column, in place of add_node
    // for each of `nodes` (ascending) with that label and an Int key
    // `keys.at(i)` of that property alone, and no other node of the label;
    // `keys` as long as `nodes` unless empty, `nodes` must outlive finish.
    // The pair must not have a run yet.
    void add_int_column(std::uint32_t label, std::uint32_t key, IntKeys keys, std::span<const std::uint32_t> nodes);

    // The automatic indexes of the qualifying pairs, in the order the pairs
    // first occurred, names resolved through `strings` (the table the keys
    // were read with): a B-tree index, then a hash index, of the kinds
    // `kinds` asks for (called only once a pair qualifies) and `reserved`
    // leaves. Of those, only the kinds in `first` are built when it names
    // any of them: a pair then qualifies through a hash index alone without
    // its keys being sorted, unless they include strings.
    SecondaryIndex finish(const StringTable& strings, const std::function<AutoIndexKinds()>& kinds,
                          const Reserved& reserved, AutoIndexKinds first = {});

    // One key of a run: `bits` as in IndexKeyView, except for Str keys, whose
    // text is string `str` of the table (`bits` then serves the sort).
    using RunEntry = KeyedNode;

private:
    // A key as the table of recent keys holds it: the payload that
    // identifies it (the string id for a Str key) and its kind; `used` is
    // false for an empty slot.
    struct RecentKey {
        std::uint64_t payload = 0;
        IndexKeyView::Kind kind = IndexKeyView::Kind::Int;
        bool used = false;
    };

    struct Run {
        std::uint32_t label = 0;
        std::uint32_t key = 0;
        std::vector<RunEntry> entries;
        // Maps the room of `entries` as it fills, once sized for the label.
        support::PrefaultWindow room;
        // Bit (1 << kind) for every kind of key in the run.
        std::uint8_t kinds = 0;
        // A key repeated: the pair cannot qualify, and its run is dropped.
        bool ruled_out = false;
        // The last key seen in each slot, by a hash of the key: a new key
        // is compared with it there, without a look into the entries.
        std::vector<RecentKey> recent;
        // A run added as a column (add_int_column): the Int key of each of
        // `column_nodes`, in place of `entries`.
        bool is_column = false;
        IntKeys column;
        std::span<const std::uint32_t> column_nodes;
    };

    std::uint32_t run_of(std::size_t position, std::uint32_t label, std::uint32_t key);

    std::vector<std::uint64_t> label_counts_;
    std::function<std::size_t(std::uint32_t label)> expected_;
    std::vector<Run> runs_;
    support::HashMap<std::uint64_t, std::uint32_t> run_ids_;
    // The run of each (label, property) position of the previous node: nodes
    // of one kind list their labels and properties alike.
    std::vector<std::uint32_t> recent_;
};

// Sorts the entries of one run by the order of their keys (IndexKeyView::cmp)
// and tells whether all keys differ; `kinds` has bit (1 << kind) set for the
// kinds of key present. A run with two equal keys may be left in any order.
bool sort_unique_keys(std::vector<AutoIndexBuilder::RunEntry>& entries, std::uint8_t kinds,
                      const StringTable& strings);

// "auto-built {n} secondary indexes:" and one line per index in list order,
// "  {name} on (:{label} {{prop}}) — {entries} entries", each line ending in a
// newline.
std::string auto_index_report(const SecondaryIndex& indexes);

}  // namespace kelvra::store
