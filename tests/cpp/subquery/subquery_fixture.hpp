// A runtime double for subquery tests: a tiny graph (nodes with properties,
// a list of R edges), a matcher that evaluates the few pattern shapes the
// tests use, a join engine that answers pinned runs from the same matcher
// (or declines on request), and the real expression evaluator. MATCH chains
// and pinned runs go through the real chain and join code; every run of a
// body is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../eval/eval_fixture.hpp"
#include "parser/grammar.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/engine/subquery.hpp"

namespace kelvra::subquery_test {

using eval_test::PropStore;
using model::PathValue;
using model::Value;
using runtime::Assignment;
using runtime::IntermediateResult;
using runtime::ResultRow;
using runtime::VarTable;
using runtime::engine::ExprResult;
using runtime::engine::Pin;
using syntax::PathPattern;

// An R edge between node indexes; its edge id is its index in the vector given to FakeRuntime.
struct Edge {
    std::uint32_t src;
    std::uint32_t tgt;
};

// Implements all three runtime interfaces, so the real subquery, chain and join code calls back
// into it. run_match_chain and pinned_run_multi append a log line before they delegate. The
// matcher answers from node_count_ and edges_, while expressions read node properties from store_.
// One VarTable serves both binding and evaluation, so a variable's id agrees between them.
class FakeRuntime final : public runtime::engine::SubqueryRuntime,
                          public runtime::engine::MatchRuntime,
                          public runtime::engine::SubqueryRunner {
public:
    // Nodes 0.. with property x, and the R edges, each with the id of its position.
    FakeRuntime(std::vector<std::int64_t> xs, std::vector<Edge> edges) : edges_(std::move(edges)) {
        // Node n gets x = xs[n]; the matcher numbers nodes 0 to node_count_-1 in the same order.
        for (const std::int64_t x : xs) {
            model::PropertyMap props;
            props.emplace("x", Value(x));
            store_.add_node({}, std::move(props));
        }
        node_count_ = static_cast<std::uint32_t>(xs.size());
        // Starts from a reset subquery state, as the tests do at the start of each statement.
        state_.reset();
    }

    // --- SubqueryRuntime ---
    VarTable& vars() override { return vars_; }
    runtime::engine::CorrelationStack& correlation() override { return stack_; }
    runtime::engine::SubqueryState& subquery_state() override { return state_; }
    IntermediateResult run_match_chain(const syntax::Query& body, std::size_t cap) override {
        // The cap is logged and passed on unchanged, for example "chain cap 1" or "chain cap 0".
        log.push_back("chain cap " + std::to_string(cap));
        return runtime::engine::run_match_chain(*this, body, cap, runtime::engine::ChainSettings{});
    }
    std::optional<IntermediateResult> pinned_run_multi(const PathPattern& p, std::span<const Pin> pins,
                                                       std::size_t limit) override {
        std::string text = "pinned";
        // Pins a=0 with limit 1 log "pinned a=0 limit 1"; a run without pins logs "pinned limit
        // 0".
        for (const Pin& pin : pins) text += " " + std::string(pin.var) + "=" + std::to_string(pin.node);
        log.push_back(text + " limit " + std::to_string(limit));
        return runtime::engine::pinned_run_multi(*this, p, pins, limit);
    }
    runtime::engine::BodyRoute stream_body(const syntax::Query& body, const PathPattern&, bool,
                                           runtime::engine::RowConsumer& consumer) override {
        // A full chain run with cap 0, so it is logged as "chain cap 0". The pattern and flag are
        // ignored, and Fallback is always reported.
        for (ResultRow& r : run_match_chain(body, 0)) {
            if (!consumer.accept(r)) break;
        }
        return runtime::engine::BodyRoute::Fallback;
    }
    ExprResult eval(const syntax::Expr& expr, const Assignment& row) override {
        const test::FakeGraphView<PropStore> view(store_);
        // A fresh context is built for each call over a view of store_. this goes in as well, as
        // the runner for subqueries nested in the expression.
        runtime::engine::EvalContext ctx{view, vars_, scope_, stack_, this,
                                         &group_vars_};
        return runtime::engine::run_expr(ctx, row, expr);
    }
    bool is_elementwise(const syntax::Aggregator& agg) const override {
        // Judged against the same group_vars_ set that the evaluator gets.
        return runtime::engine::agg_is_elementwise(agg, group_vars_);
    }

    // --- SubqueryRunner, for subqueries nested in conditions ---
    ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate) override {
        return runtime::engine::eval_exists(*this, row, body, id, negate);
    }
    ExprResult value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) override {
        return runtime::engine::eval_value_subquery(*this, row, body, id);
    }

    // --- MatchRuntime, for the chain and pinned-run code ---
    IntermediateResult run_path_pattern(const PathPattern& p, std::size_t limit) override {
        // Filters are applied, and a limit of 0 keeps every row.
        IntermediateResult rows = match(p, true);
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }
    // Declines when asked to, and for path-search prefixes; otherwise the
    // matcher's rows (conditions not applied) that agree with the pins.
    std::optional<IntermediateResult> offer_to_engine(const PathPattern& p, std::size_t limit,
                                                      std::span<const Pin> pins) override {
        for (const Pin& pin : pins) {
            // Any declined pinned node declines the whole run.
            if (declined_nodes.contains(pin.node)) return std::nullopt;
        }
        if (p.has_selected()) return std::nullopt;
        IntermediateResult rows = match(p, false);
        // Drops each row that leaves a pin's variable unbound or binds it to another node.
        // vars_.intern gives the same id that bind() used for that name.
        std::erase_if(rows, [&](const ResultRow& r) {
            for (const Pin& pin : pins) {
                const PathValue* b = r.assignment.get(vars_.intern(pin.var));
                if (b == nullptr || *b != PathValue::node(pin.node)) return true;
            }
            return false;
        });
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }
    IntermediateResult run_correlated(const PathPattern& p, const Assignment& outer) override {
        // Puts the outer row on the correlation stack while the pattern runs, so conditions can
        // read outer variables through it.
        const auto frame = stack_.push(outer);
        return run_path_pattern(p, 0);
    }
    ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) override {
        // Conditions see only the row's assignment, not its path.
        return eval(cond, row.assignment);
    }
    void start_plain_chain() override {}

    // The numbers of body runs of each kind since the log was last cleared.
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        // This is a prefix match, so "chain" counts runs of every cap and "chain cap 0" counts
        // only full runs.
        for (const std::string& line : log) n += line.starts_with(prefix) ? 1 : 0;
        return n;
    }

    std::vector<std::string> log;
    // Pinned runs with one of these nodes pinned are declined.
    std::set<std::uint32_t> declined_nodes;

private:
    void bind(Assignment& a, const std::optional<syntax::Descriptor>& desc, PathValue v) {
        // Anonymous elements bind nothing, so their rows have empty assignments.
        if (desc && desc->var) a.extend(vars_.intern(*desc->var), std::move(v));
    }

    // With apply_filters false, Filter conditions are skipped at every depth. Descriptors are read
    // only for their variable, so every node and edge matches whatever labels the pattern names.
    IntermediateResult match(const PathPattern& p, bool apply_filters) {
        using K = PathPattern::Kind;
        IntermediateResult rows;
        switch (p.kind()) {
            case K::Node:
                for (std::uint32_t n = 0; n < node_count_; ++n) {
                    Assignment a;
                    bind(a, *p.element_desc(), PathValue::node(n));
                    // One row per node, whose path is that single node.
                    rows.emplace_back(model::Path{{PathValue::node(n)}}, std::move(a));
                }
                return rows;
            case K::EdgeRight:
            case K::EdgeUndirected:
            case K::EdgeAnyDirection:
                for (std::uint32_t e = 0; e < edges_.size(); ++e) {
                    // EdgeRight gives one row per edge. The undirected kinds give both directions,
                    // so edge 0 (0->1) appears as 0-1 and 1-0, but a self-loop appears only once.
                    const bool directed = p.kind() == K::EdgeRight;
                    const PathValue ev = directed ? PathValue::directed_edge(e) : PathValue::undirected_edge(e);
                    const auto add = [&](std::uint32_t from, std::uint32_t to) {
                        Assignment a;
                        bind(a, *p.element_desc(), ev);
                        rows.emplace_back(model::Path{{PathValue::node(from), ev, PathValue::node(to)}}, std::move(a));
                    };
                    add(edges_[e].src, edges_[e].tgt);
                    if (!directed && edges_[e].src != edges_[e].tgt) add(edges_[e].tgt, edges_[e].src);
                }
                return rows;
            case K::Concat: {
                const auto& c = p.as<PathPattern::Concat>();
                // Both sides are matched with the same filter choice and combined by the engine's
                // own join code.
                return runtime::engine::hash_join(match(*c.left, apply_filters), match(*c.right, apply_filters), 0);
            }
            case K::Join: {
                const auto& j = p.as<PathPattern::Join>();
                return runtime::engine::natural_join(match(*j.left, apply_filters), match(*j.right, apply_filters), 0);
            }
            case K::Filter: {
                const auto& f = p.as<PathPattern::Filter>();
                rows = match(*f.pattern, apply_filters);
                if (apply_filters) {
                    std::erase_if(rows, [&](const ResultRow& r) {
                        const ExprResult ok = eval(f.cond, r.assignment);
                        // Only a boolean true keeps a row; an error, a null or any non-boolean
                        // result drops it.
                        return !(ok && ok->is_bool() && ok->as_bool());
                    });
                }
                return rows;
            }
            // Matched as its inner pattern; the fake makes no path selection.
            case K::Selected: return match(*p.as<PathPattern::Selected>().pattern, apply_filters);
            // Unsupported shapes record a test failure and give no rows.
            default: ADD_FAILURE() << "pattern shape not supported by the fake: " << p.to_string(); return rows;
        }
    }

    // Node properties for expression evaluation only; the matcher never reads them.
    PropStore store_;
    // Bounds the node loop in match().
    std::uint32_t node_count_ = 0;
    std::vector<Edge> edges_;
    // Shared by bind(), offer_to_engine() and eval(), so one name maps to one id throughout.
    VarTable vars_;
    runtime::engine::ComprehensionScope scope_;
    // Frames pushed by run_correlated; the tests check that it is empty after every subquery.
    runtime::engine::CorrelationStack stack_;
    runtime::engine::SubqueryState state_;
    syntax::NameSet group_vars_;
};
// Fails to compile if any pure virtual of the three interfaces is left without an override.
static_assert(!std::is_abstract_v<FakeRuntime>);

// A subquery body parsed from query text; it keeps one identity.
struct Body {
    // The text is parsed once. id is drawn fresh for each Body, so two Bodies with the same text
    // are separate subqueries.
    explicit Body(std::string_view text) : query(parse(text)) {}
    static syntax::Query parse(std::string_view text) {
        auto q = parser::parse_query(text);
        // A parse failure is recorded and an empty Query is kept, so the test continues and fails
        // on its expectations.
        if (!q) ADD_FAILURE() << "parse failed: " << q.error();
        return q ? std::move(*q) : syntax::Query{};
    }
    syntax::Query query;
    syntax::SubqueryId id = syntax::SubqueryId::fresh();
};

}  // namespace kelvra::subquery_test
