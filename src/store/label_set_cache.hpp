// The label sets of stored elements, decoded from their records once per
// element and shared between the elements that carry the same labels, so
// that label tests during matching neither read records nor allocate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/hash_map.hpp"
#include "types/label_type.hpp"

namespace kelvra::store {

class LabelSetCache {
public:
    // The set remembered for element `id`, or null while it was not read.
    const types::LabelType* find(std::uint32_t id) const noexcept {
        if (id >= slots_.size() || slots_[id] == 0) return nullptr;
        return &sets_[slots_[id] - 1];
    }

    // Remembers for element `id` (below `elements`, the number of stored
    // elements of this kind) the label set whose record lists the label
    // string ids given as raw bytes by `key`; `decode()` builds the set the
    // first time such a list is met.
    template <class Decode>
    const types::LabelType& remember(std::uint32_t id, std::uint32_t elements, std::string_view key,
                                      Decode&& decode) {
        if (slots_.empty()) slots_.assign(elements, 0);
        auto it = by_key_.find(key);
        if (it == by_key_.end()) {
            std::string owned(key);  // `key` may point into a page that decoding evicts
            sets_.push_back(decode());
            it = by_key_.emplace(std::move(owned), static_cast<std::uint32_t>(sets_.size())).first;
        }
        slots_.at(id) = it->second;
        return sets_[it->second - 1];
    }

private:
    // Per element: 1 + the position of its set in sets_, 0 while unread.
    std::vector<std::uint32_t> slots_;
    std::vector<types::LabelType> sets_;
    support::HashMap<std::string, std::uint32_t> by_key_;
};

}  // namespace kelvra::store
