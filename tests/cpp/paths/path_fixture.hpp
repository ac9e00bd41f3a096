// A small graph store with adjacency lists and a minimal matcher host over it,
// for the tests of path modes, repetition and shortest-path search.
//
// The store lists an undirected self-loop twice in its node's adjacency, as a
// stored database does. The host matches node and edge patterns by label,
// concatenations by steps (a repetition first seeded, else hash-joined),
// repetitions and selected patterns through the code under test, and counts
// budget polls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../schema/fake_graph.hpp"
#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "runtime/engine/eval_expr_impl.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/path_pattern.hpp"
#include "typing/label_type.hpp"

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

// The schema tests' fake graph with adjacency lists added.
class Graph : public test::FakeGraph {
public:
    std::uint32_t node(std::vector<std::string> labels = {}, model::PropertyMap props = {}) {
        out_.emplace_back();
        in_.emplace_back();
        und_.emplace_back();
        labels_.push_back(labels);
        return add_node(std::move(labels), std::move(props));
    }
    std::vector<std::uint32_t> nodes_n(std::size_t n) {
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < n; ++i) ids.push_back(node());
        return ids;
    }
    std::uint32_t edge(std::uint32_t s, std::uint32_t t, bool directed = true, std::vector<std::string> labels = {}) {
        edge_labels_.push_back(labels);
        const std::uint32_t id = add_edge(s, t, directed, std::move(labels));
        if (directed) {
            out_[s].push_back(id);
            in_[t].push_back(id);
        } else {
            und_[s].push_back(id);
            und_[t].push_back(id);  // a self-loop is listed twice
        }
        return id;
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

    bool node_has(std::uint32_t n, std::string_view label) const { return has(labels_[n], label); }
    bool edge_has(std::uint32_t e, std::string_view label) const { return has(edge_labels_[e], label); }

    IdList outgoing_edges(std::uint32_t n) const { return out_[n]; }
    IdList incoming_edges(std::uint32_t n) const { return in_[n]; }
    IdList undirected_edges_of(std::uint32_t n) const { return und_[n]; }

private:
    static bool has(const std::vector<std::string>& labels, std::string_view label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }

    std::vector<std::vector<std::string>> labels_, edge_labels_;
    std::vector<IdList> out_, in_, und_;
};

static_assert(model::GraphAccess<Graph>);

// Descriptor builders: an optional variable and an optional label.
inline std::optional<Descriptor> desc(std::optional<std::string> var, std::optional<std::string> label = {}) {
    Descriptor d;
    d.var = std::move(var);
    if (label) d.dtype.label = typing::LabelType::label(*label);
    return d;
}
inline PathPattern node_p(std::optional<std::string> var = {}, std::optional<std::string> label = {}) {
    return PathPattern::node(desc(std::move(var), std::move(label)));
}
inline PathPattern edge_p(K kind, std::optional<std::string> var = {}, std::optional<std::string> label = {}) {
    return PathPattern::element(kind, desc(std::move(var), std::move(label)));
}

class Host {
public:
    explicit Host(const Graph& g) : g_(g) {}

    const Graph& store() const { return g_; }
    VarId var_id(std::string_view name) { return vars_.intern(name); }
    bool budget_expired() {
        ++polls_;
        return expire_after_ && polls_ > *expire_after_;
    }
    bool filter_edge(std::uint32_t e, const std::optional<Descriptor>& d) const {
        for (std::string_view l : required(d))
            if (!g_.edge_has(e, l)) return false;
        return true;
    }
    bool filter_node(std::uint32_t n, const std::optional<Descriptor>& d) const {
        for (std::string_view l : required(d))
            if (!g_.node_has(n, l)) return false;
        return true;
    }

    // The budget expires after `polls` more polls.
    void expire_after(std::size_t polls) {
        expire_after_ = polls;
        polls_ = 0;
    }
    runtime::engine::PathSearchContext context;

    IntermediateResult run_path_pattern(const PathPattern& p, std::size_t limit) {
        using namespace runtime::engine;
        switch (p.kind()) {
            case K::Node: {
                IntermediateResult rows;
                for (std::uint32_t n : g_.nodes()) {
                    if (!filter_node(n, *p.element_desc())) continue;
                    rows.emplace_back(Path{{PathValue::node(n)}}, bind(*p.element_desc(), PathValue::node(n)));
                    if (limit != 0 && rows.size() >= limit) break;
                }
                return rows;
            }
            case K::EdgeRight:
            case K::EdgeLeft:
            case K::EdgeUndirected:
            case K::EdgeAnyDirection:
                return scan_edges(p);
            case K::Concat: {
                const auto& c = p.as<PathPattern::Concat>();
                IntermediateResult left = run_path_pattern(*c.left, 0);
                const PathPattern& r = *c.right;
                if (r.kind() == K::Node) return cut_rows(concat_node(left, *r.element_desc()), limit);
                if (r.is_edge()) return cut_rows(concat_edge(left, r), limit);
                if (const auto* rep = r.get_if<PathPattern::Repeat>()) {
                    if (auto seeded = try_concat_with_edge_repetition(*this, left, *rep->pattern, rep->lb, rep->ub, limit))
                        return std::move(*seeded);
                }
                return hash_join(left, run_path_pattern(r, 0), limit);
            }
            case K::Filter: {
                const auto& f = p.as<PathPattern::Filter>();
                runtime::engine::ComprehensionScope scope;
                runtime::engine::CorrelationStack correlation;
                runtime::engine::EvalContext<Graph> ctx{g_, vars_, scope, correlation};
                IntermediateResult rows;
                for (ResultRow& row : run_path_pattern(*f.pattern, 0)) {
                    const runtime::engine::ExprResult r = runtime::engine::run_expr(ctx, row.assignment, f.cond);
                    if (r && r->is_bool() && r->as_bool()) rows.push_back(std::move(row));
                }
                return cut_rows(std::move(rows), limit);
            }
            case K::Repeat:
                return run_repetition(*this, p.as<PathPattern::Repeat>(), context, limit);
            case K::Selected: {
                const auto& s = p.as<PathPattern::Selected>();
                ++selected_runs;
                if (auto bfs = try_shortest_bfs(*this, s, limit)) {
                    ++shortcut_answers;
                    return std::move(*bfs);
                }
                const PathSearchContext saved = context;
                context = PathSearchContext::for_prefix(s.prefix);
                IntermediateResult rows = run_path_pattern(*s.pattern, 0);
                context = saved;
                return cut_rows(apply_path_prefix(std::move(rows), s.prefix), limit);
            }
            default:
                ADD_FAILURE() << "pattern kind not supported by the test host";
                return {};
        }
    }

    std::size_t selected_runs = 0;
    std::size_t shortcut_answers = 0;
    std::size_t polls() const { return polls_; }

private:
    static std::vector<std::string_view> required(const std::optional<Descriptor>& d) {
        if (!d) return {};
        return typing::LabelType::required_labels(d->dtype.label);
    }
    Assignment bind(const std::optional<Descriptor>& d, PathValue v) {
        std::optional<VarId> var;
        if (d && d->var) var = var_id(*d->var);
        return Assignment::from_optional(var, std::move(v));
    }

    IntermediateResult scan_edges(const PathPattern& p) {
        const auto& d = *p.element_desc();
        IntermediateResult rows;
        auto emit = [&](std::uint32_t a, PathValue e, std::uint32_t b) {
            rows.emplace_back(Path{{PathValue::node(a), e, PathValue::node(b)}}, bind(d, e));
        };
        const bool right = p.kind() == K::EdgeRight || p.kind() == K::EdgeAnyDirection;
        const bool left = p.kind() == K::EdgeLeft || p.kind() == K::EdgeAnyDirection;
        const bool und = p.kind() == K::EdgeUndirected || p.kind() == K::EdgeAnyDirection;
        if (right)
            for (std::uint32_t e : g_.edges_directed())
                if (filter_edge(e, d)) emit(g_.src(e), PathValue::directed_edge(e), g_.tgt(e));
        if (left)
            for (std::uint32_t e : g_.edges_directed())
                if (filter_edge(e, d)) emit(g_.tgt(e), PathValue::directed_edge(e), g_.src(e));
        if (und)
            for (std::uint32_t e : g_.edges_undirected())
                if (filter_edge(e, d)) {
                    emit(g_.src(e), PathValue::undirected_edge(e), g_.tgt(e));
                    emit(g_.tgt(e), PathValue::undirected_edge(e), g_.src(e));
                }
        return rows;
    }

    IntermediateResult concat_node(const IntermediateResult& left, const std::optional<Descriptor>& d) {
        IntermediateResult out;
        for (const ResultRow& row : left) {
            const auto n = runtime::engine::path_end_node(row);
            if (!n || !filter_node(*n, d)) continue;
            const Assignment b = bind(d, PathValue::node(*n));
            if (Assignment::can_unify(row.assignment, b)) out.push_back(row.with_same_paths(Assignment::unify(row.assignment, b)));
        }
        return out;
    }

    IntermediateResult concat_edge(const IntermediateResult& left, const PathPattern& r) {
        using runtime::engine::EdgeDir;
        const auto& d = *r.element_desc();
        IntermediateResult out;
        auto step = [&](EdgeDir dir) {
            for (const ResultRow& row : left) {
                const auto n = runtime::engine::path_end_node(row);
                if (!n) continue;
                runtime::engine::for_each_adjacent(*this, *n, dir, false, d, [&](std::uint32_t e, std::uint32_t m) {
                    const PathValue ev = runtime::engine::edge_step_value(dir, e);
                    const Assignment b = bind(d, ev);
                    if (!Assignment::can_unify(row.assignment, b)) return;
                    const PathValue seg[] = {PathValue::node(*n), ev, PathValue::node(m)};
                    out.push_back(row.extend_path(seg, Assignment::unify(row.assignment, b)));
                });
            }
        };
        if (r.kind() == K::EdgeRight || r.kind() == K::EdgeAnyDirection) step(EdgeDir::Right);
        if (r.kind() == K::EdgeLeft || r.kind() == K::EdgeAnyDirection) step(EdgeDir::Left);
        if (r.kind() == K::EdgeUndirected || r.kind() == K::EdgeAnyDirection) step(EdgeDir::Undirected);
        return out;
    }

    const Graph& g_;
    runtime::VarTable vars_;
    std::optional<std::size_t> expire_after_;
    std::size_t polls_ = 0;
};

static_assert(runtime::engine::PathSearchHost<Host>);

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
