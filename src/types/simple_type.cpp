// SimpleType: construction, lattice operations, equality and text forms.
#include "types/simple_type.hpp"

#include "support/error.hpp"
#include "types/shared_node.hpp"

namespace kelvra::types {

using Kind = SimpleType::Kind;

// The node behind Union (first, second), Group and List (first) and Record
// (fields).
struct SimpleType::Payload {
    // Left Zero (empty payload) unless the node is a Union; holds the Union's left branch and the
    // Group or List element.
    SimpleType first;
    // Used only by Union, as its right branch.
    SimpleType second;
    // Used only by Record; kept sorted by name by `record`, so other members can compare two
    // records field by field at the same index.
    std::vector<Field> fields;

    // True when any child owns a node. Leaf children have a null payload and do not count.
    bool has_children() const noexcept {
        return first.node_.payload || second.node_.payload || !fields.empty();
    }
    bool has_unique_children() const noexcept {
        // Checks both binary slots first, then each field's type. The first child that passes
        // `detail::is_unique_inner` settles the result.
        if (detail::is_unique_inner(first.node_.payload) || detail::is_unique_inner(second.node_.payload)) return true;
        for (const Field& f : fields)
            if (detail::is_unique_inner(f.second.node_.payload)) return true;
        return false;
    }
    // Moves each non-null child pointer into `out`. Each child's payload pointer is left null
    // while its kind is kept, and a null child pointer is never added.
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        auto take = [&](SimpleType& t) {
            if (t.node_.payload) out.push_back(std::move(t.node_.payload));
        };
        take(first);
        take(second);
        for (Field& f : fields) take(f.second);
    }
};

namespace {

// The four structured kinds are exactly those whose node carries a Payload, and so need a non-null
// pointer.
bool is_leaf(Kind k) noexcept {
    return k != Kind::Union && k != Kind::Group && k != Kind::List && k != Kind::Record;
}

}  // namespace

// Public entry for leaves only. Asking for Union, Group, List or Record here fails the check
// rather than building a variant whose accessors would dereference a null payload.
SimpleType::SimpleType(Kind kind) : node_(kind, nullptr) {
    KELVRA_CHECK(is_leaf(kind), "SimpleType variant needs a payload");
}

// Skips the leaf check; only the factories below call it, each with a freshly allocated payload.
SimpleType::SimpleType(Kind kind, std::shared_ptr<Payload> payload) noexcept
    : node_(kind, std::move(payload)) {}

void release_tree(std::shared_ptr<SimpleType::Payload>& node) noexcept { detail::release_node(node); }

SimpleType& SimpleType::operator=(const SimpleType&) = default;
SimpleType& SimpleType::operator=(SimpleType&&) noexcept = default;
SimpleType::~SimpleType() = default;

// Builds the Union with no simplification: `make_union(int, int)` yields a two-branch node. Use
// `union_` to get the collapsing form.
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

SimpleType SimpleType::record(std::vector<Field> fields) {
    // Sorting and dropping duplicate names happens before the payload is built, so every Record
    // node holds its fields in name order.
    detail::sort_unique_by_name(fields);
    auto p = std::make_shared<Payload>();
    p->fields = std::move(fields);
    return SimpleType(Kind::Record, std::move(p));
}

const SimpleType::Payload& SimpleType::payload() const {
    // Reached only for structured kinds, since every accessor below checks the kind first.
    KELVRA_CHECK(node_.payload != nullptr, "SimpleType variant has no parts");
    return *node_.payload;
}

const SimpleType& SimpleType::first() const {
    KELVRA_CHECK(node_.kind == Kind::Union, "SimpleType::first of a non-union");
    return payload().first;
}

const SimpleType& SimpleType::second() const {
    KELVRA_CHECK(node_.kind == Kind::Union, "SimpleType::second of a non-union");
    return payload().second;
}

const SimpleType& SimpleType::element() const {
    // Group and List share the `first` slot for their element.
    KELVRA_CHECK(node_.kind == Kind::Group || node_.kind == Kind::List, "SimpleType::element of a non-collection");
    return payload().first;
}

std::span<const SimpleType::Field> SimpleType::fields() const {
    KELVRA_CHECK(node_.kind == Kind::Record, "SimpleType::fields of a non-record");
    return payload().fields;
}

bool operator==(const SimpleType& x, const SimpleType& y) {
    using Pending = std::vector<std::pair<const SimpleType*, const SimpleType*>>;
    // Compares one pair at a time. Child pairs go into `pending` instead of being compared by a
    // recursive call, so this lambda never calls itself.
    return detail::equal_iteratively(x, y, [](const SimpleType& a0, const SimpleType& b0, Pending& pending) {
        const SimpleType* a = &a0;
        const SimpleType* b = &b0;
        if (a->node_.kind != b->node_.kind) return false;
        // Two leaves of the same kind both have a null payload and are equal here. This also
        // guarantees that the dereferences below only happen for structured kinds. Shared subtrees
        // are accepted without being walked.
        if (a->node_.payload == b->node_.payload) return true;
        const SimpleType::Payload& pa = *a->node_.payload;
        const SimpleType::Payload& pb = *b->node_.payload;
        switch (a->node_.kind) {
            case Kind::Union:
                // The second pair is queued before the first.
                pending.emplace_back(&pa.second, &pb.second);
                pending.emplace_back(&pa.first, &pb.first);
                break;
            case Kind::Group:
            case Kind::List:
                pending.emplace_back(&pa.first, &pb.first);
                break;
            case Kind::Record:
                // Field lists are sorted, so equal records must agree name by name at every index.
                // For example, {a, b} against {a, c} fails at index 1.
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

SimpleType SimpleType::union_(const SimpleType& a, const SimpleType& b) {
    // Zero is the identity: union_(Zero, str) is str. Equality is structural, so union_(int|str,
    // int|str) returns the left operand rather than nesting. union_(int|str, int) still builds a
    // new Union, because the operands differ.
    if (a.node_.kind == Kind::Zero) return b;
    if (b.node_.kind == Kind::Zero || a == b) return a;
    return make_union(a, b);
}

SimpleType SimpleType::meet(const SimpleType& a, const SimpleType& b) {
    // Star is the top element, so meet(Star, t) is t.
    if (a.node_.kind == Kind::Star) return b;
    if (b.node_.kind == Kind::Star) return a;
    // Meet distributes over a union on either side. For example, meet(int | str, str) =
    // union_(meet(int, str), meet(str, str)) = union_(Zero, str) = str.
    if (a.node_.kind == Kind::Union) return union_(meet(a.first(), b), meet(a.second(), b));
    if (b.node_.kind == Kind::Union) return union_(meet(a, b.first()), meet(a, b.second()));
    if (b.node_.kind == Kind::Group && a.node_.kind == Kind::Group) return group(meet(a.element(), b.element()));
    if (b.node_.kind == Kind::List && a.node_.kind == Kind::List) return list(meet(a.element(), b.element()));
    if (b.node_.kind == Kind::Record && a.node_.kind == Kind::Record) {
        auto fa = a.fields();
        auto fb = b.fields();
        // Records meet only when their name lists match exactly. {a} against {a, b} gives Zero.
        if (fa.size() != fb.size()) return SimpleType();
        for (std::size_t i = 0; i < fa.size(); ++i)
            if (fa[i].first != fb[i].first) return SimpleType();
        auto p = std::make_shared<Payload>();
        p->fields.reserve(fa.size());
        // Each field type is met pairwise and kept even when it becomes Zero. The record itself is
        // not reduced to Zero here.
        for (std::size_t i = 0; i < fa.size(); ++i) p->fields.emplace_back(fa[i].first, meet(fa[i].second, fb[i].second));
        return SimpleType(Kind::Record, std::move(p));
    }
    // Any remaining pair, including leaves of different kinds and mixed structured kinds, meets to
    // Zero unless the two are structurally equal.
    return a == b ? a : SimpleType();
}

bool SimpleType::is_subtype(const SimpleType& left, const SimpleType& right) noexcept {
    // Walks with two pointers. Only a union's first branch, and record fields, use recursion;
    // second branches and collection elements continue the loop.
    const SimpleType* a = &left;
    const SimpleType* b = &right;
    for (;;) {
        // Star checks come before everything else, so Star is included in any type and any type in
        // Star.
        if (a->node_.kind == Kind::Star || b->node_.kind == Kind::Star) return true;
        if (a->node_.kind == Kind::Union) {
            // A union on the left is accepted if either branch is included. For example, int | str
            // ⊑ int holds through the first branch.
            if (is_subtype(a->node_.payload->first, *b)) return true;
            a = &a->node_.payload->second;
            continue;
        }
        // Zero is included in everything. This is checked only after the left-hand union case,
        // because a union is never Zero.
        if (a->node_.kind == Kind::Zero) return true;
        if (b->node_.kind == Kind::Union) {
            // A union on the right accepts `a` if either branch does. For example, int ⊑ str | int
            // fails on str, then the loop retries with int and ends at the leaf test.
            if (is_subtype(*a, b->node_.payload->first)) return true;
            b = &b->node_.payload->second;
            continue;
        }
        if (b->node_.kind == Kind::Group || b->node_.kind == Kind::List) {
            // A List is never included in a Group or the reverse; Union and Zero on the left were
            // already settled above.
            if (a->node_.kind != b->node_.kind) return false;
            a = &a->node_.payload->first;
            b = &b->node_.payload->first;
            continue;
        }
        if (b->node_.kind == Kind::Record && a->node_.kind == Kind::Record) {
            const auto& fa = a->node_.payload->fields;
            const auto& fb = b->node_.payload->fields;
            if (fa.size() != fb.size()) return false;
            // Equal counts: every name of `a` is found in `b` exactly when the
            // sorted name lists agree pairwise.
            for (std::size_t i = 0; i < fa.size(); ++i)
                if (fa[i].first != fb[i].first || !is_subtype(fa[i].second, fb[i].second)) return false;
            return true;
        }
        // `b` is a variant without parts here, or a record facing a non-record:
        // structural equality reduces to equal variants of leaves.
        return a->node_.kind == b->node_.kind && is_leaf(a->node_.kind);
    }
}

bool SimpleType::has_null(const SimpleType& type) noexcept {
    // Star counts as possibly null.
    const SimpleType* t = &type;
    for (;;) {
        switch (t->node_.kind) {
            case Kind::Star:
            case Kind::Null:
                return true;
            case Kind::Union:
                // A union has null if either branch does; the first branch is checked by recursion
                // and the loop continues into the second.
                if (has_null(t->node_.payload->first)) return true;
                t = &t->node_.payload->second;
                continue;
            case Kind::Group:
            case Kind::List:
                t = &t->node_.payload->first;
                continue;
            case Kind::Record:
                // A record has null when any field type has null, at any depth.
                for (const Field& f : t->node_.payload->fields)
                    if (has_null(f.second)) return true;
                return false;
            default:
                return false;
        }
    }
}

bool SimpleType::is_empty(const SimpleType& type) noexcept {
    const SimpleType* t = &type;
    for (;;) {
        switch (t->node_.kind) {
            // A union is empty only when both branches are empty. A Group or List is empty exactly
            // when its element is, and a record is empty once any single field type is empty.
            case Kind::Zero:
                return true;
            case Kind::Union:
                if (!is_empty(t->node_.payload->first)) return false;
                t = &t->node_.payload->second;
                continue;
            case Kind::Group:
            case Kind::List:
                t = &t->node_.payload->first;
                continue;
            case Kind::Record:
                for (const Field& f : t->node_.payload->fields)
                    if (is_empty(f.second)) return true;
                return false;
            default:
                return false;
        }
    }
}

std::string_view SimpleType::kind_name(Kind kind) noexcept {
    // Indexed by the enum's numeric value, so the entries must stay in the same order as `Kind`
    // and number `kind_count`.
    static constexpr std::string_view names[kind_count] = {
        "Z",     "F",    "B",      "S",    "Star", "Null", "Zero", "Union",
        "Group", "List", "Record", "Node", "Edge", "Path", "Date", "LocalDatetime",
    };
    return names[static_cast<std::size_t>(kind)];
}

namespace {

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
        // The structured kinds get an empty view. `append_text` handles them in its own switch and
        // never passes them here.
        default: return {};
    }
}

using Item = detail::TextItem<SimpleType>;

}  // namespace

void SimpleType::append_text(std::string& out) const {
    // The callback writes leaves straight to `o`. For structured kinds it queues literal pieces
    // and child pointers in `items`, in output order. For example, a record with fields a: int and
    // b: str produces the pieces "{", "a", " ", int, ", ", "b", " ", str, "}".
    detail::write_iteratively(out, *this, [](const SimpleType& t, std::vector<Item>& items, std::string& o) {
        switch (t.node_.kind) {
            case Kind::Union:
                items.push_back({&t.node_.payload->first});
                // Nested unions get no parentheses. Union(Union(int, str), bool) prints as "int |
                // str | bool", the same as the right-nested form.
                items.push_back({" | "});
                items.push_back({&t.node_.payload->second});
                break;
            case Kind::Group:
                items.push_back({"group<"});
                items.push_back({&t.node_.payload->first});
                items.push_back({">"});
                break;
            case Kind::List:
                items.push_back({"["});
                items.push_back({&t.node_.payload->first});
                items.push_back({"]"});
                break;
            case Kind::Record: {
                items.push_back({"{"});
                bool first = true;
                for (const Field& f : t.node_.payload->fields) {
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
                o.append(leaf_text(t.node_.kind));
        }
    });
}

std::string SimpleType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

void SimpleType::append_debug(std::string& out) const {
    detail::write_iteratively(out, *this, [](const SimpleType& t, std::vector<Item>& items, std::string& o) {
        switch (t.node_.kind) {
            case Kind::Union:
                items.push_back({"Union("});
                items.push_back({&t.node_.payload->first});
                items.push_back({", "});
                items.push_back({&t.node_.payload->second});
                items.push_back({")"});
                break;
            case Kind::Group:
            case Kind::List:
                items.push_back({t.node_.kind == Kind::Group ? "Group(" : "List("});
                items.push_back({&t.node_.payload->first});
                items.push_back({")"});
                break;
            case Kind::Record: {
                items.push_back({"Record({"});
                bool first = true;
                for (const Field& f : t.node_.payload->fields) {
                    if (!first) items.push_back({", "});
                    first = false;
                    // The `true` flag marks the name as a quoted string, which gives `"a": Z` in
                    // the debug form rather than the bare name used in `append_text`.
                    items.push_back({f.first, true});
                    items.push_back({": "});
                    items.push_back({&f.second});
                }
                items.push_back({"})"});
                break;
            }
            default:
                // Leaves use the enum name ("Z", "Star") instead of the surface spelling ("int",
                // "*").
                o.append(kind_name(t.node_.kind));
        }
    });
}

std::string SimpleType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::types
