// VectorStore: the vector attributes of one opened database, one VectorSet
// per attribute, loaded from the sidecar files beside the database file.
// Opening never fails: every unreadable, malformed, stale or misnamed sidecar
// becomes one warning and is skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/vector_set_fwd.hpp"
#include "support/hash_map.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::vector {

class VectorStore {
public:
    using Sets = support::HashMap<std::string, std::shared_ptr<const VectorSet>>;

    // Empty and disabled.
    VectorStore() = default;

    // Reads every sidecar of the database in attribute order; a sidecar loads
    // when it decodes, its fingerprint equals `fingerprint` and its declared
    // name equals the attribute of its file name. Enabled afterwards.
    static VectorStore open(const std::string& db_path, std::uint64_t fingerprint);

    // The set of the attribute; null when disabled or not loaded.
    const VectorSet* get(std::string_view attr) const;
    // The attribute names, ascending in byte order.
    std::vector<std::string> attrs() const;

    const Sets& sets() const noexcept { return sets_; }
    // The sets, taken over by the graph store that hands them out.
    Sets release_sets() && { return std::move(sets_); }
    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }
    // One text per skipped sidecar, in discovery order.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

private:
    Sets sets_;
    bool enabled_ = false;
    std::vector<std::string> warnings_;
};

}  // namespace kelvra::vector
