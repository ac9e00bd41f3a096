// Interned variable names: bindings carry a 32-bit number instead of the name.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hash_map.hpp"

namespace kelvra::runtime {
// The number of a name within a `VarTable`: dense from 0, in interning order.
struct VarId {
    std::uint32_t id = 0;
    auto operator<=>(const VarId&) const = default;
};

// The names of one query's variables; ids of different tables never mix.
class VarTable {
public:
    // The id of `name`, numbering it when it is new.
    VarId intern(std::string_view name);
    std::optional<VarId> find(std::string_view name) const;
    // The name of an id of this table; throws support::InternalError otherwise.
    const std::string& name(VarId var) const;
    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    support::HashMap<std::string, std::uint32_t> ids_;
};
}  // namespace kelvra::runtime
