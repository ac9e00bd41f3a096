// Trie iterators over the array form, the compact form, the delta layer, and
// the dispatch over the three forms. For every question the iterator picks the
// ordering of the index that answers it (`choose_order`), so the search never
// deals with orderings. The search asks `leap`, `seek_all` and `subtree_size`
// only for unbound positions, binds them with `down`, unbinds them with `up`
// in reverse order, and asks `current_eids_all` only once all three positions
// are bound.
#include "runtime/ltj/ltj_algorithm.hpp"

#include <algorithm>
#include <string>

#include "support/format.hpp"

namespace kelvra::runtime::ltj {

std::string_view spo_text(SpoPos p) noexcept {
    switch (p) {
        case SpoPos::S: return "S";
        case SpoPos::P: return "P";
        case SpoPos::O: return "O";
    }
    return "?";
}

// The trie iterator over the compact form of a triple index body
// (`CompactLtjIterator`). It walks the six compact tries: the pattern's
// constants are descended at construction (source, label, target), then the
// search's bindings. The child group starts of the first two levels are kept,
// so every later question starts from them; the third level is never
// descended, since `leap` and `seek_all` already found its value.
//
// Invariants: the stack holds the constants that were descended, then the
// search's bindings, at most three in all. While `dead_depth_` is present and
// the stack holds at least that many bindings, the bound path matches no
// tuple. `empty_` is fixed at construction: the body holds no tuple or a
// constant is not in it.
class CompactLtjIterator {
public:
    // The index must outlive the iterator.
    CompactLtjIterator(const TriplePattern& pattern, const CompactTripleIndex& index);

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target) const;
    // Replaces `out` by the values at `pos`, ascending and distinct.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out) const;
    // The same, only the values at or above `from`.
    void seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out) const;
    // The same, only the values below `to`.
    void seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out) const;
    // A hint, with nothing bound, that `bound` is soon bound to `value` and
    // the values at `query` below it listed: the group's start is fetched
    // into the cache, and with `values` (the start then read) its values.
    void prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const;
    void down(SpoPos pos, std::uint32_t value) { descend(pos, value); }
    void up() noexcept;
    // No estimate with nothing bound; else the group's size with two or more
    // bindings, and with one the number of distinct key triples below it.
    std::size_t subtree_size(SpoPos pos) const;
    bool in_last_level() const noexcept { return size_ >= 2; }
    // Replaces `out` by the edge ids of the three bound positions' triple.
    // The walk down trie 0 starts below the longest prefix it shares with the
    // previous triple asked for, or with the iterator's own bound path.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The same ids in place, valid until the iterator moves.
    std::span<const std::uint32_t> current_eids() { return bound_eids(); }
    // The number of tuples (edge ids) matching the bound positions, the
    // others free.
    std::size_t count_matches();
    // The number of distinct values at `pos`.
    std::size_t values_bound(SpoPos pos) const {
        const std::optional<Block> block = child_block(pos);
        return block ? block->last - block->first + 1 : 0;
    }
    bool distinct_triples() const noexcept { return index_->distinct_triples(); }
    // Whether the bound triple holds more than one edge id in the body; so
    // too with a position unbound or a bound path that matches nothing,
    // where only `count_matches` answers.
    bool bound_triple_repeated() {
        if (size_ < 3 || empty_ || dead()) return true;
        if (repeated_ == nullptr) repeated_ = &index_->repeated();
        std::array<std::uint32_t, 3> key{};
        for (std::size_t i = 0; i < 3; ++i) key[static_cast<std::size_t>(stack_[i].pos)] = stack_[i].value;
        return repeated_->holds(key);
    }

private:
    // One child group of one trie: positions first..last of trie `order`,
    // and whether its values were checked (see `read`).
    struct Block {
        std::uint8_t order;
        std::uint32_t first;
        std::uint32_t last;
        bool checked = true;
    };
    // The group at depth `size_` when it was asked for last, else found
    // anew (kept out of line, so the common answer stays small).
    std::optional<Block> child_block(SpoPos pos) const {
        if (blocks_[size_] && block_pos_[size_] == pos) [[likely]] return blocks_[size_];
        return fill_block(pos);
    }
    [[gnu::noinline]] std::optional<Block> fill_block(SpoPos pos) const;
    std::optional<Block> compute_block(SpoPos pos) const;
    // The first position at or after `from` in `block` (a first-level group
    // when `first_level`) whose value is at least `key`.
    std::optional<CompactTrie::Found> seek_in(const Block& block, std::uint32_t key, std::uint32_t from,
                                              bool first_level) const;
    // A binding at depth `size_` is about to change: the groups below it
    // are stale.
    void forget_below() const noexcept {
        for (std::size_t d = size_ + 1; d < blocks_.size(); ++d) {
            blocks_[d].reset();
            landings_[d].reset();
        }
    }
    bool dead() const noexcept { return dead_depth_ && size_ >= *dead_depth_; }
    // Binds the position; reports whether the bound path still matches.
    bool descend(SpoPos pos, std::uint32_t value);
    void push(Binding b);
    // The edge ids of the three bound positions' triple (empty when it is
    // absent or a position is unbound), through the walk cache.
    std::span<const std::uint32_t> bound_eids();
    // The edge ids below the source and label of `key` in trie 0.
    std::size_t count_below_spo(const std::array<std::uint32_t, 3>& key) const;
    // The edge ids below position `pos` of trie `order` at `level` (0 to 2),
    // whose path so far is `key` (in source, label, target terms).
    std::size_t count_subtree(std::uint8_t order, std::uint32_t pos, std::size_t level,
                              std::array<std::uint32_t, 3>& key);

    const CompactTripleIndex* index_;
    // Per depth (number of bindings): the child group last asked for, at
    // `block_pos_`, kept while the bindings above it stay (so also across a
    // binding below it and its undoing); and where the last `leap` landed in it.
    mutable std::array<std::optional<Block>, 4> blocks_{};
    mutable std::array<SpoPos, 4> block_pos_{};
    mutable std::array<std::optional<CompactTrie::Found>, 4> landings_{};
    std::array<Binding, 3> stack_{};
    std::size_t size_ = 0;
    std::optional<std::size_t> dead_depth_;
    // Where the bound first-level value stands (in both tries of the pair
    // `level1_pair_`, which share the first level) and where the bound
    // second-level value stands in trie `level2_order_`. The child group
    // starts below them are found when first asked for (kUnknown until then).
    static constexpr std::uint32_t kUnknown = UINT32_MAX;
    // Per trie: its first level holds exactly the values 0 .. n - 1 (this n),
    // so a value there stands at its own position; 0 when it does not.
    // Found when first asked for (kUnknown until then).
    std::uint32_t dense_first(std::size_t k) const {
        return dense_first_[k] != kUnknown ? dense_first_[k] : find_dense_first(k);
    }
    std::uint32_t find_dense_first(std::size_t k) const;
    // Dense first levels sought through this iterator, and those whose
    // values were checked whole (see seek_in).
    static constexpr std::uint32_t kDenseSeeksBeforeLevelCheck = 4096;
    mutable std::uint32_t dense_seeks_ = 0;
    mutable std::array<bool, kOrderCount> level_checked_{};
    mutable std::array<std::uint32_t, kOrderCount> dense_first_{kUnknown, kUnknown, kUnknown,
                                                                kUnknown, kUnknown, kUnknown};
    // Trie k of the index, looked up once: of a trie read from a file, the
    // bit vector is checked at its first use, and the values of every group
    // before it is searched (`checked`).
    const CompactTrie& trie(std::size_t k) const {
        if (tries_[k] == nullptr) tries_[k] = &index_->trie_for_search(k);
        return *tries_[k];
    }
    Block checked(Block b) const {
        values_in(b.order, b.first, b.last);
        return b;
    }
    // Checks the values at first..last of trie k (a body read from a file).
    // The block of values checked last is remembered per trie: a search
    // mostly reads the block it read before, and a block once checked stays so.
    void values_in(std::size_t k, std::uint64_t first, std::uint64_t last) const {
        const std::uint64_t b = first / CompactTripleIndex::kBlockValues;
        if (b == last_checked_[k] && last / CompactTripleIndex::kBlockValues == b) return;
        index_->values_in(k, first, last);
        if (last / CompactTripleIndex::kBlockValues == b) last_checked_[k] = b;
    }
    mutable std::array<std::uint64_t, kOrderCount> last_checked_{kNoBlock, kNoBlock, kNoBlock,
                                                                 kNoBlock, kNoBlock, kNoBlock};
    static constexpr std::uint64_t kNoBlock = UINT64_MAX;
    // The group of trie `order` that starts at `start`: checked, but for the
    // first level of a dense trie, where a search reads one value and checks
    // it alone (seek_in).
    Block group_block(std::uint8_t order, std::uint32_t start, bool first_level) const {
        const Block b{order, start, trie(order).group_end(start) - 1, false};
        if (first_level && dense_first(order) != 0) return b;
        return checked(b);
    }
    // Before the values of a block are read.
    void read(const Block& b) const {
        if (!b.checked) values_in(b.order, b.first, b.last);
    }
    mutable std::array<const CompactTrie*, kOrderCount> tries_{};
    // The body's repeated triples, looked up once.
    const RepeatedTriples* repeated_ = nullptr;
    std::uint32_t level1_pos_ = 0;
    std::uint8_t level1_pair_ = 0;
    std::uint32_t level2_pos_ = 0;
    std::uint8_t level2_order_ = 0;
    mutable std::array<std::uint32_t, 2> level1_start_{kUnknown, kUnknown};
    mutable std::uint32_t level2_start_ = kUnknown;
    // The child group start of the bound first-level value in the even (0)
    // or odd (1) trie of its pair; of the bound second-level value.
    std::uint32_t level1_start(std::size_t odd) const {
        if (level1_start_[odd] == kUnknown) level1_start_[odd] = first_start(level1_pair_ | odd, level1_pos_);
        return level1_start_[odd];
    }
    // Where the child group of first-level position p (p at most the
    // first-level size) of trie k starts: from the trie's table, or, while
    // few have been asked for and no table is built, by a select (a search
    // of one value then builds no table of them all).
    std::uint32_t first_start(std::size_t k, std::uint32_t p) const {
        if (first_starts_[k] == nullptr && selects_ < kSelectsBeforeTable && !trie(k).first_starts_built()) {
            ++selects_;
            return trie(k).child_start(p);
        }
        return first_starts(k)[p];
    }
    static constexpr std::uint32_t kSelectsBeforeTable = 64;
    mutable std::uint32_t selects_ = 0;
    // Trie k's table of first-level child group starts, looked up once.
    const std::vector<std::uint32_t>& first_starts(std::size_t k) const {
        if (first_starts_[k] == nullptr) first_starts_[k] = &trie(k).first_starts();
        return *first_starts_[k];
    }
    mutable std::array<const std::vector<std::uint32_t>*, kOrderCount> first_starts_{};
    std::uint32_t level2_start() const {
        if (level2_start_ == kUnknown) level2_start_ = trie(level2_order_).child_start(level2_pos_);
        return level2_start_;
    }
    bool empty_ = false;

    // The last (source, label, target) looked up in trie 0 by
    // `current_eids_all`: its first `depth` components were found, with the
    // child group start of the first (level1) and of the first two (level2),
    // and with all three found, the leaf's edge ids, the leaf's position and
    // the last position of its group (targets asked for in ascending order
    // under one source and label are sought from there on).
    struct LeafWalk {
        std::array<std::uint32_t, 3> key{};
        std::uint8_t depth = 0;
        std::uint32_t level1 = 0;
        std::uint32_t level2 = 0;
        std::span<const std::uint32_t> eids;
        std::uint32_t leaf = 0;
        std::uint32_t leaf_last = 0;
    };
    LeafWalk walk_;
};


CompactLtjIterator::CompactLtjIterator(const TriplePattern& pattern, const CompactTripleIndex& index)
    : index_(&index), empty_(index.raw_len == 0) {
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

std::uint32_t CompactLtjIterator::find_dense_first(std::size_t k) const {
    const CompactTrie& t = trie(k);
    const std::uint32_t n = t.first_level_size();
    if (n > 0) values_in(k, n - 1, n - 1);
    dense_first_[k] = n > 0 && t.values.get(n - 1) == n - 1 ? n : 0;
    return dense_first_[k];
}

std::optional<CompactLtjIterator::Block> CompactLtjIterator::fill_block(SpoPos pos) const {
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
    const std::uint32_t start = size_ == 0 ? 0 : level2_start();
    return group_block(n, start, size_ == 0);
}

bool CompactLtjIterator::descend(SpoPos pos, std::uint32_t value) {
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
        const std::uint32_t from = landing && landing->value < value ? landing->pos + 1 : block.first;
        if (from <= block.last) found = seek_in(block, value, from, size_ == 0);
        if (found) landing = found;
    }
    forget_below();
    if (!found || found->value != value) {
        push(Binding{pos, value});
        dead_depth_ = size_;
        return false;
    }
    if (size_ == 0) {
        // Both tries of the pair hold the same first level, so the position
        // names the same value in each.
        level1_pos_ = found->pos;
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
    if (dead_depth_ && size_ < *dead_depth_) dead_depth_.reset();
}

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
        // Once this iterator has sought the level often, the whole level is
        // checked: its values, ascending up to n - 1, are then their
        // positions, and a seek reads none (a read at a random position is
        // a cache miss on a large level).
        const std::uint32_t at = std::max(key, from);
        if (at > block.last) return std::nullopt;
        if (block.checked || level_checked_[block.order]) return CompactTrie::Found{at, at};
        if (dense_seeks_ < kDenseSeeksBeforeLevelCheck) {
            ++dense_seeks_;
            values_in(block.order, at, at);
            if (trie.values.get(at) == at) return CompactTrie::Found{at, at};
        }
        values_in(block.order, block.first, block.last);
        if (trie.values.get(at) == at) {
            level_checked_[block.order] = true;
            return CompactTrie::Found{at, at};
        }
    }
    read(block);
    std::uint32_t lo = from;
    if (from == block.first) {
        if (block.last - block.first < 64) return trie.seek(key, from, block.last);
        // A long group: start from where the key would stand if its values
        // were spread evenly, and gallop.
        const std::uint64_t bottom = trie.values.get(block.first);
        const std::uint64_t top = trie.values.get(block.last);
        if (key > top) return std::nullopt;
        if (key <= bottom) return CompactTrie::Found{static_cast<std::uint32_t>(bottom), block.first};
        const auto guess = static_cast<std::uint32_t>(block.first + (key - bottom) * (block.last - block.first) / (top - bottom + 1));
        if (trie.values.get(guess) >= key) {
            std::uint32_t hi = guess;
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
    const std::uint32_t stop = end ? end->pos : block->last + 1;
    read(*block);
    if (stop > block->first) trie(block->order).values.decode(block->first, stop - 1, out);
}

void CompactLtjIterator::prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const {
    if (size_ != 0 || empty_) return;
    const std::uint8_t n = choose_order(std::span<const SpoPos>(&bound, 1), query);
    if (value >= dense_first(n)) return;
    const std::vector<std::uint32_t>& starts = first_starts(n);
    if (!values) {
        __builtin_prefetch(starts.data() + value);
        return;
    }
    const IntSeq& seq = trie(n).values;
    __builtin_prefetch(seq.words().data() + ((std::uint64_t{starts[value]} * seq.width()) >> 6));
}

std::size_t CompactLtjIterator::subtree_size(SpoPos pos) const {
    if (size_ == 0) return kNoEstimate;
    const std::optional<Block> block = child_block(pos);
    if (!block) return 0;
    if (size_ >= 2) return block->last - block->first + 1;
    const CompactTrie& trie = this->trie(block->order);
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
    if (shared == 2 && walk_.depth == 3 && key[2] > walk_.key[2]) {
        // A later target of the same group: sought from the last leaf on
        // (the group's values were checked when it was first walked).
        walk_.key = key;
        walk_.depth = 2;
        if (walk_.leaf >= walk_.leaf_last) return {};
        const Block group{0, walk_.level2, walk_.leaf_last, true};
        const std::optional<CompactTrie::Found> found = seek_in(group, key[2], walk_.leaf + 1, false);
        if (!found || found->value != key[2]) return {};
        walk_.leaf = found->pos;
        walk_.eids = index_->eids_at_leaf(found->pos);
        walk_.depth = 3;
        return walk_.eids;
    }
    const std::size_t found_depth = empty_ ? 0 : (dead_depth_ ? *dead_depth_ - 1 : size_);
    if (shared < 2 && size_ >= 2 && found_depth >= 2 && stack_[0].pos == SpoPos::S && stack_[1].pos == SpoPos::P) {
        shared = 2;
        walk_.level1 = level1_start(0);
        walk_.level2 = level2_start();
    } else if (shared < 1 && size_ >= 1 && found_depth >= 1 && stack_[0].pos == SpoPos::S) {
        shared = 1;
        walk_.level1 = level1_start(0);
    }
    walk_.key = key;
    walk_.depth = static_cast<std::uint8_t>(shared);
    if (shared == 3) return walk_.eids;
    std::uint32_t start = shared == 0 ? 0 : (shared == 1 ? walk_.level1 : walk_.level2);
    for (std::size_t level = shared; level < 3; ++level) {
        const Block group = group_block(0, start, level == 0);
        const std::optional<CompactTrie::Found> found = seek_in(group, key[level], start, level == 0);
        if (!found || found->value != key[level]) return {};
        if (level == 2) {
            walk_.eids = index_->eids_at_leaf(found->pos);
            walk_.leaf = found->pos;
            walk_.leaf_last = group.last;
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
    return index_->eid_count(start, trie.group_end(start));
}

std::size_t CompactLtjIterator::count_subtree(std::uint8_t order, std::uint32_t pos, std::size_t level,
                                              std::array<std::uint32_t, 3>& key) {
    const CompactTrie& trie = this->trie(order);
    key[ORDERS[order][level]] = trie.values.get(pos);
    if (level == 2) return index_->eids_for(key[0], key[1], key[2]).size();
    const std::uint32_t start = trie.child_start(pos);
    const std::uint32_t end = trie.group_end(start);
    index_->values_in(order, start, end - 1);
    std::size_t total = 0;
    for (std::uint32_t i = start; i < end; ++i) total += count_subtree(order, i, level + 1, key);
    return total;
}

std::size_t CompactLtjIterator::count_matches() {
    if (empty_ || dead()) return 0;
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
        return index_->eid_count(trie.child_start(labels), trie.group_end(trie.child_start(labels_end - 1)));
    }
    SpoPos free = SpoPos::S;
    while (free == stack_[0].pos || (size_ == 2 && free == stack_[1].pos)) {
        free = static_cast<SpoPos>(static_cast<std::uint8_t>(free) + 1);
    }
    if (index_->distinct_triples()) {
        if (size_ == 1) return subtree_size(free);
        const std::optional<Block> block = child_block(free);
        return block ? block->last - block->first + 1 : 0;
    }
    if (source_label) return count_below_spo(key);
    const std::optional<Block> block = child_block(free);
    if (!block) return 0;
    std::size_t total = 0;
    for (std::uint32_t i = block->first; i <= block->last; ++i) total += count_subtree(block->order, i, size_, key);
    return total;
}


// At most three bindings, in binding order.
class BindingStack {
public:
    void push(Binding b) {
        KELVRA_CHECK(size_ < items_.size(), "a trie iterator binds at most three positions");
        items_[size_++] = b;
    }
    void pop() noexcept {
        if (size_ > 0) --size_;
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Binding& operator[](std::size_t i) const noexcept { return items_[i]; }
    std::span<const Binding> items() const noexcept { return {items_.data(), size_}; }

private:
    std::array<Binding, 3> items_{};
    std::size_t size_ = 0;
};

// The iterator over six sorted ordering lists (a body's, or a delta's added
// tuples). Every question narrows the chosen ordering list by the pattern's
// constants and the stack; the ranges found on the way are kept per depth and
// ordering until a binding above them changes, so a question repeats only the
// narrowing below the deepest range already known.
class ArrayLtjIterator {
public:
    // `distinct`: every (source, label, target) triple of the lists holds one edge.
    ArrayLtjIterator(const TriplePattern& pattern, const OrderingLists& arrays, bool distinct = false);

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    // Replaces `out` by the values at `pos`, ascending and distinct.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    void down(SpoPos pos, std::uint32_t value) {
        forget_below(fixed_.size() + stack_.size());
        stack_.push(Binding{pos, value});
    }
    void up() noexcept { stack_.pop(); }
    // The number of tuples matching the bindings; no estimate when nothing is bound.
    std::size_t subtree_size(SpoPos pos);
    bool in_last_level() const noexcept { return fixed_.size() + stack_.size() >= 2; }
    // Replaces `out` by the edge ids of the tuples matching all three bound
    // positions, in ascending order; empty when a position is unbound.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The number of tuples matching the bound positions, the others free.
    std::size_t count_matches();
    // At least the number of distinct values at `pos`.
    std::size_t values_bound(SpoPos pos);
    // Every (source, label, target) triple holds one edge.
    bool distinct_triples() const noexcept { return distinct_; }

private:
    struct Range {
        const std::vector<EdgeTuple>* list;
        std::size_t start;
        std::size_t end;
        std::size_t level;
    };
    Range compute_range(SpoPos pos);
    // The range of ordering list n whose tuples match the first `depth`
    // bindings (the constants, then the stack).
    std::pair<std::size_t, std::size_t> narrowed(std::uint8_t n, std::size_t depth);
    // Binding `i` (the constants first) changes: every range narrowed by it is stale.
    void forget_below(std::size_t i) noexcept {
        for (std::size_t d = i + 1; d < known_.size(); ++d) known_[d] = 0;
    }

    static constexpr std::size_t kMaxDepth = 6;  // three constants and three stacked bindings at most

    BindingStack fixed_;
    BindingStack stack_;
    const OrderingLists* arrays_;
    bool distinct_ = false;
    // ranges_[d][n]: the range of ordering list n narrowed by the first d
    // bindings, valid while bit n of known_[d] is set.
    std::array<std::array<std::pair<std::size_t, std::size_t>, kOrderCount>, kMaxDepth + 1> ranges_{};
    std::array<std::uint8_t, kMaxDepth + 1> known_{};
};

// A base iterator over the body and an array iterator over the delta's added
// tuples, bound alike; removed edge ids are dropped from the edge lists only.
class DeltaLtjIterator {
public:
    using Base = std::variant<ArrayLtjIterator, CompactLtjIterator>;

    DeltaLtjIterator(Base base, ArrayLtjIterator delta, const EdgeIdSet& removed)
        : base_(std::move(base)), delta_(std::move(delta)), removed_(&removed) {}

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    void down(SpoPos pos, std::uint32_t value);
    void up();
    std::size_t subtree_size(SpoPos pos);
    bool in_last_level() const;
    void current_eids_all(std::vector<std::uint32_t>& out);
    // Exact only while no edge is removed (`counts_exactly`).
    std::size_t count_matches();
    std::size_t values_bound(SpoPos pos);
    bool counts_exactly() const noexcept { return removed_->empty(); }

private:
    Base base_;
    ArrayLtjIterator delta_;
    const EdgeIdSet* removed_;
    std::vector<std::uint32_t> scratch_;
};

namespace {

// The level at which position `p` stands in ordering `n`.
std::size_t level_in(std::uint8_t n, SpoPos p) noexcept {
    const auto& o = ORDERS[n];
    const auto c = static_cast<std::uint8_t>(p);
    return o[0] == c ? 0 : (o[1] == c ? 1 : 2);
}

// The ordering that starts with (first, second).
std::uint8_t pair_order(SpoPos first, SpoPos second) {
    using enum SpoPos;
    if (first == S && second == P) return 0;
    if (first == S && second == O) return 1;
    if (first == P && second == O) return 2;
    if (first == P && second == S) return 3;
    if (first == O && second == S) return 4;
    return 5;  // (O, P); equal pairs are refused by the callers
}

std::string positions_text(std::span<const SpoPos> ps) {
    std::string out = "[";
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i > 0) out += ", ";
        out += spo_text(ps[i]);
    }
    return out + "]";
}

}  // namespace

// With no fixed position: 2 x querying; with one, the ordering that starts
// (fixed, querying); with two or more, the one that starts with the first two
// (querying then ignored).
std::uint8_t choose_order(std::span<const SpoPos> fixed, SpoPos querying) {
    if (fixed.empty()) return static_cast<std::uint8_t>(2 * static_cast<unsigned>(querying));
    if (fixed.size() == 1) {
        if (fixed[0] == querying) {
            support::internal_error(support::format("entered unreachable code: fixed={} querying={}",
                                                    positions_text(fixed), spo_text(querying)));
        }
        return pair_order(fixed[0], querying);
    }
    if (fixed[0] == fixed[1]) {
        support::internal_error(
            support::format("entered unreachable code: f0={} f1={}", spo_text(fixed[0]), spo_text(fixed[1])));
    }
    return pair_order(fixed[0], fixed[1]);
}

// ---- array form ----

ArrayLtjIterator::ArrayLtjIterator(const TriplePattern& pattern, const OrderingLists& arrays, bool distinct)
    : arrays_(&arrays), distinct_(distinct) {
    for (const SpoPos p : {SpoPos::S, SpoPos::P, SpoPos::O}) {
        const Term& t = pattern.at(p);
        if (!t.is_var) fixed_.push(Binding{p, t.value});
    }
}

std::pair<std::size_t, std::size_t> ArrayLtjIterator::narrowed(std::uint8_t n, std::size_t depth) {
    const std::vector<EdgeTuple>& list = (*arrays_)[n];
    const auto bit = static_cast<std::uint8_t>(1u << n);
    std::size_t d = depth;
    while (d > 0 && (known_[d] & bit) == 0) --d;
    std::pair<std::size_t, std::size_t> r = d == 0 ? std::pair<std::size_t, std::size_t>{0, list.size()} : ranges_[d][n];
    for (; d < depth; ++d) {
        const Binding& b = d < fixed_.size() ? fixed_[d] : stack_[d - fixed_.size()];
        r = range_for_key(list, r.first, r.second, level_in(n, b.pos), b.value);
        ranges_[d + 1][n] = r;
        known_[d + 1] |= bit;
    }
    return r;
}

ArrayLtjIterator::Range ArrayLtjIterator::compute_range(SpoPos pos) {
    std::array<SpoPos, kMaxDepth> positions{};
    std::size_t count = 0;
    for (const Binding& b : fixed_.items()) positions[count++] = b.pos;
    for (const Binding& b : stack_.items()) positions[count++] = b.pos;
    const std::uint8_t n = choose_order(std::span<const SpoPos>(positions.data(), count), pos);
    const auto [lo, hi] = narrowed(n, count);
    return Range{&(*arrays_)[n], lo, hi, level_in(n, pos)};
}

std::optional<std::uint32_t> ArrayLtjIterator::leap(SpoPos pos, std::uint32_t target) {
    const Range r = compute_range(pos);
    const auto first = r.list->begin() + static_cast<std::ptrdiff_t>(r.start);
    const auto last = r.list->begin() + static_cast<std::ptrdiff_t>(r.end);
    const auto it = std::partition_point(first, last, [&](const EdgeTuple& t) { return t.v[r.level] < target; });
    if (it == last) return std::nullopt;
    return it->v[r.level];
}

void ArrayLtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    out.clear();
    const Range r = compute_range(pos);
    all_values(*r.list, r.start, r.end, r.level, out);
}

std::size_t ArrayLtjIterator::subtree_size(SpoPos pos) {
    if (fixed_.empty() && stack_.empty()) return kNoEstimate;
    const Range r = compute_range(pos);
    return r.end - r.start;
}

void ArrayLtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    out.clear();
    std::array<std::optional<std::uint32_t>, 3> slots;
    for (const Binding& b : fixed_.items()) slots[static_cast<std::size_t>(b.pos)] = b.value;
    for (const Binding& b : stack_.items()) slots[static_cast<std::size_t>(b.pos)] = b.value;
    if (!slots[0] || !slots[1] || !slots[2]) return;
    const std::size_t count = fixed_.size() + stack_.size();
    if (count == 3) {
        // Three distinct positions: any ordering whose first levels they are
        // holds the triple's tuples together, in edge-id order; take the one
        // the search's questions have already narrowed.
        std::array<SpoPos, 2> first{};
        for (std::size_t i = 0; i < 2; ++i) first[i] = i < fixed_.size() ? fixed_[i].pos : stack_[i - fixed_.size()].pos;
        const std::uint8_t n = choose_order(first, SpoPos::S);
        const std::vector<EdgeTuple>& list = (*arrays_)[n];
        const auto [lo, hi] = narrowed(n, 3);
        for (std::size_t i = lo; i < hi; ++i) out.push_back(list[i].v[3]);
        return;
    }
    const std::vector<EdgeTuple>& list = (*arrays_)[0];
    std::pair<std::size_t, std::size_t> r{0, list.size()};
    for (std::size_t c = 0; c < 3; ++c) r = range_for_key(list, r.first, r.second, c, *slots[c]);
    for (std::size_t i = r.first; i < r.second; ++i) out.push_back(list[i].v[3]);
}

std::size_t ArrayLtjIterator::count_matches() {
    std::array<SpoPos, kMaxDepth> positions{};
    std::size_t count = 0;
    for (const Binding& b : fixed_.items()) positions[count++] = b.pos;
    for (const Binding& b : stack_.items()) positions[count++] = b.pos;
    if (count == 0) return (*arrays_)[0].size();
    // An ordering whose first levels are the bound positions in binding order.
    const SpoPos other = positions[0] == SpoPos::S ? SpoPos::P : SpoPos::S;
    const std::uint8_t n = count == 1 ? choose_order(std::span<const SpoPos>(positions.data(), 1), other)
                                      : choose_order(std::span<const SpoPos>(positions.data(), 2), other);
    const auto [lo, hi] = narrowed(n, std::min<std::size_t>(count, 3));
    return hi - lo;
}

std::size_t ArrayLtjIterator::values_bound(SpoPos pos) {
    const Range r = compute_range(pos);
    return r.end - r.start;
}

// ---- delta form ----

namespace {

template <class F>
decltype(auto) on_base(DeltaLtjIterator::Base& base, F&& f) {
    return std::visit(std::forward<F>(f), base);
}

}  // namespace

std::optional<std::uint32_t> DeltaLtjIterator::leap(SpoPos pos, std::uint32_t target) {
    const std::optional<std::uint32_t> a = on_base(base_, [&](auto& it) { return it.leap(pos, target); });
    const std::optional<std::uint32_t> b = delta_.leap(pos, target);
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

void DeltaLtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    on_base(base_, [&](auto& it) { it.seek_all(pos, out); });
    delta_.seek_all(pos, scratch_);
    if (scratch_.empty()) return;
    out.insert(out.end(), scratch_.begin(), scratch_.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void DeltaLtjIterator::down(SpoPos pos, std::uint32_t value) {
    on_base(base_, [&](auto& it) { it.down(pos, value); });
    delta_.down(pos, value);
}

void DeltaLtjIterator::up() {
    on_base(base_, [](auto& it) { it.up(); });
    delta_.up();
}

std::size_t DeltaLtjIterator::subtree_size(SpoPos pos) {
    const std::size_t base = on_base(base_, [&](auto& it) { return it.subtree_size(pos); });
    if (base == kNoEstimate) return kNoEstimate;
    const std::size_t delta = delta_.subtree_size(pos);
    if (delta == kNoEstimate || base > kNoEstimate - delta) return kNoEstimate;
    const std::size_t sum = base + delta;
    return sum;
}

bool DeltaLtjIterator::in_last_level() const {
    return std::visit([](const auto& it) { return it.in_last_level(); }, base_);
}

void DeltaLtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    on_base(base_, [&](auto& it) { it.current_eids_all(out); });
    delta_.current_eids_all(scratch_);
    out.insert(out.end(), scratch_.begin(), scratch_.end());
    if (!removed_->empty()) std::erase_if(out, [&](std::uint32_t e) { return removed_->contains(e); });
}

std::size_t DeltaLtjIterator::count_matches() {
    return on_base(base_, [](auto& it) { return it.count_matches(); }) + delta_.count_matches();
}

std::size_t DeltaLtjIterator::values_bound(SpoPos pos) {
    return on_base(base_, [&](auto& it) { return it.values_bound(pos); }) + delta_.values_bound(pos);
}

// ---- dispatch ----

namespace {

DeltaLtjIterator::Base base_iterator(const TriplePattern& pattern, const TripleIndex& index) {
    if (const ArrayRepr* a = index.array()) {
        return DeltaLtjIterator::Base(ArrayLtjIterator(pattern, a->lists, a->distinct_triples));
    }
    KELVRA_CHECK(index.compact() != nullptr, "a triple index without a body");
    return DeltaLtjIterator::Base(std::in_place_type<CompactLtjIterator>, pattern, *index.compact());
}

}  // namespace

LtjIterator::Form LtjIterator::make_form(const TriplePattern& pattern, const TripleIndex& index) {
    DeltaLtjIterator::Base base = base_iterator(pattern, index);
    if (index.delta.in_effect()) {
        return std::make_unique<DeltaLtjIterator>(std::move(base), ArrayLtjIterator(pattern, index.delta.added),
                                                  index.delta.removed);
    }
    if (ArrayLtjIterator* a = std::get_if<ArrayLtjIterator>(&base)) return std::make_unique<ArrayLtjIterator>(std::move(*a));
    return std::make_unique<CompactLtjIterator>(std::move(std::get<CompactLtjIterator>(base)));
}

LtjIterator::LtjIterator(const TriplePattern& pattern, const TripleIndex& index) : form_(make_form(pattern, index)) {}
LtjIterator::LtjIterator(LtjIterator&&) noexcept = default;
LtjIterator& LtjIterator::operator=(LtjIterator&&) noexcept = default;
LtjIterator::~LtjIterator() = default;

namespace {

template <class Form, class F>
decltype(auto) dispatch(Form& form, F&& f) {
    return std::visit(
        [&](auto& it) -> decltype(auto) {
            if constexpr (requires { *it; }) {
                return f(*it);
            } else {
                return f(it);
            }
        },
        form);
}

}  // namespace

std::optional<std::uint32_t> LtjIterator::leap(SpoPos pos, std::uint32_t target) {
    return dispatch(form_, [&](auto& it) { return it.leap(pos, target); });
}
void LtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    dispatch(form_, [&](auto& it) { it.seek_all(pos, out); });
}
void LtjIterator::seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out) {
    if (auto* c = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_)) {
        (*c)->seek_all_from(pos, from, out);
        return;
    }
    seek_all(pos, out);
    if (from == 0) return;
    out.erase(out.begin(), std::lower_bound(out.begin(), out.end(), from));
}
void LtjIterator::seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out) {
    if (auto* c = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_)) {
        (*c)->seek_all_below(pos, to, out);
        return;
    }
    seek_all(pos, out);
    out.erase(std::lower_bound(out.begin(), out.end(), to), out.end());
}
void LtjIterator::prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const {
    if (const auto* c = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_)) (*c)->prefetch(bound, value, query, values);
}
void LtjIterator::down(SpoPos pos, std::uint32_t value) {
    dispatch(form_, [&](auto& it) { it.down(pos, value); });
}
void LtjIterator::up() {
    dispatch(form_, [](auto& it) { it.up(); });
}
std::size_t LtjIterator::subtree_size(SpoPos pos) {
    return dispatch(form_, [&](auto& it) { return it.subtree_size(pos); });
}
bool LtjIterator::in_last_level() const {
    return dispatch(form_, [](const auto& it) { return it.in_last_level(); });
}
void LtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    dispatch(form_, [&](auto& it) { it.current_eids_all(out); });
}
std::span<const std::uint32_t> LtjIterator::current_eids(std::vector<std::uint32_t>& scratch) {
    if (auto* compact = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_)) return (*compact)->current_eids();
    current_eids_all(scratch);
    return scratch;
}
std::size_t LtjIterator::count_matches() {
    return dispatch(form_, [](auto& it) { return it.count_matches(); });
}
std::size_t LtjIterator::values_bound(SpoPos pos) {
    return dispatch(form_, [&](auto& it) { return it.values_bound(pos); });
}
bool LtjIterator::counts_exactly() const noexcept {
    const auto* delta = std::get_if<std::unique_ptr<DeltaLtjIterator>>(&form_);
    return delta == nullptr || (*delta)->counts_exactly();
}
// Only the compact form without a change layer on top knows the body's triples
// with more than one edge (`repeated_triples`); asked of it with a position
// unbound or a bound path that matches nothing, count_matches answers.
bool LtjIterator::knows_repeated_triples() const noexcept {
    return std::holds_alternative<std::unique_ptr<CompactLtjIterator>>(form_);
}
bool LtjIterator::bound_triple_repeated() {
    const auto* c = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_);
    KELVRA_CHECK(c != nullptr, "repeated triples asked of an iterator that does not know them");
    return (*c)->bound_triple_repeated();
}
// The body's triples hold one edge each and no change layer is on top.
bool LtjIterator::distinct_triples() const noexcept {
    if (const auto* a = std::get_if<std::unique_ptr<ArrayLtjIterator>>(&form_)) return (*a)->distinct_triples();
    if (const auto* c = std::get_if<std::unique_ptr<CompactLtjIterator>>(&form_)) return (*c)->distinct_triples();
    return false;
}

}  // namespace kelvra::runtime::ltj
