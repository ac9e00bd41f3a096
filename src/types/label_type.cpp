// LabelType: construction, label-list operations, meet, inclusion, equality
// and text forms. Walks over `And`/`Or` chains loop along the second operand
// or keep an explicit stack, so label sets of thousands of labels are safe.
#include "types/label_type.hpp"

#include <algorithm>
#include <array>

#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "types/shared_node.hpp"

namespace kelvra::types {

using Kind = LabelType::Kind;

// One payload shape serves every compound kind. `Label` uses only `name`, `Neg` only `first`, and
// `And`/`Or` use `first` and `second`. `Star`, `Top` and `Empty` carry no payload at all.
struct LabelType::Payload {
    std::string name;
    LabelType first;
    LabelType second;

    // These hooks give the shared-node helpers access to the children. `take_children` moves the
    // child payloads out, leaving `first` and `second` as moved-from `Star` values.
    bool has_children() const noexcept { return first.node_.payload || second.node_.payload; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(first.node_.payload) || detail::is_unique_inner(second.node_.payload);
    }
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (first.node_.payload) out.push_back(std::move(first.node_.payload));
        if (second.node_.payload) out.push_back(std::move(second.node_.payload));
    }
};

LabelType LabelType::label(std::string name) {
    auto p = std::make_shared<Payload>();
    p->name = std::move(name);
    return LabelType(Kind::Label, std::move(p));
}

LabelType LabelType::and_(LabelType first, LabelType second) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(first);
    p->second = std::move(second);
    return LabelType(Kind::And, std::move(p));
}

LabelType LabelType::or_(LabelType first, LabelType second) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(first);
    p->second = std::move(second);
    return LabelType(Kind::Or, std::move(p));
}

// The operand goes into `first`, while `second` stays `Star`. The hooks above test each child
// payload for null, so the empty `second` is skipped.
LabelType LabelType::neg(LabelType operand) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(operand);
    return LabelType(Kind::Neg, std::move(p));
}

void release_tree(std::shared_ptr<LabelType::Payload>& node) noexcept { detail::release_node(node); }

LabelType& LabelType::operator=(const LabelType&) = default;
LabelType& LabelType::operator=(LabelType&&) noexcept = default;
LabelType::~LabelType() = default;

std::string_view LabelType::name() const {
    KELVRA_CHECK(node_.kind == Kind::Label, "LabelType::name of a non-label");
    return node_.payload->name;
}

const LabelType& LabelType::first() const {
    KELVRA_CHECK(node_.kind == Kind::And || node_.kind == Kind::Or, "LabelType::first of a non-binary expression");
    return node_.payload->first;
}

const LabelType& LabelType::second() const {
    KELVRA_CHECK(node_.kind == Kind::And || node_.kind == Kind::Or, "LabelType::second of a non-binary expression");
    return node_.payload->second;
}

// `Neg` keeps its operand in the `first` slot, hence `operand` reads `first`.
const LabelType& LabelType::operand() const {
    KELVRA_CHECK(node_.kind == Kind::Neg, "LabelType::operand of a non-negation");
    return node_.payload->first;
}

template <class Name>
LabelType LabelType::from_names(std::span<const Name> names) {
    // An empty span would make `names.size() - 1` wrap around, so it is rejected first.
    KELVRA_CHECK(!names.empty(), "label list must be non-empty");
    // Builds from the back so the result nests to the right: `[a, b, c]` gives `And(a, And(b,
    // c))`. The loop's `i-- > 0` test runs `i` from `size - 2` down to 0.
    LabelType acc = label(std::string(names.back()));
    for (std::size_t i = names.size() - 1; i-- > 0;) acc = and_(label(std::string(names[i])), std::move(acc));
    return acc;
}

LabelType LabelType::from_list(std::span<const std::string> names) { return from_names(names); }

LabelType LabelType::from_list(std::span<const std::string_view> names) { return from_names(names); }

// Uses an explicit stack instead of recursion. `second` is pushed before `first`, so `first` pops
// first and labels come out in source order. `Or`, `Neg` and payload-free nodes add nothing and
// are not descended into: `And(A, Or(B, C))` yields `[A]`.
std::vector<std::string_view> LabelType::required_labels(const LabelType& t) {
    std::vector<std::string_view> out;
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->node_.kind == Kind::Label) {
            out.push_back(cur->node_.payload->name);
        } else if (cur->node_.kind == Kind::And) {
            pending.push_back(&cur->node_.payload->second);
            pending.push_back(&cur->node_.payload->first);
        }
    }
    return out;
}

// Any leaf other than `Label` or `Or`, including `Star` or an `And`, makes the whole answer
// absent. `Or(A, Or(B, C))` gives `[A, B, C]`, while `Or(A, !B)` gives `nullopt`.
std::optional<std::vector<std::string_view>> LabelType::or_candidate_labels(const LabelType& t) {
    std::vector<std::string_view> out;
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->node_.kind == Kind::Label) {
            out.push_back(cur->node_.payload->name);
        } else if (cur->node_.kind == Kind::Or) {
            pending.push_back(&cur->node_.payload->second);
            pending.push_back(&cur->node_.payload->first);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Non-`And` nodes, including whole `Or` and `Neg` subtrees, are appended as single conjuncts. The
// pointers point into `t`, so `t` must outlive their use.
void LabelType::push_conjuncts(const LabelType& t, std::vector<const LabelType*>& out) {
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->node_.kind == Kind::And) {
            pending.push_back(&cur->node_.payload->second);
            pending.push_back(&cur->node_.payload->first);
        } else {
            out.push_back(cur);
        }
    }
}

LabelType LabelType::meet(const LabelType& a, const LabelType& b) {
    // `Top` is the identity of meet and is dropped when it forms one side. `Star` is not special
    // here and is kept as an ordinary conjunct.
    if (a.node_.kind == Kind::Top) return b;
    if (b.node_.kind == Kind::Top) return a;
    std::vector<const LabelType*> all;
    push_conjuncts(a, all);
    push_conjuncts(b, all);
    // Structurally equal conjuncts have the same variant: plain labels are
    // matched by name through a set, payload-free variants by variant, and
    // the rest by comparison with the earlier compound conjuncts.
    std::vector<const LabelType*> kept;
    kept.reserve(all.size());
    support::HashSet<std::string_view> names;
    std::array<bool, kind_count> seen_kind{};
    std::vector<const LabelType*> compound;
    for (const LabelType* c : all) {
        bool fresh;
        // `names` holds views into payload names, which `a` and `b` keep alive for the whole call.
        if (c->node_.kind == Kind::Label) {
            fresh = names.insert(c->node_.payload->name).second;
        } else if (!c->node_.payload) {
            // `std::exchange` returns the old flag and sets it, so only the first `Star`, `Top` or
            // `Empty` conjunct counts as fresh.
            fresh = !std::exchange(seen_kind[static_cast<std::size_t>(c->node_.kind)], true);
        } else {
            // Compound conjuncts (`Or`, `Neg`) are compared by full structural equality against
            // the earlier ones, so the cost grows with the square of their number.
            fresh = std::none_of(compound.begin(), compound.end(), [&](const LabelType* k) { return *k == *c; });
            if (fresh) compound.push_back(c);
        }
        if (fresh) kept.push_back(c);
    }
    // `kept` is never empty: a non-`Top` `a` contributes at least one conjunct, and the first one
    // is always fresh. For example, `a = And(A, B)` and `b = And(B, C)` give conjuncts `A, B, B,
    // C`, kept `A, B, C`, and the result `And(A, And(B, C))`.
    LabelType acc = *kept.back();
    for (std::size_t i = kept.size() - 1; i-- > 0;) acc = and_(*kept[i], std::move(acc));
    return acc;
}

// Recurses only into `first` and loops along `second`, so a right-nested set of thousands of
// labels uses constant stack. Any node other than `Label` or `And`, `Star` included, carries no
// name.
bool carries_label(const LabelType& labels, std::string_view name) noexcept {
    const LabelType* set = &labels;
    for (;;) {
        switch (set->kind()) {
            case LabelType::Kind::Label: return set->name() == name;
            case LabelType::Kind::And:
                if (carries_label(set->first(), name)) return true;
                set = &set->second();
                continue;
            default: return false;
        }
    }
}

// Accepts only the right-nested shape that `from_list` builds. `And(A, And(B, C))` passes, while
// `And(And(A, B), C)` and `Star` fail.
bool is_label_set(const LabelType& t) noexcept {
    const LabelType* set = &t;
    while (set->node_.kind == LabelType::Kind::And) {
        if (set->node_.payload->first.node_.kind != LabelType::Kind::Label) return false;
        set = &set->node_.payload->second;
    }
    return set->node_.kind == LabelType::Kind::Label;
}

// Recurses over the structure of `expr`, so stack depth follows the nesting of `expr` rather than
// the length of `labels`. `Empty` holds only when `labels` is `Star`, the set of an element
// without labels.
bool labels_satisfy(const LabelType& labels, const LabelType& expr) noexcept {
    switch (expr.kind()) {
        case LabelType::Kind::Label: return carries_label(labels, expr.name());
        case LabelType::Kind::Star:
        case LabelType::Kind::Top: return true;
        case LabelType::Kind::Empty: return labels.is(LabelType::Kind::Star);
        case LabelType::Kind::And: return labels_satisfy(labels, expr.first()) && labels_satisfy(labels, expr.second());
        case LabelType::Kind::Or: return labels_satisfy(labels, expr.first()) || labels_satisfy(labels, expr.second());
        case LabelType::Kind::Neg: return !labels_satisfy(labels, expr.operand());
    }
    return false;
}

bool LabelType::is_subtype(const LabelType& left, const LabelType& right) noexcept {
    const LabelType* l = &left;
    const LabelType* r = &right;
    // A `Star` left side is accepted against every right side, before any other check.
    if (l->node_.kind == Kind::Star) return true;
    // An element's label set is tested as every element is matched.
    if (is_label_set(*l)) return labels_satisfy(*l, *r);
    // `odd` flips every later answer. Peeling one `Neg` from `r` makes each leaf decision below
    // return its opposite, and peeling a second restores it, so `!(!(A))` behaves like `A`.
    bool odd = false;  // parity of the negations peeled off `r`
    for (;;) {
        switch (r->node_.kind) {
            case Kind::Star:
            case Kind::Top:
                return !odd;
            case Kind::And:
                // `r` is `And(x, y)`: `l` must fit `x` before `y` is tried. A failure on `x`
                // returns `odd`, which is false when no negation was peeled.
                if (!is_subtype(*l, r->node_.payload->first)) return odd;
                r = &r->node_.payload->second;
                continue;
            case Kind::Or:
                // `r` is `Or(x, y)`: fitting `x` settles the answer; otherwise the walk continues
                // into `y`.
                if (is_subtype(*l, r->node_.payload->first)) return !odd;
                r = &r->node_.payload->second;
                continue;
            default:
                break;
        }
        // `r` is a Label, Empty or Neg here.
        if (l->node_.kind == Kind::And || l->node_.kind == Kind::Or) {
            // A compound `l` is split along its `second` chain. Fitting its `first` operand
            // settles the answer, and a `Star` reached on the chain also answers as a match.
            if (is_subtype(l->node_.payload->first, *r)) return !odd;
            l = &l->node_.payload->second;
            if (l->node_.kind == Kind::Star) return !odd;
            continue;
        }
        switch (r->node_.kind) {
            case Kind::Label:
                // A `Label` on the right is met by `Empty` on the left or by a `Label` of the same
                // name. The result is inverted when `odd` is set.
                return (l->node_.kind == Kind::Empty ||
                        (l->node_.kind == Kind::Label && l->node_.payload->name == r->node_.payload->name)) != odd;
            case Kind::Empty:
                return (l->node_.kind == Kind::Empty) != odd;
            default:  // Neg
                // Toggling parity and continuing with the operand lets the same leaf tests serve
                // under any number of negations.
                odd = !odd;
                r = &r->node_.payload->first;
        }
    }
}

bool operator==(const LabelType& x, const LabelType& y) {
    using Pending = std::vector<std::pair<const LabelType*, const LabelType*>>;
    // Pairs are compared through `detail::equal_iteratively`, with child pairs queued on `pending`
    // rather than recursed into. Two payload-free values of the same kind both hold null, so they
    // pass the identity test below. Shared payloads also end the comparison early.
    return detail::equal_iteratively(x, y, [](const LabelType& a0, const LabelType& b0, Pending& pending) {
        const LabelType* a = &a0;
        const LabelType* b = &b0;
        if (a->node_.kind != b->node_.kind) return false;
        if (a->node_.payload == b->node_.payload) return true;
        switch (a->node_.kind) {
            case Kind::Label:
                if (a->node_.payload->name != b->node_.payload->name) return false;
                break;
            case Kind::And:
            case Kind::Or:
                pending.emplace_back(&a->node_.payload->second, &b->node_.payload->second);
                pending.emplace_back(&a->node_.payload->first, &b->node_.payload->first);
                break;
            case Kind::Neg:
                pending.emplace_back(&a->node_.payload->first, &b->node_.payload->first);
                break;
            default:
                break;
        }
        return true;
    });
}

std::string_view LabelType::kind_name(Kind kind) noexcept {
    // Indexed by the enumerator value, so this order must follow the declaration of `Kind`.
    static constexpr std::string_view names[kind_count] = {"Label", "Star", "Top", "Empty", "And", "Or", "Neg"};
    return names[static_cast<std::size_t>(kind)];
}

namespace {
using Item = detail::TextItem<LabelType>;
}

void LabelType::append_text(std::string& out) const {
    // Compound nodes push their pieces as items for `detail::write_iteratively` instead of
    // recursing. Binary forms are always parenthesised, so `Or(A, Neg(B))` prints `(A | !(B))`.
    detail::write_iteratively(out, *this, [](const LabelType& t, std::vector<Item>& items, std::string& o) {
        switch (t.node_.kind) {
            case Kind::Label: o.append(t.node_.payload->name); break;
            case Kind::Star: o.append("*"); break;
            case Kind::Top: o.append("\xE2\x8A\xA4"); break;
            case Kind::Empty: o.append("\xCE\xB5"); break;
            case Kind::And:
            case Kind::Or:
                items.push_back({"("});
                items.push_back({&t.node_.payload->first});
                items.push_back({t.node_.kind == Kind::And ? " & " : " | "});
                items.push_back({&t.node_.payload->second});
                items.push_back({")"});
                break;
            case Kind::Neg:
                items.push_back({"!("});
                items.push_back({&t.node_.payload->first});
                items.push_back({")"});
                break;
        }
    });
}

std::string LabelType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

void LabelType::append_debug(std::string& out) const {
    // Labels are quoted through `support::append_quoted_debug`, and payload-free kinds print their
    // `kind_name`. For example, `Neg(Label C)` prints `Neg(Label("C"))`.
    detail::write_iteratively(out, *this, [](const LabelType& t, std::vector<Item>& items, std::string& o) {
        switch (t.node_.kind) {
            case Kind::Label:
                o.append("Label(");
                support::append_quoted_debug(o, t.node_.payload->name);
                o.append(")");
                break;
            case Kind::And:
            case Kind::Or:
                items.push_back({t.node_.kind == Kind::And ? "And(" : "Or("});
                items.push_back({&t.node_.payload->first});
                items.push_back({", "});
                items.push_back({&t.node_.payload->second});
                items.push_back({")"});
                break;
            case Kind::Neg:
                items.push_back({"Neg("});
                items.push_back({&t.node_.payload->first});
                items.push_back({")"});
                break;
            default:
                o.append(kind_name(t.node_.kind));
        }
    });
}

std::string LabelType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::types
