// SimpleType: construction, lattice operations, equality and text forms.
#include "typing/simple_type.hpp"

#include "support/error.hpp"
#include "typing/shared_node.hpp"

namespace kelvra::typing {

using Kind = SimpleType::Kind;

// The node behind Union (first, second), Group and List (first) and Record
// (fields).
struct SimpleType::Payload {
    // Holds a Union's left side, or the single element of a Group or List. Leaf kinds carry no
    // Payload at all.
    SimpleType first;
    // Used only by Union, for its right side.
    SimpleType second;
    // Used only by Record. record() sorts it by name, and every pairwise name comparison below
    // depends on that order.
    std::vector<Field> fields;

    // True when any child holds a node of its own. A node whose children are all leaves has
    // nothing below it.
    bool has_children() const noexcept {
        return first.payload_ || second.payload_ || !fields.empty();
    }
    // Asks detail::is_unique_inner about each child's node and stops at the first one that passes.
    bool has_unique_children() const noexcept {
        if (detail::is_unique_inner(first.payload_) || detail::is_unique_inner(second.payload_)) return true;
        for (const Field& f : fields)
            if (detail::is_unique_inner(f.second.payload_)) return true;
        return false;
    }
    // Moves each child's node pointer into `out`, leaving the children without nodes. Their kinds
    // are not changed, so the children must not be read as types afterwards.
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        auto take = [&](SimpleType& t) {
            if (t.payload_) out.push_back(std::move(t.payload_));
        };
        take(first);
        take(second);
        for (Field& f : fields) take(f.second);
    }
};

namespace {

// Every kind outside these four carries no Payload. That includes Star, Zero, Null and the graph
// kinds such as Node and Path.
bool is_leaf(Kind k) noexcept {
    return k != Kind::Union && k != Kind::Group && k != Kind::List && k != Kind::Record;
}

}  // namespace

// Only leaf kinds may be built without a node. A compound kind here would have no node, and every
// accessor would then fail in payload().
SimpleType::SimpleType(Kind kind) : kind_(kind) {
    KELVRA_CHECK(is_leaf(kind), "SimpleType variant needs a payload");
}

// Takes the node as given. The factories below pair each compound kind with a filled node.
SimpleType::SimpleType(Kind kind, std::shared_ptr<Payload> payload) noexcept
    : kind_(kind), payload_(std::move(payload)) {}

// The source is left as a Zero with no node, so its destructor has nothing to release.
SimpleType::SimpleType(SimpleType&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Zero)), payload_(std::move(other.payload_)) {}

// Copies, then moves. The copy keeps the source's node alive even when the source lives inside the
// node this object is about to drop.
SimpleType& SimpleType::operator=(const SimpleType& other) {
    SimpleType copy(other);
    *this = std::move(copy);
    return *this;
}

SimpleType& SimpleType::operator=(SimpleType&& other) noexcept {
    if (this != &other) {
        // The old node is held until the new one is installed and is released last. A source
        // stored somewhere inside that old node is therefore still alive while it is read.
        std::shared_ptr<Payload> old = std::move(payload_);
        kind_ = std::exchange(other.kind_, Kind::Zero);
        payload_ = std::move(other.payload_);
        detail::release_node(old);
    }
    return *this;
}

// Hands the node to detail::release_node rather than letting the shared pointer drop it directly.
SimpleType::~SimpleType() { detail::release_node(payload_); }

// Builds the Union node exactly as given, with no Zero or equality folding; union_ below is the
// folding form.
SimpleType SimpleType::make_union(SimpleType first, SimpleType second) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(first);
    p->second = std::move(second);
    return SimpleType(Kind::Union, std::move(p));
}

SimpleType SimpleType::group(SimpleType element) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(element);
    return SimpleType(Kind::Group, std::move(p));
}

SimpleType SimpleType::list(SimpleType element) {
    auto p = std::make_shared<Payload>();
    p->first = std::move(element);
    return SimpleType(Kind::List, std::move(p));
}

// Names are sorted through detail::sort_unique_by_name before the node is built. Two records given
// the same fields in a different order therefore compare equal.
SimpleType SimpleType::record(std::vector<Field> fields) {
    detail::sort_unique_by_name(fields);
    auto p = std::make_shared<Payload>();
    p->fields = std::move(fields);
    return SimpleType(Kind::Record, std::move(p));
}

// Fails for leaves, which have no node. The accessors below call it only after checking the kind.
const SimpleType::Payload& SimpleType::payload() const {
    KELVRA_CHECK(payload_ != nullptr, "SimpleType variant has no parts");
    return *payload_;
}

const SimpleType& SimpleType::first() const {
    KELVRA_CHECK(kind_ == Kind::Union, "SimpleType::first of a non-union");
    return payload().first;
}

const SimpleType& SimpleType::second() const {
    KELVRA_CHECK(kind_ == Kind::Union, "SimpleType::second of a non-union");
    return payload().second;
}

const SimpleType& SimpleType::element() const {
    KELVRA_CHECK(kind_ == Kind::Group || kind_ == Kind::List, "SimpleType::element of a non-collection");
    return payload().first;
}

std::span<const SimpleType::Field> SimpleType::fields() const {
    KELVRA_CHECK(kind_ == Kind::Record, "SimpleType::fields of a non-record");
    return payload().fields;
}

// Compares without recursing. Each call of the lambda checks one pair and queues its child pairs
// in `pending`; detail::equal_iteratively walks them.
bool operator==(const SimpleType& x, const SimpleType& y) {
    using Pending = std::vector<std::pair<const SimpleType*, const SimpleType*>>;
    return detail::equal_iteratively(x, y, [](const SimpleType& a0, const SimpleType& b0, Pending& pending) {
        const SimpleType* a = &a0;
        const SimpleType* b = &b0;
        if (a->kind_ != b->kind_) return false;
        // This covers two cases. Leaves of equal kind have no node on either side, so they are
        // equal. Two sides that share one node need no walk.
        if (a->payload_ == b->payload_) return true;
        const SimpleType::Payload& pa = *a->payload_;
        const SimpleType::Payload& pb = *b->payload_;
        switch (a->kind_) {
            case Kind::Union:
                pending.emplace_back(&pa.second, &pb.second);
                pending.emplace_back(&pa.first, &pb.first);
                break;
            case Kind::Group:
            case Kind::List:
                pending.emplace_back(&pa.first, &pb.first);
                break;
            case Kind::Record:
                // Fields are sorted by name, so equal records must list the same names at the same
                // positions.
                if (pa.fields.size() != pb.fields.size()) return false;
                for (std::size_t i = 0; i < pa.fields.size(); ++i) {
                    if (pa.fields[i].first != pb.fields[i].first) return false;
                    pending.emplace_back(&pa.fields[i].second, &pb.fields[i].second);
                }
                break;
            default:
                break;
        }
        return true;
    });
}

// Zero is the identity, and equal operands fold. For example, union_(Zero, int) gives int,
// union_(int, int) gives int, and union_(int, str) gives Union(int, str). Nested unions are not
// flattened: union_(Union(int, str), int) builds a new Union because the two operands differ.
SimpleType SimpleType::union_(const SimpleType& a, const SimpleType& b) {
    if (a.kind_ == Kind::Zero) return b;
    if (b.kind_ == Kind::Zero || a == b) return a;
    return make_union(a, b);
}

// Star is the identity, unions distribute, and matching collections meet element by element. Any
// other pair meets only when the two are equal; otherwise the result is a default-constructed
// SimpleType.
SimpleType SimpleType::meet(const SimpleType& a, const SimpleType& b) {
    if (a.kind_ == Kind::Star) return b;
    if (b.kind_ == Kind::Star) return a;
    // Example: meet(Union(int, str), str) becomes union_(meet(int, str), meet(str, str)), and the
    // second of these is str.
    if (a.kind_ == Kind::Union) return union_(meet(a.first(), b), meet(a.second(), b));
    if (b.kind_ == Kind::Union) return union_(meet(a, b.first()), meet(a, b.second()));
    if (b.kind_ == Kind::Group && a.kind_ == Kind::Group) return group(meet(a.element(), b.element()));
    if (b.kind_ == Kind::List && a.kind_ == Kind::List) return list(meet(a.element(), b.element()));
    // Records meet only when they have the same names. For example, {a int} with {a *} gives {a
    // int}, while {a int} with {b int} gives a default-constructed SimpleType.
    if (b.kind_ == Kind::Record && a.kind_ == Kind::Record) {
        auto fa = a.fields();
        auto fb = b.fields();
        if (fa.size() != fb.size()) return SimpleType();
        for (std::size_t i = 0; i < fa.size(); ++i)
            if (fa[i].first != fb[i].first) return SimpleType();
        // The node is built directly rather than through record(). The names come pairwise from
        // two sorted lists with equal names, so they are already in order.
        auto p = std::make_shared<Payload>();
        p->fields.reserve(fa.size());
        for (std::size_t i = 0; i < fa.size(); ++i) p->fields.emplace_back(fa[i].first, meet(fa[i].second, fb[i].second));
        return SimpleType(Kind::Record, std::move(p));
    }
    return a == b ? a : SimpleType();
}

// Loops on the right side of a union and on collection elements. It recurses only for a union's
// left side and for record fields.
bool SimpleType::is_subtype(const SimpleType& left, const SimpleType& right) noexcept {
    const SimpleType* a = &left;
    const SimpleType* b = &right;
    for (;;) {
        // Star on either side accepts anything, and this is checked before any union is split.
        if (a->kind_ == Kind::Star || b->kind_ == Kind::Star) return true;
        // A union on the left passes as soon as one of its sides passes. The left side is tried by
        // recursion, then the loop continues with the right side.
        if (a->kind_ == Kind::Union) {
            if (is_subtype(a->payload_->first, *b)) return true;
            a = &a->payload_->second;
            continue;
        }
        // Zero on the left passes against any right-hand type, union or not.
        if (a->kind_ == Kind::Zero) return true;
        // A union on the right passes when `a` fits either side, trying the left side first.
        if (b->kind_ == Kind::Union) {
            if (is_subtype(*a, b->payload_->first)) return true;
            b = &b->payload_->second;
            continue;
        }
        // Group matches only Group, and List only List; then the elements are compared. For
        // example, [int] against [*] passes through the Star rule.
        if (b->kind_ == Kind::Group || b->kind_ == Kind::List) {
            if (a->kind_ != b->kind_) return false;
            a = &a->payload_->first;
            b = &b->payload_->first;
            continue;
        }
        if (b->kind_ == Kind::Record && a->kind_ == Kind::Record) {
            const auto& fa = a->payload_->fields;
            const auto& fb = b->payload_->fields;
            // Records need the same field count, so an extra or missing field on either side
            // fails.
            if (fa.size() != fb.size()) return false;
            // Equal counts: every name of `a` is found in `b` exactly when the
            // sorted name lists agree pairwise.
            for (std::size_t i = 0; i < fa.size(); ++i)
                if (fa[i].first != fb[i].first || !is_subtype(fa[i].second, fb[i].second)) return false;
            return true;
        }
        // `b` is a variant without parts here, or a record facing a non-record:
        // structural equality reduces to equal variants of leaves.
        return a->kind_ == b->kind_ && is_leaf(a->kind_);
    }
}

// Star counts as possibly null. A union has null if either side does, a collection looks through
// to its element, and a record has null if any field does. For example, {a int, b Union(str,
// null)} gives true.
bool SimpleType::has_null(const SimpleType& type) noexcept {
    const SimpleType* t = &type;
    for (;;) {
        switch (t->kind_) {
            case Kind::Star:
            case Kind::Null:
                return true;
            case Kind::Union:
                if (has_null(t->payload_->first)) return true;
                t = &t->payload_->second;
                continue;
            case Kind::Group:
            case Kind::List:
                t = &t->payload_->first;
                continue;
            case Kind::Record:
                for (const Field& f : t->payload_->fields)
                    if (has_null(f.second)) return true;
                return false;
            default:
                return false;
        }
    }
}

// A union is empty only when both of its sides are. A collection is empty when its element is, and
// a record is empty when any single field is. For example, {a Zero, b int} is empty, while
// Union(Zero, int) is not.
bool SimpleType::is_empty(const SimpleType& type) noexcept {
    const SimpleType* t = &type;
    for (;;) {
        switch (t->kind_) {
            case Kind::Zero:
                return true;
            case Kind::Union:
                if (!is_empty(t->payload_->first)) return false;
                t = &t->payload_->second;
                continue;
            case Kind::Group:
            case Kind::List:
                t = &t->payload_->first;
                continue;
            case Kind::Record:
                for (const Field& f : t->payload_->fields)
                    if (is_empty(f.second)) return true;
                return false;
            default:
                return false;
        }
    }
}

// The table is indexed by the Kind value, so its order must follow the enumeration. kSimpleNames
// in type_json.cpp repeats the same order so these names can be read back.
std::string_view SimpleType::kind_name(Kind kind) noexcept {
    static constexpr std::string_view names[kind_count] = {
        "Z",     "F",    "B",      "S",    "Star", "Null", "Zero", "Union",
        "Group", "List", "Record", "Node", "Edge", "Path", "Date", "LocalDatetime",
    };
    return names[static_cast<std::size_t>(kind)];
}

namespace {

// Gives text for leaves only. append_text handles compound kinds before reaching this, so the
// empty default is not reached from there.
std::string_view leaf_text(Kind kind) noexcept {
    switch (kind) {
        case Kind::Z: return "int";
        case Kind::F: return "float";
        case Kind::B: return "bool";
        case Kind::S: return "str";
        case Kind::Star: return "*";
        case Kind::Null: return "null";
        case Kind::Zero: return "\xE2\x8A\xA5";
        case Kind::Node: return "node";
        case Kind::Edge: return "edge";
        case Kind::Path: return "path";
        case Kind::Date: return "date";
        case Kind::LocalDatetime: return "local datetime";
        default: return {};
    }
}

using Item = detail::TextItem<SimpleType>;

}  // namespace

// The lambda writes a leaf directly and lists a compound as text pieces and child pointers for
// detail::write_iteratively. For example, Union(int, List(str)) gives "int | [str]", and Record {a
// int, b str} gives "{a int, b str}".
void SimpleType::append_text(std::string& out) const {
    detail::write_iteratively(out, *this, [](const SimpleType& t, std::vector<Item>& items, std::string& o) {
        switch (t.kind_) {
            case Kind::Union:
                items.push_back({&t.payload_->first});
                items.push_back({" | "});
                items.push_back({&t.payload_->second});
                break;
            case Kind::Group:
                items.push_back({"group<"});
                items.push_back({&t.payload_->first});
                items.push_back({">"});
                break;
            case Kind::List:
                items.push_back({"["});
                items.push_back({&t.payload_->first});
                items.push_back({"]"});
                break;
            case Kind::Record: {
                items.push_back({"{"});
                bool first = true;
                for (const Field& f : t.payload_->fields) {
                    if (!first) items.push_back({", "});
                    first = false;
                    items.push_back({f.first});
                    items.push_back({" "});
                    items.push_back({&f.second});
                }
                items.push_back({"}"});
                break;
            }
            default:
                o.append(leaf_text(t.kind_));
        }
    });
}

std::string SimpleType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

// Uses the same walk as append_text, with kind names in place of the surface text. For example,
// Union(Z, List(S)) gives "Union(Z, List(S))".
void SimpleType::append_debug(std::string& out) const {
    detail::write_iteratively(out, *this, [](const SimpleType& t, std::vector<Item>& items, std::string& o) {
        switch (t.kind_) {
            case Kind::Union:
                items.push_back({"Union("});
                items.push_back({&t.payload_->first});
                items.push_back({", "});
                items.push_back({&t.payload_->second});
                items.push_back({")"});
                break;
            case Kind::Group:
            case Kind::List:
                items.push_back({t.kind_ == Kind::Group ? "Group(" : "List("});
                items.push_back({&t.payload_->first});
                items.push_back({")"});
                break;
            case Kind::Record: {
                items.push_back({"Record({"});
                bool first = true;
                for (const Field& f : t.payload_->fields) {
                    if (!first) items.push_back({", "});
                    first = false;
                    items.push_back({f.first, true});
                    items.push_back({": "});
                    items.push_back({&f.second});
                }
                items.push_back({"})"});
                break;
            }
            default:
                o.append(kind_name(t.kind_));
        }
    });
}

std::string SimpleType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::typing
