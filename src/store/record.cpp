/*
 * Encodes and decodes node and edge records: a u32 name id, a u16 label count and u32 label ids, a
 * u16 property count and per property a u32 key, a tag byte and its payload, and for an edge a
 * trailing source, target and direction byte. The decoders read through a ByteReader that turns
 * truncation into an error and stop list and map nesting at kMaxValueDepth. copyable_layout and
 * same_layout work as a pair: the first walks one cell and records the byte ranges that decide its
 * shape and where its string ids and booleans lie, and the second tests another cell against those
 * ranges only.
 */
#include <cstring>
#include "store/record.hpp"

#include <bit>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "support/format.hpp"

namespace kelvra::store {

// Values with different tags hold different variant alternatives and compare unequal, so Int 1
// never equals Float 1.0.
bool PropValue::operator==(const PropValue& other) const {
    // Floats compare by their stored bits, so NaN payloads and -0.0 round-trip as themselves.
    if (tag() == PropTag::Float && other.tag() == PropTag::Float) {
        return std::bit_cast<std::uint64_t>(std::get<double>(v)) ==
               std::bit_cast<std::uint64_t>(std::get<double>(other.v));
    }
    return v == other.v;
}

namespace record {

namespace {

using pager::ByteReader;
using support::IoResult;

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
// The vector is grown first and the value is then written in place at its end.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    pager::store_u32(out.data() + out.size() - 4, v);
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.resize(out.size() + 8);
    pager::store_u64(out.data() + out.size() - 8, v);
}

// Encodes a property whose value is not a List or a Map at `p`, which has
// room for kMaxScalarProp bytes; answers the bytes written.
constexpr std::size_t kMaxScalarProp = 4 + 1 + 8;
// Key at offset 0, tag at 4, payload from 5: Int and Float take 13 bytes, Str 9, Bool 6 and Null
// 5, and kMaxScalarProp is the largest of these.
std::size_t put_scalar_prop(std::uint8_t* p, const PropEntry& prop) {
    pager::store_u32(p, prop.key);
    p[4] = static_cast<std::uint8_t>(prop.value.tag());
    switch (prop.value.tag()) {
        case PropTag::Int:
            pager::store_u64(p + 5, static_cast<std::uint64_t>(std::get<std::int64_t>(prop.value.v)));
            return 13;
        case PropTag::Str: pager::store_u32(p + 5, std::get<StrId>(prop.value.v).id); return 9;
        case PropTag::Bool: p[5] = std::get<bool>(prop.value.v) ? 1 : 0; return 6;
        case PropTag::Float: pager::store_u64(p + 5, std::bit_cast<std::uint64_t>(std::get<double>(prop.value.v))); return 13;
        case PropTag::Null: return 5;
        case PropTag::List:
        case PropTag::Map: break;
    }
    // Only reached by misuse, since encode_node_part sends lists and maps to encode_prop_value.
    support::internal_error("a list or map property encoded as a scalar");
}

void encode_node_part(std::vector<std::uint8_t>& out, std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                      std::span<const PropEntry> props) {
    // The fixed part and scalar properties are written in place; a list or
    // map value goes through the recursive encoder.
    std::size_t at = out.size();
    // The 8 bytes are name (4), label count (2) and property count (2). Example: 3 labels reserve
    // 20 bytes. p is used only before the next resize, which may move the buffer.
    out.resize(at + 8 + 4 * label_ids.size());
    std::uint8_t* p = out.data() + at;
    pager::store_u32(p, name_id);
    pager::store_u16(p + 4, static_cast<std::uint16_t>(label_ids.size()));
    p += 6;
    for (auto id : label_ids) {
        pager::store_u32(p, id);
        p += 4;
    }
    // The property count fills the last two reserved bytes, right after the labels.
    pager::store_u16(p, static_cast<std::uint16_t>(props.size()));
    for (const auto& prop : props) {
        const PropTag tag = prop.value.tag();
        if (tag == PropTag::List || tag == PropTag::Map) {
            // A list or map property has the same key, tag and payload order as a scalar one, so a
            // single decoder reads both.
            put_u32(out, prop.key);
            encode_prop_value(out, prop.value);
            continue;
        }
        at = out.size();
        // Worst-case room is made first, then cut to the real size. Example: a Bool property grows
        // the buffer by 13 and keeps 6.
        out.resize(at + kMaxScalarProp);
        out.resize(at + put_scalar_prop(out.data() + at, prop));
    }
}

// depth counts the lists and maps that enclose the value being read.
IoResult<PropValue> decode_value(ByteReader& in, std::size_t depth) {
    auto tag = in.u8();
    if (!tag) return std::unexpected(std::move(tag.error()));
    switch (*tag) {
        case static_cast<std::uint8_t>(PropTag::Int): {
            auto v = in.u64();
            if (!v) return std::unexpected(std::move(v.error()));
            return PropValue{static_cast<std::int64_t>(*v)};
        }
        case static_cast<std::uint8_t>(PropTag::Str): {
            auto v = in.u32();
            if (!v) return std::unexpected(std::move(v.error()));
            return PropValue{StrId{*v}};
        }
        case static_cast<std::uint8_t>(PropTag::Bool): {
            auto v = in.u8();
            if (!v) return std::unexpected(std::move(v.error()));
            // Any non-zero byte decodes as true.
            return PropValue{*v != 0};
        }
        case static_cast<std::uint8_t>(PropTag::Float): {
            auto v = in.u64();
            if (!v) return std::unexpected(std::move(v.error()));
            return PropValue{std::bit_cast<double>(*v)};
        }
        case static_cast<std::uint8_t>(PropTag::List):
        case static_cast<std::uint8_t>(PropTag::Map): {
            // The depth is checked before the count is read, so deep nesting fails without reading
            // further.
            if (depth >= kMaxValueDepth) {
                return support::io_fail(support::IoError::invalid_data(
                    support::format("property value nested deeper than {} levels", kMaxValueDepth)));
            }
            auto n = in.u32();
            if (!n) return std::unexpected(std::move(n.error()));
            const bool is_map = *tag == static_cast<std::uint8_t>(PropTag::Map);
            // Each element takes at least one byte (a map entry five), so the
            // bytes left bound what may be reserved.
            const std::size_t fit = in.remaining() / (is_map ? 5 : 1);
            const std::size_t reserve = *n < fit ? *n : fit;
            if (!is_map) {
                PropValue::List list;
                list.reserve(reserve);
                for (std::uint32_t i = 0; i < *n; ++i) {
                    auto item = decode_value(in, depth + 1);
                    // item already holds the error and is returned as it is.
                    if (!item) return item;
                    list.push_back(std::move(*item));
                }
                return PropValue{std::move(list)};
            }
            PropValue::Map map;
            map.reserve(reserve);
            for (std::uint32_t i = 0; i < *n; ++i) {
                auto key = in.u32();
                if (!key) return std::unexpected(std::move(key.error()));
                auto item = decode_value(in, depth + 1);
                if (!item) return item;
                // Map entries keep their encoded order, and a repeated key is kept as read.
                map.push_back({*key, std::move(*item)});
            }
            return PropValue{std::move(map)};
        }
        // Null has no payload bytes.
        case static_cast<std::uint8_t>(PropTag::Null): return PropValue{PropNull{}};
        default:
            return support::io_fail(
                support::IoError::invalid_data(support::format("unknown property value type: {}", *tag)));
    }
}

template <class Decoded>
IoResult<void> decode_node_part(ByteReader& in, Decoded& out) {
    // Fields are read in the order encode_node_part writes them.
    auto name = in.u32();
    if (!name) return std::unexpected(std::move(name.error()));
    out.name_id = *name;
    auto labels = in.u16();
    if (!labels) return std::unexpected(std::move(labels.error()));
    // All label ids are read as one block, so a short cell fails before label_ids is resized.
    auto label_bytes = in.bytes(std::size_t{*labels} * 4);
    if (!label_bytes) return std::unexpected(std::move(label_bytes.error()));
    out.label_ids.resize(*labels);
    for (std::size_t i = 0; i < *labels; ++i) out.label_ids[i] = pager::load_u32(label_bytes->data() + 4 * i);
    auto props = in.u16();
    if (!props) return std::unexpected(std::move(props.error()));
    // A property takes at least 5 bytes (key and tag), which caps the reservation against a
    // corrupt count.
    out.props.reserve(std::min<std::size_t>(*props, in.remaining() / 5));
    for (std::size_t i = 0; i < *props; ++i) {
        auto key = in.u32();
        if (!key) return std::unexpected(std::move(key.error()));
        auto value = decode_value(in, 0);
        if (!value) return std::unexpected(std::move(value.error()));
        out.props.push_back({*key, std::move(*value)});
    }
    // Bytes after the properties are left unread; decode_edge_into reads its tail from there.
    return {};
}

}  // namespace

namespace {

// Decodes the cell at `loc` in place, from the page as the cache holds it.
template <class Decode>
auto decode_cell_at(pager::Pager& pager, RecordLoc loc, Decode decode) -> decltype(decode({})) {
    // The cell is decoded from the page view, so the decoded result owns copies of its values.
    auto page = pager.view_page(loc.page);
    if (!page) return std::unexpected(std::move(page.error()));
    auto cell = pager::slotted_cell(*page, loc.page, loc.slot);
    if (!cell) return std::unexpected(std::move(cell.error()));
    return decode(*cell);
}

}  // namespace

void encode_prop_value(std::vector<std::uint8_t>& out, const PropValue& value) {
    // The tag byte comes first, as decode_value expects.
    put_u8(out, static_cast<std::uint8_t>(value.tag()));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                put_u64(out, static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, StrId>) {
                put_u32(out, v.id);
            } else if constexpr (std::is_same_v<T, bool>) {
                put_u8(out, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, double>) {
                put_u64(out, std::bit_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, PropValue::List>) {
                // The count is stored as a u32, matching the decoder's read.
                put_u32(out, static_cast<std::uint32_t>(v.size()));
                for (const auto& item : v) encode_prop_value(out, item);
            } else if constexpr (std::is_same_v<T, PropValue::Map>) {
                put_u32(out, static_cast<std::uint32_t>(v.size()));
                for (const auto& entry : v) {
                    // Each map entry is its key followed by its value, as decode_value reads them.
                    put_u32(out, entry.key);
                    encode_prop_value(out, entry.value);
                }
            }
        },
        value.v);
}

void append_node(std::vector<std::uint8_t>& out, std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                 std::span<const PropEntry> props) {
    encode_node_part(out, name_id, label_ids, props);
}

void append_edge(std::vector<std::uint8_t>& out, std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                 std::span<const PropEntry> props, std::uint32_t src, std::uint32_t tgt, bool directed) {
    encode_node_part(out, name_id, label_ids, props);
    // The edge tail is 9 bytes: source u32, target u32, direction byte.
    const std::size_t at = out.size();
    out.resize(at + 9);
    pager::store_u32(out.data() + at, src);
    pager::store_u32(out.data() + at + 4, tgt);
    // 0 marks a directed edge and 1 an undirected one; the decoder treats any non-zero byte as
    // undirected.
    out[at + 8] = directed ? 0 : 1;
}

std::vector<std::uint8_t> encode_node(std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                                      std::span<const PropEntry> props) {
    std::vector<std::uint8_t> out;
    append_node(out, name_id, label_ids, props);
    return out;
}

std::vector<std::uint8_t> encode_edge(std::uint32_t name_id, std::span<const std::uint32_t> label_ids,
                                      std::span<const PropEntry> props, std::uint32_t src, std::uint32_t tgt,
                                      bool directed) {
    std::vector<std::uint8_t> out;
    append_edge(out, name_id, label_ids, props, src, tgt, directed);
    return out;
}

IoResult<void> decode_node_into(std::span<const std::uint8_t> cell, DecodedNode& out) {
    ByteReader in(cell, "node record");
    // props is appended to by decode_node_part and so must start empty, while label_ids is resized
    // and name_id overwritten, which lets one DecodedNode be reused across calls.
    out.props.clear();
    return decode_node_part(in, out);
}

IoResult<void> decode_edge_into(std::span<const std::uint8_t> cell, DecodedEdge& out) {
    ByteReader in(cell, "edge record");
    out.props.clear();
    if (auto ok = decode_node_part(in, out); !ok) return ok;
    auto src = in.u32();
    if (!src) return std::unexpected(std::move(src.error()));
    auto tgt = in.u32();
    if (!tgt) return std::unexpected(std::move(tgt.error()));
    auto direction = in.u8();
    if (!direction) return std::unexpected(std::move(direction.error()));
    out.src = *src;
    out.tgt = *tgt;
    // Only a 0 byte means directed.
    out.directed = *direction == 0;
    return {};
}

IoResult<DecodedNode> decode_node(std::span<const std::uint8_t> cell) {
    DecodedNode node;
    // The IoResult<void> error is carried over into the typed result.
    if (auto ok = decode_node_into(cell, node); !ok) return std::unexpected(std::move(ok.error()));
    return node;
}

IoResult<DecodedEdge> decode_edge(std::span<const std::uint8_t> cell) {
    DecodedEdge edge;
    if (auto ok = decode_edge_into(cell, edge); !ok) return std::unexpected(std::move(ok.error()));
    return edge;
}

IoResult<PropValue> decode_prop_value(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    // The reader starts at pos, and pos moves only on success, so after a failure it still marks
    // the value's first byte.
    ByteReader in(bytes, "property value", pos);
    auto value = decode_value(in, 0);
    if (value) pos = in.pos();
    return value;
}

namespace {

// Marks [from, from + length) of a cell as deciding its layout.
void fix_bytes(RecordLayout& out, std::size_t from, std::size_t length) {
    // A range that starts where the last one ends extends it. Example: (4, 12) followed by
    // fix_bytes(16, 4) becomes (4, 16).
    if (!out.fixed.empty() && out.fixed.back().first + out.fixed.back().second == from) {
        out.fixed.back().second = static_cast<std::uint16_t>(out.fixed.back().second + length);
        return;
    }
    out.fixed.emplace_back(static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(length));
}

// Walks the value at `pos` for copyable_layout; false where it is not copyable.
bool layout_value(std::span<const std::uint8_t> cell, std::size_t& pos, std::size_t depth, RecordLayout& out) {
    if (pos >= cell.size()) return false;
    // The tag byte is always fixed, since it decides how many bytes follow.
    fix_bytes(out, pos, 1);
    const std::uint8_t tag = cell[pos++];
    const std::size_t left = cell.size() - pos;
    switch (tag) {
        case static_cast<std::uint8_t>(PropTag::Int):
        case static_cast<std::uint8_t>(PropTag::Float):
            // Int and Float payloads are not fixed: any value keeps the size and so the layout.
            if (left < 8) return false;
            pos += 8;
            return true;
        case static_cast<std::uint8_t>(PropTag::Str):
            if (left < 4) return false;
            // The offset of a string id is recorded as a u16.
            out.string_ids.push_back(static_cast<std::uint16_t>(pos));
            pos += 4;
            return true;
        case static_cast<std::uint8_t>(PropTag::Bool):
            // A bool byte above 1 is refused, because the decoder would read it as true and the
            // byte would not round-trip.
            if (left < 1 || cell[pos] > 1) return false;
            out.bools.push_back(static_cast<std::uint16_t>(pos));
            pos += 1;
            return true;
        case static_cast<std::uint8_t>(PropTag::Null): return true;
        case static_cast<std::uint8_t>(PropTag::List): {
            // The same depth limit as decode_value.
            if (left < 4 || depth >= kMaxValueDepth) return false;
            const std::uint32_t n = pager::load_u32(cell.data() + pos);
            // The list count is fixed, since it decides how many values follow.
            fix_bytes(out, pos, 4);
            pos += 4;
            // Each element takes at least its tag byte.
            if (n > cell.size() - pos) return false;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (!layout_value(cell, pos, depth + 1, out)) return false;
            }
            return true;
        }
        // Maps and unknown tags are refused, so any cell containing them is not copyable.
        default: return false;
    }
}

}  // namespace

bool copyable_layout(std::span<const std::uint8_t> cell, bool edge, RecordLayout& out) {
    // Every output list is emptied so results from an earlier cell don't mix in; length stays 0
    // unless the walk succeeds.
    out.length = 0;
    out.string_ids.clear();
    out.keys.clear();
    out.tags.clear();
    out.fixed.clear();
    out.bools.clear();
    // A cell longer than a page cannot come from a page; offsets must fit a u16.
    if (cell.size() < 8 || cell.size() > pager::kPageSize) return false;
    // The name id in bytes 0 to 3 is never fixed, so cells that differ only in name still share a
    // layout.
    const std::size_t labels = pager::load_u16(cell.data() + 4);
    std::size_t pos = 6;
    // The label ids and the u16 property count must fit inside the cell.
    if (cell.size() < pos + 4 * labels + 2) return false;
    for (std::size_t i = 0; i < labels; ++i) {
        const std::uint32_t id = pager::load_u32(cell.data() + pos + 4 * i);
        // Each label is compared with the ones before it, and a repeated label makes the cell not
        // copyable.
        for (std::size_t j = 0; j < i; ++j) {
            if (pager::load_u32(cell.data() + pos + 4 * j) == id) return false;
        }
        // Label ids are recorded as string id offsets.
        out.string_ids.push_back(static_cast<std::uint16_t>(pos + 4 * i));
    }
    pos += 4 * labels;
    const std::size_t props = pager::load_u16(cell.data() + pos);
    pos += 2;
    // Example: with 2 labels, pos is 6 + 8 + 2 = 16, so bytes 4 to 15 (label count, label ids,
    // property count) are fixed as one range of 12.
    fix_bytes(out, 4, pos - 4);
    for (std::size_t i = 0; i < props; ++i) {
        // Each property needs at least a key and a tag byte.
        if (cell.size() - pos < 5) return false;
        // A property key is recorded three ways: as a key, as a string id offset and as fixed
        // bytes.
        out.keys.push_back(pager::load_u32(cell.data() + pos));
        out.string_ids.push_back(static_cast<std::uint16_t>(pos));
        fix_bytes(out, pos, 4);
        pos += 4;
        // A top-level Null property makes the cell not copyable; a Null inside a list is accepted.
        if (cell[pos] == static_cast<std::uint8_t>(PropTag::Null)) return false;
        out.tags.push_back(static_cast<PropTag>(cell[pos]));
        if (!layout_value(cell, pos, 0, out)) return false;
    }
    if (edge) {
        // The edge tail is skipped, not fixed, so source, target and direction may differ between
        // cells of the same layout.
        if (cell.size() - pos < 9) return false;
        pos += 9;
    }
    // length is the bytes walked; same_layout needs an exact size match, so a cell with trailing
    // bytes never matches another.
    out.length = pos;
    return true;
}

bool same_layout(std::span<const std::uint8_t> cell, std::span<const std::uint8_t> known, const RecordLayout& layout) {
    // The cell, the known cell and the recorded layout must all have the same length.
    if (cell.size() != known.size() || cell.size() != layout.length) return false;
    // The ranges are short: compared a word at a time, without a call.
    for (const auto& [from, length] : layout.fixed) {
        const std::uint8_t* a = cell.data() + from;
        const std::uint8_t* b = known.data() + from;
        std::size_t left = length;
        // Example: a 12-byte range is one 8-byte word compare followed by 4 single-byte compares.
        for (; left >= 8; left -= 8, a += 8, b += 8) {
            if (pager::load_u64(a) != pager::load_u64(b)) return false;
        }
        for (; left > 0; --left, ++a, ++b) {
            if (*a != *b) return false;
        }
    }
    // Bool bytes lie outside the fixed ranges, so each is checked again for being 0 or 1.
    for (const std::uint16_t at : layout.bools) {
        if (cell[at] > 1) return false;
    }
    return true;
}

IoResult<DecodedNode> read_node_at(pager::Pager& pager, RecordLoc loc) {
    // decode_node is passed in as the decoder that runs on the located cell.
    return decode_cell_at(pager, loc, decode_node);
}

IoResult<DecodedEdge> read_edge_at(pager::Pager& pager, RecordLoc loc) {
    return decode_cell_at(pager, loc, decode_edge);
}

}  // namespace record

}  // namespace kelvra::store
