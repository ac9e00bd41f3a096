// The variable bindings of one result row (`Assignment`): element bindings of
// pattern variables and scalar bindings of plain values, with the rules that
// decide when two rows are compatible and how their bindings combine.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/small_vector.hpp"
#include "runtime/var_table.hpp"

namespace kelvra::runtime {

// Binding equality is the equality of `PathValue` for element bindings (the
// same variant and id, or equal elements in order; a null equals only a null)
// and the structural equality of `Value` for scalar bindings (an Int never
// equals a Float, NaN never equals itself).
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

    // Both maps empty.
    Assignment() = default;

    // With a name, one element binding `name -> value`; without one, empty.
    static Assignment from_optional(std::optional<VarId> name, model::PathValue value);

    const model::PathValue* get(VarId name) const;
    const model::Value* get_scalar(VarId name) const;

    // Binds `name` in the element map, replacing an earlier binding.
    void extend(VarId name, model::PathValue value);
    // Binds `name` in the scalar map, replacing an earlier binding.
    void extend_scalar(VarId name, model::Value value);

    // Every name of either map, ascending, each once.
    std::vector<VarId> keys() const;

    // True when every name bound on both sides, in either map, has equal bindings.
    static bool can_unify(const Assignment& a, const Assignment& b);
    // Both maps of `a` with every binding of `b` inserted; `b` wins a name bound on both sides.
    static Assignment unify(const Assignment& a, const Assignment& b);
    static Assignment unify(Assignment&& a, const Assignment& b);

    // Binds every name of `names` that the element map lacks to a null.
    void fill_nones(std::span<const VarId> names);
    // Binds every name of `names` that the element map lacks to an empty list.
    void fill_empty_list(std::span<const VarId> names);
    // Wraps every element binding in a one-element list; scalars stay.
    void to_group();
    // The element bindings of `a`, where `a` and `b` both hold lists for a
    // name the two lists concatenated; names only in `b` and all scalars are dropped.
    static Assignment concat_group(const Assignment& a, const Assignment& b);

    // The bindings, ascending by variable id.
    std::span<const Binding> elements() const { return elements_; }
    std::span<const ScalarBinding> scalars() const { return scalars_; }

    bool operator==(const Assignment&) const = default;

private:
    // Invariant: both are sorted by strictly ascending `var`, so lookups are a
    // short scan and unification is a merge of two sorted lists.
    SmallVector<Binding, 4> elements_;
    std::vector<ScalarBinding> scalars_;
};

// The runtime value of a binding: nodes and edges by id (an edge loses its
// direction), a null as Null, a group list as a List and a path as a Path.
model::Value path_value_to_value(const model::PathValue& binding);

}  // namespace kelvra::runtime
