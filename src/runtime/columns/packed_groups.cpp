#include "runtime/columns/fold_parts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "support/error.hpp"
#include "support/hash_map.hpp"

// The groups of a batch's rows under up to four key vectors whose rows are
// integers or ids of one dictionary (`PackedGroups`), null keys apart. While
// each key's values span a small range (a dictionary's ids, integers
// between the least and the greatest seen so far), a row's keys pack into
// one offset of a table of group numbers; past the table's size the groups
// move into a hash on the keys' bits, for the rest of the run.
//
// The caller numbers the groups as they first appear, so groups come in
// order of their first row whichever way they are looked up.

namespace kelvra::runtime::columns {

namespace {

// The table holds at least this many offsets, at most this many, and
// otherwise four per row of the run.
constexpr std::size_t kLeastTable = 4096;
constexpr std::size_t kMostTable = std::size_t{1} << 22;

}  // namespace

struct PackedGroups::Impl {
    Impl(std::size_t keys, std::size_t rows);

    void assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                NewGroup new_group, void* context);

    struct Key {
        bool str = false;
        const std::vector<std::string>* dict = nullptr;
        // Integers: the least value the table takes and the values' span.
        std::uint64_t base = 0;
        std::uint64_t span = 0;
        // The key's offsets in the table: its values' and null's (the last).
        std::uint64_t card() const noexcept { return span + 1; }
    };
    struct Bits {
        // Per key, its value's bits (0 for a null key or a key not used).
        std::array<std::uint64_t, kMaxKeys> key{};
        std::uint8_t nulls = 0;
        friend bool operator==(const Bits&, const Bits&) = default;
    };
    struct BitsHash {
        std::size_t operator()(const Bits& b) const noexcept;
    };

    // How a key's indexes go into the offsets: the first key's times its
    // scale set them, a middle key's times its scale add to them, the last
    // key's (of scale 1) add to them.
    enum class Into : std::uint8_t { First, Middle, Last };
    // Puts the index of row sel[i] of `v` in `key`, times `scale`, into
    // off[i] as `Part` says; false when an integer is outside the key's
    // range.
    template <bool Str, Into Part>
    static bool index_rows(const Vec& v, const std::uint32_t* sel, std::size_t m, const Key& key, std::uint64_t scale,
                           std::uint64_t* out);
    // Sets up key j from its first batch's vector.
    void bind(std::size_t j, const Vec& v);
    // Widens the integer keys' ranges to take [lo[j], hi[j]], rebuilding the
    // table, or moving the groups into the hash when it would grow past its
    // bound.
    void widen(const std::int64_t* lo, const std::int64_t* hi);
    void rebuild();
    std::uint64_t offset(const Bits& b) const noexcept;
    // The keys of row r.
    Bits bits_of(const Vec* const* keys, std::uint32_t r) const noexcept;
    void assign_hashed(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                       NewGroup new_group, void* context);

    std::size_t nkeys_;
    std::size_t limit_;
    bool bound_ = false;
    bool hashed_ = false;
    Key keys_[kMaxKeys];
    // Per group (in number order), its keys.
    std::vector<Bits> groups_;
    std::vector<std::int32_t> table_;
    // Per row of a batch, its offset in the table.
    std::vector<std::uint64_t> offsets_;
    support::HashMap<Bits, std::uint32_t, BitsHash> by_bits_;
};

template <bool Str, PackedGroups::Impl::Into Part>
bool PackedGroups::Impl::index_rows(const Vec& v, const std::uint32_t* sel, std::size_t m, const Key& key,
                                    std::uint64_t scale, std::uint64_t* out) {
    const std::uint8_t* __restrict state = v.state;
    const std::uint32_t* __restrict ids = v.s;
    const std::int64_t* __restrict ints = v.i;
    const std::uint32_t* __restrict rows = sel;
    std::uint64_t* __restrict off = out;
    const std::uint64_t base = key.base;
    const std::uint64_t span = key.span;
    std::uint64_t outside = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = rows[i];
        const auto ok = static_cast<std::uint64_t>(state[r] == kValue);
        const std::uint64_t x = Str ? std::uint64_t{ids[r]} : static_cast<std::uint64_t>(ints[r]) - base;
        // A dictionary's ids are all within its span.
        if constexpr (!Str) outside |= ok & static_cast<std::uint64_t>(x >= span);
        const std::uint64_t index = ok != 0 ? x : span;
        if constexpr (Part == Into::First) {
            off[i] = index * scale;
        } else if constexpr (Part == Into::Middle) {
            off[i] += index * scale;
        } else {
            off[i] += index;
        }
    }
    return outside == 0;
}

std::size_t PackedGroups::Impl::BitsHash::operator()(const Bits& b) const noexcept {
    std::uint64_t h = support::process_hash_key() ^ b.nulls;
    for (const std::uint64_t k : b.key) h = support::hash_combine(h, k);
    return static_cast<std::size_t>(h);
}

PackedGroups::Impl::Impl(std::size_t keys, std::size_t rows)
    : nkeys_(keys), limit_(std::clamp(rows * 4, kLeastTable, kMostTable)) {
    KELVRA_CHECK(keys >= 1 && keys <= kMaxKeys, "packed groups of no keys or of more than they take");
}

void PackedGroups::Impl::bind(std::size_t j, const Vec& v) {
    Key& key = keys_[j];
    key.str = v.lane == Lane::Str;
    key.dict = v.dict;
    // A dictionary's ids span the dictionary; integers nothing until met.
    key.span = key.str ? v.dict->size() : 0;
}

std::uint64_t PackedGroups::Impl::offset(const Bits& b) const noexcept {
    std::uint64_t off = 0;
    for (std::size_t j = 0; j < nkeys_; ++j) {
        const Key& key = keys_[j];
        const bool null = (b.nulls & (1u << j)) != 0;
        off = off * key.card() + (null ? key.span : b.key[j] - key.base);
    }
    return off;
}

void PackedGroups::Impl::rebuild() {
    std::uint64_t size = 1;
    for (std::size_t j = 0; j < nkeys_; ++j) size *= keys_[j].card();
    table_.assign(static_cast<std::size_t>(size), -1);
    for (std::size_t g = 0; g < groups_.size(); ++g) table_[offset(groups_[g])] = static_cast<std::int32_t>(g);
}

void PackedGroups::Impl::widen(const std::int64_t* lo, const std::int64_t* hi) {
    // The new ranges, with room to grow by half again on the side that grew.
    unsigned __int128 size = 1;
    Key next[kMaxKeys];
    std::copy(std::begin(keys_), std::end(keys_), std::begin(next));
    for (std::size_t j = 0; j < nkeys_; ++j) {
        Key& key = next[j];
        if (!key.str && lo[j] <= hi[j]) {
            const bool empty = key.span == 0;
            __int128 a = lo[j];
            __int128 b = hi[j];
            const __int128 old_lo = static_cast<std::int64_t>(key.base);
            const __int128 old_hi = old_lo + static_cast<__int128>(key.span) - 1;
            if (!empty && (a < old_lo || b > old_hi)) {
                const bool lower = a < old_lo;
                a = std::min(a, old_lo);
                b = std::max(b, old_hi);
                const __int128 room = (b - a + 1) / 2;
                if (lower) {
                    a = std::max<__int128>(a - room, std::numeric_limits<std::int64_t>::min());
                } else {
                    b = std::min<__int128>(b + room, std::numeric_limits<std::int64_t>::max());
                }
            } else if (!empty) {
                a = old_lo;
                b = old_hi;
            }
            const unsigned __int128 span = static_cast<unsigned __int128>(b - a + 1);
            if (span >= limit_) {
                size = limit_ + 1;
                break;
            }
            key.base = static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
            key.span = static_cast<std::uint64_t>(span);
        }
        size *= key.card();
    }
    if (size > limit_) {
        // Too wide for a table: every group into the hash, and the hash from
        // now on.
        by_bits_.reserve(groups_.size());
        for (std::size_t g = 0; g < groups_.size(); ++g) by_bits_.emplace(groups_[g], static_cast<std::uint32_t>(g));
        hashed_ = true;
        std::vector<std::int32_t>().swap(table_);
        std::vector<Bits>().swap(groups_);
        return;
    }
    std::copy(std::begin(next), std::end(next), std::begin(keys_));
    rebuild();
}

void PackedGroups::Impl::assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                                NewGroup new_group, void* context) {
    if (!bound_) {
        for (std::size_t j = 0; j < nkeys_; ++j) bind(j, *keys[j]);
        bound_ = true;
        // Dictionaries too large for a table go to the hash at once.
        // The product stops at the table's bound, so it fits in 128 bits.
        unsigned __int128 size = 1;
        for (std::size_t j = 0; j < nkeys_ && size <= limit_; ++j) size *= keys_[j].card();
        if (size > limit_) {
            hashed_ = true;
        } else {
            rebuild();
        }
    }
    for (std::size_t j = 0; j < nkeys_; ++j) {
        const Vec& v = *keys[j];
        KELVRA_CHECK(takes(v) && (v.lane == Lane::Str) == keys_[j].str && (!keys_[j].str || v.dict == keys_[j].dict),
                     "the lane of a group key changed within a run");
    }
    if (offsets_.size() < m) offsets_.resize(std::max<std::size_t>(m, kBatch));
    std::uint64_t* off = offsets_.data();
    // Each row's offset: every key's index times the product of the
    // cardinalities of the keys after it, summed; false when an integer falls
    // outside its key's range.
    const auto offsets = [&]() {
        bool fits = true;
        std::uint64_t scales[kMaxKeys];
        std::uint64_t scale = 1;
        for (std::size_t j = nkeys_; j-- > 0;) {
            scales[j] = scale;
            scale *= keys_[j].card();
        }
        for (std::size_t j = 0; j < nkeys_; ++j) {
            const Key& key = keys_[j];
            const std::uint64_t scale = scales[j];
            const auto into = [&]<bool Str>() {
                if (j == 0) return index_rows<Str, Into::First>(*keys[j], sel, m, key, scale, off);
                if (j + 1 < nkeys_) return index_rows<Str, Into::Middle>(*keys[j], sel, m, key, scale, off);
                return index_rows<Str, Into::Last>(*keys[j], sel, m, key, scale, off);
            };
            if (key.str) {
                into.template operator()<true>();
            } else {
                fits = into.template operator()<false>() && fits;
            }
        }
        return fits;
    };
    if (!hashed_ && !offsets()) {
        // The integer ranges widened to the batch's, then the offsets again.
        std::int64_t lo[kMaxKeys];
        std::int64_t hi[kMaxKeys];
        std::fill(std::begin(lo), std::end(lo), 0);
        std::fill(std::begin(hi), std::end(hi), -1);
        for (std::size_t j = 0; j < nkeys_; ++j) {
            if (keys_[j].str) continue;
            const std::uint8_t* state = keys[j]->state;
            const std::int64_t* ints = keys[j]->i;
            std::int64_t a = std::numeric_limits<std::int64_t>::max();
            std::int64_t b = std::numeric_limits<std::int64_t>::min();
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = sel[i];
                if (state[r] != kValue) continue;
                a = std::min(a, ints[r]);
                b = std::max(b, ints[r]);
            }
            lo[j] = a;
            hi[j] = b;
        }
        widen(lo, hi);
        if (!hashed_) {
            const bool fits = offsets();
            KELVRA_CHECK(fits, "packed groups widened short of a batch's keys");
        }
    }
    if (hashed_) {
        assign_hashed(keys, sel, m, gid, new_group, context);
        return;
    }
    std::int32_t* table = table_.data();
    for (std::size_t i = 0; i < m; ++i) {
        std::int32_t g = table[off[i]];
        if (g < 0) {
            const std::uint32_t r = sel[i];
            g = static_cast<std::int32_t>(new_group(context, r));
            table[off[i]] = g;
            groups_.push_back(bits_of(keys, r));
        }
        gid[i] = static_cast<std::uint32_t>(g);
    }
}

PackedGroups::Impl::Bits PackedGroups::Impl::bits_of(const Vec* const* keys, std::uint32_t r) const noexcept {
    Bits bits;
    for (std::size_t j = 0; j < nkeys_; ++j) {
        const Vec& v = *keys[j];
        if (v.state[r] != kValue) {
            bits.nulls = static_cast<std::uint8_t>(bits.nulls | (1u << j));
            continue;
        }
        bits.key[j] = keys_[j].str ? v.s[r] : static_cast<std::uint64_t>(v.i[r]);
    }
    return bits;
}

void PackedGroups::Impl::assign_hashed(const Vec* const* keys, const std::uint32_t* sel, std::size_t m,
                                       std::uint32_t* gid, NewGroup new_group, void* context) {
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = sel[i];
        const auto [it, fresh] = by_bits_.try_emplace(bits_of(keys, r), 0);
        if (fresh) it->second = new_group(context, r);
        gid[i] = it->second;
    }
}

PackedGroups::PackedGroups(std::size_t keys, std::size_t rows) : impl_(std::make_unique<Impl>(keys, rows)) {}

PackedGroups::~PackedGroups() = default;

void PackedGroups::assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                          NewGroup new_group, void* context) {
    impl_->assign(keys, sel, m, gid, new_group, context);
}

}  // namespace kelvra::runtime::columns
