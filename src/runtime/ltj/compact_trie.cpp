#include "runtime/ltj/compact_trie.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/format.hpp"

namespace kelvra::runtime::ltj {

CompactTrie CompactTrie::from_sorted(std::span<const KeyTriple> triples) {
    // One pass collects each level's values and the end of every group of the
    // second and third level, as positions within that level.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::vector<std::uint32_t> third;
    std::vector<std::uint64_t> second_ends;
    std::vector<std::uint64_t> third_ends;
    for (std::size_t i = 0; i < triples.size(); ++i) {
        const KeyTriple& t = triples[i];
        const bool new_x = i == 0 || t[0] != triples[i - 1][0];
        const bool new_xy = new_x || t[1] != triples[i - 1][1];
        const bool new_xyz = new_xy || t[2] != triples[i - 1][2];
        if (new_x) {
            if (i != 0) second_ends.push_back(second.size());
            first.push_back(t[0]);
        }
        if (new_xy) {
            if (i != 0) third_ends.push_back(third.size());
            second.push_back(t[1]);
        }
        if (new_xyz) third.push_back(t[2]);
    }
    if (!triples.empty()) {
        second_ends.push_back(second.size());
        third_ends.push_back(third.size());
    }

    const std::uint64_t d1 = first.size();
    const std::uint64_t d2 = second.size();
    const std::uint64_t total = d1 + d2 + third.size();
    // Checked before any position is narrowed to 32 bits.
    if (total + 1 > kMaxBitvecLen) throw std::length_error("bitvector too large");
    std::vector<std::uint32_t> zeros;
    zeros.reserve(2 + d1 + d2);
    zeros.push_back(0);
    if (total != 0) {
        zeros.push_back(static_cast<std::uint32_t>(d1));
        for (std::uint64_t e : second_ends) zeros.push_back(static_cast<std::uint32_t>(d1 + e));
        for (std::uint64_t e : third_ends) zeros.push_back(static_cast<std::uint32_t>(d1 + d2 + e));
    }
    CompactTrie trie;
    trie.bits = SelectBitVec::from_zero_positions(total + 1, zeros);
    std::vector<std::uint32_t> values;
    values.reserve(total);
    values.insert(values.end(), first.begin(), first.end());
    values.insert(values.end(), second.begin(), second.end());
    values.insert(values.end(), third.begin(), third.end());
    trie.values = IntSeq::from_slice(values);
    trie.leaf_base = d1 + d2;
    return trie;
}

std::optional<std::string> CompactTrie::check(const std::array<std::uint64_t, 3>& level_bounds) const {
    const std::uint64_t total = values.size();
    if (bits.len_bits() != total + 1)
        return support::format("trie of {} values has {} boundary bits", total, bits.len_bits());
    if (bits.bit(0) || bits.bit(total)) return std::string("trie boundaries do not start at 0 and end at its size");
    if (total == 0) {
        if (bits.zero_count() != 1 || leaf_base != 0) return std::string("empty trie has stray boundaries");
        return std::nullopt;
    }
    if (leaf_base >= total || bits.zero_count() != leaf_base + 2)
        return support::format("trie with leaf base {} has {} boundaries", leaf_base, bits.zero_count());
    // The first level is group 0; its values' children end where the third
    // level begins.
    const std::uint64_t d1 = bits.select0(2);
    if (d1 == 0 || d1 > leaf_base || bits.select0(2 + d1) != leaf_base)
        return std::string("trie levels do not meet at the leaf base");
    const std::array<std::uint64_t, 4> level_start{0, d1, leaf_base, total};
    for (std::size_t level = 0; level < 3; ++level) {
        for (std::uint64_t i = level_start[level]; i < level_start[level + 1]; ++i) {
            const std::uint32_t v = values.get(static_cast<std::size_t>(i));
            if (v >= level_bounds[level]) return support::format("trie value {} at level {} is out of range", v, level);
            if (bits.bit(i) && v <= values.get(static_cast<std::size_t>(i - 1)))
                return support::format("trie values are not ascending at position {}", i);
        }
    }
    return std::nullopt;
}

CompactTripleIndex CompactTripleIndex::from_raw(std::vector<EdgeTuple> tuples) {
    std::sort(tuples.begin(), tuples.end());
    CompactTripleIndex index;
    index.raw_len = tuples.size();
    index.leaf_eids.reserve(tuples.size());
    std::vector<KeyTriple> keys;
    keys.reserve(tuples.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        const EdgeTuple& t = tuples[i];
        if (i != 0 && (t.v[0] != tuples[i - 1].v[0] || t.v[1] != tuples[i - 1].v[1] || t.v[2] != tuples[i - 1].v[2]))
            index.leaf_offsets.push_back(static_cast<std::uint32_t>(i));
        index.leaf_eids.push_back(t.v[3]);
        keys.push_back(KeyTriple{t.v[0], t.v[1], t.v[2]});
    }
    if (!tuples.empty()) index.leaf_offsets.push_back(static_cast<std::uint32_t>(tuples.size()));
    tuples = {};

    index.tries[0] = CompactTrie::from_sorted(keys);
    std::vector<KeyTriple> permuted(keys.size());
    for (std::size_t k = 1; k < kOrderCount; ++k) {
        const auto& o = ORDERS[k];
        for (std::size_t i = 0; i < keys.size(); ++i) permuted[i] = KeyTriple{keys[i][o[0]], keys[i][o[1]], keys[i][o[2]]};
        std::sort(permuted.begin(), permuted.end());
        index.tries[k] = CompactTrie::from_sorted(permuted);
    }
    return index;
}

std::span<const std::uint32_t> CompactTripleIndex::eids_for(std::uint32_t source, std::uint32_t label,
                                                            std::uint32_t target) const noexcept {
    const CompactTrie& trie = tries[0];
    if (trie.values.empty()) return {};
    const std::array<std::uint32_t, 3> keys{source, label, target};
    std::uint32_t start = 0;
    std::uint32_t pos = 0;
    for (std::size_t level = 0; level < 3; ++level) {
        const std::optional<CompactTrie::Found> found = trie.seek(keys[level], start, trie.group_end(start) - 1);
        if (!found || found->value != keys[level]) return {};
        pos = found->pos;
        if (level < 2) start = trie.child_start(pos);
    }
    return eids_at_leaf(pos);
}

std::optional<std::string> CompactTripleIndex::check(std::uint64_t label_count, std::uint64_t node_count,
                                                     std::uint64_t edge_count) const {
    const std::array<std::uint64_t, 3> component_bounds{node_count, label_count, node_count};
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        const auto& o = ORDERS[k];
        const std::array<std::uint64_t, 3> bounds{component_bounds[o[0]], component_bounds[o[1]], component_bounds[o[2]]};
        if (std::optional<std::string> bad = tries[k].check(bounds))
            return support::format("{} trie: {}", kOrderNames[k], *bad);
    }
    // The distinct key triples are the same in every ordering.
    const CompactTrie& spo = tries[0];
    const std::uint64_t leaves = spo.values.size() - spo.leaf_base;
    for (std::size_t k = 1; k < kOrderCount; ++k) {
        if (tries[k].values.size() - tries[k].leaf_base != leaves)
            return support::format("{} trie holds another number of key triples", kOrderNames[k]);
    }
    // The iterators record a first-level position of one trie of a pair and
    // use it in the other.
    for (std::size_t k = 0; k < kOrderCount; k += 2) {
        const CompactTrie& even = tries[k];
        const CompactTrie& odd = tries[k + 1];
        const std::uint32_t d1 = even.first_level_size();
        if (odd.first_level_size() != d1)
            return support::format("{} and {} tries differ in their first level", kOrderNames[k], kOrderNames[k + 1]);
        for (std::uint32_t i = 0; i < d1; ++i) {
            if (even.values.get(i) != odd.values.get(i))
                return support::format("{} and {} tries differ in their first level", kOrderNames[k], kOrderNames[k + 1]);
        }
    }
    if (leaf_offsets.size() != leaves + 1)
        return support::format("{} leaf offsets for {} key triples", leaf_offsets.size(), leaves);
    if (leaf_offsets.front() != 0 || leaf_offsets.back() != leaf_eids.size())
        return std::string("leaf offsets do not span the edge ids");
    for (std::size_t i = 1; i < leaf_offsets.size(); ++i) {
        if (leaf_offsets[i] <= leaf_offsets[i - 1]) return std::string("leaf offsets are not ascending");
    }
    if (raw_len != leaf_eids.size())
        return support::format("raw length {} differs from {} edge ids", raw_len, leaf_eids.size());
    for (std::uint32_t e : leaf_eids) {
        if (e >= edge_count) return support::format("edge id {} is out of range", e);
    }
    // A key triple lists each edge once, in ascending order.
    for (std::size_t leaf = 0; leaf + 1 < leaf_offsets.size(); ++leaf) {
        for (std::uint32_t i = leaf_offsets[leaf] + 1; i < leaf_offsets[leaf + 1]; ++i) {
            if (leaf_eids[i] <= leaf_eids[i - 1])
                return support::format("edge ids of key triple {} are not strictly ascending", leaf);
        }
    }
    return std::nullopt;
}

}  // namespace kelvra::runtime::ltj
