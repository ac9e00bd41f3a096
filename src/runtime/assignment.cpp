// Binding lookup, unification and the group operations of repetition.
//
// Both binding lists are kept sorted by strictly ascending variable id, so a
// lookup is a short scan and unification is a merge of two sorted lists.
// Element bindings are equal as `PathValue`s are: the same variant and id, or
// equal elements in order, a null equal only to a null.
#include "runtime/assignment.hpp"

#include <algorithm>

namespace kelvra::runtime {

namespace {

using model::PathValue;
using model::Value;

// Binary search by var over the sorted list. It returns a pointer to the matching binding, or
// nullptr when the name is unbound. The pointer is const when the list is.
template <class Bindings>
auto find_binding(Bindings& bindings, VarId name) {
    auto it = std::lower_bound(bindings.begin(), bindings.end(), name,
                               [](const auto& b, VarId n) { return b.var < n; });
    return (it != bindings.end() && it->var == name) ? &*it : nullptr;
}

// Binds `name` to `value` in a sorted binding list, replacing an earlier binding.
template <class Bindings, class V>
void bind(Bindings& bindings, VarId name, V&& value) {
    // lower_bound finds the first binding whose var is not below `name`. For vars {2, 5}, binding
    // 3 is inserted before 5, so the list stays sorted with no duplicates.
    auto it = std::lower_bound(bindings.begin(), bindings.end(), name,
                               [](const auto& b, VarId n) { return b.var < n; });
    if (it != bindings.end() && it->var == name) {
        it->value = std::forward<V>(value);
    } else {
        bindings.insert(it, typename Bindings::value_type{name, std::forward<V>(value)});
    }
}

// True when the names that both sorted lists bind have equal values.
template <class Bindings>
bool agree(const Bindings& a, const Bindings& b) {
    // Walks both lists in step, as a merge does, and compares only the names bound on both sides.
    // A name bound on one side never blocks, and an empty list agrees with anything.
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->var < j->var) {
            ++i;
        } else if (j->var < i->var) {
            ++j;
        } else {
            if (!(i->value == j->value)) return false;
            ++i;
            ++j;
        }
    }
    return true;
}

// Merges two sorted lists into `out` (empty); `b` wins a name bound on both sides.
// `a` is moved from when it is an rvalue.
template <class Out, class A, class B>
void merge_into(Out& out, A&& a, const B& b) {
    // Reserves the size that results when no name is shared. `out` is assumed empty.
    out.reserve(a.size() + b.size());
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() || j != b.end()) {
        if (j == b.end() || (i != a.end() && i->var < j->var)) {
            if constexpr (std::is_rvalue_reference_v<A&&>) {
                out.push_back(std::move(*i));
            } else {
                out.push_back(*i);
            }
            ++i;
        } else {
            // On a shared name, a's entry is skipped so that only b's value is written. For
            // example, a {1:x, 3:y} and b {3:z, 4:w} give {1:x, 3:z, 4:w}.
            if (i != a.end() && i->var == j->var) ++i;
            out.push_back(*j);
            ++j;
        }
    }
}

}  // namespace

Assignment Assignment::from_optional(std::optional<VarId> name, PathValue value) {
    Assignment out;
    if (name) out.elements_.push_back({*name, std::move(value)});
    return out;
}

const PathValue* Assignment::get(VarId name) const {
    const Binding* b = find_binding(elements_, name);
    return b ? &b->value : nullptr;
}

const Value* Assignment::get_scalar(VarId name) const {
    const ScalarBinding* b = find_binding(scalars_, name);
    return b ? &b->value : nullptr;
}

void Assignment::extend(VarId name, PathValue value) { bind(elements_, name, std::move(value)); }

void Assignment::extend_scalar(VarId name, Value value) { bind(scalars_, name, std::move(value)); }

std::vector<VarId> Assignment::keys() const {
    std::vector<VarId> out;
    out.reserve(elements_.size() + scalars_.size());
    for (const Binding& b : elements_) out.push_back(b.var);
    for (const ScalarBinding& b : scalars_) out.push_back(b.var);
    // Each half is already ascending, so merging them sorts the whole list. unique then drops a
    // name bound in both maps: elements {1, 4} and scalars {2, 4} give 1, 2, 4, 4 and then 1, 2,
    // 4.
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(elements_.size()), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool Assignment::can_unify(const Assignment& a, const Assignment& b) {
    return agree(a.elements_, b.elements_) && agree(a.scalars_, b.scalars_);
}

Assignment Assignment::unify(const Assignment& a, const Assignment& b) {
    Assignment out;
    merge_into(out.elements_, a.elements_, b.elements_);
    // When both scalar lists are empty there is nothing to merge, so the reserve is skipped.
    if (!a.scalars_.empty() || !b.scalars_.empty()) merge_into(out.scalars_, a.scalars_, b.scalars_);
    return out;
}

Assignment Assignment::unify(Assignment&& a, const Assignment& b) {
    // When b binds nothing, the result is exactly a, so a is moved out whole rather than merged.
    if (b.elements_.empty() && b.scalars_.empty()) return std::move(a);
    Assignment out;
    merge_into(out.elements_, std::move(a.elements_), b.elements_);
    // When b has no scalars, a's scalar list already is the result.
    if (b.scalars_.empty()) {
        out.scalars_ = std::move(a.scalars_);
    } else {
        merge_into(out.scalars_, std::move(a.scalars_), b.scalars_);
    }
    return out;
}

void Assignment::fill_nones(std::span<const VarId> names) {
    for (VarId name : names) {
        // Only names missing from the element map get a null. A name that is already bound keeps
        // its value, even when that value is not null.
        if (!find_binding(elements_, name)) bind(elements_, name, PathValue::null());
    }
}

void Assignment::fill_empty_list(std::span<const VarId> names) {
    for (VarId name : names) {
        if (!find_binding(elements_, name)) bind(elements_, name, PathValue::list({}));
    }
}

// Each element value becomes a one-item list; for example, x=n1 becomes x=[n1]. concat_group can
// then append the lists of later rows.
void Assignment::to_group() {
    for (Binding& b : elements_) {
        std::vector<PathValue> one;
        one.push_back(std::move(b.value));
        b.value = PathValue::list(std::move(one));
    }
}

Assignment Assignment::concat_group(const Assignment& a, const Assignment& b) {
    Assignment out;
    out.elements_.reserve(a.elements_.size());
    auto j = b.elements_.begin();
    for (const Binding& left : a.elements_) {
        while (j != b.elements_.end() && j->var < left.var) ++j;
        // Lists are joined only when b binds the same name and both values are lists. For example,
        // x=[n1] with x=[n2] gives x=[n1, n2], but if b binds x to null, a's x=[n1] is copied
        // unchanged.
        const bool both_lists = j != b.elements_.end() && j->var == left.var &&
                                left.value.kind() == PathValue::Kind::List &&
                                j->value.kind() == PathValue::Kind::List;
        if (!both_lists) {
            out.elements_.push_back(left);
            continue;
        }
        const auto& first = left.value.items();
        const auto& second = j->value.items();
        std::vector<PathValue> items;
        items.reserve(first.size() + second.size());
        items.insert(items.end(), first.begin(), first.end());
        items.insert(items.end(), second.begin(), second.end());
        out.elements_.push_back({left.var, PathValue::list(std::move(items))});
    }
    return out;
}

Value path_value_to_value(const PathValue& binding) {
    switch (binding.kind()) {
        case PathValue::Kind::Node: return Value::node(binding.id());
        case PathValue::Kind::DirectedEdge:
        case PathValue::Kind::UndirectedEdge: return Value::edge(binding.id());
        case PathValue::Kind::Null: return Value();
        case PathValue::Kind::List:
        // List and Path items are converted recursively, so nested groups keep their shape.
        case PathValue::Kind::Path: {
            std::vector<Value> items;
            items.reserve(binding.items().size());
            for (const PathValue& item : binding.items()) items.push_back(path_value_to_value(item));
            if (binding.kind() == PathValue::Kind::List) return Value(std::move(items));
            return Value::path(std::move(items));
        }
    }
    // Reached only if the kind matches none of the cases above; it gives Null.
    return Value();
}

}  // namespace kelvra::runtime
