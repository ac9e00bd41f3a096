// The bodies of repetition and breadth-first path search (repetition.hpp).
// Included only by the sources that instantiate them for a `PathSearchHost`:
// driver/paths_instances.cpp for the runtime, and the tests for their fake
// host.
#pragma once

#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"

namespace kelvra::runtime::engine {

template <PathSearchHost H, class F>
void for_each_adjacent(H& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       model::IdList& scratch, F&& fn) {
    const auto& g = host.store();
    if (dir == EdgeDir::Undirected) {
        // The stored adjacency lists a self-loop twice, one after the other
        // or apart; it is taken at its first listing.
        std::uint32_t loops_seen = 0;
        const std::span<const std::uint32_t> list = model::undirected_edges_view(g, node, scratch);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::uint32_t e = list[i];
            const std::uint32_t s = g.src(e);
            const std::uint32_t t = g.tgt(e);
            if (s == node && t == node) {
                ++loops_seen;
                if (loops_seen > 1 && std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), e) !=
                                          list.begin() + static_cast<std::ptrdiff_t>(i))
                    continue;
            }
            if (!filter_edge(g, e, desc)) continue;
            fn(e, s == node ? t : s);
        }
        return;
    }
    const bool outgoing = (dir == EdgeDir::Right) != reverse;
    const std::span<const std::uint32_t> list =
        outgoing ? model::outgoing_edges_view(g, node, scratch) : model::incoming_edges_view(g, node, scratch);
    if (!desc) {
        for (const std::uint32_t e : list) fn(e, outgoing ? g.tgt(e) : g.src(e));
        return;
    }
    for (const std::uint32_t e : list) {
        if (!filter_edge(g, e, desc)) continue;
        fn(e, outgoing ? g.tgt(e) : g.src(e));
    }
}

template <PathSearchHost H, class F>
void for_each_adjacent(H& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       F&& fn) {
    model::IdList scratch;
    for_each_adjacent(host, node, dir, reverse, desc, scratch, std::forward<F>(fn));
}

template <PathSearchHost H>
std::vector<VarId> pattern_var_ids(H& host, const syntax::PathPattern& pattern) {
    std::vector<VarId> ids;
    for (const std::string& name : pattern.freevars()) ids.push_back(host.vars().intern(name));
    return ids;
}

// The zero-iteration rows: one single-node path per node in `host.store().nodes()` order, each
// sharing one assignment in which every free variable of the pattern is bound to an empty list.
template <PathSearchHost H>
IntermediateResult run_repetition_pattern(H& host, const syntax::PathPattern& pattern) {
    Assignment empty;
    const std::vector<VarId> vars = pattern_var_ids(host, pattern);
    empty.fill_empty_list(vars);
    IntermediateResult rows;
    const model::IdList nodes = host.store().nodes();
    rows.reserve(nodes.size());
    for (std::uint32_t n : nodes) rows.emplace_back(model::Path{{model::PathValue::node(n)}}, empty);
    return rows;
}

// Grows repetitions depth first from one pass of `pattern` (the step rows). A path is kept when
// its iteration count reaches `lb`, and it is extended from its end node by every step that starts
// there. A limit of 0 means no cap.
template <PathSearchHost H>
IntermediateResult run_repetition_unbounded_mode(H& host, const syntax::PathPattern& pattern, std::size_t lb,
                                                 syntax::PathMode mode, std::size_t limit, PatternRun inner) {
    IntermediateResult result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (limit != 0 && result.size() >= limit) return cut_rows(std::move(result), limit);
    // Each row of `steps` is one iteration. If there are none, only the zero-iteration rows, which
    // exist when `lb` is 0, can be returned.
    const IntermediateResult steps = iteration_rows(pattern_rows(host, pattern, inner, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);

    // Counting stops as soon as the budget reports expiry. Only the first `indexed` steps are put
    // in the index, so later ones are never appended to a path.
    std::size_t indexed = 0;
    while (indexed < steps.size() && !host.budget().expired()) ++indexed;
    StepIndex index;
    index_steps(index, steps, indexed);

    struct Entry {
        ResultRow row;
        std::size_t iterations;
    };
    std::vector<Entry> stack;
    // Seeds: each step that satisfies the mode is a one-iteration path. It is emitted at once when
    // `lb` is 0 or 1.
    for (const ResultRow& row : steps) {
        if (host.budget().expired()) break;
        if (!path_satisfies_mode(row.path(), mode)) continue;
        if (lb <= 1) result.push_back(row);
        stack.push_back({row, 1});
    }
    // A path that fails the mode is dropped together with every extension of it. Budget expiry and
    // the limit end the walk early with the rows found so far.
    while (!stack.empty()) {
        if (host.budget().expired() || (limit != 0 && result.size() >= limit)) break;
        Entry top = std::move(stack.back());
        stack.pop_back();
        const std::optional<std::uint32_t> end = path_end_node(top.row);
        if (!end) continue;
        const auto it = index.find(*end);
        if (it == index.end()) continue;
        for (std::uint32_t pos : it->second) {
            ResultRow next = top.row.concat_group(steps[pos]);
            if (!path_satisfies_mode(next.path(), mode)) continue;
            // Example with lb = 3: paths of 1 and 2 iterations are only pushed for growth, while
            // those of 3 or more are also emitted.
            if (top.iterations + 1 >= lb) result.push_back(next);
            stack.push_back({std::move(next), top.iterations + 1});
        }
    }
    return cut_rows(std::move(result), limit);
}

// Extends every row by exactly one edge from its end node. `EdgeAnyDirection` runs the three
// directions in the order right, left, undirected, so the output is grouped by direction, then by
// input row. `next_origins`, when given, receives `(*origins)[i]` for each produced row and stays
// parallel to `out`. It needs `origins` to be non-null and as long as `rows`.
template <PathSearchHost H>
IntermediateResult step_one_edge(H& host, const IntermediateResult& rows, syntax::PathPattern::Kind kind,
                                 const syntax::Descriptor* desc, const std::vector<std::uint32_t>* origins,
                                 std::vector<std::uint32_t>* next_origins) {
    using K = syntax::PathPattern::Kind;
    IntermediateResult out;
    auto step = [&](EdgeDir dir) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ResultRow& row = rows[i];
            // Checked once per input row, before its adjacency is walked.
            support::poll_interrupt();
            const std::optional<std::uint32_t> n = path_end_node(row);
            if (!n) continue;
            for_each_adjacent(host, *n, dir, false, desc, [&](std::uint32_t e, std::uint32_t m) {
                const model::PathValue segment[] = {model::PathValue::node(*n), edge_step_value(dir, e),
                                                    model::PathValue::node(m)};
                out.push_back(row.extend_path(segment, row.assignment));
                if (next_origins) next_origins->push_back((*origins)[i]);
            });
        }
    };
    if (kind == K::EdgeRight || kind == K::EdgeAnyDirection) step(EdgeDir::Right);
    if (kind == K::EdgeLeft || kind == K::EdgeAnyDirection) step(EdgeDir::Left);
    if (kind == K::EdgeUndirected || kind == K::EdgeAnyDirection) step(EdgeDir::Undirected);
    return out;
}

template <PathSearchHost H>
std::optional<IntermediateResult> try_concat_with_edge_repetition(H& host, const IntermediateResult& left,
                                                                  const syntax::PathPattern& pattern, std::size_t lb,
                                                                  std::optional<std::size_t> ub, std::size_t limit) {
    // Absent means the caller must repeat the pattern some other way. That happens when the seeded
    // step is switched off, when the pattern is not a single edge with an upper bound, or when the
    // edge variable is already bound on the left.
    if (seeded_repeat_disabled()) return std::nullopt;
    const std::optional<SeededRepeat> seeded = seeded_repeat(pattern, lb, ub);
    if (!seeded) return std::nullopt;
    return concat_with_edge_repetition(host, left, *seeded, limit);
}

// Breadth by iteration count. Level m holds every left row stepped out by m edges. Levels at or
// past `lb` are appended to the result in order, and the walk stops after `ub`, on an empty level,
// or at `limit`. Every path of one level is therefore emitted before any longer one.
template <PathSearchHost H>
std::optional<IntermediateResult> concat_with_edge_repetition(H& host, const IntermediateResult& left,
                                                              const SeededRepeat& seeded, std::size_t limit,
                                                              const SeededSelection* shortest) {
    const std::size_t lb = seeded.lb;
    const std::size_t ub = seeded.ub;
    // An inverted range gives an empty result, not an absent one.
    if (ub < lb) return IntermediateResult{};
    std::optional<VarId> var;
    if (seeded.var) {
        var = host.vars().intern(*seeded.var);
        for (const ResultRow& row : left) {
            // A variable already bound on the left would have to equal the edge list built here.
            // That case is handed back to the caller.
            if (row.assignment.get(*var)) return std::nullopt;
        }
    }

    // Under a SHORTEST selection: the left row each row grows from, and one
    // admission per iteration class (the count while below lb, then lb),
    // keyed by (left row, end node).
    std::vector<std::uint32_t> origins;
    std::vector<std::uint32_t> next_origins;
    std::vector<ShortestAdmission> admissions;
    // Example with lb = 3: m = 1, 2 and 3 map to classes 0, 1 and 2, and any m above 3 stays in
    // class 2. With lb of 0 or 1 every count shares class 0. Below `lb` each length is its own
    // class; from `lb` on, all lengths compete in one.
    auto admission = [&](std::size_t m) -> ShortestAdmission& {
        const std::size_t cls = std::min(m, lb) - std::min(lb, std::size_t{1});
        while (admissions.size() <= cls) admissions.emplace_back(shortest->groups, shortest->k);
        return admissions[cls];
    };
    if (shortest) {
        // At the start each left row is its own origin. After each step, `origins[j]` names the
        // left row that row j of the current level grew from.
        origins.resize(left.size());
        for (std::uint32_t i = 0; i < origins.size(); ++i) origins[i] = i;
    }

    IntermediateResult result;
    // With `lb` of 0 the left rows themselves are results, their repetition variables bound to
    // empty lists. Under SHORTEST the zero-length path is entered first into class 0, which every
    // later level also uses when `lb` is 0.
    if (lb == 0) {
        std::vector<VarId> vars;
        for (const std::string& name : seeded.vars) vars.push_back(host.vars().intern(name));
        for (std::uint32_t i = 0; i < left.size(); ++i) {
            const ResultRow& row = left[i];
            if (shortest) {
                const std::optional<std::uint32_t> end = path_end_node(row);
                if (end) admission(0).admit(i, *end, 0);
            }
            ResultRow& copy = result.emplace_back(row);
            copy.assignment.fill_empty_list(vars);
            if (limit != 0 && result.size() >= limit) return result;
        }
    }
    // `current` reads `left` for the first step and afterwards `level`, which owns the previous
    // iteration's rows.
    const IntermediateResult* current = &left;
    IntermediateResult level;
    for (std::size_t m = 1; m <= ub; ++m) {
        next_origins.clear();
        IntermediateResult next = step_one_edge(host, *current, seeded.kind, desc_of(seeded.desc),
                                                shortest ? &origins : nullptr, shortest ? &next_origins : nullptr);
        if (shortest) {
            // Compacts `next` in place, keeping order and keeping only the rows their class admits
            // for their (origin, end node). `next_origins` is moved in step so that it stays
            // parallel. The swap then makes the survivors' origins the input of the next step.
            std::size_t kept = 0;
            ShortestAdmission& admit = admission(m);
            for (std::size_t i = 0; i < next.size(); ++i) {
                const std::optional<std::uint32_t> end = path_end_node(next[i]);
                if (!end || !admit.admit(next_origins[i], *end, m)) continue;
                if (kept != i) {
                    next[kept] = std::move(next[i]);
                    next_origins[kept] = next_origins[i];
                }
                ++kept;
            }
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(kept), next.end());
            next_origins.resize(kept);
            origins.swap(next_origins);
        }
        // Left rows have the variable unbound (checked above), so after m steps each row binds it
        // to the list of its m edges in path order.
        if (var) {
            for (ResultRow& row : next) {
                // Every row of `next` was just extended by one edge, so its path has a last edge.
                model::PathValue edge = *last_edge_of(row.path());
                const model::PathValue* bound = row.assignment.get(*var);
                if (bound && bound->kind() == model::PathValue::Kind::List) {
                    std::vector<model::PathValue> items = bound->items();
                    items.push_back(std::move(edge));
                    row.assignment.extend(*var, model::PathValue::list(std::move(items)));
                } else {
                    row.assignment.extend(*var, model::PathValue::list({std::move(edge)}));
                }
            }
        }
        if (m >= lb) {
            for (const ResultRow& row : next) {
                result.push_back(row);
                if (limit != 0 && result.size() >= limit) return result;
            }
        }
        // An empty level cannot grow, so no longer path exists.
        if (next.empty()) break;
        level = std::move(next);
        current = &level;
    }
    return result;
}

template <PathSearchHost H>
BfsEndpoint bfs_endpoint(H& host, const syntax::PathPattern& pattern) {
    return bfs_endpoint(host, bfs_endpoint_plan(pattern), PatternRun{});
}

// Resolves a planned endpoint to the nodes it accepts. Any node is taken with no scan. A label
// uses the store's label lookup when the store offers one. Otherwise, including when that lookup
// is absent, the endpoint pattern is run over `rows` and its rows give the nodes.
template <PathSearchHost H>
BfsEndpoint bfs_endpoint(H& host, const BfsEndpointPlan& plan, const PatternRun& rows) {
    using Kind = BfsEndpointPlan::Kind;
    // The variable is interned only on the paths that return it.
    const auto var_of = [&]() -> std::optional<VarId> {
        if (plan.var) return host.vars().intern(*plan.var);
        return std::nullopt;
    };
    if (plan.kind == Kind::Any) return BfsEndpoint::any(var_of());
    if (plan.kind == Kind::Label) {
        if (std::optional<model::IdList> ids = host.store().nodes_with_label(plan.label))
            return BfsEndpoint::nodes(*ids, var_of());
    }
    return BfsEndpoint::nodes(pattern_rows(host, *plan.pattern, rows, 0));
}

// Walks one level: `fn(u, e, v)` for each frontier node u and each matching edge e to v. `against`
// flips the search's own direction (`search.reverse != against`), which the backward half of
// `bfs_meet` uses.
template <PathSearchHost H, class F>
void bfs_step(H& host, const BfsSearch& search, const syntax::Descriptor* desc, bool against,
              const std::vector<std::uint32_t>& frontier, model::IdList& scratch, F&& fn) {
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        for_each_adjacent(host, u, search.dir, search.reverse != against, desc, scratch,
                          [&](std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE { fn(u, e, v); });
    }
}

// Maps a position reported by `bfs_step_far_ends` back to its edge. This holds because `i` indexes
// the edge list of the same node and direction, which the check requires to be at least that long.
template <PathSearchHost H>
std::uint32_t bfs_step_edge(H& host, const BfsSearch& search, std::uint32_t u, std::size_t i) {
    const auto& g = host.store();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    model::IdList scratch;
    const std::span<const std::uint32_t> list =
        outgoing ? model::outgoing_edges_view(g, u, scratch) : model::incoming_edges_view(g, u, scratch);
    KELVRA_CHECK(i < list.size(), "a far end past the edges it was listed beside");
    return list[i];
}

// Hands `fn(u, i, v)` the far ends listed beside u's edges, with their positions instead of the
// edges. It applies no descriptor, so it is only used when the search has none.
template <PathSearchHost H, class F>
void bfs_step_far_ends(H& host, const BfsSearch& search, const std::vector<std::uint32_t>& frontier,
                       model::IdList& scratch, F&& fn) {
    const auto& g = host.store();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        const std::span<const std::uint32_t> to =
            outgoing ? g.outgoing_targets_view(u, scratch) : g.incoming_sources_view(u, scratch);
        for (std::size_t i = 0; i < to.size(); ++i) fn(u, i, to[i]);
    }
}

// One level taken bottom-up: every still-unreached node in `nodes` looks for any predecessor in
// the frontier instead of the frontier expanding. A node found is marked at `level` and pushed to
// `next`, and `nodes` keeps only those still unreached. Only marks and depths are set, never
// parents.
template <PathSearchHost H>
void bfs_level_bottom_up(H& host, const BfsSearch& search, std::uint32_t level, model::IdList& nodes,
                         const std::vector<std::uint32_t>& frontier, std::vector<std::uint64_t>& bits,
                         BfsParents& parents, std::vector<std::uint32_t>& next, model::IdList& scratch) {
    const auto& g = host.store();
    // A step u -> v follows an outgoing edge of u; v finds it among its incoming edges.
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    // A store that lists the far ends beside its edges spares a look-up of
    // each edge's end.
    constexpr bool far_ends = lists_far_ends<std::remove_cvref_t<decltype(g)>>;
    // The frontier as a bitmap: a few kilobytes that stay in the cache,
    // where the depths of the nodes' neighbours would be read all over.
    std::uint32_t top = 0;
    for (const std::uint32_t u : frontier) top = std::max(top, u);
    // Example: frontier {5, 130} gives top 130 and words = 130 / 64 + 1 = 3, covering ids 0 to
    // 191. `bits` is expected to be all zero on entry; the loop at the end restores that.
    const std::size_t words = std::size_t{top} / 64 + 1;
    if (bits.size() < words) bits.resize(words, 0);
    for (const std::uint32_t u : frontier) bits[u >> 6] |= std::uint64_t{1} << (u & 63);
    const std::uint64_t* const in_frontier = bits.data();
    const std::size_t limit = words * 64;
    // Ids at or beyond `limit` cannot be in the frontier, and the guard also keeps the read inside
    // the bitmap.
    const auto member = [&](std::uint32_t u) KELVRA_BFS_INLINE {
        return u < limit && ((in_frontier[u >> 6] >> (u & 63)) & 1) != 0;
    };
    std::size_t kept = 0;
    for (const std::uint32_t v : nodes) {
        // Nodes reached at an earlier level, the source included, are not re-marked.
        if (parents.seen(v)) continue;
        support::poll_interrupt();
        bool found = false;
        if constexpr (far_ends) {
            const std::span<const std::uint32_t> from =
                outgoing ? g.incoming_sources_view(v, scratch) : g.outgoing_targets_view(v, scratch);
            for (const std::uint32_t u : from) {
                if (!member(u)) continue;
                found = true;
                break;
            }
        } else {
            const std::span<const std::uint32_t> into =
                outgoing ? model::incoming_edges_view(g, v, scratch) : model::outgoing_edges_view(g, v, scratch);
            for (const std::uint32_t e : into) {
                if (!member(outgoing ? g.src(e) : g.tgt(e))) continue;
                found = true;
                break;
            }
        }
        if (found) {
            parents.mark(v, level);
            next.push_back(v);
        } else {
            // Unreached nodes are packed to the front in their order, so later bottom-up levels
            // scan fewer nodes.
            nodes[kept++] = v;
        }
    }
    nodes.resize(kept);
    // Only the words set above are cleared, which is cheaper than zeroing the whole bitmap.
    for (const std::uint32_t u : frontier) bits[u >> 6] = 0;
}

// Emits the rows for one reached target `t` of a search from `source`. It returns true only when
// the sink stops taking rows; an endpoint clash yields no row and returns false. A target equal to
// the source stands for a cycle, its length being the return depth.
template <PathSearchHost H>
bool emit_bfs_rows(H&, std::uint32_t source, std::uint32_t t, const BfsSearch& search, const BfsParents& parents,
                   std::optional<BfsPathBuilder>& builder, BfsSink& sink, ResultRow& row) {
    // Without groups one row per target, its first path or its first cycle.
    const bool ends_only = !search.groups && sink.reads() == BfsSink::Reads::Ends;
    const auto take_ends = [&] {
        const std::uint32_t length = t == source ? parents.return_depth() : parents.level_of(t);
        // With `search.forward` false the search ran from the far end, so the ends are handed over
        // swapped to keep source-to-target order.
        return !(search.forward ? sink.take_ends(source, t, length) : sink.take_ends(t, source, length));
    };
    // Ends that share no variable always unify: no assignment is made.
    if (ends_only && !search.ends_may_clash) return take_ends();
    const bool bindings = sink.wants_bindings();
    Assignment unified;
    if (bindings || search.ends_may_clash) {
        const Assignment a = search.source_end->assignment_for(search.forward ? source : t);
        const Assignment b = search.target_end->assignment_for(search.forward ? t : source);
        // A source/target pair whose endpoint bindings conflict makes no row.
        if (!Assignment::can_unify(a, b)) return false;
        if (bindings) unified = Assignment::unify(a, b);
    }
    // Whether the sink stopped; `last` gives the assignment away.
    auto give = [&](model::Path&& path, bool last) {
        // A backward search builds the path from its own start, so it is reversed to read from
        // source to target.
        if (!search.forward) std::reverse(path.elements.begin(), path.elements.end());
        return !sink.offer(row, std::move(path), last ? std::move(unified) : Assignment(unified));
    };
    if (ends_only) return take_ends();
    // A sink that wants neither paths nor groups still gets one row with an empty path.
    if (!search.groups && !sink.wants_paths()) return give(model::Path{}, true);
    if (!search.groups && t != source) {
        model::Path path = parents.first_path(t, search.dir);
        // An empty first path yields no row.
        if (path.elements.empty()) return false;
        return give(std::move(path), true);
    }
    // `builder` lives in the caller across targets of the same source, so it is built once and
    // reused.
    if (!builder) builder.emplace(parents, search.dir);
    std::vector<model::Path> paths = t == source ? builder->cycle_paths(search.groups)
                                                 : builder->paths_to(t, search.groups);
    for (model::Path& path : paths) {
        // The first refused offer stops the remaining paths of this target.
        if (give(std::move(path), false)) return true;
    }
    return false;
}

// One breadth-first search from `source`, returning true when the sink stops. Levels are expanded
// top-down, or bottom-up when the frontier is large. The walk ends when all targets are counted,
// the frontier empties, or `ub` is reached. Afterwards the reached nodes that the far endpoint
// (and `targets`) accept are handed to the sink in ascending order.
template <PathSearchHost H>
bool bfs_from_source(H& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents, BfsSink& sink,
                     BfsBuffers& buf) {
    parents.reset(source);
    const BfsEndpoint& far = search.forward ? *search.target_end : *search.source_end;
    // The source counts as its own target only as a cycle. That needs cycles enabled and the
    // source accepted by the far endpoint and by `targets`.
    const bool want_return = search.cycles && far.contains(source) &&
                             (!search.targets || search.targets->contains(source));
    std::size_t remaining = 0;
    if (search.targets) {
        // Targets still to find. Example: targets {s, a, b} without a wanted return start at 2,
        // since s is reached at depth 0 and is not a target then.
        remaining = search.targets->size();
        if (search.targets->contains(source) && !want_return) --remaining;
    }
    const syntax::Descriptor* desc = bfs_edge_filter(search);
    // Without groups and without paths every target makes one row: the search
    // needs no parents.
    const bool marks_only = !search.groups && !sink.wants_paths();
    // Then only the set of reached nodes and their depths count: a level
    // that most of the graph is still ahead of may be taken bottom-up.
    const bool bottom_up = marks_only && !desc && search.dir != EdgeDir::Undirected;
    if (bottom_up) buf.nodes = host.store().nodes();
    // The bottom-up levels drop the nodes they reach from `buf.nodes`.
    const std::size_t node_count = bottom_up ? buf.nodes.size() : 0;
    // Once a level went bottom-up, the returns to the source are found
    // after the search (a later level would find only deeper ones).
    bool went_bottom_up = false;
    std::vector<std::uint32_t>& frontier = buf.frontier;
    std::vector<std::uint32_t>& next = buf.next;
    frontier.assign(1, source);
    // A bound of 0 or no remaining target means no level is walked, and only the source is
    // reached.
    if (!(search.ub && *search.ub == 0) && !(search.targets && remaining == 0)) {
        for (std::uint32_t level = 1;; ++level) {
            next.clear();
            const std::size_t ahead = node_count - std::min(node_count, parents.reached_count());
            // With a ratio r, a level goes bottom-up when frontier size times r exceeds the nodes
            // still unreached. `node_count` is 0 when bottom-up is off, which makes `ahead` 0
            // without effect.
            if (bottom_up && frontier.size() * bottom_up_ratio > ahead) {
                went_bottom_up = true;
                bfs_level_bottom_up(host, search, level, buf.nodes, frontier, buf.frontier_bits, parents, next,
                                    buf.adjacency);
                if (search.targets) {
                    for (const std::uint32_t v : next)
                        if (search.targets->contains(v)) --remaining;
                    if (remaining == 0) break;
                }
                if (next.empty()) break;
                if (search.ub && level >= *search.ub) break;
                frontier.swap(next);
                continue;
            }
            // A step onto the source (seen at depth 0) is a return.
            const auto visit = [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
                if (bfs_visit(parents, search.groups, level, u, e, v, next, marks_only)) {
                    if (search.targets && search.targets->contains(v)) --remaining;
                } else if (v == source && search.cycles && !went_bottom_up) {
                    if (!parents.returned()) {
                        parents.add_return(level, u, e);
                        if (want_return && search.targets) --remaining;
                    } else if (search.groups && parents.return_depth() == level) {
                        parents.add_return(level, u, e);
                    }
                }
            };
            bool stepped = false;
            // The far-end listing is used on top-down levels too, but only for bottom-up-eligible
            // searches: marks only, no filter, directed.
            if constexpr (lists_far_ends<std::remove_cvref_t<decltype(host.store())>>) {
                if (bottom_up) {
                    // Only marks, over every edge of one direction: the far
                    // ends listed beside the edges spare a look-up of each
                    // edge's end; the edge itself is looked up for a return.
                    bfs_step_far_ends(host, search, frontier, buf.adjacency,
                                      [&](std::uint32_t u, std::size_t i, std::uint32_t v) KELVRA_BFS_INLINE {
                        if (!parents.seen(v)) {
                            parents.mark(v, level);
                            next.push_back(v);
                            if (search.targets && search.targets->contains(v)) --remaining;
                        } else if (v == source && search.cycles && !went_bottom_up && !parents.returned()) {
                            // Without groups only the first return counts.
                            parents.add_return(level, u, bfs_step_edge(host, search, u, i));
                            if (want_return && search.targets) --remaining;
                        }
                    });
                    stepped = true;
                }
            }
            if (!stepped) bfs_step(host, search, desc, false, frontier, buf.adjacency, visit);
            // All targets found ends the search even when the frontier could still grow.
            if (search.targets && remaining == 0) break;
            if (next.empty()) break;
            if (search.ub && level >= *search.ub) break;
            frontier.swap(next);
        }
    }

    // Bottom-up levels do not look at the steps back onto the source: the
    // shortest return comes from the closest reached predecessor (the first
    // of them), when it is close enough.
    if (went_bottom_up && search.cycles && !parents.returned()) {
        const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
        const auto& g = host.store();
        const std::span<const std::uint32_t> into = outgoing ? model::incoming_edges_view(g, source, buf.adjacency)
                                                              : model::outgoing_edges_view(g, source, buf.adjacency);
        std::uint32_t best = BfsParents::unreached;
        std::uint32_t best_u = 0;
        std::uint32_t best_e = 0;
        for (const std::uint32_t e : into) {
            const std::uint32_t u = outgoing ? g.src(e) : g.tgt(e);
            const std::uint32_t d = parents.level_of(u);
            if (d >= best || (search.ub && std::size_t{d} + 1 > *search.ub)) continue;
            best = d;
            best_u = u;
            best_e = e;
        }
        if (best != BfsParents::unreached) parents.add_return(best + 1, best_u, best_e);
    }

    std::vector<std::uint32_t>& reached = buf.reached;
    parents.reached_sorted_into(reached);
    // The source is not among the reached nodes. It is inserted in sorted position so that its
    // cycle row comes in id order.
    if (want_return && parents.returned())
        reached.insert(std::lower_bound(reached.begin(), reached.end(), source), source);
    // Without groups each reached node yields at most one row.
    if (!search.groups) sink.expect(reached.size());
    std::optional<BfsPathBuilder> builder;
    ResultRow row;
    // The targets are most often the far endpoint's own nodes: then one
    // test of a reached node does for both.
    const NodeMarks* targets = search.targets == &far.node_set() ? nullptr : search.targets;
    if (sink.reads() == BfsSink::Reads::Nothing && !search.groups && !search.ends_may_clash) {
        // One empty row per target: only their number counts.
        std::uint64_t rows = 0;
        for (std::uint32_t t : reached)
            if (far.contains(t) && (!targets || targets->contains(t))) ++rows;
        // Returns true only when some row exists and the sink then refuses more.
        return rows != 0 && !sink.take_count(row, rows);
    }
    if (sink.reads() == BfsSink::Reads::Ends && !search.groups && !search.ends_may_clash) {
        // One row per target, made of its ends and depth alone: the rows
        // are handed over at once.
        std::vector<PathEnds>& ends = buf.ends;
        ends.clear();
        for (const std::uint32_t t : reached) {
            if (!far.contains(t)) continue;
            if (targets && !targets->contains(t)) continue;
            // A target equal to the source can only be here through its return, so the length is
            // the return depth.
            const std::uint32_t length = t == source ? parents.return_depth() : parents.level_of(t);
            ends.push_back(search.forward ? PathEnds{source, t, length} : PathEnds{t, source, length});
        }
        return !ends.empty() && !sink.take_all_ends(ends);
    }
    for (std::uint32_t t : reached) {
        if (!far.contains(t)) continue;
        if (targets && !targets->contains(t)) continue;
        if (emit_bfs_rows(host, source, t, search, parents, builder, sink, row)) return true;
    }
    return false;
}

// Collects the rows of one source into `out`, up to `limit`, with fresh buffers. It does nothing
// when the collector is already full.
template <PathSearchHost H>
void bfs_from_source(H& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents,
                     IntermediateResult& out, std::size_t limit) {
    BfsBuffers buf;
    CollectBfsRows sink(out, limit);
    if (!sink.full()) bfs_from_source(host, source, search, parents, sink, buf);
}

// Bidirectional breadth-first search between one source and one target. Each round expands the
// smaller side, until a node reached from both sides is found. The forward parents are then
// completed along shortest paths only, from the meeting level to the target. It returns whether
// the target was reached.
template <PathSearchHost H>
bool bfs_meet(H& host, std::uint32_t source, std::uint32_t target, const BfsSearch& search, BfsParents& parents,
              BfsDepths& back, BfsBuffers& buf) {
    parents.reset(source);
    back.reset(target);
    // An upper bound of 0 admits no step, so false is returned.
    if (search.ub && *search.ub == 0) return false;
    const syntax::Descriptor* desc = bfs_edge_filter(search);
    std::vector<std::uint32_t>& fwd = buf.frontier;
    std::vector<std::uint32_t>& bwd = buf.other;
    std::vector<std::uint32_t>& next = buf.next;
    fwd.assign(1, source);
    bwd.assign(1, target);
    std::uint32_t kf = 0;
    std::uint32_t kb = 0;
    bool met = false;
    while (!met) {
        if (fwd.empty() || bwd.empty()) return false;
        // When kf + kb already equals the bound, one more step would exceed it.
        if (search.ub && std::size_t{kf} + kb >= *search.ub) return false;
        next.clear();
        if (fwd.size() <= bwd.size()) {
            ++kf;
            bfs_step(host, search, desc, false, fwd, buf.adjacency,
                     [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
                if (bfs_visit(parents, search.groups, kf, u, e, v, next) && back.seen(v)) met = true;
            });
            fwd.swap(next);
        } else {
            ++kb;
            // The backward side records only depths from the target, walking edges against the
            // search direction. A node seen by both sides ends the rounds.
            bfs_step(host, search, desc, true, bwd, buf.adjacency, [&](std::uint32_t, std::uint32_t, std::uint32_t v) KELVRA_BFS_INLINE {
                if (back.seen(v)) return;
                back.set(v, kb);
                next.push_back(v);
                if (parents.seen(v)) met = true;
            });
            bwd.swap(next);
        }
    }
    // Until the meeting no node was within kf of the source and within kb of
    // the target at once, so the distance is kf + kb.
    const std::uint32_t total = kf + kb;
    next.clear();
    // Keeps the forward frontier nodes whose distance to the target is exactly kb, the ones a
    // shortest path passes through.
    for (std::uint32_t v : fwd)
        if (back.depth(v) == kb) next.push_back(v);
    fwd.swap(next);
    // Example: kf = 2 and kb = 1 give total 3, so level 3 runs with want = 0 and steps only onto
    // the target.
    for (std::uint32_t level = kf + 1; level <= total; ++level) {
        const std::uint32_t want = total - level;
        next.clear();
        bfs_step(host, search, desc, false, fwd, buf.adjacency, [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
            // Only steps onto a node exactly the remaining distance from the target are recorded,
            // so `parents` gains no step off a shortest path.
            if (back.depth(v) == want) bfs_visit(parents, search.groups, level, u, e, v, next);
        });
        fwd.swap(next);
    }
    return parents.seen(target);
}

}  // namespace kelvra::runtime::engine
