// The triple index file: its layout, the round trip of both forms, every
// rejection in header order, damaged and truncated files (never used, never
// read out of bounds), and the file operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../ltj/ltj_fixture.hpp"
#include "../pager/temp_dir.hpp"
#include "pager/bytes.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"

namespace kelvra::testing {
namespace {

using namespace runtime::ltj;
using test::ScopedEnv;
using Bytes = std::vector<std::uint8_t>;
using Kind = persist::Reject::Kind;

// The bytes with their checksums recomputed, so that a patched or cut body
// reaches the checks behind the checksums.
Bytes sealed(Bytes b) { return persist::sealed(std::move(b)); }

// What a reader finds of a file's bytes, every part checked.
std::optional<persist::Reject> refusal(const std::expected<TripleIndex, persist::Reject>& r) {
    if (!r) return r.error();
    return persist::check_all(*r);
}

// Where the first ordering starts in the array file of make_index: header,
// label count, then "R", "S" and "bad\xff" of 16 bytes and "" of 8.
constexpr std::size_t kFirstOrdering = 40 + 8 + 16 + 16 + 8 + 16;

// Nodes 0..5, edges 0..6 of labels "R", "S", "" and a non-UTF-8 name.
TripleIndex make_index(bool compact) {
    const std::vector<EdgeTuple> tuples{
        EdgeTuple{{0, 0, 1, 0}}, EdgeTuple{{0, 0, 1, 1}}, EdgeTuple{{0, 1, 2, 2}}, EdgeTuple{{3, 2, 3, 3}},
        EdgeTuple{{5, 3, 4, 4}}, EdgeTuple{{4, 3, 5, 4}}, EdgeTuple{{2, 0, 0, 6}},
    };
    std::vector<std::string> labels{"R", "S", "", "bad\xff"};
    if (compact) return TripleIndex::from_parts(labels, IndexRepr(CompactTripleIndex::from_raw(tuples)));
    return TripleIndex::from_parts(labels, IndexRepr(ArrayRepr{make_ordering_lists(tuples)}));
}

class PersistTest : public ::testing::Test {
protected:
    model::IndexSidecarKey key(std::uint64_t graph_id = 77) const { return {db_, 6, 7, graph_id}; }

    // Every answer of every single-pattern walk, so that two indexes can be
    // compared by what the search sees.
    static std::vector<std::uint32_t> answers(const TripleIndex& index) {
        std::vector<std::uint32_t> out;
        std::vector<std::uint32_t> vals;
        for (std::uint32_t s = 0; s < 7; ++s) {
            LtjIterator it(TriplePattern{{Term::constant(s), Term::var(0), Term::var(1)}}, index);
            it.seek_all(SpoPos::P, vals);
            for (std::uint32_t p : vals) {
                it.down(SpoPos::P, p);
                std::vector<std::uint32_t> os;
                it.seek_all(SpoPos::O, os);
                for (std::uint32_t o : os) {
                    it.down(SpoPos::O, o);
                    it.current_eids_all(vals);
                    out.insert(out.end(), {s, p, o});
                    out.insert(out.end(), vals.begin(), vals.end());
                    it.up();
                }
                it.up();
                it.seek_all(SpoPos::P, vals);
            }
        }
        return out;
    }

    TempDir dir_;
    std::string db_ = dir_.file("graph.db");
};

TEST_F(PersistTest, BothFormsRoundTripThroughTheFile) {
    for (const bool compact : {false, true}) {
        const TripleIndex index = make_index(compact);
        ASSERT_TRUE(persist::write_for(index, key()).has_value());
        EXPECT_EQ(read_bytes(persist::path_for(db_)), persist::encode(index, key()));
        auto back = persist::read_for(key(), compact);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(back->labels, (std::vector<std::string>{"R", "S", "", "bad\xef\xbf\xbd"}));
        EXPECT_EQ(back->compact() != nullptr, compact);
        EXPECT_EQ(back->tuple_count(), 7u);
        EXPECT_EQ(answers(*back), answers(index));
        EXPECT_FALSE(answers(index).empty());
        // The checksum covers the whole file: bytes added after it are damage.
        Bytes longer = persist::encode(index, key());
        longer.insert(longer.end(), {1, 2, 3});
        auto refused = persist::decode(longer, key(), compact);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), "sidecar is damaged: checksum mismatch");
    }
}

TEST_F(PersistTest, EmptyIndexLayout) {
    const TripleIndex array = TripleIndex::from_parts({}, IndexRepr(ArrayRepr{}));
    EXPECT_EQ(persist::encode(array, key()).size(), 160u);
    const TripleIndex compact = TripleIndex::from_parts({}, IndexRepr(CompactTripleIndex::from_raw({})));
    const Bytes b = persist::encode(compact, key());
    ASSERT_EQ(b.size(), 688u);
    EXPECT_EQ(pager::load_u32(b.data() + 8), 4u);
    // The table of section checksums after the body (the leaf offsets, the
    // edge ids, each trie's words and samples; empty values have none), the
    // checksum last.
    EXPECT_EQ(pager::load_u64(b.data() + 560), 14u);
    EXPECT_EQ(sealed(b), b);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "KELVLTJ1");
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 24), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(b[32], 1);
    // raw_len 0, leaf_offsets (0) padded, leaf_eids empty, then the first trie.
    EXPECT_EQ(pager::load_u64(b.data() + 56), 1u);
    EXPECT_EQ(pager::load_u64(b.data() + 72), 0u);
    const std::uint64_t trie[] = {1, 1, 1, 0xfffffffffffffffeull, 1, 0, 1, 0, 0, 0};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(pager::load_u64(b.data() + 80 + 8 * i), trie[i]) << i;
    EXPECT_TRUE(persist::decode(b, key(), true).has_value());
}

TEST_F(PersistTest, HeaderChecksRunInOrderWithTheirTexts) {
    const Bytes good = persist::encode(make_index(true), key());
    const auto patched = [&](std::size_t at, std::uint32_t v, std::size_t at2 = 0, std::uint32_t v2 = 0) {
        Bytes b = good;
        pager::store_u32(b.data() + at, v);
        if (at2 != 0) pager::store_u32(b.data() + at2, v2);
        return sealed(std::move(b));
    };
    Bytes ordering = persist::encode(make_index(false), key());
    pager::store_u64(ordering.data() + kFirstOrdering, std::uint64_t{1} << 60);
    ordering = sealed(std::move(ordering));
    Bytes unsealed = good;
    unsealed[100] ^= 4;
    struct Case {
        const char* what;
        Bytes bytes;
        model::IndexSidecarKey key;
        bool want_compact;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"39 bytes", Bytes(good.begin(), good.begin() + 39), key(), true, Kind::Short,
         "sidecar is shorter than its header"},
        {"header only", Bytes(good.begin(), good.begin() + 47), key(), true, Kind::Truncated,
         "sidecar ends inside checksum"},
        {"header and checksum", sealed(Bytes(good.begin(), good.begin() + 48)), key(), true, Kind::Truncated,
         "sidecar ends inside label count"},
        {"magic and version", patched(0, 0x4b4c454b, 8, 3), key(), true, Kind::BadMagic, "not an LTJ sidecar"},
        {"version", patched(8, 3), key(), true, Kind::Version, "sidecar version 3 is not 4"},
        {"checksum", unsealed, key(), true, Kind::Damaged, "sidecar is damaged: checksum mismatch"},
        // The checksum, computed as the body is decoded, still comes before
        // every later header check and before what the body's decoding finds.
        {"checksum before the form", unsealed, key(), false, Kind::Damaged, "sidecar is damaged: checksum mismatch"},
        {"checksum before the fingerprint", unsealed, key(78), true, Kind::Damaged,
         "sidecar is damaged: checksum mismatch"},
        {"checksum before a truncation", Bytes(good.begin(), good.end() - 20), key(), true, Kind::Damaged,
         "sidecar is damaged: checksum mismatch"},
        {"pointer width", patched(12, 32), key(), true, Kind::PointerWidth, "sidecar was written on a 32-bit build"},
        {"probe", patched(16, 0x01020304), key(), true, Kind::Endian,
         "sidecar was written with the other endianness"},
        {"form", good, key(), false, Kind::Repr, "sidecar holds the compact index, this session wants array"},
        {"ordering count", ordering, key(), false, Kind::Truncated, "sidecar ends inside ordering"},
    };
    for (const Case& c : cases) {
        auto r = persist::decode(c.bytes, c.key, c.want_compact);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().to_string(), c.text) << c.what;
    }
    // Another graph id: the stored fingerprint first, the expected one second.
    auto other = persist::decode(good, key(78), true);
    ASSERT_FALSE(other.has_value());
    const auto hex = [](std::uint64_t v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    EXPECT_EQ(other.error().to_string(), "graph changed (fingerprint " + hex(persist::fingerprint(key())) +
                                             ", expected " + hex(persist::fingerprint(key(78))) + ")");
}

TEST_F(PersistTest, EveryTruncationIsRejectedWithTheFieldItEndsIn) {
    for (const bool compact : {false, true}) {
        const Bytes good = persist::encode(make_index(compact), key());
        std::set<std::string> fields;
        const std::size_t content = good.size() - persist::kChecksumSize;
        for (std::size_t n = 40; n < content; ++n) {
            Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            cut.resize(n + persist::kChecksumSize);
            auto r = persist::decode(sealed(std::move(cut)), key(), compact);
            ASSERT_FALSE(r.has_value()) << n;
            ASSERT_EQ(r.error().kind, Kind::Truncated) << n << ": " << r.error().to_string();
            fields.insert(r.error().detail);
        }
        const std::set<std::string> want =
            compact ? std::set<std::string>{"label count", "label length", "label", "raw_len", "leaf_offsets",
                                            "leaf_eids", "bitvector length", "zero count", "bitvector words",
                                            "select samples", "sequence width", "sequence length", "sequence data",
                                            "leaf base", "section checksums"}
                    : std::set<std::string>{"label count", "label length", "label", "ordering length", "ordering",
                                            "section checksums"};
        EXPECT_EQ(fields, want);
    }
}

// Damaged bodies with a matching header and checksum (as a file written from
// a faulty index would be): the file is refused, or what it yields stays
// inside its arrays when searched.
TEST_F(PersistTest, DamagedBodiesAreRefusedOrSafe) {
    std::mt19937 rng(99);
    for (const bool compact : {false, true}) {
        const Bytes good = persist::encode(make_index(compact), key());
        int refused = 0;
        for (int round = 0; round < 3000; ++round) {
            Bytes b = good;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < flips; ++i) {
                const std::size_t at = 40 + rng() % (b.size() - 40 - persist::kChecksumSize);
                b[at] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xff : b[at] ^ (1u << (rng() % 8)));
            }
            auto r = persist::decode(sealed(std::move(b)), key(), compact);
            if (!r) {
                ++refused;
                continue;
            }
            (void)answers(*r);
        }
        EXPECT_GT(refused, 1000) << compact;
    }
}

TEST_F(PersistTest, OutOfRangeIdsAndCountsAreDamage) {
    // An array tuple with a label id beyond the label list.
    Bytes array = persist::encode(make_index(false), key());
    pager::store_u32(array.data() + kFirstOrdering + 8 + 4, 9);  // the first SPO tuple's label
    auto r = persist::decode(sealed(std::move(array)), key(), false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Damaged);
    // Node and edge ids beyond the stored graph's counts.
    const model::IndexSidecarKey fewer_nodes{db_, 3, 7, 77};
    const Bytes compact = persist::encode(make_index(true), fewer_nodes);
    r = persist::decode(compact, fewer_nodes, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Damaged) << r.error().to_string();
    const model::IndexSidecarKey fewer_edges{db_, 6, 5, 77};
    r = persist::decode(persist::encode(make_index(true), fewer_edges), fewer_edges, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string().rfind("sidecar is damaged: ", 0), 0u);
    // A label count far beyond the bytes runs out of bytes.
    Bytes labels = persist::encode(make_index(true), key());
    pager::store_u64(labels.data() + 40, ~std::uint64_t{0});
    r = persist::decode(sealed(std::move(labels)), key(), true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Truncated);
}

// A file read from disk is mapped: the compact arrays are read in place and
// stay valid while the index lives, even once the file is replaced and
// removed; a cut or damaged file on disk is refused as decode refuses its
// bytes (a damaged section when it is first used), and nothing of it is
// given out.
TEST_F(PersistTest, MappedFileIsUsedInPlaceAndRefusedAsItsBytes) {
    const TripleIndex index = make_index(true);
    ASSERT_TRUE(persist::write_for(index, key()).has_value());
    auto back = persist::read_for(key(), true);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    const CompactTripleIndex* c = back->compact();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->eids().mapped());
    EXPECT_TRUE(c->offsets().mapped());
    EXPECT_TRUE(c->trie(5).bits.words().mapped());
    EXPECT_TRUE(c->trie(5).values.words().mapped());
    EXPECT_FALSE(persist::decode(persist::encode(index, key()), key(), true)->compact()->eids().mapped());
    ASSERT_TRUE(persist::write_for(make_index(false), key()).has_value());
    ASSERT_TRUE(persist::remove_for(db_).has_value());
    EXPECT_EQ(answers(*back), answers(index));
    std::optional<TripleIndex> first(std::move(*back));
    const TripleIndex copy = *first;
    first.reset();
    EXPECT_EQ(answers(copy), answers(index));

    const Bytes good = persist::encode(index, key());
    const auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    Bytes sealed_cut = cut(good.size() / 2);
    sealed_cut.resize(sealed_cut.size() + persist::kChecksumSize);
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"inside the header", cut(39)},
        {"header alone", cut(40)},
        {"cut in the body", cut(good.size() / 2)},
        {"cut in the body, checksum made to match", sealed(std::move(sealed_cut))},
        {"a flipped bit", flipped},
        {"the checksum cut", cut(good.size() - 3)},
    };
    const std::string ltj = persist::path_for(db_);
    for (const auto& [what, bytes] : cases) {
        std::ofstream(ltj, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::optional<persist::Reject> r = refusal(persist::read_for(key(), true));
        ASSERT_TRUE(r.has_value()) << what;
        auto expected = persist::decode(bytes, key(), true);
        ASSERT_FALSE(expected.has_value()) << what;
        EXPECT_EQ(r->to_string(), expected.error().to_string()) << what;
    }
}

TEST_F(PersistTest, FileOperations) {
    EXPECT_TRUE(persist::remove_for(db_).has_value());  // nothing to remove
    auto none = persist::read_for(key(), true);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "no sidecar");

    const TripleIndex index = make_index(true);
    const std::string ltj = persist::path_for(db_);
    EXPECT_EQ(ltj, db_ + ".ltj");
    // A directory in the way: the rename fails and the temporary file goes.
    // A file left under the name earlier writers used goes too.
    std::filesystem::create_directory(ltj);
    std::ofstream(ltj + "/inside") << "x";
    EXPECT_FALSE(persist::write_for(index, key()).has_value());
    std::filesystem::remove_all(ltj);
    std::ofstream(ltj + ".tmp") << "x";
    ASSERT_TRUE(persist::write_for(index, key()).has_value());
    EXPECT_FALSE(std::filesystem::exists(ltj + ".tmp"));
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(ltj).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_TRUE(persist::read_for(key(), true).has_value());
    EXPECT_TRUE(persist::remove_for(db_).has_value());
    EXPECT_FALSE(std::filesystem::exists(ltj));
}

// A file carried over to another graph id reads back for that one alone,
// with the same index; an index read from it before stays whole. A file that
// names another graph, holds the other form or whose bytes are damaged is
// left as it is.
TEST_F(PersistTest, CarryOverRenamesTheGraphInPlace) {
    const std::string ltj = persist::path_for(db_);
    const auto bytes_of = [&] {
        std::ifstream in(ltj, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact);
        const TripleIndex index = make_index(compact);
        ASSERT_TRUE(persist::write_for(index, key(77)).has_value());
        auto held = persist::read_for(key(77), compact);
        ASSERT_TRUE(held.has_value());
        const std::vector<std::uint32_t> expected = answers(index);

        // Not in the wanted form: untouched.
        auto carried = persist::carry_over(key(77), key(78), !compact);
        ASSERT_TRUE(carried.has_value());
        EXPECT_FALSE(*carried);
        EXPECT_EQ(bytes_of(), persist::encode(index, key(77)));
        carried = persist::carry_over(key(77), key(78), compact);
        ASSERT_TRUE(carried.has_value() && *carried);
        EXPECT_EQ(bytes_of(), persist::encode(index, key(78)));
        auto read = persist::read_for(key(78), compact);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(answers(*read), expected);
        EXPECT_EQ(answers(*held), expected);
        EXPECT_EQ(persist::read_for(key(77), compact).error().kind, Kind::Fingerprint);

        // Not the graph it names, or damaged: untouched.
        const Bytes before = bytes_of();
        carried = persist::carry_over(key(77), key(79), compact);
        ASSERT_TRUE(carried.has_value());
        EXPECT_FALSE(*carried);
        Bytes damaged = before;
        damaged[damaged.size() / 2] ^= 0x10;
        std::ofstream(ltj, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                   static_cast<std::streamsize>(damaged.size()));
        carried = persist::carry_over(key(78), key(79), compact);
        ASSERT_TRUE(carried.has_value());
        EXPECT_FALSE(*carried);
        EXPECT_EQ(bytes_of(), damaged);
    }
    // A file with another name, or reached through a link: untouched.
    const TripleIndex index = make_index(true);
    ASSERT_TRUE(persist::write_for(index, key(80)).has_value());
    const Bytes written = bytes_of();
    std::filesystem::create_hard_link(ltj, ltj + "-other");
    auto shared = persist::carry_over(key(80), key(81), true);
    EXPECT_TRUE(shared.has_value() && !*shared);
    std::filesystem::remove(ltj);
    std::filesystem::create_symlink(ltj + "-other", ltj);
    auto linked = persist::carry_over(key(80), key(81), true);
    EXPECT_FALSE(linked.has_value() && *linked);
    EXPECT_EQ(bytes_of(), written);
    std::filesystem::remove(ltj);
    auto none = persist::carry_over(key(78), key(79), true);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace kelvra::testing
