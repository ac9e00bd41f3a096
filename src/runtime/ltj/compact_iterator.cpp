/*
 * Answers the search's questions about one triple pattern over the compact tries of a triple
 * index. The constructor descends the pattern's constants, and descend and up move a stack of at
 * most three bindings. leap, seek_all and the counts then read the child group below the bound
 * path. compute_block builds that group from a trie picked by choose_order and the cached first-
 * and second-level group starts; child_block keeps it per depth together with the last landing, so
 * repeated leaps in one group move forward. Value searches go through seek_in, which checks a
 * block's values before reading them, and edge ids come from a walk down trie 0 cached in walk_.
 */
#include "runtime/ltj/compact_iterator.hpp"

#include <algorithm>

#include "runtime/ltj/trie_iterator.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

CompactLtjIterator::CompactLtjIterator(const TriplePattern& pattern, const CompactTripleIndex& index)
    : index_(&index), empty_(index.raw_len == 0) {
    // Constants are descended in source, label, target order; once one is missing, empty_ is set
    // and the loop stops, leaving later constants unbound.
    for (const SpoPos p : {SpoPos::S, SpoPos::P, SpoPos::O}) {
        if (empty_) break;
        const Term& t = pattern.at(p);
        if (!t.is_var && !descend(p, t.value)) empty_ = true;
    }
}

void CompactLtjIterator::push(Binding b) {
    KELVRA_CHECK(size_ < stack_.size(), "a trie iterator binds at most three positions");
    stack_[size_++] = b;
}

// Caches per trie whether its first level is dense. Since the level ascends with distinct values,
// a last value equal to its position n - 1 means the values are exactly 0..n-1: with n = 5 and
// last value 4 the level is 0,1,2,3,4 and n is kept, while a last value of 7 gives 0. Only that
// one value is checked before it is read.
std::uint32_t CompactLtjIterator::dense_first(std::size_t k) const {
    if (dense_first_[k] == kUnknown) {
        const CompactTrie& t = trie(k);
        const std::uint32_t n = t.first_level_size();
        if (n > 0) index_->values_in(k, n - 1, n - 1);
        dense_first_[k] = n > 0 && t.values.get(n - 1) == n - 1 ? n : 0;
    }
    return dense_first_[k];
}

std::optional<CompactLtjIterator::Block> CompactLtjIterator::child_block(SpoPos pos) const {
    // A cached group is reused only when the same position is asked for at this depth. A missing
    // group is not cached, so it is recomputed on each ask. A new group drops the landing, which
    // pointed into the old one.
    if (blocks_[size_] && block_pos_[size_] == pos) return blocks_[size_];
    std::optional<Block> block = compute_block(pos);
    if (block) {
        blocks_[size_] = block;
        block_pos_[size_] = pos;
        landings_[size_].reset();
    }
    return block;
}

std::optional<CompactLtjIterator::Block> CompactLtjIterator::compute_block(SpoPos pos) const {
    if (empty_ || dead()) return std::nullopt;
    std::array<SpoPos, 3> positions{};
    for (std::size_t i = 0; i < size_; ++i) positions[i] = stack_[i].pos;
    const std::uint8_t n = choose_order(std::span<const SpoPos>(positions.data(), size_), pos);
    if (size_ == 1) {
        // The group after it in the table ends this one.
        const std::uint32_t start = level1_start(n & 1);
        return checked(Block{n, start, first_start(level1_pair_ | (n & 1), level1_pos_ + 1) - 1});
    }
    // With nothing bound the group is the whole first level from position 0; with two bindings it
    // starts at the cached second-level child start.
    const std::uint32_t start = size_ == 0 ? 0 : level2_start();
    return group_block(n, start, size_ == 0);
}

bool CompactLtjIterator::descend(SpoPos pos, std::uint32_t value) {
    // The third level is not searched: the pushed binding is taken as found. On an empty or dead
    // path the binding is only recorded, so that up() stays balanced.
    if (size_ >= 2 || empty_ || dead()) {
        forget_below();
        push(Binding{pos, value});
        return !empty_ && !(dead_depth_ && *dead_depth_ <= size_);
    }
    const Block block = *child_block(pos);
    // The value is usually where the last leap landed, or (values bound in
    // ascending order without leaps) a little beyond the last binding.
    std::optional<CompactTrie::Found>& landing = landings_[size_];
    std::optional<CompactTrie::Found> found;
    if (landing && landing->value == value) {
        found = landing;
    } else {
        // Resume just past the last landing only when the value lies beyond it; a smaller value
        // restarts at the group's first position.
        const std::uint32_t from = landing && landing->value < value ? landing->pos + 1 : block.first;
        if (from <= block.last) found = seek_in(block, value, from, size_ == 0);
        if (found) landing = found;
    }
    // Cleared after the search, which used this depth's group, and before the push: groups and
    // landings deeper than this depth belonged to the previous binding here.
    forget_below();
    if (!found || found->value != value) {
        push(Binding{pos, value});
        // dead_depth_ is the stack size including the missing binding, so a miss at depth 0 gives
        // 1, and dead() holds until up() pops that binding.
        dead_depth_ = size_;
        return false;
    }
    if (size_ == 0) {
        // Both tries of the pair hold the same first level, so the position
        // names the same value in each.
        level1_pos_ = found->pos;
        // The even member of the pair is recorded, and level1_start adds 0 or 1 to reach either
        // trie. Resetting the cached starts makes them be found again for the new position.
        level1_pair_ = static_cast<std::uint8_t>(block.order & ~1u);
        level1_start_ = {kUnknown, kUnknown};
    } else {
        level2_pos_ = found->pos;
        level2_order_ = block.order;
        level2_start_ = kUnknown;
    }
    push(Binding{pos, value});
    return true;
}

void CompactLtjIterator::up() noexcept {
    if (size_ > 0) --size_;
    // Popping the missing binding revives the path.
    if (dead_depth_ && size_ < *dead_depth_) dead_depth_.reset();
}

// Returns the least value at least `target` in the group at `pos`, or none when all are smaller.
// The method is const, yet it moves this depth's landing.
std::optional<std::uint32_t> CompactLtjIterator::leap(SpoPos pos, std::uint32_t target) const {
    const std::optional<Block> block = child_block(pos);
    if (!block) return std::nullopt;
    // Leaps of one group move forward: start from the last landing when the
    // target lies beyond it.
    std::optional<CompactTrie::Found>& landing = landings_[size_];
    const std::uint32_t from = landing && landing->value < target ? landing->pos + 1 : block->first;
    if (from > block->last) return std::nullopt;
    const std::optional<CompactTrie::Found> found = seek_in(*block, target, from, size_ == 0);
    if (!found) return std::nullopt;
    landing = found;
    return found->value;
}

std::optional<CompactTrie::Found> CompactLtjIterator::seek_in(const Block& block, std::uint32_t key,
                                                               std::uint32_t from, bool first_level) const {
    const CompactTrie& trie = this->trie(block.order);
    if (first_level && dense_first(block.order) != 0) {
        // The first level of a dense trie: the value is its own position
        // (read from a file, the block of values that holds it is checked
        // first; a value elsewhere than its position breaks the first
        // level's order, which the check of the whole level then finds).
        const std::uint32_t at = std::max(key, from);
        if (at > block.last) return std::nullopt;
        // A checked block's values were already verified, so the dense rule answers without
        // reading.
        if (block.checked) return CompactTrie::Found{at, at};
        index_->values_in(block.order, at, at);
        if (trie.values.get(at) == at) return CompactTrie::Found{at, at};
        // The single value broke the rule, so the whole group is checked and the search falls
        // through to the general path.
        index_->values_in(block.order, block.first, block.last);
    }
    read(block);
    std::uint32_t lo = from;
    if (from == block.first) {
        // Groups spanning under 64 positions are handed to trie.seek directly.
        if (block.last - block.first < 64) return trie.seek(key, from, block.last);
        // A long group: start from where the key would stand if its values
        // were spread evenly, and gallop.
        const std::uint64_t bottom = trie.values.get(block.first);
        const std::uint64_t top = trie.values.get(block.last);
        if (key > top) return std::nullopt;
        if (key <= bottom) return CompactTrie::Found{static_cast<std::uint32_t>(bottom), block.first};
        // guess stays in [first, last), since key - bottom is below top - bottom + 1. For example,
        // with first 0, last 999, bottom 10, top 2009 and key 1010: guess = 1000 * 999 / 2000 =
        // 499.
        const auto guess = static_cast<std::uint32_t>(block.first + (key - bottom) * (block.last - block.first) / (top - bottom + 1));
        if (trie.values.get(guess) >= key) {
            std::uint32_t hi = guess;
            // When the value at guess is at or above the key, step down by 1, 2, 4, ... until a
            // value below the key or the group start is reached, then seek between there and the
            // previous step's position.
            for (std::uint32_t step = 1;; step *= 2) {
                const std::uint32_t below = hi - block.first < step ? block.first : hi - step;
                if (below == block.first || trie.values.get(below) < key) return trie.seek(key, below, hi);
                hi = below;
            }
        }
        lo = guess + 1;
    }
    // Past an earlier landing the answer is usually near: gallop first.
    for (std::uint32_t step = 1; lo <= block.last; step *= 2) {
        const std::uint32_t hi = block.last - lo < step ? block.last : lo + step;
        if (trie.values.get(hi) >= key) return trie.seek(key, lo, hi);
        lo = hi + 1;
    }
    return std::nullopt;
}

void CompactLtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::optional<Block> block = child_block(pos);
    if (!block) return;
    read(*block);
    const IntSeq& values = trie(block->order).values;
    values.decode(block->first, block->last, out);
}

void CompactLtjIterator::seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::optional<Block> block = child_block(pos);
    if (!block) return;
    // From 0 every value qualifies, so no search is needed.
    const std::optional<CompactTrie::Found> start = from == 0 ? CompactTrie::Found{0, block->first}
                                                              : seek_in(*block, from, block->first, size_ == 0);
    if (!start) return;
    read(*block);
    trie(block->order).values.decode(start->pos, block->last, out);
}

void CompactLtjIterator::seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::optional<Block> block = child_block(pos);
    if (!block) return;
    const std::optional<CompactTrie::Found> end = seek_in(*block, to, block->first, size_ == 0);
    // stop is the first position whose value is at least `to`, or one past the group when there is
    // none; only the values before it are decoded.
    const std::uint32_t stop = end ? end->pos : block->last + 1;
    read(*block);
    if (stop > block->first) trie(block->order).values.decode(block->first, stop - 1, out);
}

void CompactLtjIterator::prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const {
    // Acts only with nothing bound, and only for a dense first level, where value is its own
    // position and so indexes the starts table directly.
    if (size_ != 0 || empty_) return;
    const std::uint8_t n = choose_order(std::span<const SpoPos>(&bound, 1), query);
    if (value >= dense_first(n)) return;
    const std::vector<std::uint32_t>& starts = first_starts(n);
    if (!values) {
        __builtin_prefetch(starts.data() + value);
        return;
    }
    const IntSeq& seq = trie(n).values;
    // The word holding the start's value is the bit offset start * width divided by 64; for
    // example, start 100 and width 20 give bit 2000, which is word 31.
    __builtin_prefetch(seq.words().data() + ((std::uint64_t{starts[value]} * seq.width()) >> 6));
}

std::size_t CompactLtjIterator::subtree_size(SpoPos pos) const {
    if (size_ == 0) return kNoEstimate;
    const std::optional<Block> block = child_block(pos);
    if (!block) return 0;
    if (size_ >= 2) return block->last - block->first + 1;
    const CompactTrie& trie = this->trie(block->order);
    // With one binding the block is a second-level group. The third-level positions under all its
    // values form one run, from the child start of its first value to the end of its last value's
    // group.
    const std::uint32_t from = trie.child_start(block->first);
    const std::uint32_t to = trie.group_end(trie.child_start(block->last));
    return to - from;
}

void CompactLtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    const std::span<const std::uint32_t> eids = bound_eids();
    out.assign(eids.begin(), eids.end());
}

std::span<const std::uint32_t> CompactLtjIterator::bound_eids() {
    std::array<std::optional<std::uint32_t>, 3> slots;
    for (std::size_t i = 0; i < size_; ++i) slots[static_cast<std::size_t>(stack_[i].pos)] = stack_[i].value;
    if (!slots[0] || !slots[1] || !slots[2]) return {};
    const std::array<std::uint32_t, 3> key{*slots[0], *slots[1], *slots[2]};
    const CompactTrie& trie = this->trie(0);
    if (trie.values.empty()) return {};

    // How far down trie 0 the key is already known: from the previous walk,
    // or from the bound path when it went through trie 0 (source bound
    // first, then label) and every binding on it was found.
    std::size_t shared = 0;
    while (shared < walk_.depth && walk_.key[shared] == key[shared]) ++shared;
    // found_depth counts the bindings that were found: none on an empty pattern, and all but the
    // missing one on a dead path.
    const std::size_t found_depth = empty_ ? 0 : (dead_depth_ ? *dead_depth_ - 1 : size_);
    if (shared < 2 && size_ >= 2 && found_depth >= 2 && stack_[0].pos == SpoPos::S && stack_[1].pos == SpoPos::P) {
        shared = 2;
        walk_.level1 = level1_start(0);
        walk_.level2 = level2_start();
    } else if (shared < 1 && size_ >= 1 && found_depth >= 1 && stack_[0].pos == SpoPos::S) {
        shared = 1;
        walk_.level1 = level1_start(0);
    }
    // Key and depth are set before the walk, so a miss leaves depth at the levels found, and a
    // later call reuses them.
    walk_.key = key;
    walk_.depth = static_cast<std::uint8_t>(shared);
    if (shared == 3) return walk_.eids;
    std::uint32_t start = shared == 0 ? 0 : (shared == 1 ? walk_.level1 : walk_.level2);
    for (std::size_t level = shared; level < 3; ++level) {
        const std::optional<CompactTrie::Found> found =
            seek_in(group_block(0, start, level == 0), key[level], start, level == 0);
        // A missing component returns no ids; walk_.eids still holds an earlier triple's ids, but
        // a depth below 3 keeps them from being returned.
        if (!found || found->value != key[level]) return {};
        if (level == 2) {
            walk_.eids = index_->eids_at_leaf(found->pos);
        } else {
            start = trie.child_start(found->pos);
            (level == 0 ? walk_.level1 : walk_.level2) = start;
        }
        walk_.depth = static_cast<std::uint8_t>(level + 1);
    }
    return walk_.eids;
}

std::size_t CompactLtjIterator::count_below_spo(const std::array<std::uint32_t, 3>& key) const {
    const CompactTrie& trie = this->trie(0);
    if (trie.values.empty()) return 0;
    std::uint32_t start = 0;
    for (std::size_t level = 0; level < 2; ++level) {
        const std::optional<CompactTrie::Found> found =
            seek_in(group_block(0, start, level == 0), key[level], start, level == 0);
        if (!found || found->value != key[level]) return 0;
        start = trie.child_start(found->pos);
    }
    // This is the third-level group below the source and label; eid_count counts the edge ids of
    // its leaves.
    return index_->eid_count(start, trie.group_end(start));
}

std::size_t CompactLtjIterator::count_subtree(std::uint8_t order, std::uint32_t pos, std::size_t level,
                                              std::array<std::uint32_t, 3>& key) {
    const CompactTrie& trie = this->trie(order);
    // ORDERS maps the trie's level to its source, label or target slot in key, so the key stays in
    // source, label, target terms whatever the trie.
    key[ORDERS[order][level]] = trie.values.get(pos);
    if (level == 2) return index_->eids_for(key[0], key[1], key[2]).size();
    const std::uint32_t start = trie.child_start(pos);
    const std::uint32_t end = trie.group_end(start);
    // The child group's values are checked before the loop reads them.
    index_->values_in(order, start, end - 1);
    std::size_t total = 0;
    for (std::uint32_t i = start; i < end; ++i) total += count_subtree(order, i, level + 1, key);
    return total;
}

std::size_t CompactLtjIterator::count_matches() {
    if (empty_ || dead()) return 0;
    // With nothing bound every tuple matches, raw_len of them.
    if (size_ == 0) return static_cast<std::size_t>(index_->raw_len);
    if (size_ >= 3) return bound_eids().size();
    std::array<std::uint32_t, 3> key{};
    for (std::size_t i = 0; i < size_; ++i) key[static_cast<std::size_t>(stack_[i].pos)] = stack_[i].value;
    const bool source_first = stack_[0].pos == SpoPos::S;
    const bool source_label = size_ == 2 && (stack_[0].pos == SpoPos::P || stack_[1].pos == SpoPos::P) &&
                              (source_first || stack_[1].pos == SpoPos::S);
    if (size_ == 2 && source_first && stack_[1].pos == SpoPos::P) {
        // Trie 0 itself holds the path: its group is a run of leaves.
        const std::uint32_t start = level2_start();
        return index_->eid_count(start, trie(0).group_end(start));
    }
    if (size_ == 1 && source_first) {
        const CompactTrie& trie = this->trie(0);
        const std::uint32_t labels = level1_start(0);
        const std::uint32_t labels_end = trie.group_end(labels);
        // These are all the leaves below the source: from the child start of its first label to
        // the end of its last label's child group.
        return index_->eid_count(trie.child_start(labels), trie.group_end(trie.child_start(labels_end - 1)));
    }
    // free is the lowest position that is not bound.
    SpoPos free = SpoPos::S;
    while (free == stack_[0].pos || (size_ == 2 && free == stack_[1].pos)) {
        free = static_cast<SpoPos>(static_cast<std::uint8_t>(free) + 1);
    }
    // With distinct triples each key triple is one tuple, so counting positions is enough.
    if (index_->distinct_triples()) {
        if (size_ == 1) return subtree_size(free);
        const std::optional<Block> block = child_block(free);
        return block ? block->last - block->first + 1 : 0;
    }
    // Reached here only with the label bound first and the source second; the pair is looked up in
    // trie 0 from the top.
    if (source_label) return count_below_spo(key);
    const std::optional<Block> block = child_block(free);
    if (!block) return 0;
    std::size_t total = 0;
    // Otherwise each value of the group is expanded down to its leaves, and each leaf adds its
    // edge-id count; key already holds the bound values.
    for (std::uint32_t i = block->first; i <= block->last; ++i) total += count_subtree(block->order, i, size_, key);
    return total;
}

}  // namespace kelvra::runtime::ltj
