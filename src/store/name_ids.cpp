/*
 * Works out the element-name table ids by finding repeated names. Every name is hashed once, and
 * the (tag, ordinal) entries are counting-sorted into hash partitions. Each partition is probed
 * through one reused open-addressing index, where the first hit on an equal name records a repeat.
 * Only the sorted repeats survive the build. next() then replays the ordinals in order, giving a
 * fresh id to each first occurrence and, for a repeat, the id its first occurrence got.
 */
#include "store/name_ids.hpp"

#include <algorithm>
#include <limits>

#include "store/string_hash.hpp"
#include "support/error.hpp"

namespace kelvra::store {

namespace {

// Partitions of about this many names keep each partition's index in the cache.
constexpr std::size_t kNamesPerPartition = 4096;
// More partitions than this would scatter into more streams than the TLB covers.
constexpr unsigned kMaxPartitionBits = 10;

// What a partition index probes: the tag turns away most unequal names before any name is fetched
// and compared, and the ordinal says which name of the sequence the entry stands for.
struct Entry {
    std::uint32_t tag = 0;  // the low half of the name's hash
    std::uint32_t ordinal = 0;
};

}  // namespace

// Ordinal k is first[k] below first.size(), else second[k - first.size()]; the names are viewed in
// place, so the buffer is never written.
NameIds NameIds::build(std::span<const std::string> first, std::span<const std::string> second) {
    class TwoLists final : public NameSequence {
    public:
        TwoLists(std::span<const std::string> a, std::span<const std::string> b) : a_(a), b_(b) {}
        std::size_t size() const override { return a_.size() + b_.size(); }
        std::string_view at(std::size_t k, std::string&) const override {
            return k < a_.size() ? a_[k] : b_[k - a_.size()];
        }

    private:
        std::span<const std::string> a_;
        std::span<const std::string> b_;
    };
    return build(TwoLists(first, second));
}

NameIds NameIds::build(const NameSequence& names) {
    const std::size_t total = names.size();
    // Ordinals are kept as 32-bit values in Entry, in the index slots and in repeats_, hence the
    // limit.
    KELVRA_CHECK(total <= std::numeric_limits<std::uint32_t>::max(), "more element names than ids");
    // Each name is hashed once; a sequence may have to produce its names.
    std::vector<std::uint64_t> hashes(total);
    {
        std::string buffer;
        for (std::size_t k = 0; k < total; ++k) hashes[k] = hash_string(names.at(k, buffer));
    }
    // Doubles the partitions while each would hold more than kNamesPerPartition names on average:
    // 10000 names step bits through 0, 1, 2 (10000, 5000, 2500 per partition), giving 4 partitions
    // of about 2500.
    unsigned bits = 0;
    while (bits < kMaxPartitionBits && (total >> bits) > kNamesPerPartition) ++bits;
    const unsigned shift = 64 - bits;
    // The partition is the hash's top bits; bits 0 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    const auto partition_of = [&](std::uint64_t h) { return bits == 0 ? 0 : static_cast<std::size_t>(h >> shift); };

    // Scatter (tag, ordinal) by partition, ordinals ascending within each.
    std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
    // Counting sort: start[p + 1] first counts partition p, then the prefix sum makes start[p] its
    // first position and start[p + 1] its end.
    for (std::size_t k = 0; k < total; ++k) ++start[partition_of(hashes[k]) + 1];
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    std::vector<Entry> entries(total);
    {
        std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
        // Scanning k upward keeps ordinals ascending within each partition, so a probe always
        // meets a name's first occurrence before its repeats.
        for (std::size_t k = 0; k < total; ++k) {
            const std::uint64_t h = hashes[k];
            entries[cursor[partition_of(h)]++] = {static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(k)};
        }
    }
    // Swapped out to free it: assigning {} would keep the capacity.
    std::vector<std::uint64_t>().swap(hashes);

    // Per partition, an open-addressing index of entry positions + 1 over the low tag bits.
    NameIds ids;
    std::size_t largest = 0;
    for (std::size_t p = 0; p + 1 < start.size(); ++p) largest = std::max(largest, start[p + 1] - start[p]);
    // One buffer sized for the largest partition serves every partition; each uses the smallest
    // power of two, at least 16, that is at least twice its count, so the load stays at most one
    // half.
    std::size_t capacity = 16;
    while (capacity < 2 * largest) capacity *= 2;
    std::vector<std::uint32_t> index(capacity);
    std::string seen_buffer;
    std::string new_buffer;
    for (std::size_t p = 0; p + 1 < start.size(); ++p) {
        const std::size_t begin = start[p];
        const std::size_t count = start[p + 1] - begin;
        std::size_t size = 16;
        while (size < 2 * count) size *= 2;
        const std::size_t mask = size - 1;
        // Only this partition's slots are cleared; 0 marks an empty slot, which is why slots hold
        // position + 1.
        std::fill_n(index.begin(), size, 0);
        for (std::size_t i = begin; i < begin + count; ++i) {
            const Entry e = entries[i];
            for (std::size_t pos = e.tag & mask;; pos = (pos + 1) & mask) {
                const std::uint32_t slot = index[pos];
                if (slot == 0) {
                    index[pos] = static_cast<std::uint32_t>(i - begin + 1);
                    break;
                }
                const Entry& seen = entries[begin + slot - 1];
                // Two buffers because at() may answer a view of its buffer, and both names must
                // stay alive for the comparison. A match records the repeat without inserting it,
                // so the index holds first occurrences only and seen.ordinal is always the first
                // occurrence.
                if (seen.tag == e.tag && names.at(seen.ordinal, seen_buffer) == names.at(e.ordinal, new_buffer)) {
                    ids.repeats_.emplace_back(e.ordinal, seen.ordinal);
                    break;
                }
            }
        }
    }
    // Partitions interleave ordinals, so the repeats are sorted into the ordinal order that next()
    // walks with one cursor.
    std::sort(ids.repeats_.begin(), ids.repeats_.end());
    return ids;
}

NameIds NameIds::from_repeats(std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats) {
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        // The same order build gives: each repeat comes after its first occurrence, and the repeat
        // ordinals strictly ascend.
        KELVRA_CHECK(repeats[i].second < repeats[i].first, "a repeated name before its first occurrence");
        KELVRA_CHECK(i == 0 || repeats[i - 1].first < repeats[i].first, "repeated names out of order");
    }
    NameIds ids;
    ids.repeats_ = std::move(repeats);
    return ids;
}

NameIds::Next NameIds::next() {
    const std::uint32_t k = ordinal_++;
    if (next_repeat_ < repeats_.size() && repeats_[next_repeat_].first == k) {
        const std::uint32_t earlier = repeats_[next_repeat_++].second;
        // The first occurrence's id: its ordinal less the repeats before it.
        const auto before = std::lower_bound(repeats_.begin(), repeats_.end(),
                                             std::pair<std::uint32_t, std::uint32_t>{earlier, 0});
        return {static_cast<std::uint32_t>(earlier - (before - repeats_.begin())), false};
    }
    return {next_id_++, true};
}

}  // namespace kelvra::store
