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
// its value (borrowed from the record and the string table).
struct IndexableProp {
    std::uint32_t key_id = 0;
    IndexKeyView key;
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

// The working state of one build: label counts and per-pair postings keyed by
// numeric ids. A pair whose values repeat can no longer qualify; its postings
// are dropped at once and it is only remembered as ruled out.
class AutoIndexBuilder {
public:
    // Kinds of a pair that are left to a stored definition of that kind.
    using Reserved = std::function<bool(std::string_view label, std::string_view prop, IndexKind kind)>;

    // Label ids must be below `label_bound`. `expected`, when given, tells
    // how many nodes carry a label: a pair's postings are sized for them at
    // once.
    explicit AutoIndexBuilder(std::size_t label_bound, std::function<std::size_t(std::uint32_t label)> expected = {})
        : label_counts_(label_bound, 0), expected_(std::move(expected)) {}

    // One stored node, in ascending id order: for each label, in order, the
    // label counts the node once, then each property's key is added to the
    // pair (label, property).
    void add_node(std::uint32_t node, const NodeKeys& keys);

    // The automatic indexes of the qualifying pairs, names resolved through
    // `strings`: a B-tree index, then a hash index, of the kinds `kinds` asks
    // for (called only once a pair qualifies) and `reserved` leaves.
    SecondaryIndex finish(const StringTable& strings, const std::function<AutoIndexKinds()>& kinds,
                          const Reserved& reserved);

private:
    struct PairState {
        HashPostings postings;
        bool ruled_out = false;
    };

    std::vector<std::uint64_t> label_counts_;
    std::function<std::size_t(std::uint32_t label)> expected_;
    support::HashMap<std::uint64_t, PairState> pairs_;
};

// "auto-built {n} secondary indexes:" and one line per index in list order,
// "  {name} on (:{label} {{prop}}) — {entries} entries", each line ending in a
// newline.
std::string auto_index_report(const SecondaryIndex& indexes);

}  // namespace kelvra::store
