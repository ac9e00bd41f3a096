// LabelType: construction, label-list operations, meet, inclusion, equality
// and text forms. Walks over `And`/`Or` chains loop along the second operand
// or keep an explicit stack, so label sets of thousands of labels are safe.
#include "typing/label_type.hpp"

#include <algorithm>
#include <array>

#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "typing/shared_node.hpp"

namespace kelvra::typing {

using Kind = LabelType::Kind;

// Shared body of the variants that carry data: Label uses only `name`, And and Or use both
// operands, and Neg keeps its single operand in `first`.
struct LabelType::Payload {
    std::string name;
    LabelType first;
    LabelType second;

    bool has_children() const noexcept { return first.payload_ || second.payload_; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(first.payload_) || detail::is_unique_inner(second.payload_);
    }
    // Moves each non-null operand payload into `out` and leaves both operands without a payload,
    // so destroying this payload afterwards no longer reaches the subtrees moved out.
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (first.payload_) out.push_back(std::move(first.payload_));
        if (second.payload_) out.push_back(std::move(second.payload_));
    }
};

// Each factory allocates a fresh payload and stores its operands exactly as given. and_, or_ and
// neg never flatten, reorder or drop duplicates, so structure, and with it equality, follows the
// order of construction.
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

LabelType LabelType::neg(LabelType operand) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(operand);
    return LabelType(Kind::Neg, std::move(p));
}

// The moved-from value is left as Star with no payload.
LabelType::LabelType(LabelType&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Star)), payload_(std::move(other.payload_)) {}

// Builds the copy before touching *this, so a copy that throws leaves *this unchanged and
// self-assignment works; the move assignment then installs it.
LabelType& LabelType::operator=(const LabelType& other) {
    LabelType copy(other);
    *this = std::move(copy);
    return *this;
}

// The old payload is held in `old` until the new one is in place and is released only then. So
// `other` may live inside the old tree, for instance as one of its own operands, and is read
// before that tree is freed.
LabelType& LabelType::operator=(LabelType&& other) noexcept {
    if (this != &other) {
        std::shared_ptr<Payload> old = std::move(payload_);
        kind_ = std::exchange(other.kind_, Kind::Star);
        payload_ = std::move(other.payload_);
        detail::release_node(old);
    }
    return *this;
}

LabelType::~LabelType() { detail::release_node(payload_); }

// Each accessor checks the variant first: name only for Label, first and second only for And and
// Or, operand only for Neg.
std::string_view LabelType::name() const {
    KELVRA_CHECK(kind_ == Kind::Label, "LabelType::name of a non-label");
    return payload_->name;
}

const LabelType& LabelType::first() const {
    KELVRA_CHECK(kind_ == Kind::And || kind_ == Kind::Or, "LabelType::first of a non-binary expression");
    return payload_->first;
}

const LabelType& LabelType::second() const {
    KELVRA_CHECK(kind_ == Kind::And || kind_ == Kind::Or, "LabelType::second of a non-binary expression");
    return payload_->second;
}

const LabelType& LabelType::operand() const {
    KELVRA_CHECK(kind_ == Kind::Neg, "LabelType::operand of a non-negation");
    return payload_->first;
}

// Builds a right-nested And chain in list order: names {a, b, c} give And(a, And(b, c)) and a
// single name gives Label(a). The loop runs i from size-2 down to 0 through the post-decrement
// test, so the index never wraps below zero.
template <class Name>
LabelType LabelType::from_names(std::span<const Name> names) {
    KELVRA_CHECK(!names.empty(), "label list must be non-empty");
    LabelType acc = label(std::string(names.back()));
    for (std::size_t i = names.size() - 1; i-- > 0;) acc = and_(label(std::string(names[i])), std::move(acc));
    return acc;
}

LabelType LabelType::from_list(std::span<const std::string> names) { return from_names(names); }

LabelType LabelType::from_list(std::span<const std::string_view> names) { return from_names(names); }

// Collects the names of Label leaves reached through And nodes only, left to right with duplicates
// kept. Pushing `second` before `first` makes the stack pop the left operand first. And(a,
// And(Neg(b), c)) gives [a, c]: a Neg, Or, Star, Top or Empty conjunct adds nothing.
std::vector<std::string_view> LabelType::required_labels(const LabelType& t) {
    std::vector<std::string_view> out;
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->kind_ == Kind::Label) {
            out.push_back(cur->payload_->name);
        } else if (cur->kind_ == Kind::And) {
            pending.push_back(&cur->payload_->second);
            pending.push_back(&cur->payload_->first);
        }
    }
    return out;
}

// Works like required_labels but walks Or nodes, and any leaf that is not a Label makes the whole
// answer nullopt. Or(a, Or(b, c)) gives [a, b, c], while Or(a, Neg(b)) gives nullopt.
std::optional<std::vector<std::string_view>> LabelType::or_candidate_labels(const LabelType& t) {
    std::vector<std::string_view> out;
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->kind_ == Kind::Label) {
            out.push_back(cur->payload_->name);
        } else if (cur->kind_ == Kind::Or) {
            pending.push_back(&cur->payload_->second);
            pending.push_back(&cur->payload_->first);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Appends every non-And node reached through And chains, in left-to-right order, without clearing
// `out`. The pointers point into `t` and are valid only while it lives.
void LabelType::push_conjuncts(const LabelType& t, std::vector<const LabelType*>& out) {
    std::vector<const LabelType*> pending{&t};
    while (!pending.empty()) {
        const LabelType* cur = pending.back();
        pending.pop_back();
        if (cur->kind_ == Kind::And) {
            pending.push_back(&cur->payload_->second);
            pending.push_back(&cur->payload_->first);
        } else {
            out.push_back(cur);
        }
    }
}

// Top on either side is the identity and returns the other operand unchanged. Star gets no such
// shortcut and is kept as an ordinary conjunct.
LabelType LabelType::meet(const LabelType& a, const LabelType& b) {
    if (a.kind_ == Kind::Top) return b;
    if (b.kind_ == Kind::Top) return a;
    // Conjuncts of `a` come before those of `b`, so first occurrences keep that order. The names
    // in `names` below are views into the payloads of `a` and `b`.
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
    // Keeps the first occurrence of each conjunct: meet(And(a, b), And(b, c)) collects a, b, b, c
    // and keeps a, b, c. Compound conjuncts (Or, Neg) are compared one by one against each earlier
    // kept compound, so that part is quadratic in their number.
    for (const LabelType* c : all) {
        bool fresh;
        if (c->kind_ == Kind::Label) {
            fresh = names.insert(c->payload_->name).second;
        } else if (!c->payload_) {
            fresh = !std::exchange(seen_kind[static_cast<std::size_t>(c->kind_)], true);
        } else {
            fresh = std::none_of(compound.begin(), compound.end(), [&](const LabelType* k) { return *k == *c; });
            if (fresh) compound.push_back(c);
        }
        if (fresh) kept.push_back(c);
    }
    // `kept` holds at least one conjunct from each side, so back() is valid. The result is rebuilt
    // as a right-nested chain, And(a, And(b, c)) in the example, or is the lone conjunct itself.
    LabelType acc = *kept.back();
    for (std::size_t i = kept.size() - 1; i-- > 0;) acc = and_(*kept[i], std::move(acc));
    return acc;
}

// Decides inclusion of `left` in `right` by structure, recursing only into first operands and
// looping along second operands and negations. The answer is the inclusion in `right` with its
// negations peeled off, flipped once per peeled Neg. For is_subtype(a, Neg(b)), the check of a
// against b gives false, so the result is true.
bool LabelType::is_subtype(const LabelType& left, const LabelType& right) noexcept {
    const LabelType* l = &left;
    const LabelType* r = &right;
    // A Star on the left is included in anything; this is checked only once, before any negation
    // is seen.
    if (l->kind_ == Kind::Star) return true;
    bool odd = false;  // parity of the negations peeled off `r`
    for (;;) {
        switch (r->kind_) {
            case Kind::Star:
            case Kind::Top:
                return !odd;
            // And needs both operands: a failing first operand ends the walk, otherwise the walk
            // goes on to the second operand.
            case Kind::And:
                if (!is_subtype(*l, r->payload_->first)) return odd;
                r = &r->payload_->second;
                continue;
            // Or needs either operand: a fitting first operand ends the walk, otherwise the walk
            // goes on to the second operand.
            case Kind::Or:
                if (is_subtype(*l, r->payload_->first)) return !odd;
                r = &r->payload_->second;
                continue;
            default:
                break;
        }
        // `r` is a Label, Empty or Neg here.
        if (l->kind_ == Kind::And || l->kind_ == Kind::Or) {
            if (is_subtype(l->payload_->first, *r)) return !odd;
            l = &l->payload_->second;
            if (l->kind_ == Kind::Star) return !odd;
            continue;
        }
        switch (r->kind_) {
            // A Label on the right admits only Empty or the same name on the left; Top or Neg on
            // the left never fits it.
            case Kind::Label:
                return (l->kind_ == Kind::Empty ||
                        (l->kind_ == Kind::Label && l->payload_->name == r->payload_->name)) != odd;
            case Kind::Empty:
                return (l->kind_ == Kind::Empty) != odd;
            // A Neg flips the parity, and the walk continues with its operand against the same
            // left side.
            default:  // Neg
                odd = !odd;
                r = &r->payload_->first;
        }
    }
}

// Compares by structure, so And(a, b) and And(b, a) differ. Identical payload pointers settle a
// pair early, including shared subtrees. Names are compared only for Label, and operand pairs are
// queued instead of recursed into.
bool operator==(const LabelType& x, const LabelType& y) {
    using Pending = std::vector<std::pair<const LabelType*, const LabelType*>>;
    return detail::equal_iteratively(x, y, [](const LabelType& a0, const LabelType& b0, Pending& pending) {
        const LabelType* a = &a0;
        const LabelType* b = &b0;
        if (a->kind_ != b->kind_) return false;
        if (a->payload_ == b->payload_) return true;
        switch (a->kind_) {
            case Kind::Label:
                if (a->payload_->name != b->payload_->name) return false;
                break;
            case Kind::And:
            case Kind::Or:
                pending.emplace_back(&a->payload_->second, &b->payload_->second);
                pending.emplace_back(&a->payload_->first, &b->payload_->first);
                break;
            case Kind::Neg:
                pending.emplace_back(&a->payload_->first, &b->payload_->first);
                break;
            default:
                break;
        }
        return true;
    });
}

std::string_view LabelType::kind_name(Kind kind) noexcept {
    // Indexed by the Kind value, so the entries must stay in the order of the Kind enumerators,
    // kind_count of them.
    static constexpr std::string_view names[kind_count] = {"Label", "Star", "Top", "Empty", "And", "Or", "Neg"};
    return names[static_cast<std::size_t>(kind)];
}

namespace {
using Item = detail::TextItem<LabelType>;
}

// Writes the infix form with every And, Or and Neg fully parenthesized: And(a, Or(b, Neg(c)))
// gives (a & (b | !(c))). Each item queued for write_iteratively is either literal text or an
// operand to be written in its place.
void LabelType::append_text(std::string& out) const {
    detail::write_iteratively(out, *this, [](const LabelType& t, std::vector<Item>& items, std::string& o) {
        switch (t.kind_) {
            case Kind::Label: o.append(t.payload_->name); break;
            case Kind::Star: o.append("*"); break;
            case Kind::Top: o.append("\xE2\x8A\xA4"); break;
            case Kind::Empty: o.append("\xCE\xB5"); break;
            case Kind::And:
            case Kind::Or:
                items.push_back({"("});
                items.push_back({&t.payload_->first});
                items.push_back({t.kind_ == Kind::And ? " & " : " | "});
                items.push_back({&t.payload_->second});
                items.push_back({")"});
                break;
            case Kind::Neg:
                items.push_back({"!("});
                items.push_back({&t.payload_->first});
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

// Writes the constructor-style form: label names are quoted through append_quoted_debug and
// payload-free variants print their kind_name, as in And(Label(...), Star).
void LabelType::append_debug(std::string& out) const {
    detail::write_iteratively(out, *this, [](const LabelType& t, std::vector<Item>& items, std::string& o) {
        switch (t.kind_) {
            case Kind::Label:
                o.append("Label(");
                support::append_quoted_debug(o, t.payload_->name);
                o.append(")");
                break;
            case Kind::And:
            case Kind::Or:
                items.push_back({t.kind_ == Kind::And ? "And(" : "Or("});
                items.push_back({&t.payload_->first});
                items.push_back({", "});
                items.push_back({&t.payload_->second});
                items.push_back({")"});
                break;
            case Kind::Neg:
                items.push_back({"Neg("});
                items.push_back({&t.payload_->first});
                items.push_back({")"});
                break;
            default:
                o.append(kind_name(t.kind_));
        }
    });
}

std::string LabelType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::typing
