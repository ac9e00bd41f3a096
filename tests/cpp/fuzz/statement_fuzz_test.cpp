// Statement fuzzer: seeded random queries with repetition counts small and
// large, nested quantifiers, path modes and shortest selectors over bounded
// quantifiers, compiled against the inferred graph type of tiny random graphs
// and run with a row limit and a time budget. Every statement must either
// fail with a parse or type error that says what is wrong, or compile into a
// tree of bounded depth and run to its end; nothing may crash.
//
// Reproducing: KELVRA_FUZZ_SEED=<seed> runs that graph alone;
// KELVRA_FUZZ_SEEDS=<n> runs n graphs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "compile.hpp"
#include "../common/pattern_depth.hpp"
#include "optimizer/pattern_children.hpp"
#include "random_graph.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::fuzz {
namespace {

using syntax::PathPattern;

// Random statement text; `large` records whether a count above those the
// unrolling rewrite handles was written.
class StatementMaker {
public:
    explicit StatementMaker(Rng& rng) : rng_(rng) {}

    std::string statement() {
        large_ = false;
        static const std::vector<std::string> prefixes = {
            "", "", "ANY SHORTEST ", "ALL SHORTEST ", "SHORTEST 2 ", "SHORTEST 2 GROUPS ", "ANY ", "ANY 2 ",
            "TRAIL ", "ACYCLIC ", "SIMPLE ", "ANY SHORTEST TRAIL "};
        std::string text = "MATCH " + rng_.pick(prefixes) + "(a" + label() + ")";
        const std::uint32_t segments = 1 + rng_.below(3);
        for (std::uint32_t i = 0; i < segments; ++i) {
            text += rng_.chance(30) ? group(0) : edge() + quantifier();
            text += i + 1 == segments ? "(b" + label() + ")" : "(" + label() + ")";
        }
        static const std::vector<std::string> returns = {" RETURN count(*) AS n", " RETURN a, b LIMIT 3",
                                                         " RETURN DISTINCT b", " RETURN count(*) AS n LIMIT 0"};
        return text + rng_.pick(returns);
    }

    bool large() const { return large_; }

private:
    std::string label() {
        static const std::vector<std::string> labels = {"", "", "", ":A", ":B|C", ":!D", ":Q", " {k: 1}"};
        return rng_.pick(labels);
    }

    std::string edge() {
        static const std::vector<std::string> edges = {"-[:R]->", "<-[:S]-", "-[]-", "~[:T]~", "-[:R|S]->", "-[]->",
                                                       "~[]~", "-[:Q]-", "-[ {w: 1}]->"};
        return rng_.pick(edges);
    }

    // A quantifier: mostly small bounds, sometimes a large or out-of-range one.
    std::string quantifier() {
        static const std::vector<std::string> small = {"", "", "{1,1}", "{0,4}", "{1,3}", "{2}", "?", "*",
                                                       "+", "{0,2}", "{2,4}", "{0,0}", "{3,1}", "{1,}"};
        static const std::vector<std::string> big = {"{5000}", "{17}", "{16}", "{9,16}", "{10000}", "{10001}",
                                                     "{2147483648}", "{1,2147483648}", "{4,5000}",
                                                     "{18446744073709551615}", "{99999999999999999999}"};
        if (!rng_.chance(12)) return rng_.pick(small);
        large_ = true;
        return rng_.pick(big);
    }

    // A parenthesised group, possibly holding a nested quantified group.
    std::string group(int depth) {
        std::string inner = "(x" + std::to_string(depth) + ")" + edge();
        if (depth < 2 && rng_.chance(40)) inner += "()" + group(depth + 1);
        inner += "(y" + std::to_string(depth) + label() + ")";
        return "(" + inner + ")" + quantifier();
    }

    Rng& rng_;
    bool large_ = false;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::uint32_t> fuzz_seeds() {
    if (const char* one = std::getenv("KELVRA_FUZZ_SEED")) return {static_cast<std::uint32_t>(std::atol(one))};
    std::uint32_t count = 6;
    if (const char* n = std::getenv("KELVRA_FUZZ_SEEDS")) count = static_cast<std::uint32_t>(std::atol(n));
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t s = 1; s <= count; ++s) seeds.push_back(s);
    return seeds;
}

TEST(StatementFuzz, RepetitionsAndSelectorsOnTinyGraphs) {
    constexpr int kStatementsPerGraph = 40;
    TempDir dir;
    std::size_t ran = 0, refused = 0;
    for (std::uint32_t seed : fuzz_seeds()) {
        Rng rng(seed * 2654435761u + 1);
        const std::uint32_t nodes = 3 + rng.below(6);
        const std::string path = dir.file("fuzz" + std::to_string(seed));
        write_random_graph(seed, nodes, nodes + rng.below(nodes + 1), path);
        auto opened = store::LazyGraphStore::open(path);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store::LazyGraphStore& store = *opened;
        const types::Schema schema = store.active_schema();
        StatementMaker maker(rng);
        for (int i = 0; i < kStatementsPerGraph; ++i) {
            const std::string text = maker.statement();
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
            auto compiled = compile_query_with_diagnostics_with(text, schema);
            if (!compiled) {
                const std::string message = compiled.error().message();
                EXPECT_TRUE(starts_with(message, "Parse error: ") || starts_with(message, "Type error: ")) << message;
                EXPECT_GT(message.size(), 14u);
                ++refused;
                continue;
            }
            for (const syntax::MatchStatement& m : compiled->query.matches) EXPECT_LT(pattern_depth(m.pattern), 200u);
            // A large count runs lap by lap for as many laps as it says; the
            // tiny graphs have cycles, so only its compilation is checked.
            if (compiled->statically_empty || maker.large()) continue;
            try {
                runtime::driver::Runtime rt(store, runtime::dm::store_runtime_parts(store));
                rt.set_timeout(std::chrono::milliseconds(200));
                (void)rt.run_query(compiled->query, 5);
                ++ran;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "run failed: " << e.what();
            }
        }
    }
    // The generator must reach both outcomes.
    EXPECT_GT(ran, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace kelvra::testing::fuzz
