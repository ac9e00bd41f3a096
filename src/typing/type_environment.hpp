// TypeEnvironment: the static types of the variables that a part of a query
// binds, and the rules that combine two environments: meet (both parts must
// match), union (alternatives), outer join (OPTIONAL MATCH) and grouping
// (repetition).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "types/variable_type.hpp"

namespace kelvra::typing {

// A map from variable name to type, iterated in name order (bytes), so every
// result and message built by walking it is reproducible. A variable is bound
// exactly when it is a key; a binding to an empty type is still a binding.
// Types share their immutable nodes, so copying an environment costs a name
// copy and a reference count per variable, and a binding that an operation
// keeps is the same shared type in its result.
class TypeEnvironment {
public:
    using Map = std::map<std::string, types::VariableType, std::less<>>;

    TypeEnvironment() = default;

    // The environment of one element pattern: `var` bound to `t`, or empty
    // when the element names no variable.
    static TypeEnvironment create_context(const std::optional<std::string>& var, types::VariableType t);

    // Binds `name` to `t`, replacing any earlier binding of it.
    void set(std::string name, types::VariableType t);

    // Both sides must match: a variable bound on one side keeps its type, one
    // bound on both gets the meet refined by the graph type. Fails with
    // "Cannot reconcile types for variable {}: {} and {}" for the first shared
    // variable (in name order) whose meet is exactly Zero while neither side
    // was empty.
    static std::expected<TypeEnvironment, std::string> meet(const types::Schema& schema, const TypeEnvironment& a,
                                                            const TypeEnvironment& b);
    // Alternatives: every variable of either side, joined with Null where only
    // one side binds it.
    static TypeEnvironment union_(const TypeEnvironment& a, const TypeEnvironment& b);
    // `a` mandatory, `b` optional: a shared variable becomes
    // join(a, refine(meet(a, b))); a variable only `b` binds becomes nullable.
    static TypeEnvironment outer_join(const types::Schema& schema, const TypeEnvironment& a, const TypeEnvironment& b);
    // Every type wrapped as a group of at least `n` elements.
    static TypeEnvironment to_group(const TypeEnvironment& env, std::uint64_t n);

    // The type of `name`, or null when it is unbound.
    const types::VariableType* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    // Bindings in name order.
    Map::const_iterator begin() const noexcept { return map_.begin(); }
    Map::const_iterator end() const noexcept { return map_.end(); }

    friend bool operator==(const TypeEnvironment&, const TypeEnvironment&) = default;

private:
    Map map_;
};

}  // namespace kelvra::typing
