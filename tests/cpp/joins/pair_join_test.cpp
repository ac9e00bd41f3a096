// The pair join as the runtime chooses it: named in the debug print of the
// plan with the route it takes, and not chosen under KELVRA_DISABLE_PAIR_JOIN;
// a count over it, which takes the number of pairs without joining them,
// gives what the product gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing {
namespace {

class PairJoinRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        for (std::int64_t i = 0; i < 6; ++i) g.node("n" + std::to_string(i), label_set({"N"}), PropertyMap{{"i", Value(i)}});
        for (std::int64_t j = 0; j < 4; ++j) g.node("m" + std::to_string(j), label_set({"M"}), PropertyMap{{"j", Value(j * 1.0)}});
        g.edge("e0", 0, 1, true, label_set({"E"}));
        path_ = dir_.file("pairs.db");
        g.write(path_);
        auto opened = store::LazyGraphStore::open(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    // The debug print of the plan and the cells of the rows.
    std::pair<std::string, std::vector<std::string>> run(const std::string& text) {
        auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
        if (!compiled) throw std::runtime_error(compiled.error().message());
        EnvGuard debug("KELVRA_DEBUG_PLAN", "1");
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        ::testing::internal::CaptureStderr();
        const runtime::driver::QueryOutput out = rt.run_query(compiled->query, 0);
        std::string print = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> cells;
        for (const auto& row : *out.table()) {
            std::string line;
            for (const Value& v : row) line += v.to_string() + " ";
            cells.push_back(std::move(line));
        }
        return {std::move(print), std::move(cells)};
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

TEST_F(PairJoinRuntime, PlanNamesTheRouteAndTheSwitchTurnsItOff) {
    struct Case {
        const char* text;
        const char* route;  // the PairJoin line of the print
    };
    const Case cases[] = {
        {"MATCH (a:N), (b:M) WHERE a.i + b.j = 3 RETURN count(*) AS c", "PairJoin ((a.i + b.j) = 3), nested loop"},
        {"MATCH (a:N), (b:M) WHERE a.i = b.j AND a.i + b.j > 0 RETURN count(*) AS c",
         "PairJoin ((a.i = b.j) and ((a.i + b.j) > 0)), hash on a.i = b.j"},
        {"MATCH (a:N), (b:M) WHERE a.i = b.j AND b.j * 2 = a.i * 2 RETURN a.i AS i, b.j AS j",
         "PairJoin ((a.i = b.j) and ((b.j * 2) = (a.i * 2))), hash on a.i = b.j and (a.i * 2) = (b.j * 2)"},
        {"MATCH (a:N) MATCH (b:M) WHERE b.j < a.i RETURN a.i AS i, b.j AS j", "PairJoin (b.j < a.i), nested loop"},
        {"MATCH (a:N), (b:M) WHERE a.i / b.j = 1 RETURN a.i AS i, b.j AS j",
         "PairJoin ((a.i / b.j) = 1), nested loop, rows joined"},
    };
    for (const Case& c : cases) {
        const auto [print, rows] = run(c.text);
        EXPECT_NE(print.find(c.route), std::string::npos) << c.text << "\n" << print;
        std::pair<std::string, std::vector<std::string>> product;
        {
            EnvGuard off("KELVRA_DISABLE_PAIR_JOIN", "1");
            product = run(c.text);
        }
        EXPECT_EQ(product.first.find("PairJoin"), std::string::npos) << c.text << "\n" << product.first;
        EXPECT_EQ(rows, product.second) << c.text;
        EXPECT_FALSE(rows.empty()) << c.text;
    }
}

// A join whose sides share a name is the natural join, and a condition that
// reads one side only is not a pair condition.
TEST_F(PairJoinRuntime, OtherJoinsKeepTheirRoute) {
    for (const char* text : {"MATCH (a:N)-[]->(c), (a)-[]->(b) WHERE c.i < b.i RETURN count(*) AS c",
                             "MATCH (a:N), (b:M) WHERE a.i + 1 = 3 RETURN count(*) AS c"}) {
        EXPECT_EQ(run(text).first.find("PairJoin"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kelvra::testing
