// The shape test of counting by elimination.
#include "runtime/ltj/tree_count.hpp"

#include <algorithm>
#include <numeric>

namespace kelvra::runtime::ltj {

namespace {

std::uint8_t find_root(std::vector<std::uint8_t>& parent, std::uint8_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

}  // namespace

std::optional<std::pair<std::vector<LtjIterator>, std::vector<const TripleIndex*>>> tree_iterators(
    const Decomposition& d, const TripleIndex& index, const TripleIndex* anydir) {
    std::vector<LtjIterator> iterators;
    std::vector<const TripleIndex*> walked;
    iterators.reserve(d.triples.size());
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const bool any = d.edges[k].kind == EdgeKind::AnyDirection;
        if (any && anydir == nullptr) return std::nullopt;
        walked.push_back(any ? anydir : &index);
        iterators.emplace_back(d.triples[k], *walked.back());
    }
    return std::pair{std::move(iterators), std::move(walked)};
}

Decomposition fold_variable(const Decomposition& d, std::uint8_t kept, std::uint8_t gone) {
    Decomposition out = d;
    const auto fold = [&](std::uint8_t& v) {
        if (v == gone) v = kept;
    };
    for (TriplePattern& t : out.triples) {
        for (Term& term : t.terms) {
            if (term.is_var && term.var_number() == gone) term = Term::var(kept);
        }
    }
    for (EdgeRecord& e : out.edges) {
        fold(e.s);
        fold(e.o);
    }
    for (ExtractedFilter& f : out.filters) {
        for (std::uint8_t& v : f.vars) fold(v);
        fold(f.kind.var);
        if (auto* same = std::get_if<SameNodeFilter>(&f.kind.test)) fold(same->other);
    }
    return out;
}

std::optional<TreeShape> tree_shape(const Decomposition& d, std::optional<std::uint8_t> key,
                                    std::span<const VarValue> pins, std::span<LtjIterator> iterators,
                                    std::span<const TripleIndex* const> walked, StoreEdgeKinds kinds,
                                    std::optional<std::uint8_t> folded, std::span<const std::uint8_t> exists) {
    if (!exists.empty() && exists.size() != d.triples.size()) return std::nullopt;
    const auto by_existence = [&](std::size_t k) { return !exists.empty() && exists[k] != 0; };
    if (!pins.empty() || d.triples.empty() || d.edges.size() != d.triples.size()) return std::nullopt;
    const std::size_t n = d.names.size();
    // Per variable: 0 unused, 1 node variable, 2 label variable of one edge pattern.
    std::vector<std::uint8_t> role(n, 0);
    std::vector<std::uint8_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::uint8_t{0});
    TreeShape shape;
    shape.nodes.resize(n);
    std::vector<std::vector<std::uint32_t>> incident(n);
    // Per edge pattern of the forest: the further edge patterns on its pair.
    std::vector<std::vector<std::uint32_t>> extra(d.triples.size());
    // Edge patterns by existence that close a cycle, looked at once the
    // forest is known.
    std::vector<std::uint32_t> closing;
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const TriplePattern& t = d.triples[k];
        const EdgeRecord& e = d.edges[k];
        const Term& s = t.at(SpoPos::S);
        const Term& o = t.at(SpoPos::O);
        const Term& p = t.at(SpoPos::P);
        if (!s.is_var || !o.is_var || s.var_number() != e.s || o.var_number() != e.o || (e.s == e.o && !folded) ||
            e.s >= n || e.o >= n) {
            return std::nullopt;
        }
        if (p.is_var) {
            const auto* f = std::get_if<FreeLabel>(&e.label_req);
            if (f == nullptr || f->label_var != p.var_number() || role[p.var_number()] != 0 ||
                !d.is_hidden(p.var_number())) {
                return std::nullopt;
            }
            role[p.var_number()] = 2;
        } else if (std::holds_alternative<FreeLabel>(e.label_req)) {
            return std::nullopt;
        }
        for (const std::uint8_t v : {e.s, e.o}) {
            if (role[v] == 2) return std::nullopt;
            role[v] = 1;
        }
        if (e.s == e.o) {
            if (!folded && !by_existence(k)) return std::nullopt;
            shape.nodes[e.s].loops.push_back(static_cast<std::uint32_t>(k));
        } else if (const std::uint8_t a = find_root(parent, e.s), b = find_root(parent, e.o); a != b) {
            if (by_existence(k)) return std::nullopt;
            parent[a] = b;
            incident[e.s].push_back(static_cast<std::uint32_t>(k));
            incident[e.o].push_back(static_cast<std::uint32_t>(k));
        } else {
            // An edge pattern between variables already joined closes a
            // cycle, unless (after a fold) it repeats an edge pattern's pair.
            const auto same_pair = std::find_if(incident[e.s].begin(), incident[e.s].end(), [&](std::uint32_t j) {
                return d.edges[j].s == e.o || d.edges[j].o == e.o;
            });
            if (same_pair != incident[e.s].end() && (folded || by_existence(k))) {
                extra[*same_pair].push_back(static_cast<std::uint32_t>(k));
            } else if (by_existence(k)) {
                closing.push_back(static_cast<std::uint32_t>(k));
            } else {
                return std::nullopt;
            }
        }

        const bool direction_free = e.kind == EdgeKind::AnyDirection ||
                                    (e.kind == EdgeKind::Undirected ? !kinds.directed : !kinds.undirected);
        const auto* free = std::get_if<FreeLabel>(&e.label_req);
        const bool one_label =
            std::holds_alternative<SingleLabel>(e.label_req) ||
            (free != nullptr && free->expr.is(typing::LabelType::Kind::Star) && walked[k]->labels.size() <= 1);
        const bool plain = direction_free && e.check == nullptr && one_label && iterators[k].counts_exactly();
        shape.plain.push_back(plain ? 1 : 0);
        shape.unit.push_back(plain && iterators[k].distinct_triples() ? 1 : 0);
        shape.exists.push_back(by_existence(k) ? 1 : 0);
    }
    // A cycle edge pattern between two variables with a common neighbour.
    if (closing.size() > 1) return std::nullopt;
    for (const std::uint32_t k : closing) {
        const std::uint8_t x = d.edges[k].s;
        const std::uint8_t y = d.edges[k].o;
        const auto other = [&](std::uint32_t j, std::uint8_t v) { return d.edges[j].s == v ? d.edges[j].o : d.edges[j].s; };
        for (const std::uint32_t jx : incident[x]) {
            for (const std::uint32_t jy : incident[y]) {
                if (!shape.chord && other(jx, x) == other(jy, y) && extra[jx].empty() && extra[jy].empty()) {
                    shape.chord = TreeShape::Chord{k, other(jx, x), jx, jy};
                }
            }
        }
        if (!shape.chord) return std::nullopt;
    }
    for (const ExtractedFilter& f : d.filters) {
        if (f.vars.size() != 1 || f.vars[0] != f.kind.var || f.kind.var >= n || role[f.kind.var] != 1) {
            return std::nullopt;
        }
        shape.nodes[f.kind.var].filters.push_back(&f.kind);
    }
    for (std::size_t v = 0; v < n; ++v) {
        if (role[v] == 0 && v != folded) return std::nullopt;
    }
    if (key && (*key >= n || role[*key] != 1)) return std::nullopt;
    if (key && shape.chord) return std::nullopt;

    // Each tree is rooted at the key, or else away from its leaves (a leaf
    // that weighs 1 throughout sends its message by group sizes, which a
    // leaf at the root would not), then where most plain edge patterns have
    // the parent at their source (a message then reads its child's weights
    // source by source instead of adding into scattered parents), and among
    // those at its variable of most edge patterns.
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::uint8_t> stack;
    const auto pulls = [&](std::uint8_t root) {
        std::size_t count = 0;
        std::fill(reached.begin(), reached.end(), std::uint8_t{0});
        stack.assign(1, root);
        reached[root] = 1;
        while (!stack.empty()) {
            const std::uint8_t v = stack.back();
            stack.pop_back();
            for (const std::uint32_t k : incident[v]) {
                const std::uint8_t c = d.edges[k].s == v ? d.edges[k].o : d.edges[k].s;
                if (reached[c] != 0) continue;
                reached[c] = 1;
                if (shape.plain[k] != 0 && d.edges[k].s == v) ++count;
                stack.push_back(c);
            }
        }
        return count;
    };
    const auto root_tree = [&](std::uint8_t root) {
        shape.roots.push_back(root);
        // Depth first from the root; reversed, the visit lists children first.
        std::vector<std::uint8_t> pre{root};
        visited[root] = 1;
        for (std::size_t i = 0; i < pre.size(); ++i) {
            const std::uint8_t v = pre[i];
            for (const std::uint32_t k : incident[v]) {
                if (shape.nodes[v].up == k) continue;
                const std::uint8_t c = d.edges[k].s == v ? d.edges[k].o : d.edges[k].s;
                shape.nodes[v].children.push_back(k);
                shape.nodes[c].up = k;
                shape.nodes[c].up_extra = extra[k];
                visited[c] = 1;
                pre.push_back(c);
            }
        }
        shape.order.insert(shape.order.end(), pre.rbegin(), pre.rend());
    };
    if (key) root_tree(*key);
    if (shape.chord) root_tree(shape.chord->middle);
    for (std::size_t v = 0; v < n; ++v) {
        if (role[v] != 1 || visited[v] != 0) continue;
        std::uint8_t best = static_cast<std::uint8_t>(v);
        std::size_t best_pulls = pulls(best);
        const auto inner = [&](std::size_t u) { return incident[u].size() > 1; };
        // The tree of v: every variable with v's union-find root.
        const std::uint8_t tree = find_root(parent, best);
        for (std::size_t u = v + 1; u < n; ++u) {
            const auto cand = static_cast<std::uint8_t>(u);
            if (role[u] != 1 || find_root(parent, cand) != tree) continue;
            const std::size_t p = pulls(cand);
            if (inner(u) != inner(best) ? inner(u)
                                        : p > best_pulls ||
                                              (p == best_pulls && incident[u].size() > incident[best].size())) {
                best = cand;
                best_pulls = p;
            }
        }
        root_tree(best);
    }
    return shape;
}

}  // namespace kelvra::runtime::ltj
