/*
 * Supplies the per-process hash key, drawn from std::random_device once on first call and reused
 * afterwards.
 */
#include "support/hash_map.hpp"

#include <random>

namespace kelvra::support {

std::uint64_t process_hash_key() {
    static const std::uint64_t key = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return key;
}

}  // namespace kelvra::support
