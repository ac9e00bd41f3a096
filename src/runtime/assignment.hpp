// The variable bindings of one result row (`Assignment`): element and scalar
// bindings, with the rules of row compatibility and combination.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/small_vector.hpp"
#include "runtime/var_table.hpp"

namespace kelvra::runtime {
// Element bindings compare as `PathValue`s, scalar ones structurally (an Int
// never equals a Float, NaN never equals itself).
class Assignment {
public:
    struct Binding {
        VarId var;
        model::PathValue value;
        bool operator==(const Binding&) const = default;
    };
    struct ScalarBinding {
        VarId var;
        model::Value value;
        bool operator==(const ScalarBinding&) const = default;
    };

    Assignment() = default;
    // With a name, one element binding `name -> value`; without one, empty.
    static Assignment from_optional(std::optional<VarId> name, model::PathValue value);

    const model::PathValue* get(VarId name) const;
    const model::Value* get_scalar(VarId name) const;
    // Bind `name` in the element (scalar) map, replacing an earlier binding.
    void extend(VarId name, model::PathValue value);
    void extend_scalar(VarId name, model::Value value);
    // Every name of either map, ascending, each once.
    std::vector<VarId> keys() const;

    // True when every name bound on both sides has equal bindings.
    static bool can_unify(const Assignment& a, const Assignment& b);
    // The bindings of `a` and `b`; `b` wins a name bound on both sides.
    static Assignment unify(const Assignment& a, const Assignment& b);
    static Assignment unify(Assignment&& a, const Assignment& b);

    // Bind every name of `names` the element map lacks to a null (an empty list).
    void fill_nones(std::span<const VarId> names);
    void fill_empty_list(std::span<const VarId> names);
    // Wraps every element binding in a one-element list; scalars stay.
    void to_group();
    // The element bindings of `a`, lists bound on both sides concatenated;
    // names only in `b` and all scalars are dropped.
    static Assignment concat_group(const Assignment& a, const Assignment& b);

    // The bindings, ascending by variable id.
    std::span<const Binding> elements() const { return elements_; }
    std::span<const ScalarBinding> scalars() const { return scalars_; }

    bool operator==(const Assignment&) const = default;

private:
    SmallVector<Binding, 4> elements_;  // both sorted by strictly ascending `var`
    std::vector<ScalarBinding> scalars_;
};

// The runtime value of a binding: nodes and edges by id (an edge loses its
// direction), a null as Null, a group list as a List and a path as a Path.
model::Value path_value_to_value(const model::PathValue& binding);
}  // namespace kelvra::runtime
