// The store-independent parts of repetition and breadth-first path search:
// iteration rows and their step index, endpoints, parent bookkeeping and the
// reconstruction of shortest paths.
#include "runtime/engine/repetition.hpp"

#include <algorithm>
#include <bit>

#include "runtime/engine/repetition_impl.hpp"
#include "store/lazy_graph_store.hpp"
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

// Repetition instantiated for the runtime over the database store.
}  // namespace kelvra::runtime::engine
