// A damaged triple index file never changes what a query answers: every bit
// of the file of a small ring, flipped in turn, is caught by the file's
// checksums (a section's when it is first used), and the index is built
// afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../pager/temp_dir.hpp"
#include "../runtime_driver/driver_fixture.hpp"
#include "pager/bytes.hpp"
#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/persist.hpp"

namespace kelvra::testing::ltj_damage {
namespace {

namespace persist = runtime::ltj::persist;
using Kind = persist::Reject::Kind;

// Nodes 0..5 with {i: id}, edges i -> i+1 (mod 6) labelled :R.
class DamagedLtjTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        for (int i = 0; i < 6; ++i) g.node("n" + std::to_string(i), label_set({"N"}), PropertyMap{{"i", Value(i)}});
        for (std::uint32_t i = 0; i < 6; ++i) g.edge("e" + std::to_string(i), i, (i + 1) % 6, true, label_set({"R"}));
        g.write(db_);
        auto opened = store::LazyGraphStore::open(db_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    // The rows of the query as the connection gets them: a part of the
    // index that breaks its checks when first used has the query run again
    // over a fresh index.
    std::vector<std::string> answer(const syntax::Query& query) {
        try {
            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
            return show(rt.run_query(query, 0));
        } catch (const runtime::ltj::DamagedIndexFile& damaged) {
            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_,
                                                                 runtime::ltj::rebuild_triple_index(*store_, damaged)));
            return show(rt.run_query(query, 0));
        }
    }

    TempDir dir_;
    std::string db_ = dir_.file("ring.db");
    std::unique_ptr<store::LazyGraphStore> store_;
};

TEST_F(DamagedLtjTest, EveryFlippedBitIsRefusedAndTheRowsStayTheSame) {
    const syntax::Query one_hop = compile(*store_, "MATCH (a)-[e]->(b) RETURN a.i AS a, b.i AS b");
    const syntax::Query two_hop = compile(*store_, "MATCH (a)-[]->(b)-[:R]->(c) RETURN a.i AS a, c.i AS c");
    const std::vector<std::string> want_one = answer(one_hop);
    const std::vector<std::string> want_two = answer(two_hop);
    ASSERT_EQ(want_one.size(), 6u);
    ASSERT_EQ(want_two.size(), 6u);

    const std::string ltj = persist::path_for(db_);
    ASSERT_TRUE(std::filesystem::exists(ltj));
    const std::vector<std::uint8_t> good = read_bytes(ltj);
    const model::IndexSidecarKey key = store_->index_sidecar_key().value();
    const bool compact = good.at(32) == 1;
    ASSERT_TRUE(persist::decode(good, key, compact).has_value());

    for (std::size_t bit = 0; bit < 8 * good.size(); ++bit) {
        std::vector<std::uint8_t> bytes = good;
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_FALSE(persist::decode(bytes, key, compact).has_value()) << "bit " << bit;
        // Through the runtime only now and then: the decode above is what
        // decides, the runtime shows what a refusal leads to.
        if (bit % 61 != 0) continue;
        write_bytes(ltj, bytes);
        ASSERT_EQ(answer(one_hop), want_one) << "bit " << bit;
        write_bytes(ltj, bytes);
        ASSERT_EQ(answer(two_hop), want_two) << "bit " << bit;
    }
}

// Files large enough for arrays longer than the reader's buffer, over 3000
// nodes: 30000 edges, every (source, label, target) triple ten times over; or
// 40000 edges, mostly of triples of their own, every tenth edge a second one
// of the triple before it (many more key triples).
class BigLtjTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kManyTriplesEdges = 40000;

    void write_graph(bool many_triples) {
        GraphBuilder g;
        constexpr std::uint32_t kNodes = 3000;
        for (std::uint32_t i = 0; i < kNodes; ++i) g.node("n" + std::to_string(i), label_set({"N"}), PropertyMap{});
        if (many_triples) {
            for (std::uint32_t e = 0; e < kManyTriplesEdges; ++e) {
                const std::uint32_t k = e % 10 == 1 ? e - 1 : e;
                g.edge("e" + std::to_string(e), (k * 7919) % kNodes, (k * 104729 + k / 1000) % kNodes, true,
                       label_set({k % 3 == 0 ? "R" : "S"}));
            }
        } else {
            for (std::uint32_t e = 0; e < 30000; ++e)
                g.edge("e" + std::to_string(e), (e * 7919) % kNodes, (e * 104729 + 1) % kNodes, true,
                       label_set({e % 3 == 0 ? "R" : "S"}));
        }
        g.write(db_);
        auto opened = store::LazyGraphStore::open(db_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_.emplace(std::move(*opened));
        key_ = store_->index_sidecar_key().value();
        // In the form the session selects.
        const runtime::ltj::TripleIndex built = runtime::ltj::TripleIndex::from_graph_impl(*store_, false);
        compact_ = built.compact() != nullptr;
        ASSERT_TRUE(persist::write_for(built, key_));
        good_ = read_bytes(ltj_);
        ASSERT_GT(good_.size(), std::size_t{200000});
    }

    // The file reader's outcome on `bytes` written as the file, every part
    // checked, which must be decode's.
    std::expected<runtime::ltj::TripleIndex, persist::Reject> read_as_file(const std::vector<std::uint8_t>& bytes,
                                                                          const model::IndexSidecarKey& k, bool form,
                                                                          const std::string& what) {
        write_bytes(ltj_, bytes);
        auto from_file = persist::read_for(k, form);
        if (from_file) {
            if (std::optional<persist::Reject> late = persist::check_all(*from_file)) from_file = std::unexpected(*late);
        }
        auto decoded = persist::decode(bytes, k, form);
        EXPECT_EQ(from_file.has_value(), decoded.has_value()) << what;
        if (!decoded && !from_file) {
            EXPECT_EQ(from_file.error().to_string(), decoded.error().to_string()) << what;
        } else if (decoded && from_file) {
            EXPECT_EQ(persist::encode(*from_file, k), persist::encode(*decoded, k)) << what;
        }
        return from_file;
    }

    TempDir dir_;
    std::string db_ = dir_.file("big.db");
    std::string ltj_ = persist::path_for(db_);
    std::optional<store::LazyGraphStore> store_;
    model::IndexSidecarKey key_;
    bool compact_ = false;
    std::vector<std::uint8_t> good_;
};

// The file reader takes the file in one pass, straight into the index; on
// every variant of the file (cut short at many lengths, a bit flipped here
// and there, under another fingerprint or form) it must reach decode's
// outcome.
TEST_F(BigLtjTest, FileReadAgreesWithDecodeOnEveryVariant) {
    ASSERT_NO_FATAL_FAILURE(write_graph(false));
    auto read = persist::read_for(key_, compact_);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(persist::encode(*read, key_), good_);
    for (std::size_t n = 0; n < good_.size(); n += n < 64 ? 1 : 4099) {
        (void)read_as_file(std::vector<std::uint8_t>(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n)),
                           key_, compact_, "cut at " + std::to_string(n));
    }
    for (std::size_t bit = 0; bit < 8 * good_.size(); bit += 8 * 997 + 3) {
        std::vector<std::uint8_t> bytes = good_;
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        (void)read_as_file(bytes, key_, compact_, "bit " + std::to_string(bit));
    }
    model::IndexSidecarKey other = key_;
    ++other.edge_count;
    (void)read_as_file(good_, other, compact_, "another fingerprint");
    (void)read_as_file(good_, key_, !compact_, "the other form");
}

// Leaf lists and trie values damaged behind a matching checksum (as a
// faulty writer would leave them), offsets also where the reader's pieces of
// them meet (every 64 KiB of the file): the reader refuses them with the
// texts of the checks on a whole list.
TEST_F(BigLtjTest, DamagedListsBehindAMatchingChecksumAreRefusedWhereverTheyLie) {
    ASSERT_NO_FATAL_FAILURE(write_graph(true));
    if (!compact_) GTEST_SKIP() << "the session selects the array form";
    std::vector<std::uint8_t> bytes = good_;
    // Header, labels, raw_len, then the count of the offsets and the offsets.
    std::size_t at = persist::kHeaderSize;
    const std::uint64_t labels = pager::load_u64(bytes.data() + at);
    at += 8;
    for (std::uint64_t i = 0; i < labels; ++i) at += 8 + (pager::load_u64(bytes.data() + at) + 7) / 8 * 8;
    at += 8;
    const std::size_t offsets_count = pager::load_u64(bytes.data() + at);
    const std::size_t offsets_at = at + 8;
    const std::size_t eids_count = pager::load_u64(bytes.data() + offsets_at + (4 * offsets_count + 7) / 8 * 8);
    const std::size_t eids_at = offsets_at + (4 * offsets_count + 7) / 8 * 8 + 8;
    ASSERT_EQ(eids_count, kManyTriplesEdges);
    ASSERT_GT(4 * offsets_count, std::size_t{2} * 65536);
    const auto offset = [&](std::size_t i) { return pager::load_u32(bytes.data() + offsets_at + 4 * i); };
    const auto eid = [&](std::size_t i) { return pager::load_u32(bytes.data() + eids_at + 4 * i); };
    const auto seal = [](std::vector<std::uint8_t> b) { return persist::sealed(std::move(b)); };
    const auto expect_refused = [&](std::vector<std::uint8_t> damaged, const std::string& text,
                                    const std::string& what) {
        auto r = read_as_file(seal(std::move(damaged)), key_, true, what);
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error().to_string(), "sidecar is damaged: " + text) << what;
    };

    // An offset equal to the one before it, at positions inside a piece and
    // at the first and last position of pieces.
    std::vector<std::size_t> positions{1, offsets_count / 2, offsets_count - 2};
    for (std::size_t edge = 65536; edge < offsets_at + 4 * offsets_count; edge += 65536) {
        const std::size_t i = (edge - offsets_at) / 4;
        for (const std::size_t p : {i - 1, i, i + 1})
            if (p >= 1 && p + 1 < offsets_count) positions.push_back(p);
    }
    for (const std::size_t p : positions) {
        std::vector<std::uint8_t> damaged = bytes;
        pager::store_u32(damaged.data() + offsets_at + 4 * p, offset(p - 1));
        expect_refused(std::move(damaged), "leaf offsets are not ascending", "offset " + std::to_string(p));
    }
    // An edge id at the edge count, first and last.
    for (const std::size_t p : {std::size_t{0}, eids_count - 1}) {
        std::vector<std::uint8_t> damaged = bytes;
        pager::store_u32(damaged.data() + eids_at + 4 * p, kManyTriplesEdges);
        expect_refused(std::move(damaged), "edge id " + std::to_string(kManyTriplesEdges) + " is out of range",
                       "edge id " + std::to_string(p));
    }
    // A word of packed trie values set to all ones (values past their
    // bounds), first, in the middle and last in each trie.
    std::size_t at_trie = eids_at + (4 * eids_count + 7) / 8 * 8;
    for (int trie = 0; trie < 6; ++trie) {
        at_trie += 16;  // bit length, zero count
        at_trie += 8 + 8 * pager::load_u64(bytes.data() + at_trie);  // bit vector words
        at_trie += 8 + (4 * pager::load_u64(bytes.data() + at_trie) + 7) / 8 * 8;  // select samples
        at_trie += 16;  // width, value count
        const std::size_t words = pager::load_u64(bytes.data() + at_trie);
        const std::size_t data_at = at_trie + 8;
        at_trie = data_at + 8 * words + 8;  // past the leaf base
        for (const std::size_t w : {std::size_t{0}, words / 2, words - 1}) {
            std::vector<std::uint8_t> damaged = bytes;
            pager::store_u64(damaged.data() + data_at + 8 * w, ~std::uint64_t{0});
            const std::string what = "trie " + std::to_string(trie) + " word " + std::to_string(w);
            auto r = read_as_file(seal(std::move(damaged)), key_, true, what);
            ASSERT_FALSE(r.has_value()) << what;
            EXPECT_EQ(r.error().kind, Kind::Damaged) << what;
        }
    }
    // The table of section checksums follows.
    ASSERT_EQ(at_trie + 8 + 8 * pager::load_u64(bytes.data() + at_trie), bytes.size() - persist::kChecksumSize);

    // The first two edge ids of a key triple of two swapped, or the second
    // made equal to the first: in the first, a middle and the last such
    // triple.
    const auto triple_of_two = [&](std::size_t from, int step) {
        std::size_t leaf = from;
        while (offset(leaf + 1) - offset(leaf) < 2) leaf = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(leaf) + step);
        return leaf;
    };
    for (const std::size_t leaf : {triple_of_two(0, 1), triple_of_two(offsets_count / 2, 1),
                                   triple_of_two(offsets_count - 2, -1)}) {
        const std::uint32_t first_id = offset(leaf);
        const std::string text = "edge ids of key triple " + std::to_string(leaf) + " are not strictly ascending";
        std::vector<std::uint8_t> swapped = bytes;
        pager::store_u32(swapped.data() + eids_at + 4 * first_id, eid(first_id + 1));
        pager::store_u32(swapped.data() + eids_at + 4 * (first_id + 1), eid(first_id));
        expect_refused(std::move(swapped), text, "swapped ids of key triple " + std::to_string(leaf));
        std::vector<std::uint8_t> equal = bytes;
        pager::store_u32(equal.data() + eids_at + 4 * (first_id + 1), eid(first_id));
        expect_refused(std::move(equal), text, "equal ids in key triple " + std::to_string(leaf));
    }
}

// What a search of every source of the file's index finds: per source in
// turn, its labels, their targets and the number of edges of each (the
// index read from the file at `ltj`), up to the first search that reads a
// part that breaks its checks.
struct SourceWalk {
    std::vector<std::uint32_t> seen;
    std::uint32_t sources_answered = 0;
    std::optional<std::string> refused;
};

SourceWalk walk_sources(const runtime::ltj::TripleIndex& index, std::uint32_t nodes) {
    using namespace runtime::ltj;
    SourceWalk out;
    std::vector<std::uint32_t> labels;
    std::vector<std::uint32_t> targets;
    try {
        for (std::uint32_t s = 0; s < nodes; ++s, ++out.sources_answered) {
            LtjIterator it(TriplePattern{{Term::constant(s), Term::var(0), Term::var(1)}}, index);
            it.seek_all(SpoPos::P, labels);
            for (const std::uint32_t p : labels) {
                it.down(SpoPos::P, p);
                it.seek_all(SpoPos::O, targets);
                out.seen.insert(out.seen.end(), {s, p, static_cast<std::uint32_t>(it.count_matches())});
                out.seen.insert(out.seen.end(), targets.begin(), targets.end());
                it.up();
            }
        }
    } catch (const DamagedIndexFile& damaged) {
        out.refused = damaged.what();
    }
    return out;
}

// A block of a trie's values or of the leaf offsets is checked when a search
// first reads it: the searches before that read the sound blocks and answer
// as the built index does, the first that reads the damaged block is
// refused (a flipped bit by the block's checksum, values out of order
// behind a matching checksum by the order check), and so is every later
// one.
TEST_F(BigLtjTest, ABlockIsCheckedWhenASearchFirstReadsIt) {
    ASSERT_NO_FATAL_FAILURE(write_graph(true));
    if (!compact_) GTEST_SKIP() << "the session selects the array form";
    const runtime::ltj::TripleIndex built = runtime::ltj::TripleIndex::from_graph_impl(*store_, false);
    const SourceWalk sound = walk_sources(built, 3000);
    ASSERT_FALSE(sound.refused);

    // Header, labels, raw_len, then the leaf offsets, the edge ids and the
    // SPO trie's bit vector, samples and values.
    std::size_t at = persist::kHeaderSize;
    const std::uint64_t labels = pager::load_u64(good_.data() + at);
    at += 8;
    for (std::uint64_t i = 0; i < labels; ++i) at += 8 + (pager::load_u64(good_.data() + at) + 7) / 8 * 8;
    at += 8;
    const std::size_t offsets_count = pager::load_u64(good_.data() + at);
    const std::size_t offsets_at = at + 8;
    at = offsets_at + (4 * offsets_count + 7) / 8 * 8;
    at += 8 + (4 * pager::load_u64(good_.data() + at) + 7) / 8 * 8;
    at += 16;
    at += 8 + 8 * pager::load_u64(good_.data() + at);
    at += 8 + (4 * pager::load_u64(good_.data() + at) + 7) / 8 * 8;
    const std::uint64_t width = pager::load_u64(good_.data() + at);
    const std::uint64_t values = pager::load_u64(good_.data() + at + 8);
    const std::size_t values_at = at + 24;
    constexpr std::size_t kBlock = runtime::ltj::CompactTripleIndex::kBlockValues;
    ASSERT_GT(values, 4 * kBlock);
    ASSERT_GT(offsets_count, 4 * kBlock);

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    // The last block of the SPO values (third-level values, the targets of
    // the last sources), a bit flipped.
    const std::size_t last_values_block = (values - 1) / kBlock;
    cases.push_back({"a flipped bit in the last block of the SPO values", good_,
                     "sidecar is damaged: checksum mismatch in the SPO trie"});
    cases.back().bytes[values_at + last_values_block * kBlock * width / 8 + 3] ^= 0x08;
    // The same block with two neighbouring targets swapped, the checksum
    // made to match.
    {
        std::vector<std::uint8_t> b = good_;
        std::vector<std::uint64_t> words((values * width + 63) / 64);
        std::memcpy(words.data(), b.data() + values_at, 8 * words.size());
        const auto get = [&](std::uint64_t i) {
            std::uint64_t v = 0;
            for (std::uint64_t j = 0; j < width; ++j) v |= ((words[(i * width + j) / 64] >> ((i * width + j) % 64)) & 1) << j;
            return v;
        };
        const auto put = [&](std::uint64_t i, std::uint64_t v) {
            for (std::uint64_t j = 0; j < width; ++j) {
                const std::uint64_t bit = i * width + j;
                words[bit / 64] = (words[bit / 64] & ~(std::uint64_t{1} << (bit % 64))) | (((v >> j) & 1) << (bit % 64));
            }
        };
        // Two values of one group, in the middle of the last block.
        std::uint64_t i = last_values_block * kBlock + 10;
        while (get(i + 1) <= get(i)) ++i;
        const std::uint64_t a = get(i);
        put(i, get(i + 1));
        put(i + 1, a);
        std::memcpy(b.data() + values_at, words.data(), 8 * words.size());
        cases.push_back({"two values swapped in the last block of the SPO values", persist::sealed(std::move(b)),
                         "sidecar is damaged: SPO trie: trie values are not ascending in block " +
                             std::to_string(last_values_block)});
    }
    // The last block of the leaf offsets, a bit flipped.
    cases.push_back({"a flipped bit in the last block of the leaf offsets", good_,
                     "sidecar is damaged: checksum mismatch in the leaf offsets"});
    cases.back().bytes[offsets_at + 4 * ((offsets_count - 1) / kBlock * kBlock) + 1] ^= 0x01;

    for (Case& c : cases) {
        write_bytes(ltj_, c.bytes);
        auto read = persist::read_for(key_, true);
        ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().to_string();
        const SourceWalk walk = walk_sources(*read, 3000);
        ASSERT_TRUE(walk.refused.has_value()) << c.what;
        EXPECT_EQ(*walk.refused, c.reason) << c.what;
        // The sources searched before answer as the built index does.
        EXPECT_GT(walk.sources_answered, 1000u) << c.what;
        ASSERT_LE(walk.seen.size(), sound.seen.size()) << c.what;
        EXPECT_TRUE(std::equal(walk.seen.begin(), walk.seen.end(), sound.seen.begin())) << c.what;
        // Searched again, the refusal stands; checked whole, the file is
        // refused as decode refuses its bytes.
        EXPECT_TRUE(walk_sources(*read, 3000).refused.has_value()) << c.what;
        const std::optional<persist::Reject> whole = persist::check_all(*read);
        ASSERT_TRUE(whole.has_value()) << c.what;
        auto decoded = persist::decode(c.bytes, key_, true);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(whole->to_string(), decoded.error().to_string()) << c.what;
    }
}

}  // namespace
}  // namespace kelvra::testing::ltj_damage
