// Candidate lists of the matcher's scans: the narrowest list of nodes or edges
// that the store can give for an element pattern, by its labels, and for a
// node pattern under a WHERE condition also by equality indexes. Nodes come from an equality index
// on a required label, else from the smallest label set of a required label,
// else from every live node; edges from the smallest label set of a required
// label, else from every live edge of the direction.
//
// The equality index probe of a node pattern under a condition: which
// conjunct of the condition the indexes can answer (a property of the node
// compared with a constant, with one of several constants by an OR of
// equalities or an IN of a constant list), and the keys they are asked for.
#include "runtime/engine/match_element.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::runtime::engine {

namespace {

// Among the present answers of `lookup(label)` for each label (optional
// lists with a size()), the one with the fewest ids; the earlier label wins a
// tie. Absent when none is present.
template <class Lookup>
auto smallest_label_set(const std::vector<std::string_view>& labels, Lookup&& lookup)
    -> decltype(lookup(std::string_view())) {
    decltype(lookup(std::string_view())) best;
    for (const std::string_view label : labels) {
        auto ids = lookup(label);
        if (ids && (!best || ids->size() < best->size())) best = std::move(ids);
    }
    return best;
}

}  // namespace

namespace detail {

// Strings and booleans equal only themselves; an integer equals itself and
// the float of the same value (-0.0 too for 0). Floats, and integers too large
// to convert exactly, are not looked up.
std::vector<model::Value> equal_index_keys(const model::Value& constant) {
    using Kind = model::Value::Kind;
    std::vector<model::Value> keys;
    switch (constant.kind()) {
        case Kind::Str:
        case Kind::Bool: keys.push_back(constant); break;
        case Kind::Int: {
            constexpr std::int64_t exact = std::int64_t{1} << 53;
            const std::int64_t i = constant.as_int();
            if (i < -exact || i > exact) break;
            keys.push_back(constant);
            keys.emplace_back(static_cast<double>(i));
            if (i == 0) keys.emplace_back(-0.0);
            break;
        }
        default: break;
    }
    return keys;
}

namespace {

// The property that `e` reads of `var` when it is `var.prop`; null otherwise.
const std::string* attr_of(const syntax::Expr& e, const std::string& var) {
    const auto* attr = e.get_if<syntax::Expr::AttrLookup>();
    return attr != nullptr && attr->var == var ? &attr->attr : nullptr;
}

// What one conjunct asks of one property of `var`: the property and the
// constants a node must equal one of for the conjunct to be true.
struct EqualityTest {
    const std::string* prop = nullptr;
    std::vector<const model::Value*> constants;
};

// Collects into `test` the constants of `e` when it is `var.prop = constant`
// (either side), or an OR of such equalities on one property; false when `e`
// has another shape or a constant that cannot be looked up. An OR is true
// only when one of its sides is, so a node it holds on equals one of the
// constants.
bool collect_disjuncts(const syntax::Expr& e, const std::string& var, EqualityTest& test) {
    const auto* b = e.get_if<syntax::Expr::Binop>();
    if (!b) return false;
    if (b->op == syntax::BinOp::Or)
        return collect_disjuncts(*b->left, var, test) && collect_disjuncts(*b->right, var, test);
    if (b->op != syntax::BinOp::Eq) return false;
    const bool attr_left = attr_of(*b->left, var) != nullptr;
    const std::string* prop = attr_left ? attr_of(*b->left, var) : attr_of(*b->right, var);
    const auto* c = (attr_left ? *b->right : *b->left).get_if<syntax::Expr::Const>();
    if (prop == nullptr || c == nullptr || equal_index_keys(c->value).empty()) return false;
    if (test.prop != nullptr && *test.prop != *prop) return false;
    test.prop = prop;
    test.constants.push_back(&c->value);
    return true;
}

// The test of one conjunct: an equality or an OR of equalities on one
// property (`collect_disjuncts`), or `var.prop IN [constants]`. A null in the
// list never makes IN true and is left out; any other element that cannot
// be looked up refuses the list.
std::optional<EqualityTest> equality_test(const syntax::Expr& e, const std::string& var) {
    EqualityTest test;
    if (collect_disjuncts(e, var, test)) return test;
    const auto* b = e.get_if<syntax::Expr::Binop>();
    if (!b || b->op != syntax::BinOp::In) return std::nullopt;
    const std::string* prop = attr_of(*b->left, var);
    const auto* list = b->right->get_if<syntax::Expr::Const>();
    if (prop == nullptr || list == nullptr || !list->value.is_list()) return std::nullopt;
    EqualityTest in;
    in.prop = prop;
    for (const model::Value& item : list->value.as_list()) {
        if (item.is_null()) continue;
        if (equal_index_keys(item).empty()) return std::nullopt;
        in.constants.push_back(&item);
    }
    return in;
}

// The first conjunct of `cond` (through nested ANDs) that `equality_test`
// reads.
std::optional<EqualityTest> equality_conjunct(const syntax::Expr& cond, const std::string& var) {
    const auto* b = cond.get_if<syntax::Expr::Binop>();
    if (b && b->op == syntax::BinOp::And) {
        if (std::optional<EqualityTest> left = equality_conjunct(*b->left, var)) return left;
        return equality_conjunct(*b->right, var);
    }
    return equality_test(cond, var);
}

}  // namespace

}  // namespace detail

// The labels, and the property and constants of a conjunct `var.prop =
// constant`, an OR of such equalities on one property, or `var.prop IN
// [constants]`. Absent when the pattern binds no variable, has no required
// label, already narrows its candidates by an equality predicate of its own,
// or when `cond` holds no such conjunct with constants an index can key.
std::optional<EqualityProbe> equality_probe(const syntax::Descriptor* desc, const syntax::Expr& cond) {
    if (desc == nullptr || !desc->var) return std::nullopt;
    for (const syntax::ValuePred& pred : desc->value_preds)
        if (pred.op == syntax::BinOp::Eq) return std::nullopt;
    EqualityProbe probe;
    probe.labels = types::LabelType::required_labels(desc->dtype.label);
    if (probe.labels.empty()) return std::nullopt;
    std::optional<detail::EqualityTest> test = detail::equality_conjunct(cond, *desc->var);
    if (!test) return std::nullopt;
    probe.prop = *test->prop;
    probe.constants = std::move(test->constants);
    return probe;
}

CandidateNodes get_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc) {
    if (desc == nullptr) return store.nodes();
    const std::vector<std::string_view> labels = types::LabelType::required_labels(desc->dtype.label);
    if (labels.empty()) return store.nodes();
    // An index answer is taken as it is, even when it is empty.
    for (const syntax::ValuePred& pred : desc->value_preds) {
        if (pred.op != syntax::BinOp::Eq) continue;
        for (const std::string_view label : labels)
            if (std::optional<model::IdList> ids = store.lookup_node_eq(label, pred.key, pred.value)) return *std::move(ids);
    }
    // A store that can hand out its label lists in place is not copied from:
    // a scan under LIMIT then pays only for the nodes it reads.
    if (store.reads_label_lists_in_place()) {
        bool in_place = true;
        std::optional<CandidateNodes> ids =
            smallest_label_set(labels, [&](std::string_view label) -> std::optional<CandidateNodes> {
                auto view = store.nodes_with_label_in_place(label);
                in_place = in_place && view.in_place;
                if (!view.known) return std::nullopt;
                return CandidateNodes(view.stored, std::move(view.inserted));
            });
        if (in_place) return ids ? *std::move(ids) : store.nodes();
    }
    std::optional<model::IdList> ids =
        smallest_label_set(labels, [&](std::string_view label) { return store.nodes_with_label(label); });
    return ids ? *std::move(ids) : store.nodes();
}

namespace {

// `hits` (ascending, distinct) in the order of the pattern's own candidate
// list, which the scan of the pattern would give; hits missing from that
// list are left out, as the scan would never reach them.
model::IdList in_candidate_order(const GraphView& store, const syntax::Descriptor* desc, const model::IdList& hits) {
    if (hits.size() <= 1) return hits;
    const std::uint32_t lo = hits.front();
    const std::uint32_t hi = hits.back();
    model::IdList out;
    out.reserve(hits.size());
    for (const std::uint32_t n : get_candidate_nodes(store, desc)) {
        if (n < lo || n > hi || !std::binary_search(hits.begin(), hits.end(), n)) continue;
        out.push_back(n);
        if (out.size() == hits.size()) break;
    }
    return out;
}

}  // namespace

std::optional<model::IdList> probe_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc,
                                                   const EqualityProbe& probe) {
    // Every node that makes the conjunct true carries the first label and
    // holds one of the keys, so one label's answers suffice.
    model::IdList hits;
    bool answered = false;
    for (const std::string_view label : probe.labels) {
        model::IdList found;
        bool all = true;
        for (const model::Value* constant : probe.constants) {
            for (const model::Value& key : detail::equal_index_keys(*constant)) {
                std::optional<model::IdList> ids = store.lookup_node_eq(label, probe.prop, key);
                if (!ids) {
                    all = false;
                    break;
                }
                found.insert(found.end(), ids->begin(), ids->end());
            }
            if (!all) break;
        }
        if (!all) continue;
        hits = std::move(found);
        answered = true;
        break;
    }
    if (!answered) return std::nullopt;
    // An integer key and its float twin, and repeated constants, find the
    // same nodes.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return in_candidate_order(store, desc, hits);
}

model::IdList get_candidate_edges(const GraphView& store, const syntax::Descriptor* desc, bool directed) {
    auto every = [&] { return directed ? store.edges_directed() : store.edges_undirected(); };
    if (desc == nullptr) return every();
    const std::vector<std::string_view> labels = types::LabelType::required_labels(desc->dtype.label);
    if (labels.empty()) return every();
    std::optional<model::IdList> ids = smallest_label_set(labels, [&](std::string_view label) {
        return directed ? store.directed_edges_with_label(label) : store.undirected_edges_with_label(label);
    });
    return ids ? *std::move(ids) : every();
}

}  // namespace kelvra::runtime::engine
