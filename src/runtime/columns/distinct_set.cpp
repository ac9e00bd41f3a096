#include "runtime/columns/fold_parts.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/group_key.hpp"
#include "support/hash_map.hpp"

// The values each group of a DISTINCT set function has taken so far
// (`DistinctSet`): of a batch of rows, those whose value is neither null nor
// already taken in its group pass on, in row order. Values compare as
// grouping compares them (group_key.hpp): an integer and a float are never
// the same, all NaNs are one value and -0.0 is 0.0. Integers, floats and
// booleans are kept as bits in an open-addressing table, strings by their
// text (rows of one dictionary looked up by id first), any other value
// through the general group set. Node ids of one group go in a bitmap.
//
// `forget_dictionary`: the dictionary met first may go away when the rows
// read other columns, so it is no longer looked up by id; the values taken
// stay.

namespace kelvra::runtime::columns {

namespace {

// A float's bits as grouping compares it: every NaN one value, -0.0 as 0.0.
std::uint64_t float_bits(double x) noexcept {
    if (x != x) return 0x7ff8000000000000ULL;
    if (x == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(x);
}

std::size_t slot_hash(std::uint32_t gid, std::uint8_t tag, std::uint64_t bits) noexcept {
    return static_cast<std::size_t>(
        support::hash_combine(support::process_hash_key() ^ (std::uint64_t{gid} << 8 | tag), bits));
}

}  // namespace

struct DistinctSet::Impl {
    std::size_t admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m,
                      std::uint32_t* keep);
    std::size_t admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m, std::uint32_t* keep);

    enum Tag : std::uint8_t { kEmpty = 0, kInt, kFloat, kBool, kStr, kNode };
    struct Slot {
        std::uint64_t bits = 0;
        std::uint32_t gid = 0;
        std::uint8_t tag = kEmpty;
    };
    // Whether (gid, tag, bits) is new, taking it.
    bool take(std::uint32_t gid, Tag tag, std::uint64_t bits);
    bool take_str(std::uint32_t gid, const std::string& text);
    // An integer of group `gid`: of group 0, in the bitmap when it covers
    // it.
    bool take_int(std::uint32_t gid, std::int64_t x);
    bool take_value(std::uint32_t gid, const model::Value& value);
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    // Strings by their group's four bytes and their text; the ids of the
    // first dictionary met are kept in `slots_` too, so that a row of it
    // seen before is found without its text.
    support::HashSet<std::string> strings_;
    std::string scratch_;
    const std::vector<std::string>* dict_ = nullptr;
    // Bumped when the dictionary met first is forgotten: ids of the one
    // before never match a later one's.
    std::uint64_t dict_epoch_ = 0;
    // Values of other kinds, keyed by their group and value.
    GroupSet others_;
    std::vector<model::Value> key_;
    // Node ids of group 0 without groups.
    std::vector<std::uint64_t> bitmap_;
    // Integers of group 0 in [int_base_, int_base_ + 64 * size) are bits of
    // `int_bits_` (set up only for a run without groups), the rest in
    // `slots_`; the range only widens while no integer of group 0 is in
    // `slots_` (`hashed_ints_`).
    std::size_t admit_ints(const Vec& v, const std::uint32_t* sel, std::size_t m, std::uint32_t* keep);
    std::vector<std::uint64_t> int_bits_;
    std::uint64_t int_base_ = 0;
    std::size_t hashed_ints_ = 0;
};

void DistinctSet::Impl::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.tag == kEmpty) continue;
        std::size_t h = slot_hash(s.gid, s.tag, s.bits) & mask;
        while (slots_[h].tag != kEmpty) h = (h + 1) & mask;
        slots_[h] = s;
    }
}

bool DistinctSet::Impl::take(std::uint32_t gid, Tag tag, std::uint64_t bits) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = slot_hash(gid, tag, bits) & mask;
    while (slots_[h].tag != kEmpty) {
        const Slot& s = slots_[h];
        if (s.bits == bits && s.gid == gid && s.tag == tag) return false;
        h = (h + 1) & mask;
    }
    slots_[h] = Slot{bits, gid, tag};
    ++used_;
    return true;
}

bool DistinctSet::Impl::take_str(std::uint32_t gid, const std::string& text) {
    scratch_.resize(4);
    std::memcpy(scratch_.data(), &gid, 4);
    scratch_ += text;
    if (strings_.find(scratch_) != strings_.end()) return false;
    strings_.insert(scratch_);
    return true;
}

bool DistinctSet::Impl::take_value(std::uint32_t gid, const model::Value& value) {
    switch (value.kind()) {
        case model::Value::Kind::Null: return false;
        case model::Value::Kind::Int: return take_int(gid, value.as_int());
        case model::Value::Kind::Float: return take(gid, kFloat, float_bits(value.as_float()));
        case model::Value::Kind::Bool: return take(gid, kBool, value.as_bool() ? 1 : 0);
        case model::Value::Kind::Str: return take_str(gid, value.as_str());
        default: break;
    }
    key_.resize(2);
    key_[0] = model::Value(static_cast<std::int64_t>(gid));
    key_[1] = value;
    if (others_.find(std::span<const model::Value>(key_)) != others_.end()) return false;
    others_.insert(GroupKey{key_});
    return true;
}

std::size_t DistinctSet::Impl::admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid,
                                     std::size_t m, std::uint32_t* keep) {
    std::size_t kept = 0;
    if (v.lane == Lane::Null) return 0;
    if (v.lane == Lane::Int && gid == nullptr && !v.constant) return admit_ints(v, sel, m, keep);
    if (v.lane == Lane::Str && dict_ == nullptr) dict_ = v.dict;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t r = v.at(sel[i]);
        if (v.state[r] != kValue) continue;
        const std::uint32_t g = gid != nullptr ? gid[i] : 0;
        bool fresh = false;
        switch (v.lane) {
            case Lane::Int: fresh = take_int(g, v.i[r]); break;
            case Lane::Float: fresh = take(g, kFloat, float_bits(v.f[r])); break;
            case Lane::Bool: fresh = take(g, kBool, v.b[r] != 0 ? 1 : 0); break;
            case Lane::Str:
                // A row of the first dictionary met before is no new value;
                // else its text decides.
                if (v.dict == dict_ && !take(g, kStr, dict_epoch_ << 32 | v.s[r])) break;
                fresh = take_str(g, (*v.dict)[v.s[r]]);
                break;
            case Lane::Any: fresh = take_value(g, v.any[r]); break;
            case Lane::Null: break;
        }
        keep[kept] = static_cast<std::uint32_t>(i);
        kept += fresh ? 1 : 0;
    }
    return kept;
}

bool DistinctSet::Impl::take_int(std::uint32_t gid, std::int64_t x) {
    if (gid == 0) {
        const std::uint64_t at = static_cast<std::uint64_t>(x) - int_base_;
        if ((at >> 6) < int_bits_.size()) {
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            const bool fresh = (int_bits_[at >> 6] & bit) == 0;
            int_bits_[at >> 6] |= bit;
            return fresh;
        }
        const bool fresh = take(0, kInt, static_cast<std::uint64_t>(x));
        hashed_ints_ += fresh ? 1 : 0;
        return fresh;
    }
    return take(gid, kInt, static_cast<std::uint64_t>(x));
}

std::size_t DistinctSet::Impl::admit_ints(const Vec& v, const std::uint32_t* sel, std::size_t m,
                                          std::uint32_t* keep) {
    // Integers within this many bits of each other share a bitmap.
    constexpr std::uint64_t kMostBits = std::uint64_t{1} << 22;
    const std::uint8_t* state = v.state;
    const std::int64_t* ints = v.i;
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = sel[i];
        const bool ok = state[r] == kValue;
        lo = ok && ints[r] < lo ? ints[r] : lo;
        hi = ok && ints[r] > hi ? ints[r] : hi;
    }
    if (lo > hi) return 0;
    // The bitmap's range widened to the batch's while nothing is hashed,
    // its base a multiple of 64 so that the words keep their bits.
    const auto word_of = [](std::int64_t x) { return static_cast<__int128>(x) >> 6; };
    const __int128 lo_word = word_of(lo);
    const __int128 hi_word = word_of(hi);
    const __int128 base_word = int_bits_.empty() ? lo_word : static_cast<__int128>(static_cast<std::int64_t>(int_base_)) >> 6;
    const __int128 end_word = int_bits_.empty() ? lo_word : base_word + static_cast<__int128>(int_bits_.size());
    if (hashed_ints_ == 0 && (int_bits_.empty() || lo_word < base_word || hi_word >= end_word)) {
        const __int128 from = std::min(base_word, lo_word);
        const __int128 to = std::max(end_word, hi_word + 1);
        if (static_cast<unsigned __int128>(to - from) * 64 <= kMostBits) {
            std::vector<std::uint64_t> bits(static_cast<std::size_t>(to - from), 0);
            std::copy(int_bits_.begin(), int_bits_.end(), bits.begin() + static_cast<std::ptrdiff_t>(base_word - from));
            int_bits_ = std::move(bits);
            int_base_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(from * 64));
        }
    }
    std::size_t kept = 0;
    const std::uint64_t words = int_bits_.size();
    std::uint64_t* bits = int_bits_.data();
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = sel[i];
        if (state[r] != kValue) continue;
        const std::uint64_t at = static_cast<std::uint64_t>(ints[r]) - int_base_;
        bool fresh = false;
        if ((at >> 6) < words) {
            const std::uint64_t bit = std::uint64_t{1} << (at & 63);
            fresh = (bits[at >> 6] & bit) == 0;
            bits[at >> 6] |= bit;
        } else {
            fresh = take_int(0, ints[r]);
        }
        keep[kept] = static_cast<std::uint32_t>(i);
        kept += fresh ? 1 : 0;
    }
    return kept;
}

std::size_t DistinctSet::Impl::admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m,
                                         std::uint32_t* keep) {
    std::size_t kept = 0;
    if (gid == nullptr) {
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t id = ids[i];
            const std::size_t word = id >> 6;
            if (word >= bitmap_.size()) bitmap_.resize(std::max(word + 1, bitmap_.size() * 2), 0);
            const std::uint64_t bit = std::uint64_t{1} << (id & 63);
            keep[kept] = static_cast<std::uint32_t>(i);
            kept += (bitmap_[word] & bit) == 0 ? 1 : 0;
            bitmap_[word] |= bit;
        }
        return kept;
    }
    for (std::size_t i = 0; i < m; ++i) {
        keep[kept] = static_cast<std::uint32_t>(i);
        kept += take(gid[i], kNode, ids[i]) ? 1 : 0;
    }
    return kept;
}

DistinctSet::DistinctSet() : impl_(std::make_unique<Impl>()) {}
DistinctSet::~DistinctSet() = default;
DistinctSet::DistinctSet(DistinctSet&&) noexcept = default;
DistinctSet& DistinctSet::operator=(DistinctSet&&) noexcept = default;

std::size_t DistinctSet::admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m,
                               std::uint32_t* keep) {
    return impl_->admit(v, sel, gid, m, keep);
}

std::size_t DistinctSet::admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m,
                                   std::uint32_t* keep) {
    return impl_->admit_ids(ids, gid, m, keep);
}

void DistinctSet::forget_dictionary() {
    impl_->dict_ = nullptr;
    ++impl_->dict_epoch_;
}

}  // namespace kelvra::runtime::columns
