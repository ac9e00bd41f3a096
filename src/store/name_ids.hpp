// NameIds: the element-name table ids of a graph's element names, worked out
// before the writer's pass: a name's id is the number of distinct names met
// before its first occurrence, nodes first, then edges, so the writer appends
// each name to the table at its first occurrence and reuses its id after.
//
// Duplicates are found without one index over every name: the names are
// scattered by hash into partitions small enough for the cache, each searched
// with its own small index. Only the repeats are kept (the ordinal and the
// ordinal of its first occurrence), so the memory after building is small
// unless names repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::store {

// The names to number, by ordinal.
class NameSequence {
public:
    virtual ~NameSequence() = default;
    virtual std::size_t size() const = 0;
    // The name at ordinal k; the answer may view `buffer`.
    virtual std::string_view at(std::size_t k, std::string& buffer) const = 0;
};

class NameIds {
public:
    // Ordinals run over the sequence, at most 2^32 - 1 names.
    static NameIds build(const NameSequence& names);
    // Ordinals run over `first` (the node names), then `second` (the edge
    // names).
    static NameIds build(std::span<const std::string> first, std::span<const std::string> second);
    // From the repeated names as repeats() gives them, for a caller that
    // knows them without looking at every name: (ordinal, ordinal of the
    // first occurrence), by ordinal.
    static NameIds from_repeats(std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats);

    // The id of the name at the next ordinal, and whether that is its first
    // occurrence. Called once per ordinal, in order.
    struct Next {
        std::uint32_t id = 0;
        bool is_new = false;
    };
    Next next();

    // Repeated names: (ordinal, ordinal of the first occurrence), by ordinal.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& repeats() const { return repeats_; }

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats_;
    std::size_t next_repeat_ = 0;
    std::uint32_t ordinal_ = 0;
    std::uint32_t next_id_ = 0;
};

}  // namespace kelvra::store
