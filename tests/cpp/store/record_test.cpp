/*
 * Tests the record encoding. Property values, nodes and edges must decode back equal, and small
 * records must keep a fixed byte layout. Truncated or malformed bytes must decode to InvalidData
 * errors, and the in-place scalar scan must agree with the full decoder. Records stored in a
 * slotted page must be readable through the pager by location.
 */
#include "store/record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store_fixture.hpp"

namespace {

using namespace kelvra::store;
using kelvra::support::IoErrorKind;

PropValue list(std::vector<PropValue> items) { return PropValue{std::move(items)}; }
PropValue map(std::vector<PropEntry> entries) { return PropValue{std::move(entries)}; }

TEST(Record, EveryValueTagRoundTrips) {
    // The values cover each tag with edge cases: the int64 minimum, negative zero, NaN, infinity,
    // empty containers, and a map with a repeated key nested inside a list.
    const PropValue values[] = {
        PropValue{std::int64_t{0}},
        PropValue{std::numeric_limits<std::int64_t>::min()},
        PropValue{StrId{0xfffffffe}},
        PropValue{true},
        PropValue{false},
        PropValue{-0.0},
        PropValue{std::numeric_limits<double>::quiet_NaN()},
        PropValue{std::numeric_limits<double>::infinity()},
        PropValue{PropNull{}},
        list({}),
        map({}),
        list({PropValue{std::int64_t{1}}, PropValue{PropNull{}}, PropValue{StrId{3}}}),
        map({{7, list({map({{8, PropValue{2.5}}, {8, PropValue{false}}}), list({})})}, {9, PropValue{PropNull{}}}}),
    };
    std::vector<PropEntry> props;
    for (std::uint32_t i = 0; i < std::size(values); ++i) {
        std::vector<std::uint8_t> bytes;
        record::encode_prop_value(bytes, values[i]);
        std::size_t pos = 0;
        // decode_prop_value moves pos past the value it reads, so pos equal to the byte count
        // shows the encoding has no trailing bytes.
        auto back = record::decode_prop_value(bytes, pos);
        ASSERT_TRUE(back.has_value()) << i << ": " << back.error().message;
        EXPECT_EQ(*back, values[i]) << i;
        EXPECT_EQ(pos, bytes.size()) << i;
        // The first encoded byte is the value's tag.
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(values[i].tag()));
        // Keys from 100 upward make each value a separate property of the node and edge records
        // built below.
        props.push_back({100 + i, values[i]});
    }
    const std::vector<std::uint32_t> labels = {4, 5};
    auto node = record::decode_node(record::encode_node(11, labels, props));
    ASSERT_TRUE(node.has_value()) << node.error().message;
    EXPECT_EQ(*node, (DecodedNode{11, labels, props}));
    for (bool directed : {true, false}) {
        // The edge is built both directed and undirected, and 0xffffffff as an endpoint value
        // checks that the full 32-bit range comes back.
        auto edge = record::decode_edge(record::encode_edge(12, labels, props, 3, 0xffffffff, directed));
        ASSERT_TRUE(edge.has_value()) << edge.error().message;
        EXPECT_EQ(*edge, (DecodedEdge{12, labels, props, 3, 0xffffffff, directed}));
    }
}

TEST(Record, LayoutOfSmallRecords) {
    const auto node = record::encode_node(7, {}, {});
    EXPECT_EQ(node, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
    auto edge = record::encode_edge(7, {}, {}, 1, 2, false);
    EXPECT_EQ(edge, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}));
    // Any non-zero direction byte is undirected; any non-zero Bool byte is true.
    edge.back() = 5;
    EXPECT_FALSE(record::decode_edge(edge)->directed);
    const std::vector<std::uint8_t> with_bool = {0, 0, 0, 0, 0, 0, 1, 0, 9, 0, 0, 0, 2, 2};
    EXPECT_EQ(record::decode_node(with_bool)->props.at(0).value, PropValue{true});
    // Bytes after the record are ignored.
    std::vector<std::uint8_t> padded = node;
    padded.insert(padded.end(), {0xde, 0xad});
    EXPECT_EQ(record::decode_node(padded)->name_id, 7u);
}

TEST(Record, DamagedBytesAreErrors) {
    const std::vector<PropEntry> props = {
        {1, map({{2, list({PropValue{std::int64_t{5}}, PropValue{StrId{6}}, PropValue{1.5}})}})}};
    const auto edge = record::encode_edge(3, std::vector<std::uint32_t>{9, 10}, props, 4, 5, true);
    // Every proper prefix of a record is truncated.
    for (std::size_t len = 0; len < edge.size(); ++len) {
        auto decoded = record::decode_edge(std::span(edge).first(len));
        ASSERT_FALSE(decoded.has_value()) << len;
        // Each prefix, including the empty one, fails with InvalidData.
        EXPECT_EQ(decoded.error().kind, IoErrorKind::InvalidData);
    }

    // Only the last byte changes between the two checks, and the message names the unknown tag
    // number as stored.
    std::vector<std::uint8_t> bad_tag = {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 7};
    EXPECT_EQ(record::decode_node(bad_tag).error().message, "unknown property value type: 7");
    bad_tag.back() = 200;
    EXPECT_EQ(record::decode_node(bad_tag).error().message, "unknown property value type: 200");

    // A list claiming four billion elements in a few bytes fails without reserving them.
    const std::vector<std::uint8_t> huge = {4, 0xff, 0xff, 0xff, 0xff, 6, 6};
    std::size_t pos = 0;
    EXPECT_EQ(record::decode_prop_value(huge, pos).error().kind, IoErrorKind::InvalidData);
    // pos stays at 0, so a failed decode leaves the read position where it started.
    EXPECT_EQ(pos, 0u);

    // Nesting deeper than the limit is refused; within it, it decodes.
    const auto nested = [](std::size_t depth) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {4, 1, 0, 0, 0});
        bytes.push_back(6);
        return bytes;
    };
    pos = 0;
    EXPECT_TRUE(record::decode_prop_value(nested(record::kMaxValueDepth), pos).has_value());
    pos = 0;
    EXPECT_EQ(record::decode_prop_value(nested(record::kMaxValueDepth + 1), pos).error().kind,
              IoErrorKind::InvalidData);
}

// The stored value a scalar seen in place stands for.
PropValue as_prop_value(const record::ScalarProp& v) {
    switch (v.tag) {
        case PropTag::Int: return PropValue{static_cast<std::int64_t>(v.bits)};
        case PropTag::Float: return PropValue{std::bit_cast<double>(v.bits)};
        case PropTag::Str: return PropValue{StrId{static_cast<std::uint32_t>(v.bits)}};
        case PropTag::Bool: return PropValue{v.bits != 0};
        default: return PropValue{PropNull{}};
    }
}

// A scan in place visits the properties the whole decoder gives, or
// declines: for nodes and edges of scalars (a key given twice included), of
// scalars around a list, and every prefix of them.
TEST(Record, ScalarScanAgreesWithTheWholeDecoder) {
    // Key 1 appears twice, so whenever the scan succeeds it must report both entries in the order
    // the decoder keeps them.
    const std::vector<PropEntry> scalars = {{1, PropValue{std::int64_t{-7}}}, {2, PropValue{StrId{3}}},
                                            {1, PropValue{true}},             {4, PropValue{-0.0}},
                                            {5, PropValue{PropNull{}}},       {6, PropValue{false}}};
    const std::vector<PropEntry> with_list = [&] {
        std::vector<PropEntry> props = scalars;
        // The list is inserted at index 2, between scalars. For this record the full-length scan
        // may decline, and only this record may do so.
        props.insert(props.begin() + 2, PropEntry{7, list({PropValue{std::int64_t{1}}})});
        return props;
    }();
    const std::vector<std::uint32_t> labels = {2, 3};
    for (const bool edge : {false, true}) {
        for (const std::vector<PropEntry>* props : {&scalars, &with_list}) {
            const std::vector<std::uint8_t> full = edge ? record::encode_edge(9, labels, *props, 1, 2, true)
                                                        : record::encode_node(9, labels, *props);
            // Every prefix from 0 bytes to the whole record is scanned. A prefix may be declined,
            // but whenever the scan succeeds the whole decoder must succeed too and give the same
            // properties.
            for (std::size_t len = 0; len <= full.size(); ++len) {
                const std::span<const std::uint8_t> cell = std::span(full).first(len);
                std::vector<PropEntry> seen;
                const bool scanned = record::scan_scalar_props(cell, edge ? 9 : 0, [&](std::uint32_t key, const record::ScalarProp& v) {
                    seen.push_back({key, as_prop_value(v)});
                    return true;
                });
                std::optional<std::vector<PropEntry>> whole;
                if (edge) {
                    if (auto d = record::decode_edge(cell)) whole = d->props;
                } else if (auto d = record::decode_node(cell)) {
                    whole = d->props;
                }
                if (scanned) {
                    ASSERT_TRUE(whole.has_value()) << edge << " " << len;
                    EXPECT_EQ(seen, *whole) << edge << " " << len;
                } else if (len == full.size()) {
                    EXPECT_EQ(props, &with_list) << edge;
                }
            }
        }
    }
    // An unknown tag, and a visitor that answers false, end the scan.
    std::vector<std::uint8_t> bad_tag = record::encode_node(9, labels, scalars);
    // The byte at this position is overwritten with 7, the tag the decoder rejects as unknown
    // above.
    bad_tag[4 + 2 + 8 + 2 + 4] = 7;
    EXPECT_FALSE(record::scan_scalar_props(bad_tag, 0, [](std::uint32_t, const record::ScalarProp&) { return true; }));
    // The visitor answers false on its second call, so the scan stops after exactly two visits and
    // returns false.
    std::size_t visits = 0;
    EXPECT_FALSE(record::scan_scalar_props(record::encode_node(9, labels, scalars), 0,
                                           [&](std::uint32_t, const record::ScalarProp&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2u);
}

// The StoreFile fixture supplies the pager the records are written to and read from.
class RecordPageTest : public kelvra::testing::StoreFile {};

TEST_F(RecordPageTest, ReadsRecordsInPlaceByLocation) {
    using kelvra::pager::PageType;
    const std::vector<PropEntry> props = {{3, PropValue{StrId{4}}}};
    const std::vector<std::uint32_t> labels = {1};
    const auto node = record::encode_node(9, labels, props);
    const auto edge = record::encode_edge(10, labels, {}, 0, 1, false);
    // The node goes into slot 0 of a new NodeData page and the edge is appended as slot 1. The
    // page is then written to a newly allocated page id.
    kelvra::pager::Page page = kelvra::pager::new_slotted_page(PageType::NodeData, node);
    ASSERT_EQ(kelvra::pager::slotted_append(page, edge), 1);
    const auto id = *pager().allocate_page();
    ASSERT_TRUE(pager().write_page(id, page));

    EXPECT_EQ(*record::read_node_at(pager(), {id, 0}), (DecodedNode{9, labels, props}));
    EXPECT_EQ(*record::read_edge_at(pager(), {id, 1}), (DecodedEdge{10, labels, {}, 0, 1, false}));
    const struct {
        RecordLoc loc;
        IoErrorKind kind;
    } bad[] = {{{id, 2}, IoErrorKind::InvalidData}, {{id + 1, 0}, IoErrorKind::InvalidInput}};
    for (const auto& c : bad) EXPECT_EQ(record::read_node_at(pager(), c.loc).error().kind, c.kind);
    // A node cell ends before the endpoints and direction of an edge record.
    EXPECT_EQ(record::read_edge_at(pager(), {id, 0}).error().kind, IoErrorKind::InvalidData);
}

}  // namespace
