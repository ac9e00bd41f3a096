// Node and edge records as stored in slotted-page cells, and the stored form of
// property values (PropValue). All integers little-endian, no padding.
//
// Node record: u32 name id, u16 label count, u32 label ids, u16 property count,
// then per property a u32 key id and a value. Edge record: the node record, then
// u32 src, u32 tgt and a u8 direction (0 = directed, any other = undirected).
// Value: a tag byte, then 0 Int i64 | 1 Str u32 string id | 2 Bool u8 (non-zero
// = true) | 3 Float 8 bytes of a double | 4 List u32 n, n values | 5 Map u32 n,
// n times (u32 key id, value) | 6 Null.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "pager/bytes.hpp"
#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store {

struct PropValue;
struct PropEntry;

// A string in the main string table, by id.
struct StrId {
    std::uint32_t id = 0;
    bool operator==(const StrId&) const = default;
};
struct PropNull {
    bool operator==(const PropNull&) const = default;
};

enum class PropTag : std::uint8_t { Int = 0, Str = 1, Bool = 2, Float = 3, List = 4, Map = 5, Null = 6 };

// A stored property value. The alternatives are in tag order, so index() is the tag.
struct PropValue {
    using List = std::vector<PropValue>;
    using Map = std::vector<PropEntry>;
    std::variant<std::int64_t, StrId, bool, double, List, Map, PropNull> v;

    PropTag tag() const { return static_cast<PropTag>(v.index()); }
    bool operator==(const PropValue& other) const;
};

// One (key id, value) pair: a property of a record or an entry of a Map value.
struct PropEntry {
    std::uint32_t key = 0;
    PropValue value;
    bool operator==(const PropEntry&) const = default;
};

// Where a record lies: a slotted page and a slot in it.
struct RecordLoc {
    std::uint32_t page = 0;
    std::uint16_t slot = 0;
    bool operator==(const RecordLoc&) const = default;
};

struct DecodedNode {
    std::uint32_t name_id = 0;
    std::vector<std::uint32_t> label_ids;
    std::vector<PropEntry> props;
    bool operator==(const DecodedNode&) const = default;
};

struct DecodedEdge {
    std::uint32_t name_id = 0;
    std::vector<std::uint32_t> label_ids;
    std::vector<PropEntry> props;
    std::uint32_t src = 0;
    std::uint32_t tgt = 0;
    bool directed = true;
    bool operator==(const DecodedEdge&) const = default;
};

namespace record {

// Deepest nesting of list and map values that decoding accepts. A cell of at
// most 4086 bytes cannot nest deeper than about 820 levels.
inline constexpr std::size_t kMaxValueDepth = 1024;

// Label and property counts are u16: a record with more could never fit a cell,
// and the cell writer rejects it by its size.
std::vector<std::uint8_t> encode_node(std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                                      std::span<const PropEntry> props);
std::vector<std::uint8_t> encode_edge(std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                                      std::span<const PropEntry> props, std::uint32_t src, std::uint32_t tgt,
                                      bool directed);
// The same records appended to a caller's buffer, for writers that reuse one.
void append_node(std::vector<std::uint8_t>& out, std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                 std::span<const PropEntry> props);
void append_edge(std::vector<std::uint8_t>& out, std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                 std::span<const PropEntry> props, std::uint32_t src, std::uint32_t tgt, bool directed);
void encode_prop_value(std::vector<std::uint8_t>& out, const PropValue& value);

// Decoders read from the start of a cell and ignore bytes after the record.
// Truncated bytes, nesting beyond kMaxValueDepth and unknown tags ("unknown
// property value type: {}") are InvalidData.
support::IoResult<DecodedNode> decode_node(std::span<const std::uint8_t> cell);
support::IoResult<DecodedEdge> decode_edge(std::span<const std::uint8_t> cell);
// decode_node and decode_edge into `out`, reusing its buffers.
support::IoResult<void> decode_node_into(std::span<const std::uint8_t> cell, DecodedNode& out);
support::IoResult<void> decode_edge_into(std::span<const std::uint8_t> cell, DecodedEdge& out);
support::IoResult<PropValue> decode_prop_value(std::span<const std::uint8_t> bytes, std::size_t& pos);

// Where the string ids of a stored record lie, for a writer that writes the
// record again by copying its bytes and rewriting its ids.
struct RecordLayout {
    // The record's bytes from the start of the cell.
    std::size_t length = 0;
    // The offsets of its string ids (labels, then per property its key and
    // the strings of its value), in the order the writer meets them.
    std::vector<std::uint16_t> string_ids;
    // The property key ids, in order, and the tag of each one's value.
    std::vector<std::uint32_t> keys;
    std::vector<PropTag> tags;
    // The byte ranges (offset, length) that decide the layout (counts, ids
    // of labels and keys, tags), and the offsets of Bool values: a cell of
    // the same length with the same bytes in those ranges and a Bool byte of
    // 0 or 1 at each such offset has this layout too.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> fixed;
    std::vector<std::uint16_t> bools;
};

// Fills `out` with the layout of the record at the start of `cell` and
// answers true when copying it, with its name, string ids and (for an edge)
// endpoints rewritten, gives the bytes that encoding its decoded content
// gives: no label id repeats, no property is Null, no value is or holds a Map
// (decoding would key its entries by name), and every Bool byte is 0 or 1.
// False for any other record, and for bytes that hold no whole record.
bool copyable_layout(std::span<const std::uint8_t> cell, bool edge, RecordLayout& out);

// Whether `cell` has the layout that copyable_layout found for `known` (its
// `layout`, of a whole cell), without walking it: true when copyable_layout
// would give `cell` the same layout.
bool same_layout(std::span<const std::uint8_t> cell, std::span<const std::uint8_t> known, const RecordLayout& layout);

// A scalar property as it lies in a record: its tag (Int, Str, Bool, Float
// or Null) and its bits: the integer, the double's bits, the string id, or
// 0 and 1 for a Bool.
struct ScalarProp {
    PropTag tag = PropTag::Null;
    std::uint64_t bits = 0;
};

// The properties of the node record (`tail` = 0) or edge record (`tail` = 9,
// its endpoints and direction) at the start of `cell`, read in place without
// decoding the rest: `visit(key, value)` per property in record order, while
// every value is a scalar (Int, Str, Bool, Float or Null) and `visit` answers
// true. False at the first property that is not a scalar, at bytes that
// decode_node or decode_edge reads as damaged, or when `visit` answers false;
// the properties before it have been visited. The caller then reads the
// record whole, which gives the same values or the error.
template <class Visit>
bool scan_scalar_props(std::span<const std::uint8_t> cell, std::size_t tail, Visit&& visit) {
    const std::uint8_t* p = cell.data();
    const std::size_t size = cell.size();
    if (size < 6) return false;
    const std::size_t pos_props = 6 + 4 * std::size_t{pager::load_u16(p + 4)};
    if (size < pos_props + 2) return false;
    const std::size_t count = pager::load_u16(p + pos_props);
    std::size_t pos = pos_props + 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (size - pos < 5) return false;
        const std::uint32_t key = pager::load_u32(p + pos);
        ScalarProp value{static_cast<PropTag>(p[pos + 4]), 0};
        pos += 5;
        std::size_t width = 0;
        switch (value.tag) {
            case PropTag::Int:
            case PropTag::Float: width = 8; break;
            case PropTag::Str: width = 4; break;
            case PropTag::Bool: width = 1; break;
            case PropTag::Null: break;
            default: return false;
        }
        if (size - pos < width) return false;
        switch (value.tag) {
            case PropTag::Int:
            case PropTag::Float: value.bits = pager::load_u64(p + pos); break;
            case PropTag::Str: value.bits = pager::load_u32(p + pos); break;
            case PropTag::Bool: value.bits = p[pos] != 0 ? 1 : 0; break;
            default: break;
        }
        pos += width;
        if (!visit(key, value)) return false;
    }
    return size - pos >= tail;
}

// The record at `loc`, decoded straight from the cached page: the slot must
// exist and its cell lie inside the page (InvalidData otherwise).
support::IoResult<DecodedNode> read_node_at(pager::Pager& pager, RecordLoc loc);
support::IoResult<DecodedEdge> read_edge_at(pager::Pager& pager, RecordLoc loc);

}  // namespace record

}  // namespace kelvra::store
