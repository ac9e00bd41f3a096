// Shared helpers of the matcher tests: pattern builders, a hooks double that
// evaluates simple property comparisons and records what the matcher hands
// over, and a compact text form of rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../common/fake_graph.hpp"
#include "runtime/engine/eval_context.hpp"
#include "../common/fake_graph_view.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/value_compare.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::test {

using runtime::Assignment;
using runtime::IntermediateResult;
using runtime::ResultRow;
using runtime::VarTable;
using runtime::engine::ExprResult;
using syntax::BinOp;
using syntax::Descriptor;
using syntax::Expr;
using syntax::PathPattern;
using types::LabelType;
using PK = syntax::PathPattern::Kind;

// Only SingleReadGraph offers single property reads, so typed tests can take both paths.
static_assert(!runtime::engine::SinglePropertyRead<FakeGraph>);
static_assert(runtime::engine::SinglePropertyRead<SingleReadGraph>);

inline LabelType L(std::string name) { return LabelType::label(std::move(name)); }

// A null `var` makes an anonymous element that binds nothing; the label defaults to the wildcard.
inline Descriptor desc(std::optional<std::string> var, LabelType label = LabelType::star()) {
    Descriptor d;
    d.var = std::move(var);
    d.dtype.label = std::move(label);
    return d;
}
// With no arguments N() is an anonymous wildcard node.
inline PathPattern N(std::optional<std::string> var = std::nullopt, LabelType label = LabelType::star()) {
    return PathPattern::node(desc(std::move(var), std::move(label)));
}
inline PathPattern E(PK kind, std::optional<std::string> var = std::nullopt, LabelType label = LabelType::star()) {
    return PathPattern::element(kind, desc(std::move(var), std::move(label)));
}
// A left-nested concatenation of the parts.
template <class... Rest>
PathPattern cat(PathPattern first, Rest... rest) {
    ((first = PathPattern::concat(std::move(first), std::move(rest))), ...);
    // The fold nests to the left: cat(a, b, c) is concat(concat(a, b), c).
    return first;
}
inline Expr attr_cmp(std::string var, std::string prop, BinOp op, model::Value v) {
    return Expr::binop(op, Expr::attr(std::move(var), std::move(prop)), Expr::constant(std::move(v)));
}

// The matcher's hooks: property comparisons evaluated on the store, the
// join engine declining unless given an answer, the other evaluators
// recording their calls.
template <class Store>
struct FakeHooksT : runtime::engine::MatchHooks {
    // Store and vars are held by pointer, not owned; the fixture keeps both alive.
    FakeHooksT(const Store* s, VarTable* v) : store(s), vars(v) {}

    const Store* store = nullptr;
    VarTable* vars = nullptr;
    // Handed back by each try_join_engine; the default nullopt makes the join engine decline.
    std::optional<IntermediateResult> engine_answer;
    int engine_offers = 0;
    int expr_calls = 0;
    int budget_polls = 0;
    // With 2, the first two polls answer false and the third answers true.
    int budget_expires_after = -1;  // polls answered false before expiry; -1 never
    // One text entry for each delegated evaluator call, in call order, for tests to compare.
    std::vector<std::string> calls;

    // Const, Var, AttrLookup, and a comparison of two of them; anything else
    // (and an unbound variable) is an evaluation error.
    ExprResult run_expr(const Expr& e, const Assignment& a) override {
        // Counts every call, recursive ones included: a comparison of two operands counts 3.
        ++expr_calls;
        using K = Expr::Kind;
        switch (e.kind()) {
            case K::Const: return e.as<Expr::Const>().value;
            case K::Var: {
                const model::PathValue* b = binding(e.as<Expr::Var>().name, a);
                if (!b) return runtime::engine::eval_error("unbound");
                return runtime::path_value_to_value(*b);
            }
            case K::AttrLookup: {
                const auto& n = e.as<Expr::AttrLookup>();
                const model::PathValue* b = binding(n.var, a);
                // Only node and edge bindings have properties; a list, path or null binding is an
                // error.
                if (!b || !(b->is_node() || b->is_edge())) return runtime::engine::eval_error("not an element");
                // Reads the whole map through node_props, so these evaluations show up in
                // node_prop_reads.
                const Props props = b->is_node() ? store->node_props(b->id()) : store->edge_props(b->id());
                const auto it = props.find(n.attr);
                // A missing property is a null Value, not an error.
                return it == props.end() ? model::Value() : it->second;
            }
            case K::Binop: {
                const auto& n = e.as<Expr::Binop>();
                // Both sides are evaluated before either is checked, and an error on the left wins
                // over one on the right.
                ExprResult l = run_expr(*n.left, a);
                ExprResult r = run_expr(*n.right, a);
                if (!l) return l;
                if (!r) return r;
                // A null operand makes the whole comparison null instead of a boolean.
                if (l->is_null() || r->is_null()) return model::Value();
                // Whatever the operator, cmp_values decides the result: age 30 Lt 35.0 gives true.
                return model::Value(runtime::cmp_values(*l, n.op, *r));
            }
            default: return runtime::engine::eval_error("unsupported");
        }
    }
    bool budget_expired() override {
        ++budget_polls;
        // Expires once the poll count exceeds budget_expires_after; a negative setting never
        // expires.
        return budget_expires_after >= 0 && budget_polls > budget_expires_after;
    }
    std::optional<IntermediateResult> try_join_engine(const PathPattern&, std::size_t) override {
        ++engine_offers;
        return engine_answer;
    }
    std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult&,
                                                                      const runtime::engine::SeededRepeat&,
                                                                      std::size_t,
                                                                      const runtime::engine::SeededSelection* shortest) override {
        // Records only whether a shortest selection was passed, then declines.
        calls.push_back(shortest ? "seeded shortest" : "seeded");
        return std::nullopt;
    }
    IntermediateResult run_repetition_unbounded_mode(const PathPattern&, runtime::engine::PatternRun, std::size_t lb,
                                                     syntax::PathMode mode, std::size_t limit) override {
        // Records mode, lower bound and limit, and returns no rows.
        calls.push_back("mode " + std::string(syntax::mode_text(mode)) + " lb " + std::to_string(lb) + " limit " +
                        std::to_string(limit));
        return {};
    }
    IntermediateResult run_repetition_shortest(const PathPattern&, runtime::engine::PatternRun, std::size_t lb,
                                               std::size_t k, bool groups, std::size_t limit,
                                               const runtime::engine::NodeSet*, std::optional<std::size_t> ub) override {
        // The upper bound appears in the record only when one is given.
        calls.push_back("shortest lb " + std::to_string(lb) + (ub ? " ub " + std::to_string(*ub) : "") + " k " +
                        std::to_string(k) +
                        (groups ? " groups" : " paths") + " limit " + std::to_string(limit));
        return {};
    }
    std::optional<IntermediateResult> try_shortest_bfs(const runtime::engine::ShortestBfsShape&,
                                                       runtime::engine::EndpointRuns, std::size_t) override {
        calls.push_back("bfs");
        return std::nullopt;
    }
    // Passes the rows through unchanged and records the prefix text.
    IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) override {
        calls.push_back("prefix " + prefix.to_string());
        return rows;
    }

private:
    // A name unknown to the table, or a known variable unbound in this row, gives nullptr.
    const model::PathValue* binding(const std::string& name, const Assignment& a) const {
        const auto id = vars->find(name);
        return id ? a.get(*id) : nullptr;
    }
};

using FakeHooks = FakeHooksT<FakeGraph>;

// The matcher over a view of `Store`, which it holds.
template <class Store>
struct StoreView {
    // StoreView is the first base, so the view is built before PathMatcher receives this->view.
    explicit StoreView(const Store& store) : view(store) {}
    test::FakeGraphView<Store> view;
};
template <class Store>
class MatcherT : private StoreView<Store>, public runtime::engine::PathMatcher {
public:
    MatcherT(const Store& store, VarTable& vars, runtime::engine::MatchHooks& hooks,
             runtime::engine::MatchSettings settings = {})
        : StoreView<Store>(store), PathMatcher(this->view, vars, hooks, settings) {}
};
using Matcher = MatcherT<FakeGraph>;

// Nodes print as n<id>, directed edges as d<id>, undirected edges as u<id>. Lists and paths
// recurse inside [] and <>, so a path of n0, d0, n1 prints as "<n0 d0 n1>".
inline void append_binding(std::string& out, const model::PathValue& v) {
    using K = model::PathValue::Kind;
    switch (v.kind()) {
        case K::Node: out += "n" + std::to_string(v.id()); break;
        case K::DirectedEdge: out += "d" + std::to_string(v.id()); break;
        case K::UndirectedEdge: out += "u" + std::to_string(v.id()); break;
        case K::Null: out += "null"; break;
        case K::List:
        case K::Path: {
            out += v.kind() == K::List ? "[" : "<";
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += " ";
                append_binding(out, v.items()[i]);
            }
            out += v.kind() == K::List ? "]" : ">";
            break;
        }
    }
}

// "n0 d0 n1 | a=n0 b=n1 e=d0": the row's last path, then its bindings by name.
inline std::string show(const ResultRow& row, const VarTable& vars) {
    std::string out;
    for (std::size_t i = 0; i < row.path().elements.size(); ++i) {
        if (i) out += " ";
        append_binding(out, row.path().elements[i]);
    }
    std::vector<std::pair<std::string, const model::PathValue*>> named;
    for (const auto& b : row.assignment.elements()) named.emplace_back(vars.name(b.var), &b.value);
    // Sorting by name makes the text independent of the order in which variables were numbered.
    std::sort(named.begin(), named.end());
    // An anonymous match still ends in " |", e.g. "n0 |".
    out += " |";
    for (const auto& [name, value] : named) {
        out += " " + name + "=";
        append_binding(out, *value);
    }
    return out;
}

inline std::vector<std::string> show(const IntermediateResult& rows, const VarTable& vars) {
    std::vector<std::string> out;
    // One line per row, in the matcher's result order.
    for (const ResultRow& row : rows) out.push_back(show(row, vars));
    return out;
}

// A store, the matcher over it and its hooks.
template <class Store>
struct MatchFixtureT {
    Store store;
    VarTable vars;
    // Bound to the fixture's own store and vars, which are declared above it and live as long as
    // it does.
    FakeHooksT<Store> hooks{&store, &vars};
    runtime::engine::MatchSettings settings;

    // A limit of 0 is passed through as is. Each run builds a fresh matcher, but vars, hooks and
    // store counters carry over between runs.
    std::vector<std::string> run(const PathPattern& p, std::size_t limit = 0) {
        MatcherT<Store> m(store, vars, hooks, settings);
        return show(m.run_path_pattern(p, limit), vars);
    }
};
using MatchFixture = MatchFixtureT<FakeGraph>;

}  // namespace kelvra::test

namespace kelvra::test {

// n0 Person {name ann, age 30}; n1 Person&Admin {name bob, age 40}; n2 without
// labels or properties; n3 City {name oslo, age 2.5}.
// d0 n0->n1 KNOWS {since 2020}; d1 n1->n3 LIVES; u2 n0-n2 FRIEND;
// u3 n2-n2 LOOP (listed twice when `stored_loop`); d4 n1->n1 SELF.
template <class Store>
void build_people(Store& g, bool stored_loop = true) {
    // Node ids follow the order of these calls: n0 to n3.
    g.add_node({"Person"}, {{"name", model::Value("ann")}, {"age", model::Value(std::int64_t{30})}});
    g.add_node({"Person", "Admin"}, {{"name", model::Value("bob")}, {"age", model::Value(std::int64_t{40})}});
    // The node with neither labels nor properties.
    g.add_node({});
    // n3's age is a float, which integer-typed age checks reject.
    g.add_node({"City"}, {{"name", model::Value("oslo")}, {"age", model::Value(2.5)}});
    g.add_edge(0, 1, true, {"KNOWS"}, {{"since", model::Value(std::int64_t{2020})}});
    g.add_edge(1, 3, true, {"LIVES"});
    g.add_edge(0, 2, false, {"FRIEND"});
    // `stored_loop` decides whether the undirected self-loop is listed twice in n2's adjacency.
    g.add_edge(2, 2, false, {"LOOP"}, {}, stored_loop);
    // A directed self-loop, listed once in n1's outgoing and once in its incoming edges.
    g.add_edge(1, 1, true, {"SELF"});
}

}  // namespace kelvra::test
