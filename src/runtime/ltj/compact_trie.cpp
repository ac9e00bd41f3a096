// The compact triple index body.
//
// Trie layout, for a sorted list of key triples (x, y, z) with D1 distinct x,
// D2 distinct (x, y) and D3 distinct (x, y, z):
// - `values` lists D1 + D2 + D3 values in level order: the distinct x; then
//   per x its distinct y; then per (x, y) its distinct z; each ascending.
// - Group 0 is the first level; group g >= 1 holds the children of the value
//   at position g - 1. Groups are non-empty; group g is [B(g), B(g + 1)).
// - `bits` has one bit per value plus one, with zeros exactly at B(0) = 0,
//   B(1), ..., B(1 + D1 + D2) = D1 + D2 + D3. Bit i is 0 exactly when value i
//   starts its group.
// - `leaf_base` = D1 + D2, the position of the first third-level value.
// - No triples: no values, one bit (a zero at 0), `leaf_base` 0.
// Structures loaded from a file pass `check` before any search touches them
// (a trie when it is first asked for, see LoadedBody), so every select and
// group bound stays inside the arrays.
//
// A body read from a file (`LoadedBody`) checks each part when it is first
// asked for rather than when the file is read, so that only the parts a
// search uses are read and checked. A part once checked is given out inline,
// from a pointer or a flag set by the check, so that a search's steps pay no
// call for it; the first ask of a part, and every ask of an array of which
// only some blocks were checked, runs its check (the private virtual members,
// which the reader of the file gives: load_trie for trie, load_bits for
// trie_for_search, load_value_blocks for check_values and load_offset_blocks
// for the leaf offsets, each for the blocks of the positions asked for that
// were not checked yet, load_eids for leaf_eids). A part that broke its
// checks throws DamagedIndexFile at every ask; nothing of it was given out,
// and the caller drops the index and builds a fresh one (index_source.hpp).
#include "runtime/ltj/compact_trie.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#if defined(__SSSE3__) && defined(__SSE4_1__)
#include <immintrin.h>
#endif

#include "support/error.hpp"
#include "support/format.hpp"
#include "support/order_scan.hpp"
#include "support/prefault.hpp"

namespace kelvra::runtime::ltj {

CompactTrie CompactTrie::from_sorted(std::span<const KeyTriple> triples) {
    // The first pass counts each level's values; the second writes them, and
    // the end of every group of the second and third level, straight into
    // their places: values level by level, and the zero positions 0, d1, the
    // second-level group ends, then the third-level group ends.
    const auto walk = [&](auto&& on_x, auto&& on_xy, auto&& on_xyz) {
        for (std::size_t i = 0; i < triples.size(); ++i) {
            const KeyTriple& t = triples[i];
            const bool new_x = i == 0 || t[0] != triples[i - 1][0];
            const bool new_xy = new_x || t[1] != triples[i - 1][1];
            const bool new_xyz = new_xy || t[2] != triples[i - 1][2];
            if (new_x) on_x(i, t);
            if (new_xy) on_xy(i, t);
            if (new_xyz) on_xyz(t);
        }
    };
    std::uint64_t d1 = 0;
    std::uint64_t d2 = 0;
    std::uint64_t d3 = 0;
    walk([&](std::size_t, const KeyTriple&) { ++d1; }, [&](std::size_t, const KeyTriple&) { ++d2; },
         [&](const KeyTriple&) { ++d3; });
    const std::uint64_t total = d1 + d2 + d3;
    // Checked before any position is narrowed to 32 bits.
    if (total + 1 > kMaxBitvecLen) throw std::length_error("bitvector too large");
    std::vector<std::uint32_t> zeros(total != 0 ? 2 + d1 + d2 : 1, 0);
    std::vector<std::uint32_t> values(total);
    if (total != 0) {
        zeros[1] = static_cast<std::uint32_t>(d1);
        std::size_t first = 0;
        std::size_t second = 0;
        std::size_t third = 0;
        walk(
            [&](std::size_t i, const KeyTriple& t) {
                if (i != 0) zeros[2 + first - 1] = static_cast<std::uint32_t>(d1 + second);
                values[first++] = t[0];
            },
            [&](std::size_t i, const KeyTriple& t) {
                if (i != 0) zeros[2 + d1 + second - 1] = static_cast<std::uint32_t>(d1 + d2 + third);
                values[d1 + second++] = t[1];
            },
            [&](const KeyTriple& t) { values[d1 + d2 + third++] = t[2]; });
        zeros[2 + d1 - 1] = static_cast<std::uint32_t>(d1 + d2);
        zeros[2 + d1 + d2 - 1] = static_cast<std::uint32_t>(total);
    }
    CompactTrie trie;
    trie.bits = SelectBitVec::from_zero_positions(total + 1, zeros);
    // Assigning {} would keep the capacity: the list is swapped out to free it.
    std::vector<std::uint32_t>().swap(zeros);
    trie.values = IntSeq::from_slice(values);
    trie.leaf_base = d1 + d2;
    return trie;
}

namespace {

// Value k of a block of 64 values of W bits, the block starting at words[0].
template <unsigned W, std::size_t K>
std::uint32_t block_value(const std::uint64_t* words) noexcept {
    constexpr std::uint64_t mask = (std::uint64_t{1} << W) - 1;
    constexpr std::size_t bit = K * W;
    constexpr std::size_t word = bit / 64;
    constexpr unsigned offset = bit % 64;
    if constexpr (offset + W <= 64) {
        return static_cast<std::uint32_t>((words[word] >> offset) & mask);
    } else {
        return static_cast<std::uint32_t>(((words[word] >> offset) | (words[word + 1] << (64 - offset))) & mask);
    }
}

// The 64 values of W bits held in the W words from `words`.
template <unsigned W>
void unpack_block(const std::uint64_t* words, std::uint32_t* out) noexcept {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((out[K] = block_value<W, K>(words)), ...);
    }(std::make_index_sequence<64>{});
}

#if defined(__SSSE3__) && defined(__SSE4_1__)
// unpack_block four values at a time, for widths 2 to 24 on a little-endian
// host: 16 bytes are loaded around each group of four values, the bytes of
// each value shuffled into a 32-bit lane, the lane shifted left by (8 - the
// value's bit offset in its first byte) with a multiplication (a value's top
// bit then lands at most at bit 31), then right by 8, and masked. The last
// groups load the block's last 16 bytes instead of reaching past it.
template <unsigned W>
void unpack_block_sse(const std::uint64_t* words, std::uint32_t* out) noexcept {
    static_assert(W >= 2 && W <= 24 && std::endian::native == std::endian::little);
    constexpr std::size_t kBlockBytes = 8 * W;
    struct Layout {
        std::array<std::size_t, 16> load{};  // where the 16 bytes of group g start
        std::array<std::array<std::uint8_t, 16>, 16> shuffle{};
        std::array<std::array<std::uint32_t, 4>, 16> multiplier{};
    };
    static constexpr Layout kLayout = [] {
        Layout l;
        for (std::size_t g = 0; g < 16; ++g) {
            l.load[g] = std::min((4 * g * W) / 8, kBlockBytes - 16);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t bit = (4 * g + i) * W - 8 * l.load[g];
                // A byte past the 16 (only ever above a value's top bit)
                // is shuffled in as zero.
                for (std::size_t j = 0; j < 4; ++j)
                    l.shuffle[g][4 * i + j] = bit / 8 + j < 16 ? static_cast<std::uint8_t>(bit / 8 + j) : 0x80;
                l.multiplier[g][i] = std::uint32_t{1} << (8 - bit % 8);
            }
        }
        return l;
    }();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    const __m128i mask = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << W) - 1));
    [&]<std::size_t... G>(std::index_sequence<G...>) {
        const auto group = [&](std::size_t g) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + kLayout.load[g]));
            v = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLayout.shuffle[g].data())));
            v = _mm_mullo_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLayout.multiplier[g].data())));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), _mm_and_si128(_mm_srli_epi32(v, 8), mask));
        };
        (group(G), ...);
    }(std::make_index_sequence<16>{});
}
#endif

using UnpackBlock = void (*)(const std::uint64_t*, std::uint32_t*) noexcept;

// The unpacking of a block of width W: four values at a time where the
// processor and the width allow it.
template <unsigned W>
constexpr UnpackBlock unpack_block_for() noexcept {
#if defined(__SSSE3__) && defined(__SSE4_1__)
    if constexpr (W >= 2 && W <= 24 && std::endian::native == std::endian::little) return &unpack_block_sse<W>;
#endif
    return &unpack_block<W>;
}

// The unpacking of a block for widths 1 to 32, by width - 1.
constexpr auto kUnpackBlock = []<std::size_t... W>(std::index_sequence<W...>) {
    return std::array<UnpackBlock, sizeof...(W)>{unpack_block_for<static_cast<unsigned>(W + 1)>()...};
}(std::make_index_sequence<32>{});

// Whether every value of a trie lies below its level's bound and ascends
// within its group, checked as the packed value words come in, so that each
// piece is looked at while it is still in the processor's cache.
class LevelsCheck {
public:
    // The levels as level_starts gives them for `bits` (which covers
    // level_start[3] values and one more position), values of `width` bits.
    LevelsCheck(const SelectBitVec& bits, std::uint32_t width, const std::array<std::uint64_t, 4>& level_start,
                const std::array<std::uint64_t, 3>& level_bounds) noexcept;

    // The first `words` value words are in place from `packed` on: checks the
    // whole blocks among them not checked yet.
    void feed(const std::uint64_t* packed, std::size_t words) noexcept;

    // Every value is in place in `values`: checks the rest, and answers
    // whether every value is in order.
    bool finish(const IntSeq& values) noexcept;

    // Checks positions first .. end - 1 of `values` alone (first a multiple
    // of 64), each against the value before it as it stands: whether they
    // are in order. The check may then start again elsewhere.
    bool check_range(const IntSeq& values, std::uint64_t first, std::uint64_t end) noexcept;

private:
    const SelectBitVec& bits_;
    std::uint32_t width_;
    std::array<std::uint64_t, 4> level_start_;
    std::array<std::uint64_t, 3> level_bounds_;
    std::uint64_t next_ = 0;  // the first position not checked yet (a multiple of 64 until finish)
    std::uint32_t previous_ = 0;
    std::uint32_t bad_ = 0;
};

// Whether the edge ids of a compact index ascend strictly within every key
// triple, checked as the leaf offsets and then the ids come in, so that each
// piece is looked at while it is still in the processor's cache: the offsets
// mark, one bit per id, where the ids of a key triple start, and every id
// not above the one before it must stand at such a start. For offsets that
// ascend strictly from 0 to the number of ids, that is the same as checking
// each key triple's ids in turn.
class TripleIdsCheck {
public:
    // No list of ids is longer than `limit`: an offset beyond it leaves the
    // check undecided instead of marking it.
    explicit TripleIdsCheck(std::uint64_t limit) noexcept : limit_(limit) {}

    // The next `n` offsets.
    void feed_offsets(const std::uint32_t* offsets, std::size_t n);

    // The first `in_place` ids are in place from `ids` on: checks the whole
    // blocks among them not checked yet.
    void feed_ids(const std::uint32_t* ids, std::size_t in_place) noexcept;

    // Every id is in place: checks the rest, and answers whether the ids
    // ascend within every key triple; absent when undecided.
    std::optional<bool> finish(std::span<const std::uint32_t> ids) noexcept;

private:
    bool starts_at(std::uint64_t i) const noexcept;

    std::uint64_t limit_;
    bool undecided_ = false;
    std::vector<std::uint64_t> starts_;  // bit i set where a key triple's ids start
    std::uint64_t next_ = 1;             // the first id position not checked yet
    std::uint32_t bad_ = 0;
};

LevelsCheck::LevelsCheck(const SelectBitVec& bits, std::uint32_t width, const std::array<std::uint64_t, 4>& level_start,
                         const std::array<std::uint64_t, 3>& level_bounds) noexcept
    : bits_(bits), width_(width), level_start_(level_start), level_bounds_(level_bounds) {}

void LevelsCheck::feed(const std::uint64_t* packed, std::size_t words) noexcept {
    // In blocks of 64 positions: a block starting at a multiple of 64 holds
    // its values in `width` whole words and its boundary bits in one word,
    // so the values unpack at fixed shifts and the checks of a block that
    // lies inside one level run without a branch on the data. The positions
    // after the last whole block, and the blocks where a level ends, are
    // checked value by value. The bits cover every position.
    const std::uint64_t total = level_start_[3];
    const std::uint64_t* boundary = bits_.words().data();
    const unsigned width = width_;
    if (width == 0 || width > 32) return;
    const UnpackBlock unpack = kUnpackBlock[width - 1];
    const auto level_of = [&](std::uint64_t i) { return i < level_start_[1] ? 0u : i < level_start_[2] ? 1u : 2u; };
    const auto block_not_above = support::order_scan::best().block_not_above;
    // Blocks are unpacked a batch at a time and checked after the whole
    // batch is written, so that the wide loads of a check do not wait on the
    // narrow stores that just wrote the same bytes. batch[0] is the value
    // before the batch, batch[1 + 64 * j + k] value k of its block j.
    constexpr std::uint64_t kBatchBlocks = 8;
    std::uint32_t batch[1 + 64 * kBatchBlocks];
    const std::uint64_t whole_blocks_end = std::min(total / 64, words / width) * 64;
    for (std::uint64_t b0 = next_; b0 < whole_blocks_end; b0 += 64 * kBatchBlocks) {
        const std::uint64_t blocks = std::min(kBatchBlocks, (whole_blocks_end - b0) / 64);
        batch[0] = previous_;
        for (std::uint64_t j = 0; j < blocks; ++j) unpack(packed + (b0 / 64 + j) * width, batch + 1 + 64 * j);
        for (std::uint64_t j = 0; j < blocks; ++j) {
            const std::uint64_t i0 = b0 + 64 * j;
            // block[0] is the value before the block, block[1 + k] value k of it.
            const std::uint32_t* block = batch + 64 * j;
            const std::uint64_t groups = boundary[i0 / 64];
            const unsigned level = level_of(i0);
            if (level == level_of(i0 + 63)) {
                // A bound above every 32-bit value bounds nothing.
                const std::uint64_t bound = level_bounds_[level];
                const std::uint32_t most =
                    bound == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(bound - 1, UINT32_MAX));
                // A value that continues its group (its bit set) must be
                // above the one before it.
                std::uint32_t block_most = 0;
                const std::uint64_t not_above = block_not_above(block, block_most);
                bad_ |= static_cast<std::uint32_t>(bound == 0) | static_cast<std::uint32_t>(block_most > most) |
                        static_cast<std::uint32_t>((not_above & groups) != 0);
            } else {
                for (unsigned k = 0; k < 64; ++k) {
                    const std::uint32_t in_group = static_cast<std::uint32_t>(groups >> k) & 1;
                    bad_ |= static_cast<std::uint32_t>(block[k + 1] >= level_bounds_[level_of(i0 + k)]) |
                            (in_group & static_cast<std::uint32_t>(block[k + 1] <= block[k]));
                }
            }
        }
        previous_ = batch[64 * blocks];
    }
    next_ = std::max(next_, whole_blocks_end);
}

bool LevelsCheck::finish(const IntSeq& values) noexcept {
    feed(values.words().data(), values.words().size());
    const std::uint64_t total = level_start_[3];
    const std::uint64_t* boundary = bits_.words().data();
    const auto level_of = [&](std::uint64_t i) { return i < level_start_[1] ? 0u : i < level_start_[2] ? 1u : 2u; };
    for (std::uint64_t i = next_; i < total; ++i) {
        const std::uint32_t v = values.get(static_cast<std::size_t>(i));
        const std::uint32_t in_group = static_cast<std::uint32_t>(boundary[i / 64] >> (i % 64)) & 1;
        bad_ |= static_cast<std::uint32_t>(v >= level_bounds_[level_of(i)]) |
                (in_group & static_cast<std::uint32_t>(v <= previous_));
        previous_ = v;
    }
    next_ = total;
    return bad_ == 0;
}

bool LevelsCheck::check_range(const IntSeq& values, std::uint64_t first, std::uint64_t end) noexcept {
    next_ = first;
    previous_ = first > 0 ? values.get(static_cast<std::size_t>(first - 1)) : 0;
    bad_ = 0;
    feed(values.words().data(), static_cast<std::size_t>(end / 64 * width_));
    const std::uint64_t* boundary = bits_.words().data();
    const auto level_of = [&](std::uint64_t i) { return i < level_start_[1] ? 0u : i < level_start_[2] ? 1u : 2u; };
    for (std::uint64_t i = next_; i < end; ++i) {
        const std::uint32_t v = values.get(static_cast<std::size_t>(i));
        const std::uint32_t in_group = static_cast<std::uint32_t>(boundary[i / 64] >> (i % 64)) & 1;
        bad_ |= static_cast<std::uint32_t>(v >= level_bounds_[level_of(i)]) |
                (in_group & static_cast<std::uint32_t>(v <= previous_));
        previous_ = v;
    }
    next_ = end;
    return bad_ == 0;
}

inline bool TripleIdsCheck::starts_at(std::uint64_t i) const noexcept {
    return i / 64 < starts_.size() && ((starts_[i / 64] >> (i % 64)) & 1) != 0;
}

void TripleIdsCheck::feed_offsets(const std::uint32_t* offsets, std::size_t n) {
    // The bits of one word are gathered in a register while the offsets stay
    // in it, which in a sound file (offsets ascending) they do for up to 64
    // offsets in a row; the bits grow at their end. Key triples of one id
    // each make runs of consecutive offsets, marked 64 or 8 at a time. (Only
    // strictly ascending offsets are ever looked at, and among them the
    // offset r - 1 places after another is r - 1 above it just when all
    // between are consecutive.)
    std::size_t word = starts_.empty() ? 0 : starts_.size() - 1;
    std::uint64_t bits = 0;
    // Marks `run` (bits of consecutive offsets from `at` on, all in the word
    // of `at`).
    const auto mark = [&](std::uint32_t at, std::uint64_t run) {
        if (at / 64 != word || starts_.empty()) {
            if (!starts_.empty()) starts_[word] |= bits;
            word = at / 64;
            bits = 0;
            if (word >= starts_.size()) starts_.resize(word + 1, 0);
        }
        bits |= run << (at % 64);
    };
    // Marks the offsets at .. at + count - 1, split where a word ends.
    const auto mark_consecutive = [&](std::uint32_t at, std::uint32_t count) {
        while (count > 0) {
            const std::uint32_t here = std::min<std::uint32_t>(count, 64 - at % 64);
            mark(at, here == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << here) - 1);
            at += here;
            count -= here;
        }
    };
    const auto consecutive = [&](std::size_t k, std::uint32_t count) {
        return k + count <= n && offsets[k + count - 1] - offsets[k] == count - 1 && offsets[k + count - 1] <= limit_;
    };
    for (std::size_t k = 0; k < n;) {
        if (consecutive(k, 64)) {
            mark_consecutive(offsets[k], 64);
            k += 64;
        } else if (consecutive(k, 8)) {
            mark_consecutive(offsets[k], 8);
            k += 8;
        } else {
            if (offsets[k] > limit_) {
                undecided_ = true;
            } else {
                mark(offsets[k], 1);
            }
            ++k;
        }
    }
    if (!starts_.empty()) starts_[word] |= bits;
}

void TripleIdsCheck::feed_ids(const std::uint32_t* ids, std::size_t in_place) noexcept {
    // Position by position up to the first multiple of 64, then in blocks of
    // 64 positions, each with one word of starts; the bits of a block are
    // those of the ids not above the one before them.
    for (; next_ < in_place && next_ % 64 != 0; ++next_)
        bad_ |= static_cast<std::uint32_t>(ids[next_] <= ids[next_ - 1] && !starts_at(next_));
    const auto block_not_above = support::order_scan::best().block_not_above;
    for (; next_ % 64 == 0 && next_ + 64 <= in_place; next_ += 64) {
        std::uint32_t most = 0;
        const std::uint64_t not_above = block_not_above(ids + next_ - 1, most);
        const std::uint64_t starts = next_ / 64 < starts_.size() ? starts_[next_ / 64] : 0;
        bad_ |= static_cast<std::uint32_t>((not_above & ~starts) != 0);
    }
}

std::optional<bool> TripleIdsCheck::finish(std::span<const std::uint32_t> ids) noexcept {
    feed_ids(ids.data(), ids.size());
    for (; next_ < ids.size(); ++next_)
        bad_ |= static_cast<std::uint32_t>(ids[next_] <= ids[next_ - 1] && !starts_at(next_));
    if (undecided_) return std::nullopt;
    return bad_ == 0;
}

}  // namespace

struct CompactTrie::FirstStarts {
    std::once_flag once;
    std::vector<std::uint32_t> starts;
    std::atomic<bool> built{false};
};

std::shared_ptr<CompactTrie::FirstStarts> CompactTrie::new_first_starts() { return std::make_shared<FirstStarts>(); }

bool CompactTrie::first_starts_built() const noexcept {
    return first_starts_cache != nullptr && first_starts_cache->built.load(std::memory_order_acquire);
}

const std::vector<std::uint32_t>& CompactTrie::first_starts() const {
    KELVRA_CHECK(first_starts_cache != nullptr, "a compact trie read after it was moved from");
    FirstStarts& cache = *first_starts_cache;
    std::call_once(cache.once, [&] {
        // Zero number p + 2 starts the child group of first-level position
        // p; the zeros are listed in one pass over the words.
        const std::uint32_t d1 = first_level_size();
        std::vector<std::uint32_t> starts;
        starts.reserve(std::size_t{d1} + 1);
        const HeldArray<std::uint64_t>& words = bits.words();
        std::uint64_t seen = 0;
        for (std::size_t w = 0; w < words.size() && starts.size() < std::size_t{d1} + 1; ++w) {
            for (std::uint64_t x = ~words[w]; x != 0 && starts.size() < std::size_t{d1} + 1; x &= x - 1) {
                if (++seen >= 2) starts.push_back(static_cast<std::uint32_t>(64 * w + std::countr_zero(x)));
            }
        }
        KELVRA_CHECK(starts.size() == std::size_t{d1} + 1 || d1 == 0, "a compact trie with too few group boundaries");
        cache.starts = std::move(starts);
        cache.built.store(true, std::memory_order_release);
    });
    return cache.starts;
}

std::expected<std::array<std::uint64_t, 4>, std::string> CompactTrie::level_starts(const SelectBitVec& bits,
                                                                                   std::uint64_t total,
                                                                                   std::uint64_t leaf_base) {
    using Fail = std::unexpected<std::string>;
    if (bits.len_bits() != total + 1)
        return Fail(support::format("trie of {} values has {} boundary bits", total, bits.len_bits()));
    if (bits.bit(0) || bits.bit(total)) return Fail(std::string("trie boundaries do not start at 0 and end at its size"));
    if (total == 0) {
        if (bits.zero_count() != 1 || leaf_base != 0) return Fail(std::string("empty trie has stray boundaries"));
        return std::array<std::uint64_t, 4>{0, 0, 0, 0};
    }
    if (leaf_base >= total || bits.zero_count() != leaf_base + 2)
        return Fail(support::format("trie with leaf base {} has {} boundaries", leaf_base, bits.zero_count()));
    // The first level is group 0; its values' children end where the third
    // level begins.
    const std::uint64_t d1 = bits.select0(2);
    if (d1 == 0 || d1 > leaf_base || bits.select0(2 + d1) != leaf_base)
        return Fail(std::string("trie levels do not meet at the leaf base"));
    return std::array<std::uint64_t, 4>{0, d1, leaf_base, total};
}

// The bit count, the zero count, the level boundaries, each value below its
// level's bound and ascending within its group.
std::optional<std::string> CompactTrie::check(const std::array<std::uint64_t, 3>& level_bounds) const {
    const auto starts = level_starts(bits, values.size(), leaf_base);
    if (!starts) return starts.error();
    const std::array<std::uint64_t, 4>& level_start = *starts;
    if (LevelsCheck(bits, values.width(), level_start, level_bounds).finish(values)) return std::nullopt;
    // Something is wrong: found again value by value, to name it.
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

// Each value is compared against the value before it as it stands, so a
// block is checked alone.
bool CompactTrie::values_in_order(const std::array<std::uint64_t, 4>& level_start,
                                  const std::array<std::uint64_t, 3>& level_bounds, std::uint64_t first,
                                  std::uint64_t end) const noexcept {
    return LevelsCheck(bits, values.width(), level_start, level_bounds).check_range(values, first, end);
}

namespace {

// Beyond this many distinct values a stable comparison sort stands in for the
// counting sort; so it does for a list too long for 32-bit counts.
constexpr std::uint32_t kCountingLimit = 1u << 24;

// The grouped build keeps the levels of its label-first tries per label id,
// below this many.
constexpr std::uint32_t kFewLabels = 256;

// The key triples of ordering `to_k` made from those of ordering `from_k`
// (sorted): a stable sort on the component that leads in `to_k`. Valid when
// `to_k` lists the other two components in `from_k`'s order, for then ties on
// the leading component keep the order they need.
void derive_ordering(std::span<const KeyTriple> from, std::size_t from_k, std::vector<KeyTriple>& to, std::size_t to_k,
                     std::vector<std::uint32_t>& counts) {
    const auto& a = ORDERS[from_k];
    const auto& b = ORDERS[to_k];
    // Where each component of `to_k` stands in a triple of `from_k`.
    std::array<std::size_t, 3> at{};
    for (std::size_t j = 0; j < 3; ++j)
        at[j] = static_cast<std::size_t>(std::find(a.begin(), a.end(), b[j]) - a.begin());
    const std::size_t lead = at[0];
    to.resize(from.size());
    std::uint32_t largest = 0;
    for (const KeyTriple& t : from) largest = std::max(largest, t[lead]);
    if (largest >= kCountingLimit || from.size() > UINT32_MAX) {
        for (std::size_t i = 0; i < from.size(); ++i) to[i] = KeyTriple{from[i][at[0]], from[i][at[1]], from[i][at[2]]};
        std::stable_sort(to.begin(), to.end(), [](const KeyTriple& x, const KeyTriple& y) { return x[0] < y[0]; });
        return;
    }
    counts.assign(std::size_t{largest} + 1, 0);
    for (const KeyTriple& t : from) ++counts[t[lead]];
    std::uint32_t sum = 0;
    for (std::uint32_t& k : counts) {
        const std::uint32_t here = k;
        k = sum;
        sum += here;
    }
    for (const KeyTriple& t : from) to[counts[t[lead]]++] = KeyTriple{t[at[0]], t[at[1]], t[at[2]]};
}

// The body by a radix sort of the tuples and a counting sort per ordering
// (or comparison sorts), for ids too sparse or too large for the grouped
// build below.
CompactTripleIndex from_raw_by_sorting(std::vector<EdgeTuple> tuples) {
    radix_sort(tuples);
    CompactTripleIndex index;
    index.raw_len = tuples.size();
    std::vector<std::uint32_t> leaf_offsets{0};
    std::vector<std::uint32_t> leaf_eids;
    leaf_eids.reserve(tuples.size());
    std::vector<KeyTriple> keys;
    keys.reserve(tuples.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        const EdgeTuple& t = tuples[i];
        if (i != 0 && (t.v[0] != tuples[i - 1].v[0] || t.v[1] != tuples[i - 1].v[1] || t.v[2] != tuples[i - 1].v[2]))
            leaf_offsets.push_back(static_cast<std::uint32_t>(i));
        leaf_eids.push_back(t.v[3]);
        keys.push_back(KeyTriple{t.v[0], t.v[1], t.v[2]});
    }
    if (!tuples.empty()) leaf_offsets.push_back(static_cast<std::uint32_t>(tuples.size()));
    index.leaf_offsets = std::move(leaf_offsets);
    index.leaf_eids = std::move(leaf_eids);
    // (Swapped out to free them: assigning {} to a list keeps its capacity.)
    std::vector<EdgeTuple>().swap(tuples);

    // Every other ordering is one stable pass away from a sorted one: SPO
    // gives PSO and OSP, OSP gives SOP and POS, POS gives OPS. Two lists are
    // alive at a time, and only one while the last two tries are built, when
    // the most tries are.
    index.tries[0] = CompactTrie::from_sorted(keys);
    std::vector<std::uint32_t> counts;
    std::vector<KeyTriple> other;
    derive_ordering(keys, 0, other, 3, counts);  // PSO
    index.tries[3] = CompactTrie::from_sorted(other);
    derive_ordering(keys, 0, other, 4, counts);  // OSP
    index.tries[4] = CompactTrie::from_sorted(other);
    derive_ordering(other, 4, keys, 1, counts);  // SOP
    index.tries[1] = CompactTrie::from_sorted(keys);
    derive_ordering(other, 4, keys, 2, counts);  // POS
    std::vector<KeyTriple>().swap(other);
    index.tries[2] = CompactTrie::from_sorted(keys);
    derive_ordering(keys, 2, other, 5, counts);  // OPS
    std::vector<KeyTriple>().swap(keys);
    index.tries[5] = CompactTrie::from_sorted(other);
    return index;
}

// Values of one bit width appended one after another, least significant bit
// first, into words kept from one trie to the next, so that a build touches
// fresh memory only for the tries it gives out.
class PackedStream {
public:
    // Room for `words` words from now on (values are put up to that room).
    // (Not mapped ahead: a level often fills a small part of its room.)
    void reset(std::size_t words) {
        if (words > capacity_) {
            words_ = std::make_unique_for_overwrite<std::uint64_t[]>(words);
            capacity_ = words;
        }
        size_ = 0;
        acc_ = 0;
        fill_ = 0;
        count_ = 0;
    }

    // Appends `v` (below 2^width, width at most 32).
    void put(std::uint32_t v, unsigned width) {
        acc_ |= std::uint64_t{v} << fill_;
        fill_ += width;
        ++count_;
        if (fill_ >= 64) {
            KELVRA_CHECK(size_ < capacity_, "a trie level outgrew its room");
            words_[size_++] = acc_;
            fill_ -= 64;
            acc_ = fill_ != 0 ? std::uint64_t{v} >> (width - fill_) : 0;
        }
    }

    // The words, the last one completed with zero bits; nothing is put after.
    const std::uint64_t* finish() {
        if (fill_ != 0) {
            KELVRA_CHECK(size_ < capacity_, "a trie level outgrew its room");
            words_[size_++] = acc_;
            acc_ = 0;
            fill_ = 0;
        }
        return words_.get();
    }

    std::uint64_t count() const noexcept { return count_; }

private:
    std::unique_ptr<std::uint64_t[]> words_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::uint64_t acc_ = 0;
    unsigned fill_ = 0;
    std::uint64_t count_ = 0;
};

// The three levels of one trie as a walk over its key triples writes them:
// per level its values, and per level below the first one bit per value,
// 0 where the value starts its group (as the trie's bit vector has it).
struct TrieStreams {
    std::array<PackedStream, 3> values;
    std::array<PackedStream, 3> starts;  // the first level's is unused: it is one group
    unsigned width = 1;

    void reset(std::size_t n, unsigned value_width) {
        width = value_width;
        for (PackedStream& v : values) v.reset(n * value_width / 64 + 2);
        for (PackedStream& b : starts) b.reset(n / 64 + 2);
    }
    void first(std::uint32_t x) { values[0].put(x, width); }
    void second(std::uint32_t y, bool starts_group) {
        values[1].put(y, width);
        starts[1].put(starts_group ? 0 : 1, 1);
    }
    void third(std::uint32_t z, bool starts_group) {
        values[2].put(z, width);
        starts[2].put(starts_group ? 0 : 1, 1);
    }
};

// A run of values of a level of a trie being assembled: `count` packed
// values, and their group start bits; without them the run is one group.
struct LevelRun {
    const std::uint64_t* values;
    const std::uint64_t* starts;
    std::uint64_t count;
};

// Bits appended one after another, from bit 0 of the first word on, to a
// list of words with room for all of them: each word is written once, when
// it is complete.
class BitJoin {
public:
    explicit BitJoin(std::vector<std::uint64_t>& out) noexcept : out_(out) {}

    // The first `bits` bits of `src`, whose later bits are zero.
    void append(const std::uint64_t* src, std::uint64_t bits) {
        const auto whole = static_cast<std::size_t>(bits / 64);
        if (fill_ == 0) {
            out_.insert(out_.end(), src, src + whole);
        } else {
            for (std::size_t i = 0; i < whole; ++i) {
                out_.push_back(acc_ | src[i] << fill_);
                acc_ = src[i] >> (64 - fill_);
            }
        }
        if (const auto rest = static_cast<unsigned>(bits % 64); rest != 0) put(src[whole], rest);
    }

    // `n` one bits.
    void ones(std::uint64_t n) {
        for (; n >= 64; n -= 64) put(~std::uint64_t{0}, 64);
        if (n != 0) put((std::uint64_t{1} << n) - 1, static_cast<unsigned>(n));
    }

    // `n` zero bits.
    void zeros(std::uint64_t n) {
        for (; n >= 64; n -= 64) put(0, 64);
        if (n != 0) put(0, static_cast<unsigned>(n));
    }

    // Writes the last, partial word (its later bits zero).
    void finish() {
        if (fill_ != 0) out_.push_back(acc_);
        acc_ = 0;
        fill_ = 0;
    }

private:
    // The `count` (1..64) low bits of `v`, whose higher bits are zero.
    void put(std::uint64_t v, unsigned count) {
        acc_ |= v << fill_;
        if (fill_ + count >= 64) {
            out_.push_back(acc_);
            acc_ = fill_ == 0 ? 0 : v >> (64 - fill_);
            fill_ = fill_ + count - 64;
        } else {
            fill_ += count;
        }
    }

    std::vector<std::uint64_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned fill_ = 0;  // the bits of acc_ in use, below 64
};

// The trie of three levels, each the values of its runs one after another,
// values of `width` bits.
CompactTrie assemble_runs(const std::array<std::span<const LevelRun>, 3>& levels, unsigned width) {
    std::array<std::uint64_t, 3> count{0, 0, 0};
    for (std::size_t l = 0; l < 3; ++l)
        for (const LevelRun& run : levels[l]) count[l] += run.count;
    const std::uint64_t total = count[0] + count[1] + count[2];
    if (total + 1 > kMaxBitvecLen) throw std::length_error("bitvector too large");
    std::vector<std::uint64_t> values;
    const auto value_words = static_cast<std::size_t>(IntSeq::word_count(total, width));
    support::reserve_prefaulted(values, value_words);
    BitJoin packed(values);
    for (const std::span<const LevelRun> level : levels)
        for (const LevelRun& run : level) packed.append(run.values, run.count * width);
    packed.finish();
    KELVRA_CHECK(values.size() == value_words, "a trie's packed values do not fill their words");
    std::vector<std::uint64_t> words;
    const auto bit_words = static_cast<std::size_t>((total + 1 + 63) / 64);
    words.reserve(bit_words);
    BitJoin bits(words);
    for (const std::span<const LevelRun> level : levels) {
        for (const LevelRun& run : level) {
            if (run.count == 0) continue;
            if (run.starts != nullptr) {
                bits.append(run.starts, run.count);
            } else {
                bits.zeros(1);
                bits.ones(run.count - 1);
            }
        }
    }
    // The zero at the end, then ones to the end of the last word.
    bits.zeros(1);
    bits.ones(64 * bit_words - (total + 1));
    bits.finish();
    CompactTrie trie;
    trie.bits = SelectBitVec::from_words(std::move(words), total + 1);
    std::expected<IntSeq, std::string> seq = IntSeq::from_parts(std::move(values), total, width);
    KELVRA_CHECK(seq.has_value(), "a trie's packed values do not match their count");
    trie.values = std::move(*seq);
    trie.leaf_base = count[0] + count[1];
    return trie;
}

// The trie of three levels of one run each.
CompactTrie assemble(const std::array<LevelRun, 3>& levels, unsigned width) {
    return assemble_runs({std::span(&levels[0], 1), std::span(&levels[1], 1), std::span(&levels[2], 1)}, width);
}

CompactTrie assemble(TrieStreams& t) {
    const std::uint64_t* v0 = t.values[0].finish();
    const std::uint64_t* v1 = t.values[1].finish();
    const std::uint64_t* v2 = t.values[2].finish();
    const std::uint64_t* b1 = t.starts[1].finish();
    const std::uint64_t* b2 = t.starts[2].finish();
    return assemble({LevelRun{v0, nullptr, t.values[0].count()}, LevelRun{v1, b1, t.values[1].count()},
                     LevelRun{v2, b2, t.values[2].count()}},
                    t.width);
}

// The trie of ordering (p, x, y) where every tuple has label p, from the
// streams of ordering (x, ?, ?): its first level is p alone, its second the
// first level of `from`, its third the level of `from` numbered `third`
// (the one that holds y), with its group starts.
CompactTrie assemble_one_label(TrieStreams& from, std::uint32_t p, std::size_t third) {
    const std::uint64_t label = p;
    const std::uint64_t* v0 = from.values[0].finish();
    const std::uint64_t* vt = from.values[third].finish();
    const std::uint64_t* bt = from.starts[third].finish();
    return assemble({LevelRun{&label, nullptr, 1}, LevelRun{v0, nullptr, from.values[0].count()},
                     LevelRun{vt, bt, from.values[third].count()}},
                    from.width);
}

// `count` copies of `v` packed at `width` bits into `out`, whose bits after
// them are zero.
const std::uint64_t* constant_run(std::vector<std::uint64_t>& out, std::uint32_t v, std::uint64_t count, unsigned width) {
    const auto words = static_cast<std::size_t>(IntSeq::word_count(count, width));
    support::reserve_prefaulted(out, words);
    out.assign(words, 0);
    if (v == 0 || words == 0) return out.data();
    // 64 values fill exactly `width` words.
    std::array<std::uint64_t, 32> block{};
    for (unsigned k = 0; k < 64; ++k) {
        const unsigned bit = k * width;
        block[bit / 64] |= std::uint64_t{v} << (bit % 64);
        if (bit % 64 + width > 64) block[bit / 64 + 1] |= std::uint64_t{v} >> (64 - bit % 64);
    }
    for (std::size_t i = 0; i < words; ++i) out[i] = block[i % width];
    if (const std::uint64_t used = count * width % 64; used != 0) out[words - 1] &= (std::uint64_t{1} << used) - 1;
    return out.data();
}

// Sorts a short run by insertion, a longer one by std::sort.
template <class T, class Less>
void sort_run(T* first, std::size_t n, Less less) {
    if (n > 32) {
        std::sort(first, first + n, less);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const T v = first[i];
        std::size_t j = i;
        for (; j > 0 && less(v, first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = v;
    }
}

// Where each value's tuples start, ordered by the value: starts[v] for v in
// 0..most + 1 (the last entry is the tuple count).
void count_starts(std::vector<std::uint32_t>& starts, std::uint32_t most) {
    std::uint32_t sum = 0;
    for (std::size_t v = 0; v <= most; ++v) {
        const std::uint32_t here = starts[v];
        starts[v] = sum;
        sum += here;
    }
    starts[std::size_t{most} + 1] = sum;
}

// The first of two levels that order tuples stably by the first value of
// each, permuted by `permute`, where the tuples of value v are to start at
// starts[v] (count_starts): the tuples of `from` moved into `stage` by
// buckets of 2^shift consecutive values, so that the writes go to few places
// at once.
template <class Permute>
void scatter_to_buckets(const EdgeTuple* from, std::size_t n, EdgeTuple* stage, std::span<const std::uint32_t> starts,
                        unsigned shift, std::vector<std::uint32_t>& cursor, Permute permute) {
    const std::size_t values = starts.size() - 1;
    const std::size_t buckets = ((values - 1) >> shift) + 1;
    cursor.resize(std::max(buckets, std::size_t{1} << shift));
    for (std::size_t b = 0; b < buckets; ++b) cursor[b] = starts[b << shift];
    for (std::size_t i = 0; i < n; ++i) {
        const EdgeTuple t = permute(from[i]);
        stage[cursor[t.v[0] >> shift]++] = t;
    }
}

// The second level: each bucket of `stage`, while it is in the processor's
// cache, moved to its values' places in `to`, from to[starts[first]] on
// (with `local`, to a buffer of the largest bucket's size, from its start);
// then on_bucket(first value, end value, its first tuple) is called with
// the bucket's tuples in place.
template <class OnBucket>
void order_buckets(const EdgeTuple* stage, EdgeTuple* to, std::span<const std::uint32_t> starts, unsigned shift,
                   std::vector<std::uint32_t>& cursor, bool local, OnBucket on_bucket) {
    const std::size_t values = starts.size() - 1;
    const std::size_t buckets = ((values - 1) >> shift) + 1;
    cursor.resize(std::max(buckets, std::size_t{1} << shift));
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t first = b << shift;
        const std::size_t last = std::min(values, (b + 1) << shift);
        const std::uint32_t base = local ? starts[first] : 0;
        for (std::size_t v = first; v < last; ++v) cursor[v - first] = starts[v] - base;
        for (std::size_t i = starts[first]; i < starts[last]; ++i) {
            const EdgeTuple& t = stage[i];
            to[cursor[t.v[0] - first]++] = t;
        }
        on_bucket(first, last, to + (starts[first] - base));
    }
}

// The number of tuples in the largest bucket of 2^shift consecutive values.
std::size_t largest_bucket(std::span<const std::uint32_t> starts, unsigned shift) noexcept {
    const std::size_t values = starts.size() - 1;
    const std::size_t step = std::size_t{1} << shift;
    std::size_t largest = 0;
    for (std::size_t first = 0; first < values; first += step)
        largest = std::max<std::size_t>(largest, starts[std::min(values, first + step)] - starts[first]);
    return largest;
}

// The second and third level of a label-first trie (p, x, y) for one label
// p, written as a walk in x order meets the label's (x, y) pairs.
struct LabelLevels {
    PackedStream second;
    PackedStream second_starts;
    PackedStream third;
    PackedStream third_starts;

    void reset(std::size_t n, unsigned width) {
        second.reset(n * width / 64 + 2);
        second_starts.reset(n / 64 + 2);
        third.reset(n * width / 64 + 2);
        third_starts.reset(n / 64 + 2);
    }
    // x, the first of the label's values and so of its group, or not.
    void put_second(std::uint32_t x, unsigned width) {
        second_starts.put(second.count() == 0 ? 0 : 1, 1);
        second.put(x, width);
    }
    void put_third(std::uint32_t y, bool starts_group, unsigned width) {
        third.put(y, width);
        third_starts.put(starts_group ? 0 : 1, 1);
    }
};

// Emits the second and third level of the trie (x, z, y) for one x from its
// distinct (z, y) pairs, each as z << 32 | y, which it sorts.
void emit_swapped(std::vector<std::uint64_t>& pairs, TrieStreams& out) {
    sort_run(pairs.data(), pairs.size(), std::less<std::uint64_t>());
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const auto z = static_cast<std::uint32_t>(pairs[j] >> 32);
        const bool new_z = j == 0 || z != static_cast<std::uint32_t>(pairs[j - 1] >> 32);
        if (new_z) out.second(z, j == 0);
        out.third(static_cast<std::uint32_t>(pairs[j]), new_z);
    }
}

// The grouped build: the tuples ordered by source in two levels, each
// source's few tuples sorted in the processor's cache and walked there for
// the SPO and SOP tries and the edge ids; then ordered by target the same way
// (a stable pass over the SPO order leaves each target's tuples in (source,
// label) order) for OSP and OPS. The label-first tries PSO and POS are kept
// per label as those two walks meet each label's pairs, or, with one label,
// made of the levels of SPO and OSP. Node and label ids are below `most` + 1
// each, which is small enough to count them, and label ids below kFewLabels.
class GroupedBuild {
public:
    GroupedBuild(std::vector<EdgeTuple> tuples, std::array<std::uint32_t, 3> most, bool one_label)
        : tuples_(std::move(tuples)), n_(tuples_.size()), most_(most), one_label_(one_label), label_(tuples_[0].v[1]) {
        const std::uint32_t largest = std::max({most[0], most[1], most[2]});
        width_ = largest == 0 ? 1 : static_cast<unsigned>(std::bit_width(largest));
    }

    CompactTripleIndex run() {
        CompactTripleIndex index;
        index.raw_len = n_;
        // Where each source's and each target's tuples start; each label's
        // too, where there are several.
        for (std::size_t c = 0; c < 3; ++c) starts_[c].assign(std::size_t{most_[c]} + 2, 0);
        if (one_label_) {
            for (const EdgeTuple& t : tuples_) {
                ++starts_[0][t.v[0]];
                ++starts_[2][t.v[2]];
            }
        } else {
            for (const EdgeTuple& t : tuples_) {
                ++starts_[0][t.v[0]];
                ++starts_[1][t.v[1]];
                ++starts_[2][t.v[2]];
            }
        }
        for (std::size_t c = 0; c < 3; ++c) count_starts(starts_[c], most_[c]);
        // (Not cleared: every tuple is written before it is read.)
        stage_ = std::make_unique_for_overwrite<EdgeTuple[]>(n_);
        support::prefault_for_writing(stage_.get(), n_ * sizeof(EdgeTuple));
        // The level lists of one pass, emptied for the next.
        const auto reset_levels = [&] {
            a_.reset(n_, width_);
            if (!one_label_) {
                b_.reset(n_, width_);
                reset_by_label();
            }
        };
        reset_levels();
        by_source(index);
        if (one_label_) {
            index.tries[0] = label_second(a_, 2);
            index.tries[1] = label_third(a_, 2);
            index.tries[3] = assemble_one_label(a_, label_, 2);
        } else {
            index.tries[0] = assemble(a_);
            index.tries[1] = assemble(b_);
            index.tries[3] = assemble_by_label();
        }
        reset_levels();
        by_target();
        if (one_label_) {
            index.tries[4] = label_third(a_, 1);
            index.tries[5] = label_second(a_, 1);
            index.tries[2] = assemble_one_label(a_, label_, 1);
        } else {
            index.tries[4] = assemble(a_);
            index.tries[5] = assemble(b_);
            index.tries[2] = assemble_by_label();
        }
        return index;
    }

private:
    // With one label, a walk writes only the first level of a trie (x, ?, ?)
    // and the level of the node it pairs with x (z): every x has the label
    // as its one child in (x, p, z), and every (x, z) in (x, z, p). `from`
    // holds the values of x in its first level and those of z in the level
    // numbered `z_level`, with their group starts (a new x starts a group).

    // The trie (x, p, z).
    CompactTrie label_second(TrieStreams& from, std::size_t z_level) {
        const std::uint64_t d1 = from.values[0].count();
        const std::uint64_t dz = from.values[z_level].count();
        const std::uint64_t* v0 = from.values[0].finish();
        const std::uint64_t* vz = from.values[z_level].finish();
        const std::uint64_t* bz = from.starts[z_level].finish();
        const std::uint64_t* labels = constant_run(constant_, label_, d1, width_);
        return assemble({LevelRun{v0, nullptr, d1}, LevelRun{labels, zeros(d1), d1}, LevelRun{vz, bz, dz}}, width_);
    }

    // The trie (x, z, p).
    CompactTrie label_third(TrieStreams& from, std::size_t z_level) {
        const std::uint64_t d1 = from.values[0].count();
        const std::uint64_t dz = from.values[z_level].count();
        const std::uint64_t* v0 = from.values[0].finish();
        const std::uint64_t* vz = from.values[z_level].finish();
        const std::uint64_t* bz = from.starts[z_level].finish();
        const std::uint64_t* labels = constant_run(constant_, label_, dz, width_);
        return assemble({LevelRun{v0, nullptr, d1}, LevelRun{vz, bz, dz}, LevelRun{labels, zeros(dz), dz}}, width_);
    }

    // At least `bits` zero bits.
    const std::uint64_t* zeros(std::uint64_t bits) {
        if (zeros_.size() < bits / 64 + 1) zeros_.assign(static_cast<std::size_t>(bits / 64 + 1), 0);
        return zeros_.data();
    }

    // Room in the label streams for each label's tuples.
    void reset_by_label() {
        by_label_.resize(std::size_t{most_[1]} + 1);
        for (std::size_t p = 0; p < by_label_.size(); ++p) by_label_[p].reset(starts_[1][p + 1] - starts_[1][p], width_);
    }

    // The label-first trie of the label streams: the labels, then each
    // label's second level, then each label's third.
    CompactTrie assemble_by_label() {
        labels_.reset(by_label_.size() * width_ / 64 + 2);
        runs_.clear();
        for (std::size_t p = 0; p < by_label_.size(); ++p) {
            LabelLevels& l = by_label_[p];
            if (l.second.count() == 0) continue;
            labels_.put(static_cast<std::uint32_t>(p), width_);
            runs_.push_back(LevelRun{l.second.finish(), l.second_starts.finish(), l.second.count()});
        }
        const std::size_t present = runs_.size();
        for (LabelLevels& l : by_label_) {
            if (l.second.count() == 0) continue;
            runs_.push_back(LevelRun{l.third.finish(), l.third_starts.finish(), l.third.count()});
        }
        const LevelRun first{labels_.finish(), nullptr, labels_.count()};
        return assemble_runs({std::span(&first, 1), std::span(runs_).first(present), std::span(runs_).subspan(present)},
                             width_);
    }

    // The bucket shift for values 0..most: buckets of about 8192 tuples.
    unsigned shift_for(std::uint32_t most) const noexcept {
        const std::size_t wanted = std::clamp<std::size_t>(n_ / 8192, 1, 4096);
        unsigned shift = 0;
        while ((std::size_t{most} >> shift) + 1 > wanted) ++shift;
        return shift;
    }

    // Orders the tuples as SPO and writes the SPO and SOP streams into a_
    // and b_ and the edge ids and leaf offsets into the index.
    void by_source(CompactTripleIndex& index) {
        std::vector<std::uint32_t> eids;
        std::vector<std::uint32_t> offsets{0};
        support::reserve_prefaulted(eids, n_);
        // As many offsets as distinct triples: mapped only as far as they go.
        support::PrefaultWindow offsets_window = support::reserve_for_filling(offsets, n_ + 1);
        const std::vector<std::uint32_t>& starts = starts_[0];
        EdgeTuple* t = tuples_.data();
        const unsigned shift = shift_for(most_[0]);
        scatter_to_buckets(t, n_, stage_.get(), starts, shift, cursor_, [](const EdgeTuple& x) { return x; });
        order_buckets(stage_.get(), t, starts, shift, cursor_, false,
            [&](std::size_t first, std::size_t last, const EdgeTuple*) {
                for (std::size_t s = first; s < last; ++s) {
                    const std::size_t a = starts[s];
                    const std::size_t b = starts[s + 1];
                    if (a == b) continue;
                    sort_run(t + a, b - a, [](const EdgeTuple& x, const EdgeTuple& y) {
                        if (x.v[1] != y.v[1]) return x.v[1] < y.v[1];
                        if (x.v[2] != y.v[2]) return x.v[2] < y.v[2];
                        return x.v[3] < y.v[3];
                    });
                    a_.first(static_cast<std::uint32_t>(s));
                    if (!one_label_) b_.first(static_cast<std::uint32_t>(s));
                    offsets_window.reach((offsets.size() + (b - a) + 1) * sizeof(std::uint32_t));
                    pairs_.clear();
                    for (std::size_t i = a; i < b; ++i) {
                        const bool new_p = i == a || t[i].v[1] != t[i - 1].v[1];
                        const bool new_o = new_p || t[i].v[2] != t[i - 1].v[2];
                        if (new_p && !one_label_) {
                            a_.second(t[i].v[1], i == a);
                            by_label_[t[i].v[1]].put_second(static_cast<std::uint32_t>(s), width_);
                        }
                        if (new_o) {
                            a_.third(t[i].v[2], new_p);
                            if (!one_label_) by_label_[t[i].v[1]].put_third(t[i].v[2], new_p, width_);
                            if (!one_label_) pairs_.push_back(std::uint64_t{t[i].v[2]} << 32 | t[i].v[1]);
                            if (i != 0) offsets.push_back(static_cast<std::uint32_t>(i));
                        }
                        eids.push_back(t[i].v[3]);
                    }
                    if (!one_label_) emit_swapped(pairs_, b_);
                }
            });
        offsets.push_back(static_cast<std::uint32_t>(n_));
        index.leaf_offsets = std::move(offsets);
        index.leaf_eids = std::move(eids);
    }

    // Orders the tuples (in SPO order) as OSP, each (o, s, p, e), and
    // writes the OSP and OPS streams into a_ and b_.
    void by_target() {
        const std::vector<std::uint32_t>& starts = starts_[2];
        const unsigned shift = shift_for(most_[2]);
        scatter_to_buckets(tuples_.data(), n_, stage_.get(), starts, shift, cursor_,
                           [](const EdgeTuple& x) { return EdgeTuple{{x.v[2], x.v[0], x.v[1], x.v[3]}}; });
        // Every tuple is in a bucket now: the list is let go.
        std::vector<EdgeTuple>().swap(tuples_);
        std::vector<EdgeTuple> bucket(largest_bucket(starts, shift));
        order_buckets(stage_.get(), bucket.data(), starts, shift, cursor_, true,
                      [&](std::size_t first, std::size_t last, const EdgeTuple* at) {
            const std::uint32_t base = starts[first];
            for (std::size_t o = first; o < last; ++o) {
                const std::size_t a = starts[o] - base;
                const std::size_t b = starts[o + 1] - base;
                if (a == b) continue;
                a_.first(static_cast<std::uint32_t>(o));
                if (!one_label_) b_.first(static_cast<std::uint32_t>(o));
                pairs_.clear();
                for (std::size_t i = a; i < b; ++i) {
                    const EdgeTuple& t = at[i];
                    const bool new_s = i == a || t.v[1] != at[i - 1].v[1];
                    const bool new_p = new_s || t.v[2] != at[i - 1].v[2];
                    if (new_s) a_.second(t.v[1], i == a);
                    if (new_p && !one_label_) {
                        a_.third(t.v[2], new_s);
                        if (!one_label_) pairs_.push_back(std::uint64_t{t.v[2]} << 32 | t.v[1]);
                    }
                }
                if (!one_label_) {
                    emit_swapped(pairs_, b_);
                    // POS: per label, this target, then its sources.
                    for (std::size_t j = 0; j < pairs_.size(); ++j) {
                        const auto p = static_cast<std::uint32_t>(pairs_[j] >> 32);
                        const bool new_p = j == 0 || p != static_cast<std::uint32_t>(pairs_[j - 1] >> 32);
                        LabelLevels& l = by_label_[p];
                        if (new_p) l.put_second(static_cast<std::uint32_t>(o), width_);
                        l.put_third(static_cast<std::uint32_t>(pairs_[j]), new_p, width_);
                    }
                }
            }
        });
    }

    std::vector<EdgeTuple> tuples_;
    std::size_t n_;
    std::array<std::uint32_t, 3> most_;
    bool one_label_;
    std::uint32_t label_;  // the label of the first tuple (of every one, when one_label_)
    unsigned width_ = 1;
    std::array<std::vector<std::uint32_t>, 3> starts_;
    std::unique_ptr<EdgeTuple[]> stage_;
    std::vector<std::uint32_t> cursor_;
    std::vector<LabelLevels> by_label_;  // with several labels, the levels of a label-first trie per label
    PackedStream labels_;
    std::vector<LevelRun> runs_;
    std::vector<std::uint64_t> pairs_;
    std::vector<std::uint64_t> zeros_;     // zero words, the group starts of a level of single children
    std::vector<std::uint64_t> constant_;  // the label packed once per value of a level
    TrieStreams a_;
    TrieStreams b_;
};

}  // namespace

CompactTripleIndex CompactTripleIndex::from_raw(std::vector<EdgeTuple> tuples) {
    const std::size_t n = tuples.size();
    std::array<std::uint32_t, 3> most{0, 0, 0};
    std::uint32_t least_label = UINT32_MAX;
    for (const EdgeTuple& t : tuples) {
        most[0] = std::max(most[0], t.v[0]);
        most[1] = std::max(most[1], t.v[1]);
        most[2] = std::max(most[2], t.v[2]);
        least_label = std::min(least_label, t.v[1]);
    }
    // The grouped build counts every value of a column: it takes ids below
    // the counting limit and not far beyond the tuple count.
    const std::uint64_t room = std::max<std::uint64_t>(std::uint64_t{4} * n, std::uint64_t{1} << 16);
    const std::uint32_t largest = std::max({most[0], most[1], most[2]});
    if (n == 0 || n >= UINT32_MAX || largest >= kCountingLimit || largest >= room || most[1] >= kFewLabels)
        return from_raw_by_sorting(std::move(tuples));
    return GroupedBuild(std::move(tuples), most, least_label == most[1]).run();
}

// The repeated triples are found in one pass over the leaf offsets and one
// over trie 0's bit vector. The bit per source answers a triple of a source
// without parallel edges with one bit.
struct CompactTripleIndex::RepeatedCache {
    std::once_flag once;
    RepeatedTriples triples;
};

std::shared_ptr<CompactTripleIndex::RepeatedCache> CompactTripleIndex::new_repeated_cache() {
    return std::make_shared<RepeatedCache>();
}

const RepeatedTriples& CompactTripleIndex::repeated() const {
    KELVRA_CHECK(repeated_cache != nullptr, "a compact index read after it was moved from");
    RepeatedCache& cache = *repeated_cache;
    std::call_once(cache.once, [&] {
        RepeatedTriples out;
        if (distinct_triples()) {
            cache.triples = std::move(out);
            return;
        }
        const CompactTrie& t = trie_for_search(0);
        const HeldArray<std::uint32_t>& at = offsets();
        // The leaves (positions in trie 0) with more than one edge id.
        std::vector<std::uint32_t> leaves;
        for (std::size_t i = 0; i + 1 < at.size(); ++i) {
            if (at[i + 1] - at[i] > 1) leaves.push_back(static_cast<std::uint32_t>(t.leaf_base + i));
        }
        // Position x lies in group g = (zeros among bits 0..x) - 1, the child
        // group of position g - 1: the parents of ascending positions, in one
        // pass over the words.
        const HeldArray<std::uint64_t>& words = t.bits.words();
        const auto parents = [&](std::span<const std::uint32_t> of) {
            std::vector<std::uint32_t> up;
            up.reserve(of.size());
            std::size_t w = 0;
            std::uint64_t zeros = 0;
            for (const std::uint32_t x : of) {
                for (; w < (x >> 6); ++w) zeros += 64 - static_cast<std::uint64_t>(std::popcount(words[w]));
                const std::uint64_t below = (x & 63) == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << (x & 63)) - 1;
                const std::uint64_t in = zeros + static_cast<std::uint64_t>(std::popcount(~words[w] & below));
                KELVRA_CHECK(in >= 2, "a trie position below its first level without a parent");
                up.push_back(static_cast<std::uint32_t>(in - 2));
            }
            return up;
        };
        const std::vector<std::uint32_t> labels = parents(leaves);
        const std::vector<std::uint32_t> sources = parents(labels);
        out.keys.reserve(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            values_in(0, sources[i], sources[i]);
            values_in(0, labels[i], labels[i]);
            values_in(0, leaves[i], leaves[i]);
            const KeyTriple key{t.values.get(sources[i]), t.values.get(labels[i]), t.values.get(leaves[i])};
            out.keys.push_back(key);
            const std::uint32_t s = key[0];
            if ((s >> 6) >= out.sources.size()) out.sources.resize((s >> 6) + 1, 0);
            out.sources[s >> 6] |= std::uint64_t{1} << (s & 63);
        }
        KELVRA_CHECK(std::is_sorted(out.keys.begin(), out.keys.end()), "repeated key triples out of order");
        cache.triples = std::move(out);
    });
    return cache.triples;
}

std::span<const std::uint32_t> CompactTripleIndex::eids_for(std::uint32_t source, std::uint32_t label,
                                                            std::uint32_t target) const {
    const CompactTrie& trie = trie_for_search(0);
    if (trie.values.empty()) return {};
    const std::array<std::uint32_t, 3> keys{source, label, target};
    std::uint32_t start = 0;
    std::uint32_t pos = 0;
    for (std::size_t level = 0; level < 3; ++level) {
        const std::uint32_t last = trie.group_end(start) - 1;
        values_in(0, start, last);
        const std::optional<CompactTrie::Found> found = trie.seek(keys[level], start, last);
        if (!found || found->value != keys[level]) return {};
        pos = found->pos;
        if (level < 2) start = trie.child_start(pos);
    }
    return eids_at_leaf(pos);
}

namespace {

// Whether the first `count` values of two sequences are equal. At one width
// they are the same leading bits of the words, compared word by word.
bool same_first_values(const IntSeq& a, const IntSeq& b, std::uint32_t count) noexcept {
    if (a.width() != b.width()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (a.get(i) != b.get(i)) return false;
        }
        return true;
    }
    const std::uint64_t bits = std::uint64_t{count} * a.width();
    const auto whole = static_cast<std::size_t>(bits / 64);
    const std::uint64_t* x = a.words().data();
    const std::uint64_t* y = b.words().data();
    if (whole > 0 && std::memcmp(x, y, whole * sizeof(std::uint64_t)) != 0) return false;
    if (bits % 64 == 0) return true;
    const std::uint64_t mask = (std::uint64_t{1} << (bits % 64)) - 1;
    return ((x[whole] ^ y[whole]) & mask) == 0;
}

}  // namespace

std::array<std::uint64_t, 3> CompactTripleIndex::level_bounds(std::size_t k, std::uint64_t label_count,
                                                              std::uint64_t node_count) noexcept {
    const std::array<std::uint64_t, 3> component_bounds{node_count, label_count, node_count};
    const auto& o = ORDERS[k];
    return {component_bounds[o[0]], component_bounds[o[1]], component_bounds[o[2]]};
}

// Every trie holds as many key triples, there is one leaf offset more than
// key triples, and one edge id per tuple.
std::optional<std::string> CompactTripleIndex::check_counts(const std::array<std::uint64_t, kOrderCount>& leaves,
                                                            std::size_t offset_count, std::size_t eid_count,
                                                            std::uint64_t raw_len) {
    // The distinct key triples are the same in every ordering.
    for (std::size_t k = 1; k < kOrderCount; ++k) {
        if (leaves[k] != leaves[0])
            return support::format("{} trie holds another number of key triples", kOrderNames[k]);
    }
    if (offset_count != leaves[0] + 1) return support::format("{} leaf offsets for {} key triples", offset_count, leaves[0]);
    if (raw_len != eid_count) return support::format("raw length {} differs from {} edge ids", raw_len, eid_count);
    return std::nullopt;
}

std::optional<std::string> CompactTripleIndex::check_eids(std::span<const std::uint32_t> offsets,
                                                          std::span<const std::uint32_t> eids,
                                                          std::uint64_t edge_count) {
    // The edge ids below the edge count, then strictly ascending within each
    // key triple: only a triple with more than one id has an order to check,
    // and where every triple holds one id (the offsets, strictly ascending
    // from 0 to the id count, are then 0, 1, 2, ...) there is none.
    if (!eids.empty() && support::order_scan::stats(eids).most >= edge_count) {
        for (std::uint32_t e : eids) {
            if (e >= edge_count) return support::format("edge id {} is out of range", e);
        }
    }
    if (offsets.size() == eids.size() + 1) return std::nullopt;
    TripleIdsCheck ids(eids.size());
    ids.feed_offsets(offsets.data(), offsets.size());
    if (ids.finish(eids) == true) return std::nullopt;
    for (std::size_t leaf = 0; leaf + 1 < offsets.size(); ++leaf) {
        if (offsets[leaf + 1] - offsets[leaf] < 2) continue;
        for (std::uint32_t i = offsets[leaf] + 1; i < offsets[leaf + 1]; ++i) {
            if (eids[i] <= eids[i - 1])
                return support::format("edge ids of key triple {} are not strictly ascending", leaf);
        }
    }
    return std::nullopt;
}

namespace {

// Trie k of a body, with `label_count` labels and `node_count` nodes: its
// layout, and its first level against that of the other trie of its pair,
// given as that trie's values and first-level size (not checked themselves:
// the check reads them only in bounds).
std::optional<std::string> check_trie(std::size_t k, const CompactTrie& trie, std::uint64_t label_count,
                                      std::uint64_t node_count, const IntSeq& pair_values,
                                      std::uint32_t pair_first_level) {
    if (std::optional<std::string> bad = trie.check(CompactTripleIndex::level_bounds(k, label_count, node_count)))
        return support::format("{} trie: {}", kOrderNames[k], *bad);
    // The iterators record a first-level position of one trie of a pair and
    // use it in the other.
    const std::uint32_t d1 = trie.first_level_size();
    if (pair_first_level != d1 || pair_values.size() < d1 || !same_first_values(trie.values, pair_values, d1)) {
        const std::size_t even = k & ~std::size_t{1};
        return support::format("{} and {} tries differ in their first level", kOrderNames[even], kOrderNames[even + 1]);
    }
    return std::nullopt;
}

// Leaf offsets that span `eid_count` edge ids, ascending.
std::optional<std::string> check_offsets(std::span<const std::uint32_t> offsets, std::size_t eid_count) {
    if (offsets.empty() || offsets.front() != 0 || offsets.back() != eid_count)
        return std::string("leaf offsets do not span the edge ids");
    if (support::order_scan::stats(offsets).not_above != 0) return std::string("leaf offsets are not ascending");
    return std::nullopt;
}

}  // namespace

// Each trie's layout, the paired tries' shared first level, the leaf offsets
// against trie 0 and the edge ids, each triple's edge ids strictly ascending,
// and every node, label and edge id below its bound.
std::optional<std::string> CompactTripleIndex::check(std::uint64_t label_count, std::uint64_t node_count,
                                                     std::uint64_t edge_count) const {
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        const CompactTrie& pair = tries[k ^ 1];
        if (std::optional<std::string> bad =
                check_trie(k, tries[k], label_count, node_count, pair.values, pair.first_level_size()))
            return bad;
    }
    std::array<std::uint64_t, kOrderCount> leaves{};
    for (std::size_t k = 0; k < kOrderCount; ++k) leaves[k] = tries[k].values.size() - tries[k].leaf_base;
    if (std::optional<std::string> bad = check_counts(leaves, leaf_offsets.size(), leaf_eids.size(), raw_len))
        return bad;
    if (std::optional<std::string> bad = check_offsets(leaf_offsets, leaf_eids.size())) return bad;
    return check_eids(leaf_offsets, leaf_eids, edge_count);
}

DamagedIndexFile::DamagedIndexFile(const std::string& reason, std::string detail, std::string path)
    : std::runtime_error(reason), detail_(std::move(detail)), path_(std::move(path)) {}

void LoadedBody::set_lists(const HeldArray<std::uint32_t>& offsets, std::uint32_t leaf_base, bool distinct) noexcept {
    leaf_offsets_ = &offsets;
    leaf_base_ = leaf_base;
    distinct_ = distinct;
}

}  // namespace kelvra::runtime::ltj
