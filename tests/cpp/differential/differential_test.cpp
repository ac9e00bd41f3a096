// Differential test of the query runtime: seeded random graphs, a table of
// patterns, each query run with the join engine on and off. Rows must agree
// as multisets, and in order where ORDER BY fixes the order. Groups of
// patterns that mean the same (a repetition and its unrolled form, with and
// without a condition that changes the route) must agree with each other
// under every route switch, and label expressions must select the elements
// whose label lists say so. The comparison is repeated after unsaved data
// manipulation and after save and reopen (which must also give the rows seen
// before the save), for both representations of the triple index.
//
// Reproducing a failure: KELVRA_DIFFTEST_SEED=<seed> runs that seed alone;
// KELVRA_DIFFTEST_SEEDS=<n> runs n seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "../common/rng.hpp"
#include "compile.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/secondary_index.hpp"

namespace kelvra::testing {
namespace {

using runtime::driver::QueryOutput;
using store::LazyGraphStore;
using Rows = std::vector<std::vector<std::string>>;

// How the rows of a pattern are compared. With `keys` > 0 the query orders
// by its first `keys` RETURN columns: their sequence must agree row by row,
// and the whole rows as multisets unless a LIMIT may cut inside a tie
// (`cut_ties`).
struct Pattern {
    const char* text;
    std::size_t keys = 0;
    bool cut_ties = false;
};

// Every element carries a unique integer `k`; rows show elements by it.
// Labels: A, B, C on nodes (repeats such as A&A included), R, S, T on edges.
// Properties: x and y are ints, floats, strings or bools or missing; w likewise
// on edges. B.y gets an index by CREATE INDEX over unsaved changes.
const Pattern kPatterns[] = {
    // Single elements and label expressions.
    {"MATCH (a) RETURN a"},
    {"MATCH (a:A) RETURN a"},
    {"MATCH (a:A|B) RETURN a"},
    {"MATCH (a:!A) RETURN a"},
    {"MATCH (a:A&B) RETURN a"},
    {"MATCH (a:A&!B) RETURN a"},
    {"MATCH (a:(A|C)&!B) RETURN a"},
    {"MATCH (a: *) RETURN a"},
    {"MATCH (a:B) RETURN a, a.x, a.y"},
    // One edge, every direction.
    {"MATCH (a)-[e]->(b) RETURN a, e, b"},
    {"MATCH (a)<-[e]-(b) RETURN a, e, b"},
    {"MATCH (a)~[e]~(b) RETURN a, e, b"},
    {"MATCH (a)-[e]-(b) RETURN a, e, b"},
    {"MATCH (a:A)-[e:R]->(b:B) RETURN a, e, b"},
    {"MATCH (a:A)<-[e:R|S]-(b) RETURN a, e, b"},
    {"MATCH (a)~[e:!R]~(b:A) RETURN a, e, b"},
    {"MATCH (a:A|B)-[e:R&S]-(b) RETURN a, e, b"},
    {"MATCH (a)-[e:R]-(b:!C) RETURN a, e, b"},
    {"MATCH (a)-[:T]->(b) RETURN a, b"},
    // Self-loops and cycles.
    {"MATCH (a)-[e]->(a) RETURN a, e"},
    {"MATCH (a)~[e]~(a) RETURN a, e"},
    {"MATCH (a)-[e]-(a) RETURN a, e"},
    {"MATCH (a)-[e]->(b)-[f]->(a) RETURN a, e, b, f"},
    {"MATCH (a)-[e]->(b)-[f]->(c)-[g]->(a) RETURN a, b, c, e, f, g"},
    {"MATCH (a:A)-[e]-(b)-[f]-(c:A)-[g]-(a) RETURN a, b, c"},
    {"MATCH (a)~[e]~(b)~[f]~(c)~[g]~(a) RETURN a, b, c, e, f, g"},
    // Paths of two and three edges, mixed directions.
    {"MATCH (a)-[e]->(b)<-[f]-(c) RETURN a, e, b, f, c"},
    {"MATCH (a:A)-[e]->(b)~[f]~(c:B) RETURN a, e, b, f, c"},
    {"MATCH (a)-[e:R]-(b)-[f:S|T]->(c) RETURN a, b, c, e, f"},
    {"MATCH (a:B)<-[]-(b)-[]-(c)-[]->(d:A) RETURN a, b, c, d"},
    // Properties: inline maps, WHERE, missing and mixed-type values.
    {"MATCH (a {x: 1})-[e]->(b) RETURN a, e, b"},
    {"MATCH (a:A)-[e]->(b) WHERE a.x = 2 RETURN a, e, b"},
    {"MATCH (a)-[e]-(b) WHERE a.x > b.x RETURN a, e, b"},
    {"MATCH (a)-[e]->(b) WHERE e.w = 1 OR b.x = 'v' RETURN a, e, b"},
    {"MATCH (a)-[e]->(b) WHERE a.x IS NULL RETURN a, e, b"},
    {"MATCH (a:A)-[e]->(b) WHERE a <> b RETURN a, e, b"},
    // Index folds: equality and ranges on properties with secondary indexes.
    {"MATCH (a:A)-[e]->(b) WHERE a.k = 3 RETURN a, e, b"},
    {"MATCH (a:A)-[e]-(b:B) WHERE b.k = 5 RETURN a, e, b"},
    {"MATCH (a:A)-[e]->(b) WHERE a.k >= 2 AND a.k < 8 RETURN a, e, b"},
    {"MATCH (a:B)~[e]~(b) WHERE a.k > 4 RETURN a, e, b"},
    {"MATCH (a:A {k: 4})-[e]-(b)-[f]->(c) RETURN a, b, c, e, f"},
    {"MATCH (a:B)-[e]->(b:A) WHERE a.x = 2 AND b.k <= 6 RETURN a, e, b"},
    {"MATCH (a:B)-[e]-(b) WHERE a.x >= 1 RETURN a, a.x, e, b"},
    {"MATCH (a:B)-[e]->(b) WHERE a.y = 1 RETURN a, e, b"},
    {"MATCH (a:B)~[e]~(b) WHERE a.y < 2 RETURN a, e, b"},
    // Counts alone: the engine counts instead of listing.
    {"MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c"},
    {"MATCH (a)-[]->(b)-[]->(c) RETURN count(*) AS c"},
    {"MATCH (a)-[]-(b)<-[]-(c) RETURN count(*) AS c"},
    {"MATCH ()-[e]->() RETURN count(*) AS c"},
    {"MATCH (a)-[]-(a) RETURN count(*) AS c"},
    {"MATCH (a:A)-[:R]->(b)-[e:S|T]-(c {x: 1}) RETURN count(*) AS c"},
    // Comma joins.
    {"MATCH (a:A)-[e]->(b), (b)-[f]->(c:B) RETURN a, b, c, e, f"},
    {"MATCH (a:C), (b:C) RETURN a, b"},
    {"MATCH (a)-[e]->(b), (a)~[f]~(c) RETURN a, b, c, e, f"},
    {"MATCH (a:A)-[e]-(b), (c:B)-[f]-(b) WHERE a.k < c.k RETURN a, b, c"},
    // OPTIONAL MATCH.
    {"MATCH (a:A) OPTIONAL MATCH (a)-[e]->(b) RETURN a, e, b"},
    {"MATCH (a) OPTIONAL MATCH (a)~[e:S]~(b:B) RETURN a, e, b"},
    {"MATCH (a:B) OPTIONAL MATCH (a)-[e]-(b:A) WHERE b.k = 2 RETURN a, e, b"},
    {"MATCH (a:A)-[e]->(b) OPTIONAL MATCH (b)-[f]->(c) OPTIONAL MATCH (c)-[g]-(a) RETURN a, b, c, e, f, g"},
    {"MATCH (a:C) OPTIONAL MATCH (a)-[e]->(b:A) WHERE b.k > 3 RETURN a, e, b"},
    // EXISTS.
    {"MATCH (a) WHERE EXISTS { MATCH (a)-[:R]->(b) } RETURN a"},
    {"MATCH (a:A) WHERE NOT EXISTS { MATCH (a)-[]-(b:B) } RETURN a"},
    {"MATCH (a)-[e]->(b) WHERE EXISTS { MATCH (b)~[]~(c:A) WHERE c.k = 1 } RETURN a, e, b"},
    {"MATCH (a:B) WHERE EXISTS { MATCH (a)-[f]->(c) WHERE c.x = 1 } RETURN a"},
    // Unions of path patterns.
    {"MATCH (a)-[e:R]->(b) | (a)<-[e:S]-(b) RETURN a, e, b"},
    {"MATCH (a:A)-[e]->(b) | (a:B)~[e]~(b) RETURN a, e, b"},
    {"MATCH (a)-[e:T]-(b) | (a)-[e:R]->(b) RETURN a, e, b"},
    // ORDER BY, with and without LIMIT, on node and edge variables.
    {"MATCH (a:A)-[e]->(b) RETURN a.k, e.k, a, e, b ORDER BY a.k, e.k", 2},
    {"MATCH (a:A)-[e]->(b) RETURN a.k, e.k, a, e, b ORDER BY a.k, e.k LIMIT 4", 2},
    {"MATCH (a:A)-[e]->(b) RETURN a.k, a, e, b ORDER BY a.k DESC LIMIT 3", 1, true},
    {"MATCH (a:B)-[e]-(b) RETURN a.k, a, e, b ORDER BY a.k LIMIT 5", 1, true},
    {"MATCH (a:A|B)-[e]->(b) RETURN a.k, a, e, b ORDER BY a.k LIMIT 4", 1, true},
    {"MATCH (a:A)-[e]->(b) RETURN a.k, e.w, a, e, b ORDER BY a.k, e.w LIMIT 5", 2, true},
    {"MATCH (a)-[e]->(b) RETURN e.k, a, e, b ORDER BY e.k", 1},
    {"MATCH (a)-[e]-(b) RETURN e.k, a, e, b ORDER BY e.k DESC LIMIT 3", 1, true},
    {"MATCH (a)~[e]~(b) RETURN e.k, a, b ORDER BY e.k LIMIT 4", 1, true},
    {"MATCH (a)-[e]-(b) RETURN a.k, a, e, b ORDER BY a.k LIMIT 4", 1, true},
    {"MATCH (a)-[e]->(b) RETURN e.w, a, e, b ORDER BY e.w LIMIT 3", 1, true},
    {"MATCH (a:A)-[e]-(b) RETURN b.x, a, e, b ORDER BY b.x DESC LIMIT 4", 1, true},
    {"MATCH (a:B)-[e]->(b) WHERE a.k > 1 RETURN a.k, e.k, a, b ORDER BY a.k DESC, e.k LIMIT 3", 2},
    // Repetitions over self-loops and multi-label elements.
    {"MATCH (a)~[e]~{1,1}(b) RETURN a, e, b"},
    {"MATCH (a:B)~[e]~{1,3}(b) RETURN a, e, b"},
    {"MATCH (a)-[]-{2,2}(b:A) RETURN a, b"},
    {"MATCH (a:!A)-[e:!R]-{1,2}(b:A&!B) RETURN a, e, b"},
    {"MATCH (a:!(A&B))~[]~{1,2}(b:!C|B) RETURN a, b"},
    {"MATCH p = ANY SHORTEST (a:A)-[]-{0,3}(b:!A) RETURN a, b, path_length(p)"},
};

// Patterns that mean the same: the rows of `reference` (the rows of its
// patterns one after another) and of each alternative must agree as
// multisets, whatever route the switches take. The conditions `a.k >= 0`
// hold everywhere and only change the route.
struct Equivalent {
    std::vector<const char*> reference;
    std::vector<const char*> alternatives;
};

const Equivalent kEquivalents[] = {
    {{"MATCH (a)~[e]~(b) RETURN a, b"},
     {"MATCH (a)~[e]~{1,1}(b) RETURN a, b", "MATCH (a WHERE a.k >= 0)~[e]~{1,1}(b) RETURN a, b",
      "MATCH (a)~[e]~(b) WHERE a.k >= 0 RETURN a, b"}},
    {{"MATCH (a)~[]~()~[]~(b) RETURN a, b"},
     {"MATCH (a)~[]~{2,2}(b) RETURN a, b", "MATCH (a WHERE a.k >= 0)~[]~{2,2}(b) RETURN a, b",
      "MATCH (a)~[]~(m), (m)~[]~(b) RETURN a, b"}},
    {{"MATCH (a)-[]-()-[]-(b) RETURN a, b"},
     {"MATCH (a)-[]-{2,2}(b) RETURN a, b", "MATCH (a WHERE a.k >= 0)-[]-{2,2}(b) RETURN a, b",
      "MATCH (a)-[]-(m), (m)-[]-(b) RETURN a, b"}},
    {{"MATCH (a)~[]~(b) RETURN a, b", "MATCH (a)~[]~()~[]~(b) RETURN a, b",
      "MATCH (a)~[]~()~[]~()~[]~(b) RETURN a, b"},
     {"MATCH (a)~[]~{1,3}(b) RETURN a, b", "MATCH (a WHERE a.k >= 0)~[]~{1,3}(b) RETURN a, b",
      "MATCH (x)((a)~[]~(b)){1,3}(y) RETURN x AS a, y AS b"}},
    {{"MATCH (a:A)-[:S|T]-(b) RETURN a, b", "MATCH (a:A)-[:S|T]-()-[:S|T]-(b) RETURN a, b",
      "MATCH (a:A)-[:S|T]-()-[:S|T]-()-[:S|T]-(b) RETURN a, b"},
     {"MATCH (a:A)-[:S|T]-{1,3}(b) RETURN a, b", "MATCH (a:A WHERE a.k >= 0)-[:S|T]-{1,3}(b) RETURN a, b"}},
    {{"MATCH (a:!A)-[e]-(b:A&!B) RETURN a, b"},
     {"MATCH (a:!A)-[e]-{1,1}(b:A&!B) RETURN a, b", "MATCH (b:A&!B)-[e]-(a:!A) RETURN a, b",
      "MATCH (a:!A)-[e]-(b:A&!B) WHERE a.k >= 0 RETURN a, b"}},
};

// Counts over the walks of a repetition, which the frontier count answers:
// each must give the count the listed walks give (the switch
// KELVRA_DISABLE_WALK_COUNTS). Bounds above the unrolled ones keep the
// repetition; self-loops of both kinds, parallel edges and repeated labels
// come from the generator and the changes.
const char* const kWalkCounts[] = {
    "MATCH (a)-[]->{1,3}(b) RETURN count(*)",
    "MATCH (a:A)<-[:R]-{1,2}(b) RETURN count(*)",
    "MATCH (a)-[:S|T]-{1,3}(b:B) RETURN count(*)",
    "MATCH (a)~[]~{1,3}(b) RETURN count(*)",
    "MATCH (a:B)~[:S]~{2,4}(b) RETURN count(*)",
    "MATCH (a WHERE a.x = 2)-[]-{0,2}(b:A) RETURN count(*)",
    "MATCH (a:A&!B)-[:!R]->{0,3}(b:!C) RETURN count(*)",
    "MATCH (a)-[:T]->{1,17}(b) RETURN count(*)",
    "MATCH (a {k: 2})~[:T]~{2,17}(b) RETURN count(*)",
    "MATCH (a:A)-[]->{1,3}(b) RETURN count(DISTINCT b)",
    "MATCH (a)-[]-{0,2}(b:B) RETURN count(DISTINCT b)",
    "MATCH (a {k: 3})~[]~{1,4}(b) RETURN count(DISTINCT b)",
    // Distinct ends of fixed chains of two and three single edges.
    "MATCH (a)-[]->(b)-[]->(c) RETURN count(DISTINCT c)",
    "MATCH (a:A)-[:R]->()-[:S|T]->(c) RETURN count(DISTINCT c)",
    "MATCH (a WHERE a.x = 2)-[]-(b)-[]-(c:B) RETURN count(DISTINCT c)",
    "MATCH (a)~[]~()~[:S]~(c) RETURN count(DISTINCT c)",
    "MATCH (a)-[]->(b:B)<-[:R]-(x)~[]~(c) RETURN count(DISTINCT c)",
    "MATCH (a:A)-[]-(:!C)-[:!R]->(c:B)-[]-(d) RETURN count(DISTINCT d)",
    "MATCH (a {k: 2})<-[]-(b:A|B)-[]-(c) RETURN count(DISTINCT c)",
};

// Comma joins under a condition over both sides, run with the pair join on
// and with KELVRA_DISABLE_PAIR_JOIN: the rows must agree in order, under
// either join engine setting. The values mix ints, floats, strings, bools
// and nulls; the conditions reach integer wrap-around, division errors, a
// NaN and conditions only a joined row can evaluate.
const char* const kPairJoins[] = {
    "MATCH (a), (b) WHERE a.x = b.y RETURN a, b",
    "MATCH (a), (b) WHERE a.x = b.x AND a.y <> b.y RETURN a, b",
    "MATCH (a:A), (b:B) WHERE a.x + b.y = 3 RETURN a, b",
    "MATCH (a), (b) WHERE a.x < b.y AND a.k <> b.k RETURN a.k, b.k",
    "MATCH (a), (b) WHERE a.k * 4611686018427387904 + b.k * 9223372036854775807 = b.k - a.k RETURN a, b",
    "MATCH (a), (b) WHERE a.x / (b.y - 1) >= 1 OR a.y = b.x RETURN a, b",
    "MATCH (a), (b) WHERE a.x + 0.0 / 0.0 <= b.y RETURN a, b",
    "MATCH (a), (b) WHERE (a.x = 2) = (b.y = 2) OR NOT (a.y > b.x) RETURN a, b",
    "MATCH (a) MATCH (b) WHERE -a.k < 0 - b.k + 3 RETURN a, b LIMIT 7",
    "MATCH (a)-[e]->(c), (b) WHERE e.w = b.x AND c.k < b.k RETURN a, e, c, b",
    "MATCH (a), (b), (c) WHERE a.k + b.k = c.k RETURN a, b, c",
    "MATCH (a), (b) WHERE a.x = b.x AND a.y <> b.y RETURN count(*)",
    "MATCH (a), (b) WHERE a.x * 1.5 > b.y - 1 RETURN count(*)",
    "MATCH (a), (b) WHERE a.x = b.y RETURN a.x, count(*) GROUP BY a.x",
    "MATCH (a), (b) WHERE ABS(a.x) = FLOOR(b.y) RETURN a, b",
    "MATCH (a:A), (b:B) WHERE a = b RETURN a, b",
};

// Queries whose EXISTS, NOT EXISTS and OPTIONAL MATCH take another route
// under a switch: the rows must be the same, in the same order, with the
// switch set and unset (and with the join engine on and off). Correlated
// nodes, edges, two variables, nulls from an earlier OPTIONAL MATCH, the
// bodies' own conditions and nested subqueries.
struct Switched {
    const char* text;
    const char* switch_name;
};

const Switched kSwitched[] = {
    {"MATCH (a) WHERE EXISTS { MATCH (a)-[:R]->() } RETURN a", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a:A) WHERE NOT EXISTS { MATCH (a)-[e]->(b:B) WHERE b.x > 1 } RETURN a, a.x",
     "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) WHERE EXISTS { MATCH (a)-[]->(a) } RETURN a", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) WHERE NOT EXISTS { MATCH (a)~[]~(b:A&!C) } RETURN a", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a)-[]->(b) WHERE NOT EXISTS { MATCH (b)-[:S|T]->(a) } RETURN a, b", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a)-[e]-(b) WHERE EXISTS { MATCH ()-[e:R]->(b) } RETURN a, e, b", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) WHERE a.x = 2 OR NOT EXISTS { MATCH (a)<-[:T]-() } RETURN a, a.x", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) WHERE EXISTS { MATCH (a)-[]->(b) WHERE EXISTS { MATCH (b)-[]->(:A) } } RETURN a",
     "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) OPTIONAL MATCH (a)-[e:R]->(b) RETURN a, b, EXISTS { MATCH (b)-[:S]->() } AS s",
     "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) WHERE NOT EXISTS { MATCH (a)-[]->() } RETURN count(*)", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a:A) WHERE EXISTS { MATCH (a)-[:R]->{1,2}(b:B) } RETURN a", "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a:B) RETURN a, VALUE { MATCH (a)-[:R]->(b) RETURN count(b) } AS n, "
     "EXISTS { MATCH (a)-[:R]->(b) } AS r",
     "KELVRA_DISABLE_SEMI_JOIN"},
    {"MATCH (a) OPTIONAL MATCH (a)-[e]->(b) WHERE b.x > 1 RETURN count(*)", "KELVRA_DISABLE_OPTIONAL_PUSHDOWN"},
    {"MATCH (a) OPTIONAL MATCH (a)-[e:R]->(b) RETURN a, e, b", "KELVRA_DISABLE_OPTIONAL_PUSHDOWN"},
    {"MATCH (a)-[]->(c) OPTIONAL MATCH (a)-[e]->(b:A) WHERE b.y = 1 OPTIONAL MATCH (b)-[f]->(d) RETURN a, c, b, f",
     "KELVRA_DISABLE_OPTIONAL_PUSHDOWN"},
};

// Switches that change the route of the patterns above when the matcher
// runs them.
const char* const kRouteSwitches[] = {"KELVRA_DISABLE_SEEDED_REPEAT", "KELVRA_DISABLE_REPEAT_UNROLL",
                                      "KELVRA_DISABLE_ANYDIR_LTJ"};

// Label expressions and the label lists of the nodes they select, decided
// from the lists alone: `!L` is "no L in the list".
struct LabelCase {
    const char* expr;
    bool (*holds)(const std::set<std::string>& labels);
};

const LabelCase kLabelCases[] = {
    {"!A", [](const std::set<std::string>& l) { return !l.contains("A"); }},
    {"A&!B", [](const std::set<std::string>& l) { return l.contains("A") && !l.contains("B"); }},
    {"!(A&B)", [](const std::set<std::string>& l) { return !(l.contains("A") && l.contains("B")); }},
    {"!A|!C", [](const std::set<std::string>& l) { return !l.contains("A") || !l.contains("C"); }},
    {"!(A|B)", [](const std::set<std::string>& l) { return !l.contains("A") && !l.contains("B"); }},
    {"(A|C)&!B", [](const std::set<std::string>& l) { return (l.contains("A") || l.contains("C")) && !l.contains("B"); }},
};

Value mixed_value(Rng& rng) {
    switch (rng.below(6)) {
        case 0: return Value(static_cast<std::int64_t>(rng.below(4)));
        case 1: return Value(static_cast<std::int64_t>(rng.below(4)));
        case 2: return Value(rng.chance(50) ? 1.5 : 2.0);
        case 3: return Value(rng.chance(50) ? "v" : "w");
        case 4: return Value(rng.chance(50));
        default: return Value(static_cast<std::int64_t>(1));
    }
}

// The seeded random graph, written as a database file.
struct GeneratedGraph {
    std::uint32_t nodes = 0;
    std::uint32_t edges = 0;
};

GeneratedGraph write_random_graph(std::uint32_t seed, const std::string& path) {
    Rng rng(seed);
    const std::vector<std::vector<std::string>> node_labels = {
        {}, {"A"}, {"B"}, {"C"}, {"A", "B"}, {"A", "A"}, {"B", "A"}, {"A", "B", "A"}, {"C", "C"}, {"A"}, {"B"}};
    const std::vector<std::vector<std::string>> edge_labels = {{},         {"R"},      {"S"}, {"R", "R"},
                                                               {"R", "S"}, {"T"},      {"R"}, {"S"}};
    GraphBuilder g;
    GeneratedGraph out;
    out.nodes = 8 + rng.below(7);
    for (std::uint32_t n = 0; n < out.nodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        if (rng.below(4) != 0) props.insert_or_assign("x", mixed_value(rng));
        if (rng.below(3) != 0) props.insert_or_assign("y", mixed_value(rng));
        const auto labels = rng.pick(node_labels);
        LabelType type = labels.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(labels));
        g.node("n" + std::to_string(n), std::move(type), std::move(props));
    }
    out.edges = 2 * out.nodes + rng.below(out.nodes);
    std::uint32_t last_s = 0, last_t = 0;
    bool last_dir = true;
    for (std::uint32_t e = 0; e < out.edges; ++e) {
        std::uint32_t s = rng.below(out.nodes);
        std::uint32_t t = rng.chance(12) ? s : rng.below(out.nodes);
        bool directed = rng.chance(65);
        if (e > 0 && rng.chance(12)) {  // a parallel edge
            s = last_s;
            t = last_t;
            directed = last_dir;
        }
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(100 + e))}};
        if (rng.below(3) != 0) props.insert_or_assign("w", mixed_value(rng));
        const auto labels = rng.pick(edge_labels);
        LabelType type = labels.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(labels));
        g.edge("e" + std::to_string(e), s, t, directed, std::move(type), std::move(props));
        last_s = s;
        last_t = t;
        last_dir = directed;
    }
    g.write(path);
    return out;
}

// Data manipulation of one seed, none of it saved: inserted nodes and edges
// (repeated labels, self-loops, parallel and undirected edges), changed
// properties and labels, a deleted edge and a deleted node.
std::vector<std::string> random_changes(std::uint32_t seed, const GeneratedGraph& g) {
    Rng rng(seed * 7919u + 1);
    const auto node = [&] { return std::to_string(rng.below(g.nodes)); };
    const auto edge = [&] { return std::to_string(100 + rng.below(g.edges)); };
    std::vector<std::string> out = {
        "INSERT (:A {k: 200, x: 2})",
        "INSERT (:A&A {k: 201, x: 'v'})",
        "INSERT (:B&A {k: 202, x: 1, y: 1})",
        "INSERT (:B {k: 204, y: 0})",
        "INSERT (:C {k: 203})",
        "MATCH (a {k: " + node() + "}), (b {k: 200}) INSERT (a)-[:R {k: 300, w: 1}]->(b)",
        "MATCH (a {k: 201}), (b {k: " + node() + "}) INSERT (a)~[:S {k: 301}]~(b)",
        "MATCH (a {k: 202}) INSERT (a)-[:R&R {k: 302}]->(a)",
        "MATCH (a {k: 202}) INSERT (a)~[:T {k: 303, w: 'v'}]~(a)",
        "MATCH (a {k: " + node() + "}), (b {k: 201}) INSERT (a)-[:R {k: 304}]->(b), (a)-[:R {k: 305}]->(b)",
        "MATCH (a {k: " + node() + "}) SET a.x = 2",
        "MATCH (a {k: " + node() + "}) REMOVE a.x",
        "MATCH (a {k: " + node() + "}) SET a:B",
        "MATCH (a {k: " + node() + "}) REMOVE a:A",
        "MATCH ()-[e {k: " + edge() + "}]-() SET e.w = 1",
        "MATCH ()-[e {k: " + edge() + "}]-() DELETE e",
        "MATCH (a {k: " + node() + "}) DETACH DELETE a",
    };
    return out;
}

// A cell as text: an element by its `k`, any other value by its text form.
std::string cell_text(const LazyGraphStore& s, const Value& v) {
    const auto key = [](const PropertyMap& props) {
        const auto it = props.find("k");
        return it == props.end() ? std::string("?") : it->second.to_string();
    };
    if (v.is_node()) return "n" + key(s.node_props(v.as_node()));
    if (v.is_edge()) return "e" + key(s.edge_props(v.as_edge()));
    if (v.is_null()) return "null";
    if (v.is_list()) {
        std::string out = "[";
        for (const Value& item : v.as_list()) out += (out.size() > 1 ? ", " : "") + cell_text(s, item);
        return out + "]";
    }
    return v.to_string();
}

std::string show(const Rows& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "  ";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + row[i];
        out += "\n";
    }
    return out.empty() ? "  (no rows)\n" : out;
}

Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The ORDER BY key columns; numbers that compare equal (2 and 2.0) tie, so
// they are shown alike.
Rows key_columns(const Rows& rows, std::size_t keys) {
    Rows out;
    for (const auto& row : rows) {
        std::vector<std::string> key(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keys));
        for (std::string& cell : key) {
            char* end = nullptr;
            const double d = std::strtod(cell.c_str(), &end);
            if (!cell.empty() && end == cell.c_str() + cell.size()) cell = std::to_string(d);
        }
        out.push_back(std::move(key));
    }
    return out;
}

// The differences between two row lists under the pattern's comparison, or
// empty when they agree.
std::string compare(const Pattern& p, const Rows& left, const Rows& right, bool with_order) {
    if (with_order && p.keys > 0 && key_columns(left, p.keys) != key_columns(right, p.keys))
        return "ORDER BY keys differ";
    if (left.size() != right.size()) return "row counts differ";
    if (!p.cut_ties && sorted(left) != sorted(right)) return "rows differ";
    return {};
}

class DifferentialTest : public ::testing::Test {
protected:
    // One query run by a fresh runtime over the session's triple index.
    Rows run(const std::string& text, bool join_engine) {
        auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + text);
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index_));
        rt.set_join_engine_enabled(join_engine);
        if (!index_) index_ = rt.warm_triple_index();
        Rows rows;
        if (compiled->statically_empty) return rows;
        const QueryOutput out = rt.run_query(compiled->query, 0);
        const auto* table = out.table();
        if (table == nullptr) throw std::runtime_error("not a table: " + text);
        for (const auto& row : *table) {
            std::vector<std::string> cells;
            for (const Value& v : row) cells.push_back(cell_text(*store_, v));
            rows.push_back(std::move(cells));
        }
        return rows;
    }

    void open() {
        store_.reset();
        index_.reset();
        auto opened = LazyGraphStore::open(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<LazyGraphStore>(std::move(*opened));
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        index_ = rt.warm_triple_index();
    }

    // Runs a data-manipulation statement as the connection does, keeping the
    // triple index up to date by a refresh.
    void change(const std::string& text) {
        auto parsed = parser::parse_statement(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        auto* dm = parsed->get_if<syntax::DmStatement>();
        ASSERT_NE(dm, nullptr) << text;
        auto done = runtime::dm::execute(*store_, *dm, index_);
        ASSERT_TRUE(done.has_value()) << text << ": " << done.error();
        if (index_) {
            auto refreshed = runtime::ltj::refresh(*index_, *store_);
            if (refreshed)
                index_ = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
            else
                index_.reset();
        }
    }

    // The groups of equivalent patterns, each pattern with the join engine on
    // and off, and with `switches` also by the matcher under each route switch
    // alone.
    void check_equivalents(const std::string& where, std::uint32_t seed, bool switches) {
        for (const Equivalent& group : kEquivalents) {
            Rows reference;
            for (const char* part : group.reference) {
                Rows rows = run(part, false);
                reference.insert(reference.end(), rows.begin(), rows.end());
            }
            reference = sorted(std::move(reference));
            std::vector<const char*> settings = {nullptr};
            if (switches) settings.insert(settings.end(), std::begin(kRouteSwitches), std::end(kRouteSwitches));
            for (const char* name : settings) {
                std::optional<EnvGuard> env;
                if (name) env.emplace(name, "1");
                for (const bool engine : {false, true}) {
                    if (name && engine) continue;
                    for (const char* text : group.alternatives) {
                        const Rows rows = sorted(run(text, engine));
                        if (rows == reference) continue;
                        ++failures_;
                        ADD_FAILURE() << "equivalent patterns differ\n  seed " << seed << ", " << where << ", "
                                      << (name ? name : "no switch") << ", join engine " << (engine ? "on" : "off")
                                      << "\n  pattern " << text << ":\n"
                                      << show(rows) << " reference " << group.reference.front() << ":\n"
                                      << show(reference);
                    }
                }
            }
        }
    }

    // Each walk count taken by frontiers, against the count of the listed
    // walks; the plan must have chosen the frontier count.
    void check_walk_counts(const std::string& where, std::uint32_t seed) {
        for (const char* text : kWalkCounts) {
            Rows listed;
            {
                EnvGuard off("KELVRA_DISABLE_WALK_COUNTS", "1");
                listed = run(text, true);
            }
            const Rows counted = run(text, true);
            auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
            ASSERT_TRUE(compiled.has_value()) << text;
            runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index_));
            EXPECT_TRUE(rt.plan_query(compiled->query, 0).walk_count.has_value()) << text;
            if (counted == listed) continue;
            ++failures_;
            ADD_FAILURE() << "walk count differs from the listed walks\n  seed " << seed << ", " << where << "\n  "
                          << text << ":\n" << show(counted) << " listed:\n" << show(listed);
        }
    }

    // Node patterns with label expressions against the nodes' label lists.
    void check_labels(const std::string& where, std::uint32_t seed) {
        for (const LabelCase& c : kLabelCases) {
            Rows expected;
            for (const std::uint32_t n : store_->nodes()) {
                const types::LabelType set = store_->node_labels(n);
                std::set<std::string> labels;
                for (const std::string_view l : types::LabelType::required_labels(set)) labels.emplace(l);
                if (c.holds(labels)) expected.push_back({cell_text(*store_, Value::node(n))});
            }
            expected = sorted(std::move(expected));
            const std::string text = std::string("MATCH (a:") + c.expr + ") RETURN a";
            for (const bool engine : {false, true}) {
                const Rows rows = sorted(run(text, engine));
                if (rows == expected) continue;
                ++failures_;
                ADD_FAILURE() << "label expression selects other nodes\n  seed " << seed << ", " << where
                              << ", join engine " << (engine ? "on" : "off") << "\n  " << text << ":\n"
                              << show(rows) << " expected:\n"
                              << show(expected);
            }
        }
    }

    // The comma joins of `kPairJoins` by the pair join and by the product.
    void check_pair_joins(const std::string& where, std::uint32_t seed) {
        for (const char* text : kPairJoins) {
            for (const bool engine : {false, true}) {
                Rows product;
                {
                    EnvGuard off("KELVRA_DISABLE_PAIR_JOIN", "1");
                    product = run(text, engine);
                }
                const Rows paired = run(text, engine);
                if (paired == product) continue;
                ++failures_;
                ADD_FAILURE() << "pair join differs from the product\n  seed " << seed << ", " << where
                              << ", join engine " << (engine ? "on" : "off") << "\n  " << text << ":\n"
                              << show(paired) << " product:\n"
                              << show(product);
            }
        }
    }

    // Each switched query gives the same rows in the same order with its
    // switch set and unset.
    void check_switched(const std::string& where, std::uint32_t seed) {
        for (const Switched& q : kSwitched) {
            for (const bool engine : {true, false}) {
                Rows old_route;
                {
                    EnvGuard off(q.switch_name, "1");
                    old_route = run(q.text, engine);
                }
                const Rows rows = run(q.text, engine);
                if (rows == old_route) continue;
                ++failures_;
                ADD_FAILURE() << "rows differ from the route under " << q.switch_name << "\n  seed " << seed << ", "
                              << where << ", join engine " << (engine ? "on" : "off") << "\n  " << q.text << ":\n"
                              << show(rows) << " under the switch:\n"
                              << show(old_route);
            }
        }
    }

    // Every pattern with the join engine on and off; the reference rows (join
    // engine off) of each pattern are returned for a later comparison.
    std::vector<Rows> check_all(const std::string& where, std::uint32_t seed,
                                const std::vector<Rows>* before_save = nullptr) {
        std::vector<Rows> reference;
        for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
            const Pattern& p = kPatterns[i];
            Rows off = run(p.text, false);
            Rows on = run(p.text, true);
            const std::string diff = compare(p, on, off, true);
            failures_ += diff.empty() ? 0 : 1;
            EXPECT_TRUE(diff.empty()) << diff << " (join engine on / off)\n  seed " << seed << ", " << where
                                      << "\n  pattern " << i << ": " << p.text << "\n join engine on:\n"
                                      << show(on) << " join engine off:\n"
                                      << show(off);
            if (before_save != nullptr) {
                const Rows& saved = (*before_save)[i];
                const std::string d = compare(p, off, saved, true);
                failures_ += d.empty() ? 0 : 1;
                EXPECT_TRUE(d.empty()) << d << " (after reopen / before save)\n  seed " << seed << ", " << where
                                       << "\n  pattern " << i << ": " << p.text << "\n after reopen:\n"
                                       << show(off) << " before save:\n"
                                       << show(saved);
            }
            reference.push_back(std::move(off));
        }
        check_equivalents(where, seed, route_switches_);
        check_labels(where, seed);
        check_walk_counts(where, seed);
        check_pair_joins(where, seed);
        check_switched(where, seed);
        return reference;
    }

    void run_seed(std::uint32_t seed, const char* repr) {
        EnvGuard repr_env("KELVRA_LTJ_REPR", repr);
        // The switches change only the matcher's routes: once per seed.
        route_switches_ = std::string_view(repr) == "compact";
        path_ = dir_.file("db" + std::to_string(seed) + repr);
        const GeneratedGraph g = write_random_graph(seed, path_);
        const std::string arm = std::string(repr) + " triple index";
        open();
        check_all("as written, " + arm, seed);
        for (const std::string& text : random_changes(seed, g)) change(text);
        // The automatic B-tree index on B.y is built again by CREATE INDEX,
        // over the unsaved changes.
        for (const store::IndexSpec& spec : std::vector(store_->secondary_indexes().specs())) {
            if (spec.label == "B" && spec.prop == "y" && spec.kind == store::IndexKind::BTree) {
                ASSERT_TRUE(store_->drop_index(spec.name));
            }
        }
        const auto created = store_->create_index("ix_by", "B", "y", store::IndexKind::BTree);
        ASSERT_TRUE(created.has_value()) << created.error();
        const std::vector<Rows> unsaved = check_all("after unsaved changes, " + arm, seed);
        ASSERT_TRUE(store_->save(path_).has_value());
        open();
        check_all("after save and reopen, " + arm, seed, &unsaved);
    }

    TempDir dir_;
    std::string path_;
    int failures_ = 0;
    bool route_switches_ = false;
    std::unique_ptr<LazyGraphStore> store_;
    std::shared_ptr<const runtime::ltj::TripleIndex> index_;
};

std::vector<std::uint32_t> seeds() {
    if (const char* one = std::getenv("KELVRA_DIFFTEST_SEED")) return {static_cast<std::uint32_t>(std::atoi(one))};
    std::uint32_t count = 6;
    if (const char* n = std::getenv("KELVRA_DIFFTEST_SEEDS")) count = static_cast<std::uint32_t>(std::atoi(n));
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = 1; s <= count; ++s) out.push_back(s);
    return out;
}

TEST_F(DifferentialTest, JoinEngineAgreesWithTheMatcherOnRandomGraphs) {
    for (const std::uint32_t seed : seeds()) {
        for (const char* repr : {"compact", "array"}) {
            run_seed(seed, repr);
            // Enough to go on; the rest would repeat the same faults.
            if (HasFatalFailure() || failures_ >= 12) return;
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
