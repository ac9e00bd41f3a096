// Interning of variable names. A query's variables are numbered once, when
// its runtime first meets them, so copying and comparing bindings never
// touches text. Every row of a query is built and read against that query's
// table.
#include "runtime/var_table.hpp"

#include <limits>

#include "support/error.hpp"

namespace kelvra::runtime {

VarId VarTable::intern(std::string_view name) {
    if (auto it = ids_.find(name); it != ids_.end()) return VarId{it->second};
    KELVRA_CHECK(names_.size() < std::numeric_limits<std::uint32_t>::max(), "too many variables");
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(names_.back(), id);
    return VarId{id};
}

std::optional<VarId> VarTable::find(std::string_view name) const {
    if (auto it = ids_.find(name); it != ids_.end()) return VarId{it->second};
    return std::nullopt;
}

const std::string& VarTable::name(VarId var) const {
    KELVRA_CHECK(var.id < names_.size(), "variable id from another table");
    return names_[var.id];
}

}  // namespace kelvra::runtime
