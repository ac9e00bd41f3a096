// The store-independent parts of repetition and breadth-first path search:
// iteration rows and their step index, endpoints, parent bookkeeping and the
// reconstruction of shortest paths.
#include "runtime/engine/repetition.hpp"

#include <algorithm>
#include <bit>

#include "runtime/engine/shortest.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::engine {

using model::Path;
using model::PathValue;

IntermediateResult iteration_rows(IntermediateResult inner) {
    for (ResultRow& row : inner) row.assignment.to_group();
    return inner;
}

void index_steps(StepIndex& index, const IntermediateResult& rows, std::size_t count) {
    for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
        const ResultRow& row = rows[i];
        if (row.paths.empty()) continue;
        const auto& el = row.path().elements;
        if (el.empty() || !el.front().is_node()) continue;
        index[el.front().id()].push_back(static_cast<std::uint32_t>(i));
    }
}

std::optional<std::uint32_t> path_end_node(const ResultRow& row) {
    if (row.paths.empty()) return std::nullopt;
    const auto& el = row.path().elements;
    if (el.empty() || !el.back().is_node()) return std::nullopt;
    return el.back().id();
}

bool seeded_repeat_disabled() { return support::env_switch_set("KELVRA_DISABLE_SEEDED_REPEAT"); }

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

bool NodeMarks::add(std::uint32_t n) {
    if (contains(n)) return false;
    const auto pos = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(n);
    if (slot_.empty() && nodes_.size() > scan_limit) {
        for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
            const std::uint32_t m = nodes_[i];
            if (m >= slot_.size()) slot_.resize(std::size_t{m} + 1, none);
            slot_[m] = i;
        }
    } else if (!slot_.empty()) {
        if (n >= slot_.size()) slot_.resize(std::max(std::size_t{n} + 1, slot_.size() * 2), none);
        slot_[n] = pos;
    }
    return true;
}

void NodeMarks::add_all(std::span<const std::uint32_t> ids) {
    if (slot_.empty() && nodes_.size() + ids.size() <= scan_limit) {
        for (const std::uint32_t n : ids) add(n);
        return;
    }
    // The table is sized once, for the largest id of both.
    std::uint32_t top = 0;
    for (const std::uint32_t n : ids) top = std::max(top, n);
    for (const std::uint32_t n : nodes_) top = std::max(top, n);
    if (slot_.size() <= top) slot_.resize(std::size_t{top} + 1, none);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) slot_[nodes_[i]] = i;
    nodes_.reserve(nodes_.size() + ids.size());
    for (const std::uint32_t n : ids) {
        if (slot_[n] != none) continue;
        slot_[n] = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(n);
    }
}

BfsEndpoint BfsEndpoint::any(std::optional<VarId> var) {
    BfsEndpoint e;
    e.any_ = true;
    e.var_ = var;
    return e;
}

BfsEndpoint BfsEndpoint::nodes(const IntermediateResult& rows) {
    BfsEndpoint e;
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = path_end_node(row);
        if (!n || !e.marks_.add(*n)) continue;
        e.assignments_.push_back(row.assignment);
    }
    return e;
}

BfsEndpoint BfsEndpoint::nodes(const model::IdList& ids, std::optional<VarId> var) {
    BfsEndpoint e;
    e.var_only_ = true;
    e.var_ = var;
    e.marks_.add_all(ids);
    return e;
}

BfsEndpoint BfsEndpoint::restricted(const NodeMarks& pins) const {
    BfsEndpoint e;
    e.var_ = var_;
    e.var_only_ = any_ || var_only_;
    const std::vector<std::uint32_t>& order = any_ ? pins.nodes() : marks_.nodes();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t n = order[i];
        if (!any_ && !pins.contains(n)) continue;
        e.marks_.add(n);
        if (!e.var_only_) e.assignments_.push_back(assignments_[i]);
    }
    return e;
}

bool label_only_endpoint(const syntax::PathPattern& pattern, std::string_view& label) {
    if (pattern.kind() != syntax::PathPattern::Kind::Node) return false;
    const auto& desc = *pattern.element_desc();
    if (!desc) return false;
    const syntax::Descriptor& d = *desc;
    if (!d.dtype.label.is(types::LabelType::Kind::Label)) return false;
    if (!d.dtype.props.is(types::PropertyType::Kind::Open) || !d.dtype.props.entries().empty()) return false;
    if (!d.value_preds.empty() || !d.value_filters.empty()) return false;
    label = d.dtype.label.name();
    return true;
}

BfsEndpointPlan bfs_endpoint_plan(const syntax::PathPattern& pattern) {
    BfsEndpointPlan plan;
    plan.pattern = &pattern;
    const bool any = is_unconstrained_endpoint(pattern);
    if (any || label_only_endpoint(pattern, plan.label)) {
        plan.kind = any ? BfsEndpointPlan::Kind::Any : BfsEndpointPlan::Kind::Label;
        const auto& desc = *pattern.element_desc();
        if (desc && desc->var) plan.var = std::string_view(*desc->var);
    }
    return plan;
}

ResultRow BfsEndpoint::row_for(std::uint32_t n) const {
    return ResultRow(Path{{PathValue::node(n)}}, assignment_for(n));
}

Assignment BfsEndpoint::assignment_for(std::uint32_t n) const {
    if (any_) return Assignment::from_optional(var_, PathValue::node(n));
    const std::uint32_t pos = marks_.position(n);
    if (pos == NodeMarks::none) return Assignment();
    return var_only_ ? Assignment::from_optional(var_, PathValue::node(n)) : assignments_[pos];
}

void BfsParents::grow(std::uint32_t n) {
    const std::size_t size = std::max(std::size_t{n} + 1, depth_.size() * 2);
    // `depth_` last: its size bounds every access to the others.
    seen_.resize((size + 63) / 64, 0);
    ends_.resize(size);
    depth_.resize(size, unseen);
}

BfsParents::Info BfsParents::info(std::uint32_t n) const {
    KELVRA_CHECK(seen(n), "a node the breadth-first search has not reached");
    return Info{depth_[n], ends_[n].first, ends_[n].last};
}

void BfsParents::append(std::vector<Entry>& entries, std::uint32_t& first, std::uint32_t& last, std::uint32_t parent,
                        std::uint32_t edge) {
    const auto at = static_cast<std::uint32_t>(entries.size());
    entries.push_back({parent, edge, none});
    if (last == none) {
        first = at;
    } else {
        entries[last].next = at;
    }
    last = at;
}

void BfsParents::reset(std::uint32_t source) {
    // Every parent a node gets is an entry: a search that kept no entries
    // (one that only marked nodes) left the nodes' parent ends clear.
    const bool parents_kept = !entries_.empty();
    if (touched_.size() * 8 > depth_.size()) {
        // A search that reached much of the graph: clearing the tables whole
        // runs through memory in order instead of all over it.
        std::fill(depth_.begin(), depth_.end(), unseen);
        if (parents_kept) std::fill(ends_.begin(), ends_.end(), Ends{});
        std::fill(seen_.begin(), seen_.end(), 0);
    } else {
        for (std::uint32_t n : touched_) {
            depth_[n] = unseen;
            if (parents_kept) ends_[n] = Ends{};
            seen_[n >> 6] = 0;
        }
    }
    touched_.clear();
    entries_.clear();
    return_ = Info{};
    source_ = source;
    if (source >= depth_.size()) grow(source);
    touched_.push_back(source);
    depth_[source] = 0;
    seen_[source >> 6] |= std::uint64_t{1} << (source & 63);
}

std::uint32_t BfsParents::depth(std::uint32_t n) const { return info(n).depth; }

void BfsParents::add_parent(std::uint32_t n, std::uint32_t parent, std::uint32_t edge) {
    KELVRA_CHECK(seen(n), "a parent added to a node the search has not reached");
    append(entries_, ends_[n].first, ends_[n].last, parent, edge);
}

void BfsParents::add_return(std::uint32_t depth, std::uint32_t parent, std::uint32_t edge) {
    if (return_.first == none) return_.depth = depth;
    append(entries_, return_.first, return_.last, parent, edge);
}

std::vector<std::uint32_t> BfsParents::reached_sorted() const {
    std::vector<std::uint32_t> out;
    reached_sorted_into(out);
    return out;
}

void BfsParents::reached_sorted_into(std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::size_t count = touched_.size() - 1;
    if (count * 8 >= depth_.size()) {
        // Most of the table was reached: a pass over it is cheaper than a sort.
        // The marks are read a word at a time, skipping the unreached nodes.
        out.resize(count + 1);
        std::size_t at = 0;
        for (std::size_t w = 0; w < seen_.size(); ++w) {
            for (std::uint64_t bits = seen_[w]; bits != 0; bits &= bits - 1) {
                KELVRA_CHECK(at < out.size(), "more marked nodes than a breadth-first search reached");
                out[at++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            }
        }
        KELVRA_CHECK(at == out.size(), "fewer marked nodes than a breadth-first search reached");
        const auto src = std::lower_bound(out.begin(), out.end(), source_);
        KELVRA_CHECK(src != out.end() && *src == source_, "a breadth-first search without its source marked");
        out.erase(src);
        return;
    }
    out.assign(touched_.begin() + 1, touched_.end());
    std::sort(out.begin(), out.end());
}

Path BfsParents::first_path(std::uint32_t target, EdgeDir dir) const {
    Path path;
    const std::uint32_t d = info(target).depth;
    path.elements.resize(std::size_t{d} * 2 + 1);
    std::size_t at = path.elements.size() - 1;
    path.elements[at] = PathValue::node(target);
    for (std::uint32_t n = target; n != source_;) {
        const std::uint32_t first = info(n).first;
        if (first == none || at < 2) return Path{};
        const Entry& entry = entries_[first];
        path.elements[--at] = edge_step_value(dir, entry.edge);
        path.elements[--at] = PathValue::node(entry.parent);
        n = entry.parent;
    }
    if (at != 0) return Path{};
    return path;
}

void BfsPathBuilder::build_links(std::uint32_t target) {
    constexpr std::uint32_t none = BfsParents::none;
    if (links_.empty()) links_.emplace(parents_.source_, std::vector<Link>{Link{none, 0}});
    if (links_.contains(target)) return;
    // Every node on a shortest way from the source to the target whose list
    // is not built yet; parents sit one level above their children, so
    // building by ascending depth finds every parent's list ready.
    std::vector<std::uint32_t> needed;
    support::HashSet<std::uint32_t> queued;
    std::vector<std::uint32_t> stack{target};
    queued.insert(target);
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        needed.push_back(n);
        for (std::uint32_t at = parents_.info(n).first; at != none; at = parents_.entries_[at].next) {
            const std::uint32_t p = parents_.entries_[at].parent;
            if (!links_.contains(p) && queued.insert(p).second) stack.push_back(p);
        }
    }
    std::sort(needed.begin(), needed.end(), [this](std::uint32_t a, std::uint32_t b) {
        return parents_.info(a).depth < parents_.info(b).depth;
    });
    for (std::uint32_t n : needed) {
        std::vector<Link> list;
        for (std::uint32_t at = parents_.info(n).first; at != none && list.size() < max_shortest_paths;
             at = parents_.entries_[at].next) {
            const std::size_t count = links_.at(parents_.entries_[at].parent).size();
            for (std::size_t j = 0; j < count && list.size() < max_shortest_paths; ++j)
                list.push_back(Link{at, static_cast<std::uint32_t>(j)});
        }
        links_.emplace(n, std::move(list));
    }
}

Path BfsPathBuilder::materialize(std::uint32_t node, Link link) const {
    Path path;
    path.elements.push_back(PathValue::node(node));
    while (link.entry != BfsParents::none) {
        const BfsParents::Entry& entry = parents_.entries_[link.entry];
        path.elements.push_back(edge_step_value(dir_, entry.edge));
        path.elements.push_back(PathValue::node(entry.parent));
        link = links_.at(entry.parent)[link.path];
    }
    std::reverse(path.elements.begin(), path.elements.end());
    return path;
}

std::vector<Path> BfsPathBuilder::paths_to(std::uint32_t target, bool all) {
    std::vector<Path> out;
    if (target == parents_.source_) {
        out.push_back(Path{{PathValue::node(target)}});
        return out;
    }
    if (all) {
        build_links(target);
        const std::vector<Link>& list = links_.at(target);
        out.reserve(list.size());
        for (Link link : list) out.push_back(materialize(target, link));
        return out;
    }
    // The first way into every node, back to the source.
    Path path = parents_.first_path(target, dir_);
    if (!path.elements.empty()) out.push_back(std::move(path));
    return out;
}

std::vector<Path> BfsPathBuilder::cycle_paths(bool all) {
    std::vector<Path> out;
    for (std::uint32_t at = parents_.return_.first; at != BfsParents::none && out.size() < max_shortest_paths;
         at = parents_.entries_[at].next) {
        const BfsParents::Entry& entry = parents_.entries_[at];
        for (Path& path : paths_to(entry.parent, all)) {
            path.elements.push_back(edge_step_value(dir_, entry.edge));
            path.elements.push_back(PathValue::node(parents_.source_));
            out.push_back(std::move(path));
            if (out.size() >= max_shortest_paths) break;
        }
        if (!all) break;
    }
    return out;
}

namespace {

// The states no lease holds, a few per thread.
constexpr std::size_t kept_bfs_states = 4;
thread_local std::vector<std::unique_ptr<BfsState>> idle_bfs_states;

}  // namespace

BfsStateLease::BfsStateLease() {
    // Room for the return, so that the destructor cannot fail.
    idle_bfs_states.reserve(kept_bfs_states);
    if (idle_bfs_states.empty()) {
        state_ = std::make_unique<BfsState>();
    } else {
        state_ = std::move(idle_bfs_states.back());
        idle_bfs_states.pop_back();
    }
}

BfsStateLease::~BfsStateLease() {
    if (idle_bfs_states.size() < kept_bfs_states) idle_bfs_states.push_back(std::move(state_));
}

std::vector<Path> reconstruct_bfs_paths(std::uint32_t target, const BfsParents& parents, EdgeDir dir, bool all) {
    return BfsPathBuilder(parents, dir).paths_to(target, all);
}


std::vector<VarId> pattern_var_ids(PathSearchHost& host, const syntax::PathPattern& pattern) {
    std::vector<VarId> ids;
    for (const std::string& name : pattern.freevars()) ids.push_back(host.vars().intern(name));
    return ids;
}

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

std::optional<IntermediateResult> try_concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                                  const syntax::PathPattern& pattern, std::size_t lb,
                                                                  std::optional<std::size_t> ub, std::size_t limit) {
    if (seeded_repeat_disabled()) return std::nullopt;
    const std::optional<SeededRepeat> seeded = seeded_repeat(pattern, lb, ub);
    if (!seeded) return std::nullopt;
    return concat_with_edge_repetition(host, left, *seeded, limit);
}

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

BfsEndpoint bfs_endpoint(PathSearchHost& host, const syntax::PathPattern& pattern) {
    return bfs_endpoint(host, bfs_endpoint_plan(pattern), PatternRun{});
}

BfsEndpoint bfs_endpoint(PathSearchHost& host, const BfsEndpointPlan& plan, const PatternRun& rows) {
    using Kind = BfsEndpointPlan::Kind;
    const auto var_of = [&]() -> std::optional<VarId> {
        if (plan.var) return host.vars().intern(*plan.var);
        return std::nullopt;
    };
    if (plan.kind == Kind::Any) return BfsEndpoint::any(var_of());
    if (plan.kind == Kind::Label) {
        if (std::optional<model::IdList> ids = host.graph().nodes_with_label(plan.label))
            return BfsEndpoint::nodes(*ids, var_of());
    }
    return BfsEndpoint::nodes(pattern_rows(host, *plan.pattern, rows, 0));
}

template <class F>
void bfs_step(PathSearchHost& host, const BfsSearch& search, const syntax::Descriptor* desc, bool against,
              const std::vector<std::uint32_t>& frontier, AdjacencyScratch& scratch, F&& fn) {
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        for_each_adjacent(host, u, search.dir, search.reverse != against, desc, scratch,
                          [&](std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE { fn(u, e, v); });
    }
}

std::uint32_t bfs_step_edge(PathSearchHost& host, const BfsSearch& search, std::uint32_t u, std::size_t i) {
    const GraphView& g = host.graph();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    model::IdList scratch;
    const std::span<const std::uint32_t> list =
        outgoing ? g.outgoing_edges_view(u, scratch) : g.incoming_edges_view(u, scratch);
    KELVRA_CHECK(i < list.size(), "a far end past the edges it was listed beside");
    return list[i];
}

template <class F>
void bfs_step_far_ends(PathSearchHost& host, const BfsSearch& search, const std::vector<std::uint32_t>& frontier,
                       AdjacencyScratch& scratch, F&& fn) {
    const GraphView& g = host.graph();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        const std::span<const std::uint32_t> to =
            outgoing ? g.outgoing_targets_view(u, scratch.edges) : g.incoming_sources_view(u, scratch.edges);
        for (std::size_t i = 0; i < to.size(); ++i) fn(u, i, to[i]);
    }
}

void bfs_level_bottom_up(PathSearchHost& host, const BfsSearch& search, std::uint32_t level, model::IdList& nodes,
                         const std::vector<std::uint32_t>& frontier, std::vector<std::uint64_t>& bits,
                         BfsParents& parents, std::vector<std::uint32_t>& next, AdjacencyScratch& scratch) {
    const GraphView& g = host.graph();
    // A step u -> v follows an outgoing edge of u; v finds it among its incoming edges.
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    // A store that lists the far ends beside its edges spares a look-up of
    // each edge's end.
    const bool far_ends = g.lists_far_ends();
    // The frontier as a bitmap: a few kilobytes that stay in the cache,
    // where the depths of the nodes' neighbours would be read all over.
    std::uint32_t top = 0;
    for (const std::uint32_t u : frontier) top = std::max(top, u);
    const std::size_t words = std::size_t{top} / 64 + 1;
    if (bits.size() < words) bits.resize(words, 0);
    for (const std::uint32_t u : frontier) bits[u >> 6] |= std::uint64_t{1} << (u & 63);
    const std::uint64_t* const in_frontier = bits.data();
    const std::size_t limit = words * 64;
    const auto member = [&](std::uint32_t u) KELVRA_BFS_INLINE {
        return u < limit && ((in_frontier[u >> 6] >> (u & 63)) & 1) != 0;
    };
    std::size_t kept = 0;
    for (const std::uint32_t v : nodes) {
        if (parents.seen(v)) continue;
        support::poll_interrupt();
        bool found = false;
        const std::span<const std::uint32_t> from =
            far_ends ? (outgoing ? g.incoming_sources_view(v, scratch.edges) : g.outgoing_targets_view(v, scratch.edges))
                     : g.edges_with_ends(v, outgoing ? Incidence::Incoming : Incidence::Outgoing, scratch).ends;
        for (const std::uint32_t u : from) {
            if (!member(u)) continue;
            found = true;
            break;
        }
        if (found) {
            parents.mark(v, level);
            next.push_back(v);
        } else {
            nodes[kept++] = v;
        }
    }
    nodes.resize(kept);
    for (const std::uint32_t u : frontier) bits[u >> 6] = 0;
}

bool emit_bfs_rows(PathSearchHost&, std::uint32_t source, std::uint32_t t, const BfsSearch& search, const BfsParents& parents,
                   std::optional<BfsPathBuilder>& builder, BfsSink& sink, ResultRow& row) {
    // Without groups one row per target, its first path or its first cycle.
    const bool ends_only = !search.groups && sink.reads() == BfsSink::Reads::Ends;
    const auto take_ends = [&] {
        const std::uint32_t length = t == source ? parents.return_depth() : parents.level_of(t);
        return !(search.forward ? sink.take_ends(source, t, length) : sink.take_ends(t, source, length));
    };
    // Ends that share no variable always unify: no assignment is made.
    if (ends_only && !search.ends_may_clash) return take_ends();
    const bool bindings = sink.wants_bindings();
    Assignment unified;
    if (bindings || search.ends_may_clash) {
        const Assignment a = search.source_end->assignment_for(search.forward ? source : t);
        const Assignment b = search.target_end->assignment_for(search.forward ? t : source);
        if (!Assignment::can_unify(a, b)) return false;
        if (bindings) unified = Assignment::unify(a, b);
    }
    // Whether the sink stopped; `last` gives the assignment away.
    auto give = [&](model::Path&& path, bool last) {
        if (!search.forward) std::reverse(path.elements.begin(), path.elements.end());
        return !sink.offer(row, std::move(path), last ? std::move(unified) : Assignment(unified));
    };
    if (ends_only) return take_ends();
    if (!search.groups && !sink.wants_paths()) return give(model::Path{}, true);
    if (!search.groups && t != source) {
        model::Path path = parents.first_path(t, search.dir);
        if (path.elements.empty()) return false;
        return give(std::move(path), true);
    }
    if (!builder) builder.emplace(parents, search.dir);
    std::vector<model::Path> paths = t == source ? builder->cycle_paths(search.groups)
                                                 : builder->paths_to(t, search.groups);
    for (model::Path& path : paths) {
        if (give(std::move(path), false)) return true;
    }
    return false;
}

bool bfs_from_source(PathSearchHost& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents, BfsSink& sink,
                     BfsBuffers& buf) {
    parents.reset(source);
    const BfsEndpoint& far = search.forward ? *search.target_end : *search.source_end;
    const bool want_return = search.cycles && far.contains(source) &&
                             (!search.targets || search.targets->contains(source));
    std::size_t remaining = 0;
    if (search.targets) {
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
    if (bottom_up) buf.nodes = host.graph().nodes();
    // The bottom-up levels drop the nodes they reach from `buf.nodes`.
    const std::size_t node_count = bottom_up ? buf.nodes.size() : 0;
    // Once a level went bottom-up, the returns to the source are found
    // after the search (a later level would find only deeper ones).
    bool went_bottom_up = false;
    std::vector<std::uint32_t>& frontier = buf.frontier;
    std::vector<std::uint32_t>& next = buf.next;
    frontier.assign(1, source);
    if (!(search.ub && *search.ub == 0) && !(search.targets && remaining == 0)) {
        for (std::uint32_t level = 1;; ++level) {
            next.clear();
            const std::size_t ahead = node_count - std::min(node_count, parents.reached_count());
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
            if (host.graph().lists_far_ends()) {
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
        const EdgesWithEnds into =
            host.graph().edges_with_ends(source, outgoing ? Incidence::Incoming : Incidence::Outgoing, buf.adjacency);
        std::uint32_t best = BfsParents::unreached;
        std::uint32_t best_u = 0;
        std::uint32_t best_e = 0;
        for (std::size_t i = 0; i < into.edges.size(); ++i) {
            const std::uint32_t e = into.edges[i];
            const std::uint32_t u = into.ends[i];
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
    if (want_return && parents.returned())
        reached.insert(std::lower_bound(reached.begin(), reached.end(), source), source);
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

void bfs_from_source(PathSearchHost& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents,
                     IntermediateResult& out, std::size_t limit) {
    BfsBuffers buf;
    CollectBfsRows sink(out, limit);
    if (!sink.full()) bfs_from_source(host, source, search, parents, sink, buf);
}

bool bfs_meet(PathSearchHost& host, std::uint32_t source, std::uint32_t target, const BfsSearch& search, BfsParents& parents,
              BfsDepths& back, BfsBuffers& buf) {
    parents.reset(source);
    back.reset(target);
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
    for (std::uint32_t v : fwd)
        if (back.depth(v) == kb) next.push_back(v);
    fwd.swap(next);
    for (std::uint32_t level = kf + 1; level <= total; ++level) {
        const std::uint32_t want = total - level;
        next.clear();
        bfs_step(host, search, desc, false, fwd, buf.adjacency, [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
            if (back.depth(v) == want) bfs_visit(parents, search.groups, level, u, e, v, next);
        });
        fwd.swap(next);
    }
    return parents.seen(target);
}

bool PathSearchHost::shortest_bfs_disabled() const { return engine::shortest_bfs_disabled(); }

bool PathSearchHost::shortest_meet_disabled() const { return engine::shortest_meet_disabled(); }

}  // namespace kelvra::runtime::engine
