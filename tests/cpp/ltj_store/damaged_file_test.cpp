// A damaged triple index file never changes what a query answers: every bit
// of the file of a small ring, flipped in turn, is caught by the file's
// checksum, and the runtime builds the index afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
        Runtime rt(*store_);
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

}  // namespace
}  // namespace kelvra::testing::ltj_damage
