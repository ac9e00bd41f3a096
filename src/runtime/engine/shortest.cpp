// Per-pair admission of the best-first shortest-path search, and the
// store-independent checks of the breadth-first shortcut.
#include "runtime/engine/shortest.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "optimizer/pushdown.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::engine {

namespace {

std::uint64_t pair_key(std::uint32_t start, std::uint32_t end) {
    return (std::uint64_t{start} << 32) | end;
}

// Moves the conjuncts of each of `conds` (filters over `body`, outermost
// first) onto the endpoint whose variables they read, as one filter over
// that endpoint's pattern: a row passes the filters over the whole exactly
// when every conjunct holds for it. A conjunct reading variables of both
// endpoints (or of an endpoint and anything else `body` binds) cannot move,
// nor one holding a subquery, whose body would then run outside the search:
// false.
bool place_endpoint_conditions(ShortestBfsShape& shape, const syntax::PathPattern& body,
                               const std::vector<const syntax::Expr*>& conds) {
    const syntax::NameSet bound = body.freevars();
    const syntax::NameSet ends[2] = {shape.left->freevars(), shape.right->freevars()};
    std::vector<syntax::Expr> placed[2];
    for (auto it = conds.rbegin(); it != conds.rend(); ++it) {
        for (syntax::Expr& conjunct : optimizer::pushdown::flatten_and(**it)) {
            if (conjunct.contains_subquery()) return false;
            std::set<std::string> reads;
            conjunct.referenced_vars(reads);
            bool fits[2] = {true, true};
            for (const std::string& name : reads) {
                if (!bound.contains(name)) continue;  // read from an enclosing query
                for (int side = 0; side < 2; ++side) fits[side] = fits[side] && ends[side].contains(name);
            }
            if (!fits[0] && !fits[1]) return false;
            placed[fits[0] ? 0 : 1].push_back(std::move(conjunct));
        }
    }
    using Owned = std::shared_ptr<const syntax::PathPattern>;
    const auto wrap = [&](int side, const syntax::PathPattern*& end, Owned& owned) {
        if (placed[side].empty()) return;
        owned = std::make_shared<const syntax::PathPattern>(
            syntax::PathPattern::filter(end->clone(), optimizer::pushdown::rebuild_and(std::move(placed[side]))));
        end = owned.get();
    };
    wrap(0, shape.left, shape.left_owned);
    wrap(1, shape.right, shape.right_owned);
    return true;
}

// The walk of `bounded_repeats_searchable`: counts every element variable's
// bindings and checks each condition against the variables bound under a
// repetition (`grouped`); `depth` is the number of repetitions around
// `pattern`.
bool conditions_stay_outside(const syntax::PathPattern& pattern, const syntax::NameSet& grouped, std::size_t depth,
                             support::HashMap<std::string, std::size_t>& bindings) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) {
        const auto& desc = *pattern.element_desc();
        if (desc && desc->var) ++bindings[*desc->var];
        return true;
    }
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            return conditions_stay_outside(*c.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*c.right, grouped, depth, bindings);
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            return conditions_stay_outside(*u.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*u.right, grouped, depth, bindings);
        }
        case K::Join: {
            const auto& j = pattern.as<PathPattern::Join>();
            return conditions_stay_outside(*j.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*j.right, grouped, depth, bindings);
        }
        case K::Filter: {
            const auto& f = pattern.as<PathPattern::Filter>();
            if (f.cond.contains_subquery()) return false;
            std::set<std::string> reads;
            f.cond.referenced_vars(reads);
            // Inside a repetition a condition may read what its own pattern
            // binds in the same iteration.
            syntax::NameSet own;
            if (depth > 0) {
                own = f.pattern->freevars();
                for (const std::string& name : f.pattern->group_vars()) own.erase(name);
            }
            for (const std::string& name : reads)
                if (grouped.contains(name) && !own.contains(name)) return false;
            return conditions_stay_outside(*f.pattern, grouped, depth, bindings);
        }
        case K::Repeat:
            return conditions_stay_outside(*pattern.as<PathPattern::Repeat>().pattern, grouped, depth + 1, bindings);
        case K::Questioned:
            return conditions_stay_outside(*pattern.as<PathPattern::Questioned>().pattern, grouped, depth, bindings);
        case K::Selected:
            return conditions_stay_outside(*pattern.as<PathPattern::Selected>().pattern, grouped, depth, bindings);
        case K::Named:
            return conditions_stay_outside(*pattern.as<PathPattern::Named>().pattern, grouped, depth, bindings);
        default: return true;
    }
}

}  // namespace

std::optional<std::size_t> fixed_edge_count(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) return pattern.is_edge() ? 1 : 0;
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            const std::optional<std::size_t> l = fixed_edge_count(*c.left);
            const std::optional<std::size_t> r = fixed_edge_count(*c.right);
            if (!l || !r || *l > SIZE_MAX - *r) return std::nullopt;
            return *l + *r;
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            const std::optional<std::size_t> l = fixed_edge_count(*u.left);
            if (!l || fixed_edge_count(*u.right) != l) return std::nullopt;
            return l;
        }
        case K::Filter: return fixed_edge_count(*pattern.as<PathPattern::Filter>().pattern);
        case K::Named: return fixed_edge_count(*pattern.as<PathPattern::Named>().pattern);
        case K::Selected: return fixed_edge_count(*pattern.as<PathPattern::Selected>().pattern);
        case K::Questioned: {
            const std::optional<std::size_t> n = fixed_edge_count(*pattern.as<PathPattern::Questioned>().pattern);
            if (n != std::size_t{0}) return std::nullopt;
            return n;
        }
        case K::Repeat: {
            const auto& r = pattern.as<PathPattern::Repeat>();
            const std::optional<std::size_t> n = fixed_edge_count(*r.pattern);
            if (!n) return std::nullopt;
            if (*n == 0) return n;
            if (!r.ub || *r.ub != r.lb || r.lb > SIZE_MAX / *n) return std::nullopt;
            return r.lb * *n;
        }
        default: return std::nullopt;  // a comma join: several paths
    }
}

bool bounded_repeats_searchable(const syntax::PathPattern& pattern) {
    syntax::NameSet grouped = pattern.group_vars();
    pattern.add_path_vars(grouped);
    support::HashMap<std::string, std::size_t> bindings;
    if (!conditions_stay_outside(pattern, grouped, 0, bindings)) return false;
    for (const auto& [name, count] : bindings)
        if (count > 1 && grouped.contains(name)) return false;
    return true;
}

bool ShortestAdmission::admit(std::uint32_t start, std::uint32_t end, std::size_t len) {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        std::size_t& count = paths_[key];
        if (count >= k_) return false;
        ++count;
        return true;
    }
    SmallVector<std::size_t, 2>& lens = lengths_[key];
    if (std::find(lens.begin(), lens.end(), len) != lens.end()) return true;
    if (lens.size() >= k_) return false;
    lens.push_back(len);
    return true;
}

bool ShortestAdmission::closed(std::uint32_t start, std::uint32_t end, std::size_t len) const {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        const auto it = paths_.find(key);
        return k_ == 0 || (it != paths_.end() && it->second >= k_);
    }
    const auto it = lengths_.find(key);
    if (it == lengths_.end()) return k_ == 0;
    const auto& lens = it->second;
    return lens.size() >= k_ && std::find(lens.begin(), lens.end(), len) == lens.end();
}

std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    const auto* selected = pattern.get_if<PathPattern::Selected>();
    if (!selected) return std::nullopt;
    const auto& search = selected->prefix.search;
    if (selected->prefix.mode != syntax::PathMode::Walk) return std::nullopt;
    if (search.kind != syntax::PathSearch::Kind::ShortestPaths &&
        search.kind != syntax::PathSearch::Kind::ShortestGroups)
        return std::nullopt;
    if (search.count != 1) return std::nullopt;
    // Filters over the whole pattern, outermost first.
    const PathPattern* body = selected->pattern.get();
    std::vector<const syntax::Expr*> conds;
    while (const auto* filter = body->get_if<PathPattern::Filter>()) {
        conds.push_back(&filter->cond);
        body = filter->pattern.get();
    }
    const auto* outer = body->get_if<PathPattern::Concat>();
    if (!outer) return std::nullopt;
    const auto* inner = outer->left->get_if<PathPattern::Concat>();
    if (!inner) return std::nullopt;
    const auto* repeat = inner->right->get_if<PathPattern::Repeat>();
    if (!repeat || repeat->lb > 1) return std::nullopt;
    const std::optional<SingleEdge> edge = single_edge_dir(*repeat->pattern);
    if (!edge || (edge->desc && edge->desc->var)) return std::nullopt;
    if (!node_endpoint(*inner->left) || !node_endpoint(*outer->right)) return std::nullopt;
    ShortestBfsShape shape;
    shape.left = inner->left.get();
    shape.right = outer->right.get();
    if (!conds.empty() && !place_endpoint_conditions(shape, *body, conds)) return std::nullopt;
    shape.repeat = repeat;
    shape.dir = edge->dir;
    shape.desc = edge->desc;
    shape.groups = search.kind == syntax::PathSearch::Kind::ShortestGroups;
    const syntax::NameSet left_vars = shape.left->freevars();
    const syntax::NameSet right_vars = shape.right->freevars();
    shape.ends_share_vars = std::any_of(left_vars.begin(), left_vars.end(),
                                        [&](const std::string& name) { return right_vars.contains(name); });
    shape.left_end = bfs_endpoint_plan(*shape.left);
    shape.right_end = bfs_endpoint_plan(*shape.right);
    return shape;
}

std::optional<PinnedShortest> pinned_shortest_plan(const syntax::PathPattern& pattern) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    PinnedShortest plan;
    plan.left_var = endpoint_var(*shape->left);
    plan.right_var = endpoint_var(*shape->right);
    if (!plan.left_var && !plan.right_var) return std::nullopt;
    plan.shape = std::move(*shape);
    if (named) plan.path_var = &named->var;
    return plan;
}

std::optional<std::vector<ShortestEndRead>> shortest_end_reads(const syntax::PathPattern& pattern,
                                                               std::span<const KeyRead> reads) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    const std::optional<std::string_view> left = endpoint_var(*shape->left);
    const std::optional<std::string_view> right = endpoint_var(*shape->right);
    using Kind = KeyRead::Kind;
    std::vector<ShortestEndRead> out;
    out.reserve(reads.size());
    for (const KeyRead& read : reads) {
        ShortestEndRead r;
        r.attr = read.attr;
        switch (read.kind) {
            case Kind::General: return std::nullopt;
            case Kind::PathLength:
                if (!named || read.var != named->var) return std::nullopt;
                r.kind = ShortestEndRead::Kind::Length;
                break;
            case Kind::Var:
            case Kind::Property:
                r.kind = read.kind == Kind::Var ? ShortestEndRead::Kind::Node : ShortestEndRead::Kind::Property;
                if (left && read.var == *left) {
                    r.right = false;
                } else if (right && read.var == *right) {
                    r.right = true;
                } else {
                    return std::nullopt;
                }
                break;
        }
        out.push_back(r);
    }
    return out;
}

bool shortest_bfs_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_BFS"); }

bool shortest_meet_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_MEET"); }


IntermediateResult run_repetition_shortest(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources, PatternRun inner,
                                           std::optional<std::size_t> ub) {
    IntermediateResult result;
    if (ub && *ub < lb) return result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (sources) std::erase_if(result, [&](const ResultRow& row) { return !sources->contains(row.path().elements.front().id()); });
    if ((limit != 0 && result.size() >= limit) || (ub && *ub == 0)) return cut_rows(std::move(result), limit);
    const IntermediateResult steps = iteration_rows(pattern_rows(host, pattern, inner, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);
    StepIndex index;
    index_steps(index, steps, steps.size());

    // One admission per iteration class: the iteration count while it is
    // below lb, lb from there on (a single class when lb is 0 or 1).
    std::vector<ShortestAdmission> admissions;
    auto admission = [&](std::size_t depth) -> ShortestAdmission& {
        const std::size_t cls = std::min(depth, lb) - std::min(lb, std::size_t{1});
        while (admissions.size() <= cls) admissions.emplace_back(groups, k);
        return admissions[cls];
    };
    for (const ResultRow& row : result) {
        const auto& el = row.path().elements;
        if (!el.empty() && el.front().is_node()) admission(0).admit(el.front().id(), el.front().id(), 0);
    }

    // Per step: its edge count and end node, or no end when its path does not
    // run between two nodes (such a step ends every candidate it makes).
    struct StepInfo {
        std::uint64_t len;
        std::optional<std::uint32_t> start;
        std::optional<std::uint32_t> end;
    };
    std::vector<StepInfo> info;
    info.reserve(steps.size());
    for (const ResultRow& row : steps) {
        const auto& el = row.path().elements;
        StepInfo i{path_edge_len(row.path()), std::nullopt, std::nullopt};
        if (!el.empty() && el.front().is_node()) i.start = el.front().id();
        if (!el.empty() && el.back().is_node()) i.end = el.back().id();
        info.push_back(i);
    }

    // A binary heap whose top is the least (len, seq).
    auto later = [](const ShortestEntry& a, const ShortestEntry& b) {
        return a.len != b.len ? a.len > b.len : a.seq > b.seq;
    };
    std::vector<ShortestEntry> queue;
    std::uint64_t seq = 0;
    auto push = [&](std::uint32_t parent, std::uint32_t start, std::uint64_t base_len, std::uint32_t step,
                    std::size_t depth) {
        const StepInfo& s = info[step];
        const std::uint64_t len = base_len + s.len;
        const std::uint64_t at = seq++;
        if (!s.end || (ub && depth > *ub) || admission(depth).closed(start, *s.end, len)) return;
        queue.push_back(ShortestEntry{len, at, depth, parent, step, start, *s.end});
        std::push_heap(queue.begin(), queue.end(), later);
    };
    for (std::uint32_t pos = 0; pos < steps.size(); ++pos) {
        if (info[pos].start && (!sources || sources->contains(*info[pos].start))) {
            push(ShortestEntry::none, *info[pos].start, 0, pos, 1);
        } else {
            ++seq;  // a path not starting at a node is never admitted
        }
    }

    // The admitted rows in admission order, each with its depth and length.
    IntermediateResult admitted;
    std::vector<std::pair<std::size_t, std::uint64_t>> depth_len;
    std::size_t emitted = result.size();
    while (!queue.empty()) {
        support::poll_interrupt();
        if (limit != 0 && emitted >= limit) break;
        std::pop_heap(queue.begin(), queue.end(), later);
        const ShortestEntry entry = queue.back();
        queue.pop_back();
        if (!admission(entry.depth).admit(entry.start, entry.end, entry.len)) continue;
        admitted.push_back(entry.parent == ShortestEntry::none ? steps[entry.step]
                                                               : admitted[entry.parent].concat_group(steps[entry.step]));
        depth_len.emplace_back(entry.depth, entry.len);
        if (entry.depth >= lb) ++emitted;
        const auto self = static_cast<std::uint32_t>(admitted.size() - 1);
        if (const auto it = index.find(entry.end); it != index.end()) {
            for (std::uint32_t pos : it->second) push(self, entry.start, entry.len, pos, entry.depth + 1);
        }
    }
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (depth_len[i].first >= lb) result.push_back(std::move(admitted[i]));
    return cut_rows(std::move(result), limit);
}

bool emit_undirected_self_cycles(PathSearchHost& host, std::uint32_t v, const syntax::Descriptor* desc,
                                 std::optional<std::size_t> ub, bool groups, const BfsEndpoint& a,
                                 const BfsEndpoint& b, BfsSink& sink) {
    const Assignment aa = a.assignment_for(v);
    const Assignment ab = b.assignment_for(v);
    if (!Assignment::can_unify(aa, ab)) return false;
    const Assignment assignment = Assignment::unify(aa, ab);
    std::vector<std::uint32_t> loops;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (edge, other end)
    for_each_adjacent(host, v, EdgeDir::Undirected, false, desc, [&](std::uint32_t e, std::uint32_t m) {
        if (m == v) {
            loops.push_back(e);
        } else {
            pairs.emplace_back(e, m);
        }
    });
    using model::PathValue;
    ResultRow row;
    auto give = [&](std::initializer_list<PathValue> elements) {
        return !sink.offer(row, model::Path{elements}, Assignment(assignment));
    };
    if (!loops.empty() && !(ub && *ub == 0)) {
        for (std::uint32_t e : loops) {
            if (give({PathValue::node(v), PathValue::undirected_edge(e), PathValue::node(v)})) return true;
            if (!groups) break;
        }
        return false;
    }
    if (pairs.empty() || (ub && *ub < 2)) return false;
    for (const auto& [there, u] : pairs) {
        for (const auto& [back, u2] : pairs) {
            if (u2 != u || (!groups && back != there)) continue;
            if (give({PathValue::node(v), PathValue::undirected_edge(there), PathValue::node(u),
                      PathValue::undirected_edge(back), PathValue::node(v)}))
                return true;
            if (!groups) return false;
        }
    }
    return false;
}

bool run_shortest_bfs(PathSearchHost& host, const ShortestBfsShape& shape, BfsSink& sink, const NodeMarks* left_pins,
                      const NodeMarks* right_pins, EndpointRuns ends) {
    BfsEndpoint a = bfs_endpoint(host, shape.left_end, ends.left);
    BfsEndpoint b = bfs_endpoint(host, shape.right_end, ends.right);
    if (left_pins) a = a.restricted(*left_pins);
    if (right_pins) b = b.restricted(*right_pins);
    if (a.is_any() && b.is_any()) return false;
    const EdgeDir dir = shape.dir;
    const syntax::Descriptor* desc = shape.desc;
    const auto& repeat = *shape.repeat;
    const bool groups = shape.groups;
    const BfsEndpoint& finite = a.is_any() ? b : a;
    const BfsEndpoint& other = a.is_any() ? a : b;

    if (repeat.lb == 0 || dir == EdgeDir::Undirected) {
        ResultRow row;
        for (std::uint32_t w : finite.node_list()) {
            if (!other.contains(w)) continue;
            if (repeat.lb != 0) {
                if (emit_undirected_self_cycles(host, w, desc, repeat.ub, groups, a, b, sink)) return true;
                continue;
            }
            const Assignment aa = a.assignment_for(w);
            const Assignment ab = b.assignment_for(w);
            if (!Assignment::can_unify(aa, ab)) continue;
            if (!sink.offer(row, model::Path{{model::PathValue::node(w)}}, Assignment::unify(aa, ab))) return true;
        }
    }

    const bool a_drives = !a.is_any() && (b.is_any() || a.node_list().size() <= b.node_list().size());
    const BfsEndpoint& driving = a_drives ? a : b;
    const BfsEndpoint& driven = a_drives ? b : a;
    BfsSearch bfs;
    bfs.edge_desc = desc;
    bfs.dir = dir;
    bfs.reverse = !a_drives;
    bfs.ub = repeat.ub;
    bfs.groups = groups;
    bfs.targets = driven.is_any() ? nullptr : &driven.node_set();
    bfs.forward = a_drives;
    // With lb = 1 a directed walk from a common node back to itself is its
    // shortest cycle, which the search from that node finds as a return to
    // its source (every common node is a source of the driving side).
    bfs.cycles = repeat.lb == 1 && dir != EdgeDir::Undirected;
    bfs.source_end = &a;
    bfs.target_end = &b;
    bfs.ends_may_clash = shape.ends_share_vars;
    const BfsStateLease state;
    BfsParents& parents = state->parents;
    BfsBuffers& buffers = state->buffers;
    if (driven.is_any() || driven.node_list().size() > max_met_targets || host.shortest_meet_disabled()) {
        for (std::uint32_t source : driving.node_list()) {
            if (bfs_from_source(host, source, bfs, parents, sink, buffers)) return true;
        }
        return true;
    }
    // Few targets: every (source, target) pair is searched from both ends,
    // targets in ascending id order per source, as the search from the
    // source would emit them.
    std::vector<std::uint32_t> targets = driven.node_list();
    std::sort(targets.begin(), targets.end());
    std::optional<BfsPathBuilder> builder;
    ResultRow row;
    for (std::uint32_t source : driving.node_list()) {
        const Assignment own = driving.assignment_for(source);
        for (std::uint32_t t : targets) {
            if (!Assignment::can_unify(own, driven.assignment_for(t))) continue;
            if (t == source) {
                // Only its shortest cycle, found by the search from the source.
                if (!bfs.cycles) continue;
                NodeMarks only;
                only.add(t);
                BfsSearch single = bfs;
                single.targets = &only;
                if (bfs_from_source(host, source, single, parents, sink, buffers)) return true;
                continue;
            }
            if (!bfs_meet(host, source, t, bfs, parents, state->back, buffers)) continue;
            builder.reset();
            if (emit_bfs_rows(host, source, t, bfs, parents, builder, sink, row)) return true;
        }
    }
    return true;
}

std::optional<IntermediateResult> try_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t limit) {
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(pattern);
    if (!shape || host.shortest_bfs_disabled()) return std::nullopt;
    return shortest_bfs_rows(host, *shape, limit);
}

std::optional<IntermediateResult> shortest_bfs_rows(PathSearchHost& host, const ShortestBfsShape& shape, std::size_t limit,
                                                    EndpointRuns ends) {
    IntermediateResult out;
    CollectBfsRows sink(out, limit);
    if (!run_shortest_bfs(host, shape, sink, nullptr, nullptr, ends)) return std::nullopt;
    return out;
}

std::optional<IntermediateResult> try_pinned_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern,
                                                          const IntermediateResult& left) {
    if (host.shortest_bfs_disabled()) return std::nullopt;
    const std::optional<PinnedShortest> plan = pinned_shortest_plan(pattern);
    if (!plan) return std::nullopt;
    return pinned_shortest_bfs(host, *plan, left);
}

std::optional<IntermediateResult> pinned_shortest_bfs(PathSearchHost& host, const PinnedShortest& plan,
                                                      const IntermediateResult& left, EndpointRuns ends) {
    // The nodes the left rows bind an endpoint's variable to; absent when
    // some row binds it to no node.
    auto pins_of = [&](const std::optional<std::string_view>& name) -> std::optional<NodeMarks> {
        if (!name) return std::nullopt;
        const VarId var = host.vars().intern(*name);
        NodeMarks pins;
        for (const ResultRow& row : left) {
            const model::PathValue* v = row.assignment.get(var);
            if (!v || !v->is_node()) return std::nullopt;
            pins.add(v->id());
        }
        return pins;
    };
    const std::optional<NodeMarks> left_pins = pins_of(plan.left_var);
    const std::optional<NodeMarks> right_pins = pins_of(plan.right_var);
    if (!left_pins && !right_pins) return std::nullopt;
    IntermediateResult rows;
    CollectBfsRows sink(rows, 0);
    if (!run_shortest_bfs(host, plan.shape, sink, left_pins ? &*left_pins : nullptr,
                          right_pins ? &*right_pins : nullptr, ends))
        return std::nullopt;
    if (plan.path_var) {
        const VarId var = host.vars().intern(*plan.path_var);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
    }
    return rows;
}

}  // namespace kelvra::runtime::engine
