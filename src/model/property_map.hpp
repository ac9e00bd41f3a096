// The property map of a node or an edge: property name to value. Every
// subsystem passes properties in this one type.
#pragma once

#include <string>

#include "model/value.hpp"
#include "support/hash_map.hpp"

namespace kelvra::model {

// Iteration order is unspecified (hashes are keyed per process). Lookups take
// a std::string_view without building a string.
using PropertyMap = support::HashMap<std::string, Value>;

}  // namespace kelvra::model
