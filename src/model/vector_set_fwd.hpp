// Forward declaration of one loaded vector attribute, and the loading of a
// database's vector attributes at open. Vector search owns the type and the
// loading; the graph access interface only hands out references to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/hash_map.hpp"

namespace kelvra::vector {

class VectorSet;

// The vector attributes of one database as opening loads them: one set per
// attribute, their names ascending in byte order, and one warning text per
// sidecar that was skipped, in discovery order.
struct LoadedAttributes {
    support::HashMap<std::string, std::shared_ptr<const VectorSet>> sets;
    std::vector<std::string> names;
    std::vector<std::string> warnings;
};

// Loads every sidecar of the database at `db_path` that belongs to the graph
// with `fingerprint`; never fails.
LoadedAttributes load_attributes(const std::string& db_path, std::uint64_t fingerprint);

}  // namespace kelvra::vector
