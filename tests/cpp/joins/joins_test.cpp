/*
 * Tests the engine's join routines against rows written as short text: natural, left outer and
 * hash joins, run_join, pinned runs, and the MATCH chain runner. Rows parses text into ResultRows
 * over one shared VarTable and renders each row with its names sorted, so expectations fix the
 * order of rows but not the order of bindings inside a row. Chains adds FakeRuntime, which answers
 * matcher, engine and correlated calls from maps keyed by pattern text and pins, and logs every
 * call so a test can tell which route ran. OptionalMatch builds one MATCH plus OPTIONAL MATCH
 * query, and its pushdown and general-join routes must yield identical rows.
 */
#include "runtime/engine/joins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "support/error.hpp"

namespace kelvra::runtime::engine {
namespace {

using model::Path;
using model::Value;
using PV = model::PathValue;
using syntax::Expr;
using syntax::PathPattern;

// Rows written as text: "a=n1 e=e5 b=null s:1" (element bindings with '=',
// integer scalars with ':'), read and shown against one variable table.
class Rows : public ::testing::Test {
protected:
    // Splits the text at spaces and each item at its first '=' or ':', interning the name into
    // vars. For example, "a=n1 s:1" binds a to node 1 and s to the integer 1. An empty text makes
    // a row with no bindings. Every row gets the one-node path n0 unless a path is passed.
    ResultRow row(std::string_view text, Path path = Path{{PV::node(0)}}) {
        Assignment a;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find(' ', pos);
            // The last item has no trailing space, so it runs to the end of the text; pos then
            // passes the size and the loop stops.
            if (end == std::string_view::npos) end = text.size();
            const std::string_view item = text.substr(pos, end - pos);
            pos = end + 1;
            const std::size_t eq = item.find_first_of("=:");
            const VarId var = vars.intern(item.substr(0, eq));
            const std::string_view v = item.substr(eq + 1);
            if (item[eq] == ':') {
                a.extend_scalar(var, Value(static_cast<std::int64_t>(std::atoi(std::string(v).c_str()))));
                continue;
            }
            // Reads the digits after the first character, so "e5" gives 5. The result is ignored
            // for "null".
            const auto id = static_cast<std::uint32_t>(std::atoi(std::string(v.substr(1)).c_str()));
            // "null" is tested first because it also starts with 'n' and would otherwise be read
            // as a node.
            a.extend(var, v == "null" ? PV::null() : v[0] == 'n' ? PV::node(id) : PV::directed_edge(id));
        }
        return ResultRow(std::move(path), std::move(a));
    }
    IntermediateResult rows(std::initializer_list<std::string_view> texts) {
        IntermediateResult out;
        for (const std::string_view t : texts) out.push_back(row(t));
        return out;
    }

    // A std::map keyed by variable name puts items in alphabetical order, which is why
    // expectations read "a=n1 b=n8 e=e6" whatever order the bindings were made in. Scalars are
    // written after elements, so a name bound both ways would show the scalar.
    std::string show(const ResultRow& r) const {
        std::map<std::string, std::string> items;
        for (const auto& b : r.assignment.elements()) {
            const PV& v = b.value;
            items[vars.name(b.var)] = "=" + (v.is_null()   ? std::string("null")
                                             : v.is_node() ? "n" + std::to_string(v.id())
                                                           : "e" + std::to_string(v.id()));
        }
        for (const auto& s : r.assignment.scalars()) items[vars.name(s.var)] = ":" + std::to_string(s.value.as_int());
        std::string out;
        for (const auto& [name, v] : items) out += (out.empty() ? "" : " ") + name + v;
        return out;
    }
    std::vector<std::string> show(const IntermediateResult& rs) const {
        std::vector<std::string> out;
        for (const ResultRow& r : rs) out.push_back(show(r));
        return out;
    }

    // One table for every row in a test, so a name maps to the same VarId on both sides of a join.
    VarTable vars;
};

using Strings = std::vector<std::string>;

// A limit of 0 means no cap. In the case with limit 3, two a=n1 rows each meet two right rows,
// giving four pairs, and the first three are kept in left-then-right order.
TEST_F(Rows, NaturalJoinPairsRowsWhoseSharedBindingsAgree) {
    const struct {
        IntermediateResult left, right;
        std::size_t limit;
        Strings want;
    } cases[] = {
        // Uniform rows: left order first, then right order.
        {rows({"a=n1 b=n2", "a=n2 b=n3"}), rows({"a=n2 c=n5", "a=n1 c=n6", "a=n2 c=n7"}), 0,
         {"a=n1 b=n2 c=n6", "a=n2 b=n3 c=n5", "a=n2 b=n3 c=n7"}},
        // No shared name: the product.
        {rows({"a=n1", "a=n2"}), rows({"b=n7", "b=n8"}), 0, {"a=n1 b=n7", "a=n1 b=n8", "a=n2 b=n7", "a=n2 b=n8"}},
        // A first left row that binds nothing (a zero-length "?" row) still
        // joins only agreeing rows; the later row must not meet a=n2.
        {rows({"", "a=n1"}), rows({"a=n2 c=n5", "a=n1 c=n6"}), 0, {"a=n2 c=n5", "a=n1 c=n6", "a=n1 c=n6"}},
        // Rows that do not bind the name the first rows share are joined too,
        // and rows whose other shared names differ are not.
        {rows({"a=n1 b=n1", "b=n2"}), rows({"a=n1", "b=n2 d=n4"}), 0, {"a=n1 b=n1", "a=n1 b=n2", "b=n2 d=n4"}},
        // A null binding equals only a null; scalars take part too.
        {rows({"a=null", "a=n1 s:1"}), rows({"a=null c=n3", "a=n1 s:2", "a=n1 s:1 c=n4"}), 0,
         {"a=null c=n3", "a=n1 c=n4 s:1"}},
        {rows({"a=n1", "a=n1"}), rows({"a=n1 c=n5", "a=n1 c=n6"}), 3, {"a=n1 c=n5", "a=n1 c=n6", "a=n1 c=n5"}},
        {rows({}), rows({"a=n1"}), 0, {}},
    };
    // The case index in the message identifies which table entry failed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(show(natural_join(cases[i].left, cases[i].right, cases[i].limit)), cases[i].want) << "case " << i;
    }
}

// The joined row keeps both input paths, and the test expects path() to give the right-hand row's
// path.
TEST_F(Rows, NaturalJoinPlacesPathsSideBySide) {
    IntermediateResult left;
    left.push_back(row("a=n1", Path{{PV::node(1)}}));
    IntermediateResult right;
    right.push_back(row("a=n1 b=n2", Path{{PV::node(1), PV::directed_edge(4), PV::node(2)}}));
    const IntermediateResult out = natural_join(left, right, 0);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].paths.size(), 2u);
    EXPECT_EQ(out[0].path(), right[0].path());
}

// fresh lists the variables the optional side adds. A left row with no agreeing right row gets
// null for each of them, replacing any earlier binding such as a=n3's e=e9.
TEST_F(Rows, LeftOuterJoinKeepsEveryLeftRow) {
    const IntermediateResult right = rows({"a=n1 e=e5 b=n7", "a=n1 e=e6 b=n8", "a=n9 e=e1 b=n1"});
    const std::vector<VarId> fresh = {vars.intern("e"), vars.intern("b")};
    // a=n3 had e bound earlier: without a match it becomes null.
    EXPECT_EQ(show(left_outer_join(rows({"a=n1", "a=n2", "a=n3 e=e9"}), right, fresh)),
              (Strings{"a=n1 b=n7 e=e5", "a=n1 b=n8 e=e6", "a=n2 b=null e=null", "a=n3 b=null e=null"}));
    // A right row that binds nothing agrees with every left row.
    EXPECT_EQ(show(left_outer_join(rows({"a=n1", "a=n2"}), rows({"", "a=n2 e=e3"}), fresh)),
              (Strings{"a=n1", "a=n2", "a=n2 e=e3"}));

    syntax::NameSet pattern_vars = {"a", "e", "b"};
    syntax::NameSet bound = {"a", "z"};
    // Only names in the pattern and not in bound are returned: e and b. The unused "z" in bound
    // changes nothing. The ids come out in name order, b before e.
    const std::vector<VarId> ids = unbound_vars(pattern_vars, bound, vars);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(vars.name(ids[0]), "b");
    EXPECT_EQ(vars.name(ids[1]), "e");
}

// Left and right rows meet only where the left path's last node equals the right path's first node
// and their shared bindings agree. Left row 2 ends with an edge and row 3 has no path, so neither
// joins. On the right, only rows 1 and 3 start at n2 with agreeing b.
TEST_F(Rows, HashJoinMeetsAtTheJunctionNode) {
    const Path p12{{PV::node(1), PV::directed_edge(10), PV::node(2)}};
    IntermediateResult left;
    left.push_back(row("a=n1 b=n2", p12));
    left.push_back(row("a=n1 e=e10", Path{{PV::node(1), PV::directed_edge(10)}}));  // ends with an edge
    left.push_back(ResultRow());                                                    // no path
    IntermediateResult right;
    right.push_back(row("b=n2 c=n3", Path{{PV::node(2), PV::directed_edge(11), PV::node(3)}}));
    right.push_back(row("b=n9 c=n4", Path{{PV::node(2), PV::directed_edge(12), PV::node(4)}}));  // b disagrees
    right.push_back(row("c=n5", Path{{PV::node(2), PV::directed_edge(13), PV::node(5)}}));
    right.push_back(row("c=n6", Path{{PV::directed_edge(14), PV::node(6)}}));  // starts with an edge
    right.push_back(row("c=n7", Path{{PV::node(7)}}));

    const IntermediateResult out = hash_join(left, right, 0);
    EXPECT_EQ(show(out), (Strings{"a=n1 b=n2 c=n3", "a=n1 b=n2 c=n5"}));
    ASSERT_EQ(out.size(), 2u);
    // The junction node n2 appears once in the joined path, not twice.
    EXPECT_EQ(out[0].path(), (Path{{PV::node(1), PV::directed_edge(10), PV::node(2), PV::directed_edge(11),
                                    PV::node(3)}}));
    // With limit 1, only the first of the two joined rows is produced.
    EXPECT_EQ(hash_join(left, right, 1).size(), 1u);
}

// A runtime whose matcher and join engine answer from tables keyed by the
// pattern's text (and the pins), and whose conditions are `v.x > constant`
// over a table of node values. Every call is logged.
struct FakeRuntime final : MatchRuntime {
    // Keeps a reference to the fixture's table, so names interned by the test and by the fake
    // resolve to the same ids.
    explicit FakeRuntime(VarTable& t) : table(t) {}

    VarTable& table;
    // Answers for run_path_pattern, keyed by the pattern's text.
    std::map<std::string, IntermediateResult> matcher;
    // Answers for offer_to_engine, keyed by the pattern's text followed by pins_text, e.g.
    // "<pattern> a=1".
    std::map<std::string, IntermediateResult> engine;
    // Answers for run_correlated, keyed by the pattern's text plus " a=" and the outer row's a id.
    std::map<std::string, IntermediateResult> correlated;
    // Node id to the x value that eval_condition compares.
    std::map<std::uint32_t, std::int64_t> x;
    std::vector<std::string> log;

    // Renders each pin as " var=node", so a single pin a on node 1 gives " a=1", the suffix the
    // tests add to engine keys.
    static std::string pins_text(std::span<const Pin> pins) {
        std::string out;
        for (const Pin& p : pins) out += " " + std::string(p.var) + "=" + std::to_string(p.node);
        return out;
    }
    // A limit of 0 leaves every row; otherwise the rows are truncated to the first limit.
    static IntermediateResult cut(IntermediateResult rows, std::size_t limit) {
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }

    IntermediateResult run_path_pattern(const PathPattern& p, std::size_t limit) override {
        log.push_back("match " + p.to_string() + " limit " + std::to_string(limit));
        auto it = matcher.find(p.to_string());
        // An unknown pattern yields no rows, not an error.
        return it == matcher.end() ? IntermediateResult{} : cut(it->second, limit);
    }
    std::optional<IntermediateResult> offer_to_engine(const PathPattern& p, std::size_t limit,
                                                      std::span<const Pin> pins) override {
        const std::string key = p.to_string() + pins_text(pins);
        log.push_back("engine " + key + " limit " + std::to_string(limit));
        auto it = engine.find(key);
        // An unknown key returns nullopt, which the code under test treats as a decline.
        if (it == engine.end()) return std::nullopt;
        return cut(it->second, limit);
    }
    IntermediateResult run_correlated(const PathPattern& p, const Assignment& outer) override {
        const PV* a = outer.get(*table.find("a"));
        const std::string key = p.to_string() + " a=" + std::to_string(a->id());
        log.push_back("correlated " + key);
        auto it = correlated.find(key);
        return it == correlated.end() ? IntermediateResult{} : it->second;
    }
    // Handles only `var.x > constant`. An unbound variable gives an evaluation error, and a
    // binding that is not a node (null or an edge) gives a null Value. Otherwise the result is the
    // comparison; with x = {1: 9}, a=n1 and > 5 give true.
    ExprResult eval_condition(const Expr& cond, const ResultRow& row) override {
        const auto& b = cond.as<Expr::Binop>();
        const auto& lookup = b.left->as<Expr::AttrLookup>();
        const std::optional<VarId> var = table.find(lookup.var);
        const PV* v = var ? row.assignment.get(*var) : nullptr;
        if (v == nullptr) return eval_error("variable not bound");
        if (!v->is_node()) return Value();
        return Value(x.at(v->id()) > b.right->as<Expr::Const>().value.as_int());
    }
    // Logs "plain" so a test can see that the plain-chain route was taken.
    void start_plain_chain() override { log.push_back("plain"); }
    VarTable& vars() override { return table; }
};
// Fails to compile if any pure virtual of MatchRuntime is left without an override.
static_assert(!std::is_abstract_v<FakeRuntime>);

syntax::Descriptor var_desc(std::string var) {
    syntax::Descriptor d;
    d.var = std::move(var);
    return d;
}
PathPattern node(std::string var) { return PathPattern::node(var_desc(std::move(var))); }
// (from)-[edge]->(to)
PathPattern step(std::string from, std::string edge, std::string to) {
    return PathPattern::concat(
        PathPattern::concat(node(std::move(from)),
                            PathPattern::element(PathPattern::Kind::EdgeRight, var_desc(std::move(edge)))),
        node(std::move(to)));
}
// Builds the `var.x > bound` shape that eval_condition expects.
Expr greater(std::string var, std::int64_t bound) {
    return Expr::binop(syntax::BinOp::Gt, Expr::attr(std::move(var), "x"), Expr::constant(Value(bound)));
}

class Chains : public Rows {
protected:
    // Base members are built first, so vars exists before rt takes a reference to it.
    FakeRuntime rt{vars};
};

TEST_F(Chains, RunJoinTakesTheEngineAnswerAndAppliesItsConditions) {
    const PathPattern left = PathPattern::filter(node("a"), greater("a", 5));
    const PathPattern right = node("b");
    const std::string joined = PathPattern::join(left.clone(), right.clone()).to_string();
    // Only nodes 1 and 3 pass a.x > 5 (9 and 7); node 2 has 1.
    rt.x = {{1, 9}, {2, 1}, {3, 7}};
    rt.engine[joined] = rows({"a=n1 b=n2", "a=n2 b=n1", "a=n3 b=n1"});
    // The engine is asked for every row because of the condition; the limit cuts after it.
    EXPECT_EQ(show(run_join(rt, left, right, 1)), (Strings{"a=n1 b=n2"}));
    // The limit 1 request still reaches the engine as limit 0, because rows the condition drops
    // must not use up the cap.
    EXPECT_EQ(rt.log.back(), "engine " + joined + " limit 0");
    EXPECT_EQ(show(run_join(rt, left, right, 0)), (Strings{"a=n1 b=n2", "a=n3 b=n1"}));

    // Declined: both sides matched apart and joined on their agreeing rows.
    rt.engine.clear();
    // With the engine declining, each side is run through the matcher. "a=n1" meets "b=n6" (no
    // shared name) but not "a=n2 b=n5"; the empty row meets both right rows.
    rt.matcher[left.to_string()] = rows({"a=n1", ""});
    rt.matcher[right.to_string()] = rows({"a=n2 b=n5", "b=n6"});
    EXPECT_EQ(show(run_join(rt, left, right, 0)), (Strings{"a=n1 b=n6", "a=n2 b=n5", "b=n6"}));
}

TEST_F(Chains, PinnedRunsDeclineWithoutFallback) {
    // Each union branch is offered separately with the pin. Since only the first branch has an
    // engine answer here, the whole run returns nullopt.
    const PathPattern u = PathPattern::union_(step("a", "e", "b"), step("b", "f", "a"));
    const Pin pin{"a", 1};
    rt.engine[step("a", "e", "b").to_string() + " a=1"] = rows({"a=n1 e=e1 b=n2"});
    EXPECT_FALSE(pinned_run_multi(rt, u, std::span(&pin, 1), 0));
    rt.engine[step("b", "f", "a").to_string() + " a=1"] = rows({"a=n1 f=e2 b=n3"});
    // Once both branches are answered, their rows appear in branch order.
    EXPECT_EQ(show(*pinned_run_multi(rt, u, std::span(&pin, 1), 0)), (Strings{"a=n1 b=n2 e=e1", "a=n1 b=n3 f=e2"}));

    // A filter over the engine's rows: null and false drop a row.
    rt.x = {{2, 10}, {3, 0}};
    const PathPattern f = PathPattern::filter(step("a", "e", "b"), greater("b", 5));
    // b=n2 has x 10 and is kept; b=n3 has x 0 and is dropped; b=null evaluates to a null Value and
    // is also dropped.
    rt.engine[step("a", "e", "b").to_string() + " a=1"] = rows({"a=n1 e=e1 b=n2", "a=n1 e=e4 b=n3", "a=n1 b=null"});
    EXPECT_EQ(show(*pinned_run(rt, f, "a", 1)), (Strings{"a=n1 b=n2 e=e1"}));

    // Any-direction edges are never offered.
    const PathPattern any = PathPattern::concat(
        PathPattern::concat(node("a"), PathPattern::element(PathPattern::Kind::EdgeAnyDirection, var_desc("e"))),
        node("b"));
    // Clearing the log first lets the empty check show that not even an engine offer was logged.
    rt.log.clear();
    EXPECT_FALSE(pinned_run(rt, any, "a", 1));
    EXPECT_TRUE(rt.log.empty());
}

syntax::Query query_of(std::vector<syntax::MatchStatement> matches) {
    syntax::Query q;
    q.matches = std::move(matches);
    return q;
}

TEST_F(Chains, PlainStatementsRunAsOneCollapsedPatternWithTheCap) {
    std::vector<syntax::MatchStatement> m;
    m.push_back(syntax::MatchStatement::simple(node("a")));
    m.push_back(syntax::MatchStatement::simple(step("a", "e", "b")));
    const syntax::Query q = query_of(std::move(m));
    run_match_chain(rt, q, 7, ChainSettings{});
    // The two simple statements become one collapsed pattern, run once through the matcher with
    // the cap 7, after the "plain" entry.
    EXPECT_EQ(rt.log, (Strings{"plain", "match " + q.collapsed_pattern().to_string() + " limit 7"}));

    // A query with no MATCH statements is rejected with InternalError.
    EXPECT_THROW(run_match_chain(rt, syntax::Query{}, 0, ChainSettings{}), support::InternalError);
}

// MATCH (a) OPTIONAL MATCH (a)-[e]->(b) over nodes 1, 2, 3 where only 1 and 3
// have edges, node 3's engine rows disagreeing with a scalar s of the row.
class OptionalMatch : public Chains {
protected:
    // Node 3's outer row carries s:1, but both its engine row and its general row carry s:2. They
    // disagree on s, so a=n3 is padded with nulls on either route.
    OptionalMatch() {
        std::vector<syntax::MatchStatement> m;
        m.push_back(syntax::MatchStatement::simple(node("a")));
        m.push_back(syntax::MatchStatement::optional(step("a", "e", "b")));
        query = query_of(std::move(m));
        pattern = step("a", "e", "b").to_string();
        rt.matcher[node("a").to_string()] = rows({"a=n1", "a=n2", "a=n3 s:1"});
        rt.matcher[pattern] = rows({"a=n1 e=e7 b=n2", "a=n3 e=e8 b=n1 s:2", "a=n1 e=e9 b=n3"});
        rt.engine[pattern + " a=1"] = rows({"a=n1 e=e7 b=n2", "a=n1 e=e9 b=n3"});
        rt.engine[pattern + " a=2"] = rows({});
        rt.engine[pattern + " a=3"] = rows({"a=n3 e=e8 b=n1 s:2"});
    }

    syntax::Query query;
    std::string pattern;
    // a=n2 has no edges and a=n3's candidate disagrees on s, so both get nulls for b and e. a=n3
    // keeps its own s:1.
    const Strings want = {"a=n1 b=n2 e=e7", "a=n1 b=n3 e=e9", "a=n2 b=null e=null", "a=n3 b=null e=null s:1"};
};

// With pushdown, each of the three outer rows is offered once, pinned on its a.
TEST_F(OptionalMatch, PushdownAndGeneralJoinGiveTheSameRows) {
    EXPECT_EQ(show(run_match_chain(rt, query, 0, ChainSettings{})), want);
    EXPECT_EQ(std::count_if(rt.log.begin(), rt.log.end(), [](const std::string& s) { return s.starts_with("engine"); }),
              3);
    rt.log.clear();
    // With pushdown off, no engine call is made, and the general left outer join over matcher rows
    // gives the same rows.
    EXPECT_EQ(show(run_match_chain(rt, query, 0, ChainSettings{.optional_pushdown = false})), want);
    EXPECT_TRUE(std::none_of(rt.log.begin(), rt.log.end(), [](const std::string& s) { return s.starts_with("engine"); }));

    // A decline for one row abandons the pushdown for the whole statement.
    rt.engine.erase(pattern + " a=3");
    EXPECT_EQ(show(run_match_chain(rt, query, 0, ChainSettings{})), want);

    // The cap cuts after the join: the kept rows carry their bindings.
    EXPECT_EQ(show(run_match_chain(rt, query, 2, ChainSettings{})), (Strings{want[0], want[1]}));
}

TEST_F(OptionalMatch, NullOrUnpinnableSharedBindings) {
    // a bound to null (an earlier OPTIONAL) gives nulls without a run; a row
    // without a binding of a meets the pattern's general rows.
    rt.matcher[node("a").to_string()] = rows({"a=null", "", "a=n2"});
    rt.log.clear();
    // a=null is padded without an offer. The row with no a meets all three general rows. Only a=n2
    // is offered (one engine call) and gets nulls. The output follows the order of the outer rows.
    EXPECT_EQ(show(run_match_chain(rt, query, 0, ChainSettings{})),
              (Strings{"a=null b=null e=null", "a=n1 b=n2 e=e7", "a=n3 b=n1 e=e8 s:2", "a=n1 b=n3 e=e9",
                       "a=n2 b=null e=null"}));
    EXPECT_EQ(std::count_if(rt.log.begin(), rt.log.end(), [](const std::string& s) { return s.starts_with("engine"); }),
              1);
}

TEST_F(OptionalMatch, ConditionsOnEarlierVariablesRunPerRow) {
    // OPTIONAL MATCH (b) WHERE a.x > 0 reads the earlier a: run once per row.
    const PathPattern p = PathPattern::filter(node("b"), greater("a", 0));
    std::vector<syntax::MatchStatement> m;
    m.push_back(syntax::MatchStatement::simple(node("a")));
    m.push_back(syntax::MatchStatement::optional(p.clone()));
    const syntax::Query q = query_of(std::move(m));
    syntax::NameSet bound = {"a"};
    // a is read by the condition and bound earlier, so it is the correlation variable, and the
    // pattern runs once per outer row through run_correlated.
    EXPECT_EQ(optional_correlation_vars(p, bound), (Strings{"a"}));
    rt.matcher[node("a").to_string()] = rows({"a=n1", "a=n2"});
    rt.correlated[p.to_string() + " a=2"] = rows({"b=n5", "b=n6"});
    // a=n1 has no correlated answer, so it gets b=null. Only b is new to this pattern, so no e
    // appears.
    EXPECT_EQ(show(run_match_chain(rt, q, 0, ChainSettings{})), (Strings{"a=n1 b=null", "a=n2 b=n5", "a=n2 b=n6"}));
}

TEST_F(OptionalMatch, LeadingOptionalWithoutMatchesGivesNoRows) {
    std::vector<syntax::MatchStatement> m;
    m.push_back(syntax::MatchStatement::optional(node("z")));
    // A chain that opens with an unmatched OPTIONAL gives no rows, not one null-padded row.
    EXPECT_TRUE(run_match_chain(rt, query_of(std::move(m)), 0, ChainSettings{}).empty());
}

TEST(ChainSettingsEnv, AnyValidTextDisablesThePushdown) {
    ::unsetenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN");
    // With the variable unset, pushdown stays enabled. The next two values show one that disables
    // it and one that does not.
    EXPECT_TRUE(ChainSettings::from_env().optional_pushdown);
    ::setenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN", "", 1);
    EXPECT_FALSE(ChainSettings::from_env().optional_pushdown);
    ::setenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN", "\xff", 1);
    EXPECT_TRUE(ChainSettings::from_env().optional_pushdown);
    ::unsetenv("KELVRA_DISABLE_OPTIONAL_PUSHDOWN");
}

}  // namespace
}  // namespace kelvra::runtime::engine
