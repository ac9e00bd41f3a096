#include "runtime/ltj/clique_order.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ltj/trie_iterator.hpp"

namespace kelvra::runtime::ltj {

namespace {

// Beyond this many variables k! leaves too little room for the counts.
constexpr std::size_t kMaxCliqueVars = 12;

// The label names of the label filters on `var`, sorted; absent when `var`
// has a filter of another kind.
std::optional<std::vector<std::string>> label_names(const Decomposition& d, std::uint8_t var) {
    std::vector<std::string> names;
    for (const ExtractedFilter& f : d.filters) {
        if (f.kind.var != var && std::find(f.vars.begin(), f.vars.end(), var) == f.vars.end()) continue;
        const auto* label = std::get_if<LabelFilter>(&f.kind.test);
        if (label == nullptr || f.kind.var != var) return std::nullopt;
        names.push_back(label->name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

bool holds_self_loop(const TripleIndex& index) {
    // The delta's added tuples are few: looked at one by one.
    for (const EdgeTuple& t : index.delta.added[0]) {
        if (t[0] == t[2]) return true;
    }
    return index.repr != nullptr && index.body_holds_self_loop();
}

void order_clique(const Decomposition& d, const Veo& veo, const TripleIndex& index, const TripleIndex* anydir,
                  SearchSetup& setup) {
    if (!setup.count_only || !setup.pins.empty() || d.edges.empty() || d.edges.size() != d.triples.size()) return;
    const EdgeRecord& first = d.edges[0];
    if (first.kind != EdgeKind::Undirected && first.kind != EdgeKind::AnyDirection) return;
    const std::size_t var_count = d.names.size();
    std::vector<std::uint8_t> in_clique(var_count, 0);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    bool label_levels = false;
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const EdgeRecord& e = d.edges[k];
        const TriplePattern& t = d.triples[k];
        // The same anonymous edge pattern everywhere: one kind, no variable,
        // no further test, and every label or one constant label.
        if (e.kind != first.kind || e.var || e.check != nullptr || e.label_req.index() != first.label_req.index()) {
            return;
        }
        const Term& s = t.at(SpoPos::S);
        const Term& o = t.at(SpoPos::O);
        const Term& p = t.at(SpoPos::P);
        if (!s.is_var || !o.is_var || s.var_number() == o.var_number()) return;
        if (const auto* free = std::get_if<FreeLabel>(&e.label_req)) {
            if (!free->expr.is(types::LabelType::Kind::Star) || !p.is_var || p.var_number() != free->label_var ||
                !d.is_hidden(free->label_var) || setup.var_iters[free->label_var].size() > 1) {
                return;
            }
            if (!setup.var_iters[free->label_var].empty()) label_levels = true;
        } else if (!std::holds_alternative<SingleLabel>(e.label_req) || p.is_var || p != d.triples[0].at(SpoPos::P)) {
            return;
        }
        in_clique[s.var_number()] = 1;
        in_clique[o.var_number()] = 1;
        pairs.emplace_back(std::min(s.var_number(), o.var_number()), std::max(s.var_number(), o.var_number()));
    }
    // Every two of the k variables joined by exactly one edge pattern.
    const auto k = static_cast<std::size_t>(std::count(in_clique.begin(), in_clique.end(), 1));
    std::sort(pairs.begin(), pairs.end());
    if (k < 3 || k > kMaxCliqueVars || pairs.size() != k * (k - 1) / 2 ||
        std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end()) {
        return;
    }
    // A label variable bound as a level could steer an adaptive order apart
    // between orderings of one node set.
    if (label_levels && veo.is_adaptive()) return;
    // The same conditions on each variable, and none of them read.
    std::optional<std::vector<std::string>> labels;
    for (std::size_t v = 0; v < var_count; ++v) {
        const auto var = static_cast<std::uint8_t>(v);
        if (in_clique[v] == 0) {
            if (!d.is_hidden(var)) return;
            continue;
        }
        if (v >= setup.counted_vars.size() || setup.counted_vars[v] == 0) return;
        std::optional<std::vector<std::string>> names = label_names(d, var);
        if (!names || (labels && *names != *labels)) return;
        labels = std::move(names);
    }
    // Every filter is one of those label filters.
    for (const ExtractedFilter& f : d.filters) {
        if (!std::holds_alternative<LabelFilter>(f.kind.test) || f.kind.var >= var_count || in_clique[f.kind.var] == 0) {
            return;
        }
    }
    const TripleIndex& walked = first.kind == EdgeKind::AnyDirection && anydir != nullptr ? *anydir : index;
    if (holds_self_loop(walked)) return;
    setup.ascending_vars = std::move(in_clique);
    std::uint64_t factor = 1;
    for (std::size_t i = 2; i <= k; ++i) factor *= i;
    setup.count_factor = factor;
}

}  // namespace kelvra::runtime::ltj
