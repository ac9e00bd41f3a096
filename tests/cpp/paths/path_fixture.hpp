// A small graph store with adjacency lists and a minimal matcher host over it,
// for the tests of path modes, repetition and shortest-path search.
//
// The store lists an undirected self-loop twice in its node's adjacency, as a
// stored database does. The host runs the matcher with the code under test
// behind its hooks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../common/fake_graph.hpp"
#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "runtime/engine/eval_context.hpp"
#include "../common/fake_graph_view.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/path_pattern.hpp"
#include "types/label_type.hpp"

namespace kelvra::paths_test {

using model::Path;
using model::PathValue;
using runtime::Assignment;
using runtime::IntermediateResult;
using runtime::ResultRow;
using runtime::VarId;
using syntax::Descriptor;
using syntax::PathPattern;
using K = PathPattern::Kind;

// The tests' shared fake graph with builders for paths. It lists an
// undirected self-loop twice and answers no label scans, so every node scan
// runs over all nodes.
class Graph : public test::FakeGraph {
public:
    Graph() {
        self_loops_listed_twice = true;
        label_scans = false;
    }
    std::uint32_t node(std::vector<std::string> labels = {}, model::PropertyMap props = {}) {
        return add_node(std::move(labels), std::move(props));
    }
    std::vector<std::uint32_t> nodes_n(std::size_t n) {
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < n; ++i) ids.push_back(node());
        return ids;
    }
    std::uint32_t edge(std::uint32_t s, std::uint32_t t, bool directed = true, std::vector<std::string> labels = {}) {
        return add_edge(s, t, directed, std::move(labels));
    }
    std::uint32_t und(std::uint32_t s, std::uint32_t t, std::vector<std::string> labels = {}) {
        return edge(s, t, false, std::move(labels));
    }
    // A directed edge between every two distinct nodes of `nodes`.
    void complete(const std::vector<std::uint32_t>& nodes) {
        for (std::uint32_t a : nodes)
            for (std::uint32_t b : nodes)
                if (a != b) edge(a, b);
    }

    bool node_has(std::uint32_t n, std::string_view label) const { return has(nodes_[n].labels, label); }
    bool edge_has(std::uint32_t e, std::string_view label) const { return has(edges_[e].labels, label); }

private:
    static bool has(const std::vector<std::string>& labels, std::string_view label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
};

static_assert(model::GraphAccess<Graph>);

// Descriptor builders: an optional variable and an optional label.
// (Views, not strings: GCC 12 misreads the moves of optional strings
// through these inline builders as reads of uninitialised memory.)
inline std::optional<Descriptor> desc(std::optional<std::string_view> var,
                                      std::optional<std::string_view> label = {}) {
    Descriptor d;
    if (var) d.var = std::string(*var);
    if (label) d.dtype.label = types::LabelType::label(std::string(*label));
    return d;
}
inline PathPattern node_p(std::optional<std::string_view> var = {}, std::optional<std::string_view> label = {}) {
    return PathPattern::node(desc(var, label));
}
inline PathPattern edge_p(K kind, std::optional<std::string_view> var = {},
                          std::optional<std::string_view> label = {}) {
    return PathPattern::element(kind, desc(var, label));
}

// The runtime's side of path search for the tests: the matcher with this
// object as its hooks, which hand repetitions, the shortcut and the prefix
// to the code under test. The join engine declines every offer. The budget
// expires after a set number of polls.
class Host final : public runtime::engine::PathSearchHost {
public:
    struct Budget {
        std::optional<std::size_t> expire_after;
        std::size_t polls = 0;
        bool expired() {
            ++polls;
            return expire_after && polls > *expire_after;
        }
    };

    // KELVRA_DISABLE_SHORTEST_BFS and KELVRA_DISABLE_SEEDED_REPEAT are read
    // here, as the runtime reads them per statement.
    explicit Host(const Graph& g)
        : g_(g),
          view_(g),
          matcher_(view_, vars_, hooks_,
                   runtime::engine::MatchSettings{
                       .shortest_bfs_disabled = runtime::engine::shortest_bfs_disabled(),
                       .seeded_repeat_disabled = runtime::engine::seeded_repeat_disabled(),
                   }) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // PathSearchHost.
    const runtime::engine::GraphView& graph() const override { return view_; }
    runtime::VarTable& vars() override { return vars_; }
    bool budget_expired() override { return budget_.expired(); }
    IntermediateResult run_path_pattern(const PathPattern& p, std::size_t limit) override {
        return matcher_.run_path_pattern(p, limit);
    }

    const Graph& store() const { return g_; }
    Budget& budget() { return budget_; }

    VarId var_id(std::string_view name) { return vars_.intern(name); }

    // The budget expires after `polls` more polls.
    void expire_after(std::size_t polls) { budget_ = Budget{polls, 0}; }
    std::size_t shortcut_answers = 0;
    std::size_t pinned_answers = 0;
    // The bindings of enclosing queries that conditions may read.
    runtime::engine::CorrelationStack correlation;

private:
    // What the matcher calls back: the code under test.
    struct Hooks final : runtime::engine::MatchHooks {
        explicit Hooks(Host& h) noexcept : host(h) {}
        Host& host;

        runtime::engine::ExprResult run_expr(const syntax::Expr& cond, const Assignment& row) override {
            runtime::engine::ComprehensionScope scope;
            runtime::engine::EvalContext ctx{host.view_, host.vars_, scope, host.correlation};
            return runtime::engine::run_expr(ctx, row, cond);
        }
        bool budget_expired() override { return host.budget_.expired(); }
        std::optional<IntermediateResult> try_join_engine(const PathPattern&, std::size_t) override {
            return std::nullopt;
        }
        std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                          const runtime::engine::SeededRepeat& seeded,
                                                                          std::size_t limit,
                                                                          const runtime::engine::SeededSelection* shortest) override {
            return runtime::engine::concat_with_edge_repetition(host, left, seeded, limit, shortest);
        }
        IntermediateResult run_repetition_unbounded_mode(const PathPattern& inner, runtime::engine::PatternRun rows,
                                                         std::size_t lb, syntax::PathMode mode, std::size_t limit) override {
            return runtime::engine::run_repetition_unbounded_mode(host, inner, lb, mode, limit, rows);
        }
        IntermediateResult run_repetition_shortest(const PathPattern& inner, runtime::engine::PatternRun rows,
                                                   std::size_t lb, std::size_t k, bool groups, std::size_t limit,
                                                   const runtime::engine::NodeSet* sources,
                                                   std::optional<std::size_t> ub) override {
            return runtime::engine::run_repetition_shortest(host, inner, lb, k, groups, limit, sources, rows, ub);
        }
        std::optional<IntermediateResult> try_shortest_bfs(const runtime::engine::ShortestBfsShape& shape,
                                                           runtime::engine::EndpointRuns ends, std::size_t limit) override {
            auto rows = runtime::engine::shortest_bfs_rows(host, shape, limit, ends);
            if (rows) ++host.shortcut_answers;
            return rows;
        }
        bool pins_shortest_bfs() const override { return true; }
        std::optional<IntermediateResult> try_pinned_shortest_bfs(const runtime::engine::PinnedShortest& plan,
                                                                  runtime::engine::EndpointRuns ends,
                                                                  const IntermediateResult& left) override {
            auto rows = runtime::engine::pinned_shortest_bfs(host, plan, left, ends);
            if (rows) ++host.pinned_answers;
            return rows;
        }
        IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) override {
            return runtime::engine::apply_path_prefix(std::move(rows), prefix);
        }
    };

    const Graph& g_;
    test::FakeGraphView<Graph> view_;
    runtime::VarTable vars_;
    Budget budget_;
    Hooks hooks_{*this};
    runtime::engine::PathMatcher matcher_;

public:
    // The host's matcher, to compile a pattern once and run it again.
    using Matcher = runtime::engine::PathMatcher;
    Matcher& matcher() { return matcher_; }
};


// A path from ids: nodes at even positions, edges at odd ones (directed
// unless `undirected`).
inline Path path_of(std::initializer_list<std::uint32_t> ids, bool undirected = false) {
    Path p;
    std::size_t i = 0;
    for (std::uint32_t id : ids) {
        if (i++ % 2 == 0) {
            p.elements.push_back(PathValue::node(id));
        } else {
            p.elements.push_back(undirected ? PathValue::undirected_edge(id) : PathValue::directed_edge(id));
        }
    }
    return p;
}

// "0-1-2" for a path over nodes 0, 1, 2 (edges left out); "0-[3]-1" with edges.
inline std::string nodes_text(const Path& p, bool with_edges = false) {
    std::string s;
    for (const PathValue& v : p.elements) {
        if (v.is_node()) {
            if (!s.empty()) s += '-';
            s += std::to_string(v.id());
        } else if (with_edges && v.is_edge()) {
            s += "-[" + std::to_string(v.id()) + "]";
        }
    }
    return s;
}

inline std::vector<std::string> texts(const IntermediateResult& rows, bool with_edges = false) {
    std::vector<std::string> out;
    for (const ResultRow& r : rows) out.push_back(nodes_text(r.path(), with_edges));
    return out;
}

// Sets an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() { ::unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace kelvra::paths_test
