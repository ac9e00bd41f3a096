// Pattern extraction for the join engine.
#include "runtime/ltj/ltj_algorithm.hpp"

#include <algorithm>

#include "runtime/engine/match_element.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::ltj {

namespace {

// The id of the label with the fewest tuples among the labels that the index
// knows (the lowest id among equals); absent when it knows none of them.
std::optional<std::uint32_t> rarest_label_id(std::span<const std::string_view> labels, const TripleIndex& index) {
    std::vector<std::uint32_t> known;
    for (const std::string_view name : labels) {
        if (const auto it = index.label_ids.find(name); it != index.label_ids.end()) known.push_back(it->second);
    }
    // No known label leaves the caller to use a constant the index does not hand out as an id.
    if (known.empty()) return std::nullopt;
    // One label needs no count (nor the search structures a count reads).
    if (known.size() == 1) return known.front();
    // Pairs compare count first, then id, so among equal counts the lowest id wins: (5, id 3) and
    // (5, id 1) give id 1.
    std::optional<std::pair<std::size_t, std::uint32_t>> best;
    for (const std::uint32_t id : known) {
        // A probe over (?0, label, ?1) whose subtree size at S serves as the label's tuple count.
        LtjIterator probe(TriplePattern{{Term::var(0), Term::constant(id), Term::var(1)}}, index);
        const std::pair<std::size_t, std::uint32_t> candidate{probe.subtree_size(SpoPos::S), id};
        if (!best || candidate < *best) best = candidate;
    }
    return best->second;
}

using P = syntax::PathPattern;
using types::LabelType;

// Variable numbers are one byte.
constexpr std::size_t kMaxVars = 256;

// The kind of one flattened element and a pointer to its descriptor inside the pattern, which must
// outlive the decomposition.
struct FlatElement {
    P::Kind kind;
    const std::optional<syntax::Descriptor>* desc;
};

// Whether a label expression is exactly the conjunction of its required
// labels (or admits every element), so that label filters capture it.
bool conjunction_of_labels(const LabelType& t) {
    switch (t.kind()) {
        case LabelType::Kind::Label:
        case LabelType::Kind::Star:
        case LabelType::Kind::Top: return true;
        case LabelType::Kind::And: return conjunction_of_labels(t.first()) && conjunction_of_labels(t.second());
        default: return false;
    }
}

// Open with no entries; anything else also adds a descriptor filter in node_var.
bool props_unconstrained(const types::PropertyType& props) {
    return props.is(types::PropertyType::Kind::Open) && props.entries().empty();
}

class Decomposer {
public:
    Decomposer(const TripleIndex& index, const TripleIndex* anydir) : index_(index), anydir_(anydir) {}

    // Each side of a top-level join records the range of triples it added. Nested joins recurse
    // through top, so inner segments come first; for (A join B) join C with one triple each, the
    // inner join pushes (0,1) and (1,2), the outer left side sees t1 = 2 equal to the last end and
    // adds nothing, and the right side pushes (2,3).
    bool top(const P& p) {
        if (const auto* j = p.get_if<P::Join>()) {
            const std::size_t t0 = d_.triples.size();
            if (!top(*j->left)) return false;
            const std::size_t t1 = d_.triples.size();
            // After this step segments is never empty, which the right side's back() below relies
            // on.
            if (d_.segments.empty() || t1 != d_.segments.back().second) d_.segments.emplace_back(t0, t1);
            if (!top(*j->right)) return false;
            const std::size_t t2 = d_.triples.size();
            if (t2 != d_.segments.back().second) d_.segments.emplace_back(t1, t2);
            return true;
        }
        return pattern(p);
    }

    Decomposition take() { return std::move(d_); }
    bool failed() const { return failed_; }

private:
    // Joins below the top level and filters decompose their sub-patterns without recording
    // segments; a filter's condition is not extracted here.
    bool pattern(const P& p) {
        switch (p.kind()) {
            case P::Kind::Node: return node_var(p.as<P::Node>().desc).has_value();
            case P::Kind::Concat: {
                std::vector<FlatElement> flat;
                if (!flatten(p, flat)) return false;
                return concatenation(flat);
            }
            case P::Kind::Join: {
                const auto& j = p.as<P::Join>();
                return pattern(*j.left) && pattern(*j.right);
            }
            case P::Kind::Filter: return pattern(*p.as<P::Filter>().pattern);
            default: return false;
        }
    }

    // Flattens a tree of concatenations left to right; any piece that is neither a concatenation
    // nor an element fails.
    static bool flatten(const P& p, std::vector<FlatElement>& out) {
        if (const auto* c = p.get_if<P::Concat>()) return flatten(*c->left, out) && flatten(*c->right, out);
        if (!p.is_element()) return false;
        out.push_back(FlatElement{p.kind(), p.element_desc()});
        return true;
    }

    // A named variable gets one number shared by all its occurrences; a failed allocation leaves
    // by_name unchanged.
    std::optional<std::uint8_t> get_or_create(const std::string& name) {
        if (const auto it = d_.by_name.find(name); it != d_.by_name.end()) return it->second;
        const std::optional<std::uint8_t> v = new_var(name);
        if (v) d_.by_name.emplace(name, *v);
        return v;
    }

    // Numbers are indices into names, so the cap of 256 keeps them within a byte; reaching it sets
    // failed_, which decompose checks.
    std::optional<std::uint8_t> new_var(std::string name) {
        if (d_.names.size() >= kMaxVars) {
            failed_ = true;
            return std::nullopt;
        }
        d_.names.push_back(std::move(name));
        return static_cast<std::uint8_t>(d_.names.size() - 1);
    }

    // The counter advances even when allocation fails; fresh variables are listed as hidden.
    std::optional<std::uint8_t> fresh_var() {
        const std::optional<std::uint8_t> v = new_var(support::format("_ltj_{}", fresh_count_));
        ++fresh_count_;
        if (v) d_.hidden.push_back(*v);
        return v;
    }

    // A descriptor with a variable reuses it, otherwise the node gets a fresh variable. With a
    // descriptor it adds one label filter per required label and one property filter per value
    // predicate. A whole-descriptor filter is added only when those cannot capture it.
    std::optional<std::uint8_t> node_var(const std::optional<syntax::Descriptor>& desc) {
        const std::optional<std::uint8_t> v = desc && desc->var ? get_or_create(*desc->var) : fresh_var();
        if (!v || !desc) return v;
        for (const std::string_view label : LabelType::required_labels(desc->dtype.label)) {
            d_.filters.push_back(ExtractedFilter{
                {*v}, FilterKind{*v, LabelFilter{std::string(label), LabelType::label(std::string(label))}}});
        }
        for (const syntax::ValuePred& pred : desc->value_preds) {
            d_.filters.push_back(ExtractedFilter{{*v}, FilterKind{*v, PropFilter{pred.key, pred.value, pred.op}}});
        }
        if (!conjunction_of_labels(desc->dtype.label) || !props_unconstrained(desc->dtype.props)) {
            d_.filters.push_back(ExtractedFilter{{*v}, FilterKind{*v, DescriptorFilter{&*desc}}});
        }
        return v;
    }

    // Must start with a node; each edge may be followed by a node, else its target is fresh. For
    // Node, Edge, Edge, Node the first edge gets a fresh target (i becomes 2), and the second ends
    // at the last node (i becomes 4). Two adjacent nodes fail, and a lone node yields no triple
    // and fails.
    bool concatenation(const std::vector<FlatElement>& flat) {
        if (flat.empty() || flat[0].kind != P::Kind::Node) return false;
        std::optional<std::uint8_t> u = node_var(*flat[0].desc);
        if (!u) return false;
        std::size_t i = 1;
        while (i < flat.size()) {
            const FlatElement& edge = flat[i];
            if (edge.kind == P::Kind::Node) return false;
            std::optional<std::uint8_t> target;
            if (i + 1 < flat.size() && flat[i + 1].kind == P::Kind::Node) {
                target = node_var(*flat[i + 1].desc);
                i += 2;
            } else {
                target = fresh_var();
                i += 1;
            }
            if (!target || !add_edge(edge, *u, *target)) return false;
            u = target;
        }
        return !d_.triples.empty();
    }

    // Kinds other than the three directed ones become any-direction.
    bool add_edge(const FlatElement& edge, std::uint8_t u, std::uint8_t target) {
        EdgeRecord rec;
        switch (edge.kind) {
            case P::Kind::EdgeRight: rec.kind = EdgeKind::Right; break;
            case P::Kind::EdgeLeft: rec.kind = EdgeKind::Left; break;
            case P::Kind::EdgeUndirected: rec.kind = EdgeKind::Undirected; break;
            default: rec.kind = EdgeKind::AnyDirection; break;
        }
        const std::optional<syntax::Descriptor>& desc = *edge.desc;
        // Label constants come from the index the triple's iterator walks.
        const TripleIndex& labels_from =
            rec.kind == EdgeKind::AnyDirection && anydir_ != nullptr ? *anydir_ : index_;
        Term p;
        const std::vector<std::string_view> required =
            desc ? LabelType::required_labels(desc->dtype.label) : std::vector<std::string_view>{};
        // Required labels make the predicate a constant: the rarest known label's id, or
        // UINT32_MAX when none is known. SingleLabel is used only for a plain single label;
        // otherwise CheckLabel keeps the whole expression to test.
        if (!required.empty()) {
            const auto rarest = rarest_label_id(required, labels_from);
            p = Term::constant(rarest ? *rarest : UINT32_MAX);
            if (desc->dtype.label.is(LabelType::Kind::Label)) {
                rec.label_req = SingleLabel{};
            } else {
                rec.label_req = CheckLabel{desc->dtype.label};
            }
        } else {
            // With no required label the predicate is a fresh hidden variable, tested against the
            // expression (or star when there is no descriptor).
            const std::optional<std::uint8_t> label_var = fresh_var();
            if (!label_var) return false;
            p = Term::var(*label_var);
            rec.label_req = FreeLabel{desc ? desc->dtype.label : LabelType::star(), *label_var};
        }
        // The descriptor is kept for edge checks only when it reads properties.
        if (desc && engine::descriptor_reads_props(*desc)) rec.check = &*desc;
        if (desc && desc->var) rec.var = *desc->var;
        // A left edge swaps ends, so each triple is stored source to target.
        const bool reversed = rec.kind == EdgeKind::Left;
        const std::uint8_t s = reversed ? target : u;
        const std::uint8_t o = reversed ? u : target;
        d_.triples.push_back(TriplePattern{{Term::var(s), p, Term::var(o)}});
        rec.s = s;
        rec.o = o;
        d_.edges.push_back(std::move(rec));
        return true;
    }

    const TripleIndex& index_;
    const TripleIndex* anydir_;
    Decomposition d_;
    // The fresh variables made so far.
    std::size_t fresh_count_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<std::uint8_t> Decomposition::named(std::string_view name) const {
    const auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
}

// Linear scan of the fresh variables.
bool Decomposition::is_hidden(std::uint8_t var) const {
    return std::find(hidden.begin(), hidden.end(), var) != hidden.end();
}

// Absent when decomposition fails, the variable cap is hit, or nothing produced a triple, such as
// a pattern of a single node.
std::optional<Decomposition> decompose(const syntax::PathPattern& pattern, const TripleIndex& index,
                                       const TripleIndex* anydir) {
    Decomposer d(index, anydir);
    if (!d.top(pattern) || d.failed()) return std::nullopt;
    Decomposition out = d.take();
    if (out.triples.empty()) return std::nullopt;
    return out;
}

}  // namespace kelvra::runtime::ltj
