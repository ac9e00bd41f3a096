// A damaged triple index file never changes what a query answers: every bit
// of the file of a small ring, flipped in turn, is caught by the file's
// checksum, and the runtime builds the index afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../pager/temp_dir.hpp"
#include "../runtime_driver/driver_fixture.hpp"
#include "runtime/ltj/persist.hpp"

namespace kelvra::testing::ltj_damage {
namespace {

namespace persist = runtime::ltj::persist;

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

    std::vector<std::string> answer(const syntax::Query& query) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        return show(rt.run_query(query, 0));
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

// The file reader takes the file in one pass, straight into the index; on
// every variant of a file large enough for arrays longer than its read
// buffer (cut short at many lengths, a bit flipped here and there, under
// another fingerprint or form) it must reach decode's outcome.
TEST(LtjFileRead, AgreesWithDecodeOnEveryVariant) {
    TempDir dir;
    const std::string db = dir.file("big.db");
    GraphBuilder g;
    constexpr std::uint32_t kNodes = 3000;
    for (std::uint32_t i = 0; i < kNodes; ++i) g.node("n" + std::to_string(i), label_set({"N"}), PropertyMap{});
    for (std::uint32_t e = 0; e < 30000; ++e)
        g.edge("e" + std::to_string(e), (e * 7919) % kNodes, (e * 104729 + 1) % kNodes, true,
               label_set({e % 3 == 0 ? "R" : "S"}));
    g.write(db);
    auto opened = store::LazyGraphStore::open(db);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    const model::IndexSidecarKey key = opened->index_sidecar_key().value();
    {
        // In the form the session selects; the other form is refused below.
        const runtime::ltj::TripleIndex built = runtime::ltj::TripleIndex::from_graph_impl(*opened, false);
        const bool compact = built.compact() != nullptr;
        const std::string ltj = persist::path_for(db);
        ASSERT_TRUE(persist::write_for(built, key));
        const std::vector<std::uint8_t> good = read_bytes(ltj);
        ASSERT_GT(good.size(), std::size_t{200000});
        auto read = persist::read_for(key, compact);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(persist::encode(*read, key), good);

        const auto expect_same = [&](const std::vector<std::uint8_t>& bytes, const model::IndexSidecarKey& k,
                                     bool form, const std::string& what) {
            write_bytes(ltj, bytes);
            auto from_file = persist::read_for(k, form);
            auto decoded = persist::decode(bytes, k, form);
            ASSERT_EQ(from_file.has_value(), decoded.has_value()) << what;
            if (!decoded) {
                EXPECT_EQ(from_file.error().to_string(), decoded.error().to_string()) << what;
            } else {
                EXPECT_EQ(persist::encode(*from_file, k), persist::encode(*decoded, k)) << what;
            }
        };
        for (std::size_t n = 0; n < good.size(); n += n < 64 ? 1 : 4099) {
            expect_same(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), key,
                        compact, "cut at " + std::to_string(n));
        }
        for (std::size_t bit = 0; bit < 8 * good.size(); bit += 8 * 997 + 3) {
            std::vector<std::uint8_t> bytes = good;
            bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            expect_same(bytes, key, compact, "bit " + std::to_string(bit));
        }
        model::IndexSidecarKey other = key;
        ++other.edge_count;
        expect_same(good, other, compact, "another fingerprint");
        expect_same(good, key, !compact, "the other form");
    }
}

}  // namespace
}  // namespace kelvra::testing::ltj_damage
