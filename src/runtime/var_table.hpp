// Interned variable names. A query's variables are numbered once, when its
// runtime first meets them; bindings then carry the 32-bit number instead of
// the name, so copying and comparing them never touches text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hash_map.hpp"

namespace kelvra::runtime {

// The number of one variable name within a `VarTable`. Numbers are dense and
// start at 0, in the order the names were first interned.
struct VarId {
    std::uint32_t id = 0;
    auto operator<=>(const VarId&) const = default;
};

// The names of one query's variables. Ids from different tables never mix:
// every row of a query is built and read against that query's table.
class VarTable {
public:
    // The id of `name`, numbering it when it is new.
    VarId intern(std::string_view name);
    // The id of `name` when it was interned.
    std::optional<VarId> find(std::string_view name) const;
    // The name of an id handed out by this table; throws support::InternalError otherwise.
    const std::string& name(VarId var) const;
    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    support::HashMap<std::string, std::uint32_t> ids_;
};

}  // namespace kelvra::runtime
