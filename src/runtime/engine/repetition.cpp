// Repetition: iteration rows and their step index, the zero-iteration rows,
// the depth-first expansion under a restrictive path mode and the seeded
// edge repetition. The bounded level-by-level expansion and the dispatch of
// unbounded repetitions belong to the matcher (match_pattern.cpp), which
// calls these; the breadth-first search between two node endpoints is the
// shortest-path search's (shortest.cpp). The runtime is the host: it owns
// the store, the query's variable names and the budget, and matches inner
// patterns. The adjacency walk (`for_each_adjacent`) is shared with path
// search and walk counts, which fold it into their loops: Right takes the
// outgoing edges to their targets (with `reverse`, incoming edges to their
// sources), Left the other way round, Undirected the incident undirected
// edges to their other end.
#include "runtime/engine/repetition.hpp"

#include <algorithm>
#include <bit>

#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/shortest.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

using model::Path;
using model::PathValue;

// Helpers shared with the shortest-path search (shortest.cpp): the rows of a
// pattern (0 = no limit), from its compiled operators when `run` holds them,
// else matched by the host; `edge_step_value` is the binding of an edge
// followed in a direction.
IntermediateResult pattern_rows(PathSearchHost& host, const syntax::PathPattern& pattern, const PatternRun& run,
                                std::size_t limit) {
    return run.compiled() ? run(limit) : host.run_path_pattern(pattern, limit);
}

// Keeps the first `limit` rows (0 = all).
IntermediateResult cut_rows(IntermediateResult rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
    return rows;
}

// The rows of one iteration of a repeated pattern: every binding turned into
// a one-element group list.
IntermediateResult iteration_rows(IntermediateResult inner) {
    for (ResultRow& row : inner) row.assignment.to_group();
    return inner;
}

// Indexes rows [0, count) of `rows`.
void index_steps(StepIndex& index, const IntermediateResult& rows, std::size_t count) {
    for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
        const ResultRow& row = rows[i];
        if (row.paths.empty()) continue;
        const auto& el = row.path().elements;
        if (el.empty() || !el.front().is_node()) continue;
        index[el.front().id()].push_back(static_cast<std::uint32_t>(i));
    }
}

// The last element of the row's path when it is a node.
std::optional<std::uint32_t> path_end_node(const ResultRow& row) {
    if (row.paths.empty()) return std::nullopt;
    const auto& el = row.path().elements;
    if (el.empty() || !el.back().is_node()) return std::nullopt;
    return el.back().id();
}

// Whether KELVRA_DISABLE_SEEDED_REPEAT is set (present with a valid UTF-8 value).
bool seeded_repeat_disabled() { return support::env_switch_set("KELVRA_DISABLE_SEEDED_REPEAT"); }

// The seeded step of `pattern` repeated lb to ub times.
std::optional<SeededRepeat> seeded_repeat(const syntax::PathPattern& pattern, std::size_t lb,
                                          std::optional<std::size_t> ub) {
    if (!ub || !pattern.is_edge()) return std::nullopt;
    SeededRepeat seeded;
    seeded.kind = pattern.kind();
    seeded.lb = lb;
    seeded.ub = *ub;
    seeded.vars = pattern.freevars();
    if (const auto& d = *pattern.element_desc()) {
        seeded.desc = d->clone();
        seeded.var = std::move(seeded.desc->var);
        seeded.desc->var.reset();
    }
    return seeded;
}

namespace {

// The query's numbers of the variables the pattern binds.
std::vector<VarId> pattern_var_ids(PathSearchHost& host, const syntax::PathPattern& pattern) {
    std::vector<VarId> ids;
    for (const std::string& name : pattern.freevars()) ids.push_back(host.vars().intern(name));
    return ids;
}

}  // namespace

// The zero-iteration rows: one row per live node, in store order, with a
// one-node path and every variable of the pattern bound to an empty list.
IntermediateResult run_repetition_pattern(PathSearchHost& host, const syntax::PathPattern& pattern) {
    Assignment empty;
    const std::vector<VarId> vars = pattern_var_ids(host, pattern);
    empty.fill_empty_list(vars);
    IntermediateResult rows;
    const model::IdList nodes = host.graph().nodes();
    rows.reserve(nodes.size());
    for (std::uint32_t n : nodes) rows.emplace_back(model::Path{{model::PathValue::node(n)}}, empty);
    return rows;
}

// The zero-iteration rows (lb = 0), the first-iteration rows that keep to the
// mode, then every extension that keeps to it in discovery order, the most
// recently found expanded first. The mode keeps the search finite, as every
// iteration adds an edge. The iterations' rows come from `inner` when it
// holds the pattern's compiled operators.
IntermediateResult run_repetition_unbounded_mode(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                                 syntax::PathMode mode, std::size_t limit, PatternRun inner) {
    IntermediateResult result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (limit != 0 && result.size() >= limit) return cut_rows(std::move(result), limit);
    const IntermediateResult steps = iteration_rows(pattern_rows(host, pattern, inner, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);

    std::size_t indexed = 0;
    while (indexed < steps.size() && !host.budget_expired()) ++indexed;
    StepIndex index;
    index_steps(index, steps, indexed);

    struct Entry {
        ResultRow row;
        std::size_t iterations;
    };
    std::vector<Entry> stack;
    for (const ResultRow& row : steps) {
        if (host.budget_expired()) break;
        if (!path_satisfies_mode(row.path(), mode)) continue;
        if (lb <= 1) result.push_back(row);
        stack.push_back({row, 1});
    }
    while (!stack.empty()) {
        if (host.budget_expired() || (limit != 0 && result.size() >= limit)) break;
        Entry top = std::move(stack.back());
        stack.pop_back();
        const std::optional<std::uint32_t> end = path_end_node(top.row);
        if (!end) continue;
        const auto it = index.find(*end);
        if (it == index.end()) continue;
        for (std::uint32_t pos : it->second) {
            ResultRow next = top.row.concat_group(steps[pos]);
            if (!path_satisfies_mode(next.path(), mode)) continue;
            if (top.iterations + 1 >= lb) result.push_back(next);
            stack.push_back({std::move(next), top.iterations + 1});
        }
    }
    return cut_rows(std::move(result), limit);
}

namespace {

// Extends every row whose path ends at a node by one edge of the pattern
// `kind` (an edge pattern), binding nothing: the rows of the directed step
// forward, then backward, then the undirected step for an any-direction edge.
// With `next_origins`, appends to it, for each row made, the entry of
// `origins` of the row it grew from.
IntermediateResult step_one_edge(PathSearchHost& host, const IntermediateResult& rows, syntax::PathPattern::Kind kind,
                                 const syntax::Descriptor* desc, const std::vector<std::uint32_t>* origins,
                                 std::vector<std::uint32_t>* next_origins) {
    using K = syntax::PathPattern::Kind;
    IntermediateResult out;
    AdjacencyScratch scratch;
    auto step = [&](EdgeDir dir) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ResultRow& row = rows[i];
            support::poll_interrupt();
            const std::optional<std::uint32_t> n = path_end_node(row);
            if (!n) continue;
            for_each_adjacent(host, *n, dir, false, desc, scratch, [&](std::uint32_t e, std::uint32_t m) {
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

}  // namespace

// Declined when KELVRA_DISABLE_SEEDED_REPEAT is set (present with a valid
// UTF-8 value), when ub is absent, when the pattern is not one edge, or when
// the edge's variable is already bound on the left. Rows come level by level,
// the left rows with the variable bound to an empty list first when lb = 0;
// the variable is bound to the list of the edges taken.
std::optional<IntermediateResult> try_concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                                  const syntax::PathPattern& pattern, std::size_t lb,
                                                                  std::optional<std::size_t> ub, std::size_t limit) {
    if (seeded_repeat_disabled()) return std::nullopt;
    const std::optional<SeededRepeat> seeded = seeded_repeat(pattern, lb, ub);
    if (!seeded) return std::nullopt;
    return concat_with_edge_repetition(host, left, *seeded, limit);
}

// `try_concat_with_edge_repetition` with its pattern taken apart before.
// `SeededSelection` is the SHORTEST selection around the repetition: k and
// PATHS or GROUPS. The step holds the edge's kind, its descriptor without its variable, that
// variable, and the names the pattern binds. With `shortest`, the repetition
// sits under that SHORTEST selection and nothing outside it reads its
// variables (`bounded_repeats_searchable`): a row is then kept only while it
// is among the first k (or of the first k distinct lengths) of the rows that
// extend the same left row to the same node with the same iteration count
// (counted up to lb). The rows kept are the unrestricted rows' that the
// selection can take, in their order.
// Under a SHORTEST selection, the rows that extend the same left row to the
// same node with the same iteration count have the same continuations and
// bindings outside the repetition, and come level by level, so a row left
// out, and every row grown from it, comes after k rows of its pair of ends
// that are no longer: the selection never takes it. A level then holds at
// most k rows (or the walks of one length) per left row and end node
// instead of every walk.
std::optional<IntermediateResult> concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                              const SeededRepeat& seeded, std::size_t limit,
                                                              const SeededSelection* shortest) {
    const std::size_t lb = seeded.lb;
    const std::size_t ub = seeded.ub;
    if (ub < lb) return IntermediateResult{};
    std::optional<VarId> var;
    if (seeded.var) {
        var = host.vars().intern(*seeded.var);
        for (const ResultRow& row : left) {
            if (row.assignment.get(*var)) return std::nullopt;
        }
    }

    // Under a SHORTEST selection: the left row each row grows from, and one
    // admission per iteration class (the count while below lb, then lb),
    // keyed by (left row, end node).
    std::vector<std::uint32_t> origins;
    std::vector<std::uint32_t> next_origins;
    std::vector<ShortestAdmission> admissions;
    auto admission = [&](std::size_t m) -> ShortestAdmission& {
        const std::size_t cls = std::min(m, lb) - std::min(lb, std::size_t{1});
        while (admissions.size() <= cls) admissions.emplace_back(shortest->groups, shortest->k);
        return admissions[cls];
    };
    if (shortest) {
        origins.resize(left.size());
        for (std::uint32_t i = 0; i < origins.size(); ++i) origins[i] = i;
    }

    IntermediateResult result;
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
    const IntermediateResult* current = &left;
    IntermediateResult level;
    for (std::size_t m = 1; m <= ub; ++m) {
        next_origins.clear();
        IntermediateResult next = step_one_edge(host, *current, seeded.kind, desc_of(seeded.desc),
                                                shortest ? &origins : nullptr, shortest ? &next_origins : nullptr);
        if (shortest) {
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
        if (var) {
            for (ResultRow& row : next) {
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
        if (next.empty()) break;
        level = std::move(next);
        current = &level;
    }
    return result;
}

// The host's defaults: the shortcut's switches (KELVRA_DISABLE_SHORTEST_BFS
// and KELVRA_DISABLE_SHORTEST_MEET) read from the environment now, and no
// nodes read from columns. A host that reads columns answers
// `label_nodes_passing` for a descriptor of one label and comparisons of its
// properties with constants, and is absent for anything else. `vars` is the
// query's numbering of variable names; `budget_expired` is one poll of the
// query budget; `run_path_pattern` gives the matcher's rows (0 = no limit)
// under the runtime's current path search context.
bool PathSearchHost::shortest_bfs_disabled() const { return engine::shortest_bfs_disabled(); }

std::optional<std::vector<std::uint32_t>> PathSearchHost::label_nodes_passing(const syntax::Descriptor&) {
    return std::nullopt;
}

bool PathSearchHost::shortest_meet_disabled() const { return engine::shortest_meet_disabled(); }

}  // namespace kelvra::runtime::engine
