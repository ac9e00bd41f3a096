#include "runtime/ltj/persist.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "pager/bytes.hpp"
#include "support/checksum.hpp"
#include "support/format.hpp"
#include "support/order_scan.hpp"
#include "support/regular_file.hpp"
#include "support/temp_name.hpp"
#include "support/unique_fd.hpp"
#include "support/unicode.hpp"

namespace kelvra::runtime::ltj::persist {

namespace {

constexpr std::uint32_t kPointerWidth = 64;
constexpr std::uint64_t kProbe = 0x0102030405060708ull;
constexpr std::uint64_t kFingerprintBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFingerprintMultiplier = 0x100000001b3ull;

std::string hex(std::uint64_t v) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    (void)ec;
    return "0x" + std::string(buf, end);
}

std::string form_name(std::uint64_t form) {
    if (form == 1) return "compact";
    if (form == 0) return "array";
    return support::format("unknown ({})", form);
}

// ---- writing ----

// The bytes of a file in order, handed on in pieces (through a buffer small
// enough to stay in the processor's cache, or straight from an array's own
// memory where its bytes are already laid out as the file has them), with
// the checksum of every byte handed on.
class Writer {
public:
    // emit(bytes) takes the next bytes; false stops the writing.
    using Emit = std::function<bool(std::span<const std::uint8_t>)>;

    explicit Writer(Emit emit) : emit_(std::move(emit)), buffer_(kBufferSize) {}

    void u8(std::uint8_t v) {
        room(1);
        buffer_[used_++] = v;
    }
    void u32(std::uint32_t v) {
        room(4);
        pager::store_u32(buffer_.data() + used_, v);
        used_ += 4;
    }
    void u64(std::uint64_t v) {
        room(8);
        pager::store_u64(buffer_.data() + used_, v);
        used_ += 8;
    }
    void bytes(std::string_view s) { raw({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
    void pad() {
        while (position() % 8 != 0) u8(0);
    }
    void u32_array(std::span<const std::uint32_t> a) {
        u64(a.size());
        if constexpr (std::endian::native == std::endian::little) {
            raw({reinterpret_cast<const std::uint8_t*>(a.data()), 4 * a.size()});
        } else {
            for (const std::uint32_t v : a) u32(v);
        }
        pad();
    }
    void u64_array(std::span<const std::uint64_t> a) {
        u64(a.size());
        if constexpr (std::endian::native == std::endian::little) {
            raw({reinterpret_cast<const std::uint8_t*>(a.data()), 8 * a.size()});
        } else {
            for (const std::uint64_t v : a) u64(v);
        }
    }

    // Hands on what is buffered, then the checksum of every byte before it;
    // false when a piece was refused.
    bool finish() {
        flush();
        std::uint8_t sum[kChecksumSize];
        pager::store_u64(sum, hash_.digest());
        ok_ = ok_ && emit_({sum, sizeof sum});
        return ok_;
    }

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
    static constexpr std::size_t kPiece = std::size_t{1} << 18;

    std::uint64_t position() const noexcept { return emitted_ + used_; }
    void room(std::size_t n) {
        if (used_ + n > buffer_.size()) flush();
    }
    void flush() {
        hand_on({buffer_.data(), used_});
        used_ = 0;
    }
    // In pieces of a size that stays in the processor's cache between
    // being hashed and being handed on.
    void hand_on(std::span<const std::uint8_t> b) {
        while (!b.empty()) {
            const std::span<const std::uint8_t> piece = b.first(std::min(b.size(), kPiece));
            hash_.update(piece);
            emitted_ += piece.size();
            ok_ = ok_ && emit_(piece);
            b = b.subspan(piece.size());
        }
    }
    // Short runs join the buffer; a long one goes on from where it lies.
    void raw(std::span<const std::uint8_t> b) {
        if (b.size() <= kBufferSize - used_) {
            if (!b.empty()) std::memcpy(buffer_.data() + used_, b.data(), b.size());
            used_ += b.size();
            return;
        }
        flush();
        if (b.size() < kBufferSize) {
            std::memcpy(buffer_.data(), b.data(), b.size());
            used_ = b.size();
            return;
        }
        hand_on(b);
    }

    Emit emit_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t emitted_ = 0;
    bool ok_ = true;
    support::Xxh64Stream hash_;
};

// Once a mapped array has been handed to the writer (copied out), the pages
// wholly inside it leave the process's resident set again, as they did after
// the array was read (their bytes never change; a later read maps them anew).
template <class T>
void release_written(const HeldArray<T>& a) {
    if (!a.mapped() || a.empty()) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || page == static_cast<std::uintptr_t>(-1)) return;
    const auto first = reinterpret_cast<std::uintptr_t>(a.data());
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + a.size() * sizeof(T)) / page * page;
    if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void write_trie(Writer& w, const CompactTrie& t) {
    w.u64(t.bits.len_bits());
    w.u64(t.bits.zero_count());
    w.u64_array(t.bits.words());
    w.u32_array(t.bits.samples());
    w.u64(t.values.width());
    w.u64(t.values.size());
    w.u64_array(t.values.words());
    w.u64(t.leaf_base);
    release_written(t.bits.words());
    release_written(t.bits.samples());
    release_written(t.values.words());
}

constexpr std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8; }

// The length of the file `encode` makes, so that its buffer is allocated once
// rather than grown by doubling (which would hold up to three times the
// file's size at once).
std::size_t encoded_size(const TripleIndex& index) {
    std::size_t n = kHeaderSize + 8;
    for (const std::string& label : index.labels) n += 8 + padded(label.size());
    if (const CompactTripleIndex* compact = index.compact()) {
        n += 8 + 8 + padded(4 * compact->leaf_offsets.size()) + 8 + padded(4 * compact->leaf_eids.size());
        for (const CompactTrie& t : compact->tries) {
            n += 8 + 8 + 8 + 8 * t.bits.words().size() + 8 + padded(4 * t.bits.samples().size()) + 8 + 8 + 8 +
                 8 * t.values.words().size() + 8;
        }
    } else if (const ArrayRepr* array = index.array()) {
        for (const std::vector<EdgeTuple>& list : array->lists) n += 8 + 16 * list.size();
    }
    return n + kChecksumSize;
}

support::IoError os_error(std::string_view what, const std::string& path) {
    const support::IoError os = support::IoError::from_errno(errno);
    return support::IoError{os.kind, support::format("cannot {} {}: {}", what, path, os.message)};
}

// Earlier writers used "<path>.tmp" for every write; a regular file left there
// by one is removed.
void remove_old_temp(const std::string& path) {
    const std::string old = path + ".tmp";
    struct stat st {};
    if (::lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(old.c_str());
}

// ---- reading ----

std::unexpected<Reject> reject(Reject::Kind kind, std::uint64_t found = 0, std::uint64_t expected = 0,
                               std::string detail = {}) {
    return std::unexpected(Reject{kind, found, expected, std::move(detail)});
}

std::unexpected<Reject> damaged(std::string detail) { return reject(Reject::Kind::Damaged, 0, 0, std::move(detail)); }

// The bytes of a file, from a position on: held in memory by the caller
// (arrays are copied out of them), or mapped from the file (arrays are read
// in place where the mapping keeps them, `holder` keeping it mapped).
//
// Every byte is also hashed into `hash`, in order, as the reader gets to it:
// hash_to(p) hashes the bytes up to position p not hashed yet. The reader
// asks for an array's bytes a piece at a time right before it checks that
// piece, so that the checks find them in the processor's cache.
class ByteSource {
public:
    ByteSource(std::span<const std::uint8_t> data, std::size_t pos, support::Xxh64Stream& hash,
               std::shared_ptr<const void> holder = nullptr)
        : data_(data), pos_(pos), hash_(hash), holder_(std::move(holder)) {}

    void hash_to(std::size_t p) noexcept {
        if (p <= hashed_) return;
        hash_.update(data_.subspan(hashed_, p - hashed_));
        hashed_ = p;
    }
    // Every byte hashed.
    void hash_all() noexcept { hash_to(data_.size()); }

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t remaining() const noexcept { return data_.size() - pos_; }
    // The caller has made sure that n bytes remain.
    void copy(std::uint8_t* dst, std::size_t n) noexcept {
        if (n > 0) std::memcpy(dst, data_.data() + pos_, n);
        pos_ += n;
    }
    // `count` stored values (little-endian host); the caller has made sure
    // that they remain. In place when the bytes are mapped and the values lie
    // at a multiple of their size (every array of a sound file starts at a
    // multiple of 8 of a page-aligned mapping), else a copy.
    template <class T>
    HeldArray<T> values(std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::uint8_t* at = data_.data() + pos_;
        if (holder_ != nullptr && reinterpret_cast<std::uintptr_t>(at) % alignof(T) == 0) {
            pos_ += count * sizeof(T);
            return HeldArray<T>(std::span<const T>(reinterpret_cast<const T*>(at), count), holder_);
        }
        std::vector<T> out(count);
        copy(reinterpret_cast<std::uint8_t*>(out.data()), count * sizeof(T));
        return HeldArray<T>(std::move(out));
    }
    void skip(std::size_t n) noexcept { pos_ += n; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_;
    support::Xxh64Stream& hash_;
    std::size_t hashed_ = 0;
    std::shared_ptr<const void> holder_;
};

// A whole file mapped read-only and private: the triple index arrays are
// read in place from it, and its pages belong to the page cache rather than
// to the process. Unmapped when the last array over it goes.
class FileMapping {
public:
    // Takes over the mapping of `size` bytes at `data`.
    FileMapping(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }

    // Maps `size` (> 0) bytes of `fd` from its start, every page faulted in
    // at once (the check reads them all); the system's error text otherwise.
    static std::expected<std::shared_ptr<const FileMapping>, std::string> map(int fd, std::size_t size) {
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED) return std::unexpected(support::IoError::from_errno(errno).message);
        return std::make_shared<const FileMapping>(data, size);
    }

    std::span<const std::uint8_t> bytes() const noexcept { return {static_cast<const std::uint8_t*>(data_), size_}; }

    // Takes the pages out of the process's resident set: they are never
    // written, so the next read maps them again from the page cache (or the
    // file) with the same bytes.
    void release_resident() const noexcept { (void)::madvise(data_, size_, MADV_DONTNEED); }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The reader's position over the bytes of a source. The first read that runs
// out of bytes records the field it was reading; from then on every read
// gives zero or an empty result, and the caller stops at its next check of
// `error()`. Skipping padding clamps at the end.
template <class Source>
class Cursor {
public:
    explicit Cursor(Source& source) : source_(source) {}

    std::uint64_t remaining() const noexcept { return source_.remaining(); }
    const std::optional<Reject>& error() const noexcept { return error_; }

    std::uint64_t u64(std::string_view field) {
        if (!take(8, field)) return 0;
        std::uint8_t bytes[8];
        source_.copy(bytes, sizeof bytes);
        return pager::load_u64(bytes);
    }

    std::string bytes(std::uint64_t n, std::string_view field) {
        std::string s;
        if (!take(n, field)) return s;
        s.resize(static_cast<std::size_t>(n));
        source_.copy(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
        return s;
    }

    void skip_padding() {
        const std::uint64_t pad = (8 - source_.position() % 8) % 8;
        source_.skip(std::min(pad, source_.remaining()));
    }

    // With `order`, also the order statistics of the values read
    // (support::order_scan::stats).
    HeldArray<std::uint32_t> u32_array(std::string_view field, support::order_scan::OrderStats* order = nullptr) {
        return u32_array(field, order, [](const std::uint32_t*, std::size_t) {});
    }

    // With on_values(data, k) told, a piece at a time, that the first k
    // values are in place.
    template <class OnValues>
    HeldArray<std::uint32_t> u32_array(std::string_view field, support::order_scan::OrderStats* order,
                                       OnValues on_values) {
        const std::uint64_t n = u64(field);
        if (order != nullptr) *order = {};
        if (!take_items(n, 4, std::uint64_t{1} << 62, field)) return {};
        const std::size_t start = static_cast<std::size_t>(source_.position());
        HeldArray<std::uint32_t> out = read_values<std::uint32_t>(static_cast<std::size_t>(n));
        const std::uint32_t* data = out.data();
        for_pieces(start, out.size(), sizeof(std::uint32_t), [&](std::size_t from, std::size_t to) {
            if (order != nullptr) {
                const support::order_scan::OrderStats piece = support::order_scan::stats({data + from, to - from});
                order->most = std::max(order->most, piece.most);
                order->not_above += piece.not_above + (from > 0 && data[from] <= data[from - 1] ? 1 : 0);
            }
            on_values(data, to);
        });
        skip_padding();
        return out;
    }

    HeldArray<std::uint64_t> u64_array(std::string_view field) {
        return u64_array(field, [](const std::uint64_t*, std::size_t) {});
    }

    // With on_words(data, k) told, a piece at a time, that the first k words
    // are in place.
    template <class OnWords>
    HeldArray<std::uint64_t> u64_array(std::string_view field, OnWords on_words) {
        const std::uint64_t n = u64(field);
        if (!take_items(n, 8, std::uint64_t{1} << 61, field)) return {};
        const std::size_t start = static_cast<std::size_t>(source_.position());
        HeldArray<std::uint64_t> out = read_values<std::uint64_t>(static_cast<std::size_t>(n));
        for_pieces(start, out.size(), sizeof(std::uint64_t),
                   [&](std::size_t, std::size_t to) { on_words(out.data(), to); });
        return out;
    }

    std::vector<EdgeTuple> ordering() {
        const std::uint64_t n = u64("ordering length");
        std::vector<EdgeTuple> out;
        if (!take_items(n, 16, std::uint64_t{1} << 60, "ordering")) return out;
        static_assert(sizeof(EdgeTuple) == 16 && std::is_trivially_copyable_v<EdgeTuple>);
        out.resize(static_cast<std::size_t>(n));
        source_.copy(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * sizeof(EdgeTuple));
        if constexpr (std::endian::native != std::endian::little) {
            for (EdgeTuple& t : out)
                for (std::uint32_t& v : t.v) v = std::byteswap(v);
        }
        return out;
    }

private:
    // The array of `count` values of `size` bytes stored from `start` on, in
    // pieces [from, to) of it: each hashed, then handed to piece(from, to).
    template <class Piece>
    void for_pieces(std::size_t start, std::size_t count, std::size_t size, Piece piece) {
        const std::size_t per_piece = kPieceBytes / size;
        for (std::size_t from = 0; from < count;) {
            const std::size_t to = std::min(count, from + per_piece);
            source_.hash_to(start + to * size);
            piece(from, to);
            from = to;
        }
    }
    // Small enough for the processor's second-level cache.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 17;

    // Stored little-endian values: in place where the source allows it on a
    // little-endian host, else copied (and swapped on a big-endian one).
    template <class T>
    HeldArray<T> read_values(std::size_t count) {
        if constexpr (std::endian::native == std::endian::little) {
            return source_.template values<T>(count);
        } else {
            std::vector<T> out(count);
            source_.copy(reinterpret_cast<std::uint8_t*>(out.data()), count * sizeof(T));
            for (T& v : out) v = std::byteswap(v);
            return HeldArray<T>(std::move(out));
        }
    }
    // Whether n more bytes can be read; records the truncation otherwise.
    bool take(std::uint64_t n, std::string_view field) {
        if (error_) return false;
        if (n <= remaining()) return true;
        error_ = Reject{Reject::Kind::Truncated, 0, 0, std::string(field)};
        return false;
    }
    // The same for n items of `size` bytes, n below `limit`.
    bool take_items(std::uint64_t n, std::uint64_t size, std::uint64_t limit, std::string_view field) {
        if (error_) return false;
        return take(n < limit ? n * size : ~std::uint64_t{0}, field);
    }

    Source& source_;
    std::optional<Reject> error_;
};

std::string lossy_utf8(std::string_view s) {
    if (support::is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        support::append_utf8(out, support::decode_utf8(s, i, len));
        i += std::max<std::size_t>(len, 1);
    }
    return out;
}

// Trie k of an index with `label_count` labels over the stored graph of
// `key`. The bit vector is rebuilt before the values come in, so that the
// values are checked against its levels (taking the leaf base the bits
// imply; a stored one that differs is refused by check) while each piece of
// them is still in the processor's cache; `levels_in_order` gets what that
// found, absent where the layout did not allow it.
template <class Source>
std::expected<CompactTrie, Reject> read_trie(Cursor<Source>& c, std::size_t k, std::uint64_t label_count,
                                             const model::IndexSidecarKey& key, std::optional<bool>& levels_in_order) {
    const std::uint64_t len_bits = c.u64("bitvector length");
    const std::uint64_t zero_count = c.u64("zero count");
    HeldArray<std::uint64_t> words = c.u64_array("bitvector words");
    HeldArray<std::uint32_t> samples = c.u32_array("select samples");
    // The width is the stored value's low 32 bits.
    const std::uint64_t width = c.u64("sequence width") & 0xffffffffu;
    const std::uint64_t len = c.u64("sequence length");
    std::optional<std::expected<SelectBitVec, std::string>> bits;
    std::optional<LevelsCheck> levels;
    if (!c.error()) {
        bits = SelectBitVec::from_parts(std::move(words), len_bits, std::move(samples), zero_count);
        if (*bits && zero_count >= 2 && width >= 1 && width <= 32) {
            if (auto starts = CompactTrie::level_starts(**bits, len, zero_count - 2)) {
                levels.emplace(**bits, static_cast<std::uint32_t>(width), *starts,
                               CompactTripleIndex::level_bounds(k, label_count, key.node_count));
            }
        }
    }
    HeldArray<std::uint64_t> data = c.u64_array("sequence data", [&](const std::uint64_t* in, std::size_t n) {
        if (levels) levels->feed(in, n);
    });
    const std::uint64_t leaf_base = c.u64("leaf base");
    if (c.error()) return std::unexpected(*c.error());

    if (!*bits) return damaged(std::move(bits->error()));
    auto values = IntSeq::from_parts(std::move(data), len, width);
    if (!values) return damaged(std::move(values.error()));
    if (levels && leaf_base == zero_count - 2) levels_in_order = levels->finish(*values);
    CompactTrie trie;
    trie.bits = std::move(**bits);
    trie.values = std::move(*values);
    trie.leaf_base = leaf_base;
    return trie;
}

template <class Source>
std::expected<IndexRepr, Reject> read_compact(Cursor<Source>& c, const std::vector<std::string>& labels,
                                              const model::IndexSidecarKey& key) {
    CompactTripleIndex index;
    CheckedWhileRead checked;
    index.raw_len = c.u64("raw_len");
    // The ids follow the offsets, four bytes each: no offset of a sound file
    // lies beyond what the rest of it can hold.
    TripleIdsCheck ids_check(c.remaining() / 4);
    std::size_t offsets_seen = 0;
    index.leaf_offsets = c.u32_array("leaf_offsets", &checked.offsets, [&](const std::uint32_t* in, std::size_t n) {
        ids_check.feed_offsets(in + offsets_seen, n - offsets_seen);
        offsets_seen = n;
    });
    index.leaf_eids = c.u32_array("leaf_eids", &checked.eids,
                                  [&](const std::uint32_t* in, std::size_t n) { ids_check.feed_ids(in, n); });
    if (c.error()) return std::unexpected(*c.error());
    checked.ids_ascend_in_triples = ids_check.finish(index.leaf_eids);
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        auto t = read_trie(c, k, labels.size(), key, checked.levels_in_order[k]);
        if (!t) return std::unexpected(t.error());
        index.tries[k] = std::move(*t);
    }
    if (std::optional<std::string> bad = index.check(labels.size(), key.node_count, key.edge_count, &checked))
        return damaged(std::move(*bad));
    return IndexRepr(std::move(index));
}

// The checks the array iterators rely on: every list sorted without a
// repeated tuple, all six of one length, every id below its bound.
std::optional<std::string> check_orderings(const OrderingLists& lists, std::uint64_t label_count,
                                           const model::IndexSidecarKey& key) {
    const std::array<std::uint64_t, 3> component_bounds{key.node_count, label_count, key.node_count};
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        const std::vector<EdgeTuple>& list = lists[k];
        if (list.size() != lists[0].size()) return support::format("{} ordering has another length", kOrderNames[k]);
        const auto& o = ORDERS[k];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const EdgeTuple& t = list[i];
            for (std::size_t l = 0; l < 3; ++l) {
                if (t.v[l] >= component_bounds[o[l]])
                    return support::format("{} ordering holds the out-of-range value {}", kOrderNames[k], t.v[l]);
            }
            if (t.v[3] >= key.edge_count)
                return support::format("{} ordering holds the out-of-range edge id {}", kOrderNames[k], t.v[3]);
            if (i > 0 && list[i] < list[i - 1]) return support::format("{} ordering is not sorted", kOrderNames[k]);
            if (i > 0 && list[i] == list[i - 1])
                return support::format("{} ordering holds a tuple twice", kOrderNames[k]);
        }
    }
    return std::nullopt;
}

// The magic and the version, the first things a reader looks at.
std::optional<Reject> magic_or_version_mismatch(const std::uint8_t* h) {
    if (std::string_view(reinterpret_cast<const char*>(h), kMagic.size()) != kMagic)
        return Reject{Reject::Kind::BadMagic, 0, 0, {}};
    if (const std::uint32_t v = pager::load_u32(h + 8); v != kVersion) return Reject{Reject::Kind::Version, v, kVersion, {}};
    return std::nullopt;
}

// The rest of the header, looked at once the content is known to be as
// written: the pointer width, the byte order, the fingerprint and the form.
std::optional<Reject> header_mismatch(const std::uint8_t* h, const model::IndexSidecarKey& key, bool want_compact) {
    using Kind = Reject::Kind;
    if (const std::uint32_t w = pager::load_u32(h + 12); w != kPointerWidth) return Reject{Kind::PointerWidth, w, kPointerWidth, {}};
    if (pager::load_u64(h + 16) != kProbe) return Reject{Kind::Endian, 0, 0, {}};
    const std::uint64_t expected = fingerprint(key);
    if (const std::uint64_t f = pager::load_u64(h + 24); f != expected) return Reject{Kind::Fingerprint, f, expected, {}};
    const std::uint8_t wanted_form = want_compact ? 1 : 0;
    if (h[32] != wanted_form) return Reject{Kind::Repr, h[32], wanted_form, {}};
    return std::nullopt;
}

// The labels and the body of the wanted form, from the source placed just
// after the header, checked against the invariants the searches rely on.
template <class Source>
std::expected<TripleIndex, Reject> decode_body(Source& source, const model::IndexSidecarKey& key, bool compact) {
    Cursor<Source> c(source);
    const std::uint64_t label_count = c.u64("label count");
    std::vector<std::string> labels;
    // Each label takes at least 8 bytes, which bounds what is worth reserving.
    labels.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(label_count, c.remaining() / 8)));
    for (std::uint64_t i = 0; i < label_count && !c.error(); ++i) {
        const std::uint64_t len = c.u64("label length");
        labels.push_back(lossy_utf8(c.bytes(len, "label")));
        c.skip_padding();
    }
    if (c.error()) return std::unexpected(*c.error());

    if (compact) {
        auto repr = read_compact(c, labels, key);
        if (!repr) return std::unexpected(repr.error());
        return TripleIndex::from_parts(std::move(labels), std::move(*repr));
    }
    ArrayRepr array;
    for (std::vector<EdgeTuple>& list : array.lists) list = c.ordering();
    if (c.error()) return std::unexpected(*c.error());
    if (std::optional<std::string> bad = check_orderings(array.lists, labels.size(), key)) return damaged(std::move(*bad));
    array.mark_distinct();
    return TripleIndex::from_parts(std::move(labels), IndexRepr(std::move(array)));
}

}  // namespace

std::string Reject::to_string() const {
    switch (kind) {
        case Kind::NoSidecar: return "no sidecar";
        case Kind::Short: return "sidecar is shorter than its header";
        case Kind::BadMagic: return "not an LTJ sidecar";
        case Kind::Version: return support::format("sidecar version {} is not {}", found, kVersion);
        case Kind::PointerWidth: return support::format("sidecar was written on a {}-bit build", found);
        case Kind::Endian: return "sidecar was written with the other endianness";
        case Kind::Fingerprint:
            return support::format("graph changed (fingerprint {}, expected {})", hex(found), hex(expected));
        case Kind::Repr:
            return support::format("sidecar holds the {} index, this session wants {}", form_name(found),
                                   form_name(expected));
        case Kind::Truncated: return support::format("sidecar ends inside {}", detail);
        case Kind::Io: return detail;
        case Kind::Damaged: return support::format("sidecar is damaged: {}", detail);
    }
    return detail;
}

std::uint64_t fingerprint(const model::IndexSidecarKey& key) noexcept {
    std::uint64_t h = kFingerprintBasis;
    for (const std::uint64_t v : {key.graph_id, key.node_count, key.edge_count}) h = (h ^ v) * kFingerprintMultiplier;
    return h;
}

std::uint64_t checksum(std::span<const std::uint8_t> content) noexcept { return support::xxh64(content); }

std::string path_for(std::string_view database_path) { return std::string(database_path) + ".ltj"; }

namespace {

// Every byte of the file for `index` of the stored graph named by `key`,
// the checksum last; false when a piece was refused.
bool write_file(Writer& w, const TripleIndex& index, const model::IndexSidecarKey& key) {
    w.bytes(kMagic);
    w.u32(kVersion);
    w.u32(kPointerWidth);
    w.u64(kProbe);
    w.u64(fingerprint(key));
    const CompactTripleIndex* compact = index.compact();
    w.u8(compact != nullptr ? 1 : 0);
    for (int i = 0; i < 7; ++i) w.u8(0);

    w.u64(index.labels.size());
    for (const std::string& label : index.labels) {
        w.u64(label.size());
        w.bytes(label);
        w.pad();
    }

    if (compact != nullptr) {
        w.u64(compact->raw_len);
        w.u32_array(compact->leaf_offsets);
        w.u32_array(compact->leaf_eids);
        release_written(compact->leaf_offsets);
        release_written(compact->leaf_eids);
        for (const CompactTrie& trie : compact->tries) write_trie(w, trie);
    } else {
        const ArrayRepr* array = index.array();
        KELVRA_CHECK(array != nullptr, "a triple index without a body");
        for (const std::vector<EdgeTuple>& list : array->lists) {
            w.u64(list.size());
            for (const EdgeTuple& t : list)
                for (const std::uint32_t v : t.v) w.u32(v);
        }
    }
    return w.finish();
}

}  // namespace

std::vector<std::uint8_t> encode(const TripleIndex& index, const model::IndexSidecarKey& key) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(encoded_size(index));
    Writer w([&](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    (void)write_file(w, index, key);
    return bytes;
}

support::IoResult<void> write_to_path(const TripleIndex& index, const std::string& path,
                                      const model::IndexSidecarKey& key) {
    // The file is written under a name of its own, created exclusively, so
    // that nothing left or planted beside it is followed or waited on;
    // leftovers of writers that were killed go first.
    support::remove_stale_temps(path, "tmp");
    remove_old_temp(path);
    const std::string temp = support::unique_temp_path(path, "tmp");
    support::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return support::io_fail(os_error("create", temp));
    support::RemoveUnlessKept cleanup(temp);
    // The bytes go to the file as they are laid out, never held whole.
    int write_errno = 0;
    Writer w([&](std::span<const std::uint8_t> piece) {
        if (support::write_all(fd.get(), piece)) return true;
        write_errno = errno;
        return false;
    });
    if (!write_file(w, index, key)) {
        errno = write_errno;
        return support::io_fail(os_error("write", temp));
    }
    if (fd.close() != 0) return support::io_fail(os_error("write", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0) return support::io_fail(os_error("rename", temp));
    cleanup.keep();
    return {};
}

support::IoResult<void> write_for(const TripleIndex& index, const model::IndexSidecarKey& key) {
    return write_to_path(index, path_for(key.path), key);
}

namespace {

// decode over `bytes`, whose arrays are read in place when `holder` keeps
// them valid, copied otherwise.
std::expected<TripleIndex, Reject> decode_held(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                               bool want_compact, std::shared_ptr<const void> holder) {
    using Kind = Reject::Kind;
    if (bytes.size() < kHeaderSize) return reject(Kind::Short);
    if (std::optional<Reject> bad = magic_or_version_mismatch(bytes.data())) return std::unexpected(std::move(*bad));
    if (bytes.size() < kHeaderSize + kChecksumSize) return reject(Kind::Truncated, 0, 0, "checksum");
    bytes = bytes.first(bytes.size() - kChecksumSize);
    // The checksum is computed as the body is decoded, each piece of an
    // array hashed right before it is checked, and nothing decoded is given
    // out before the whole content is known to be as written: a mismatch
    // refuses the file whatever the decoding found, as a check of the
    // checksum first would. The decoding itself is safe on any bytes.
    support::Xxh64Stream hash;
    ByteSource source(bytes, kHeaderSize, hash, std::move(holder));
    const auto as_written = [&] {
        source.hash_all();
        return hash.digest() == pager::load_u64(bytes.data() + bytes.size());
    };
    if (std::optional<Reject> bad = header_mismatch(bytes.data(), key, want_compact)) {
        if (!as_written()) return damaged("checksum mismatch");
        return std::unexpected(std::move(*bad));
    }
    std::expected<TripleIndex, Reject> index = decode_body(source, key, want_compact);
    if (!as_written()) return damaged("checksum mismatch");
    return index;
}

}  // namespace

std::expected<TripleIndex, Reject> read_for(const model::IndexSidecarKey& key, bool want_compact) {
    using Kind = Reject::Kind;
    const std::string path = path_for(key.path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return reject(Kind::NoSidecar);
    // Only a regular file is read, and no further than its size: a pipe or
    // a device in its place is refused like a damaged file.
    auto file = support::open_regular(path, O_RDONLY);
    if (!file) return reject(Kind::Io, 0, 0, std::move(file.error().message));
    if (file->size < kHeaderSize) return reject(Kind::Short);
    if (file->size > std::numeric_limits<std::size_t>::max()) return reject(Kind::Io, 0, 0, "sidecar is too large");
    // The file is mapped, not read: its arrays are used in place, so what an
    // open index holds of them is page cache. Its checksum and every
    // invariant are checked over the mapping before anything is given out,
    // and the outcome is the one decode gives on the same bytes. The
    // database's writers replace the file by renaming a new one over it, never
    // in place, so the mapped bytes stay those checked.
    auto mapping = FileMapping::map(file->fd.get(), static_cast<std::size_t>(file->size));
    if (!mapping) return reject(Kind::Io, 0, 0, support::format("cannot map {}: {}", path, mapping.error()));
    const std::shared_ptr<const FileMapping> held = std::move(*mapping);
    auto index = decode_held(held->bytes(), key, want_compact, held);
    // The check has read every page; until a search reads them again they
    // stay in the page cache only.
    held->release_resident();
    return index;
}

std::expected<TripleIndex, Reject> decode(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                          bool want_compact) {
    return decode_held(bytes, key, want_compact, nullptr);
}

support::IoResult<bool> carry_over(const model::IndexSidecarKey& from, const model::IndexSidecarKey& to,
                                   bool want_compact) {
    const std::string path = path_for(to.path);
    // Changed in place only where the file is this database's alone: not
    // through a symbolic link, and not a file that other names share.
    auto file = support::open_regular(path, O_RDWR | O_NOFOLLOW);
    if (!file) {
        if (file.error().kind == support::IoErrorKind::NotFound) return false;
        return std::unexpected(std::move(file.error()));
    }
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) return support::io_fail(os_error("examine", path));
    if (st.st_nlink != 1) return false;
    if (file->size < kHeaderSize + kChecksumSize || file->size > std::numeric_limits<std::size_t>::max())
        return false;
    const std::size_t size = static_cast<std::size_t>(file->size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file->fd.get(), 0);
    if (data == MAP_FAILED) return support::io_fail(os_error("map", path));
    const FileMapping mapping(data, size);
    const std::span<const std::uint8_t> bytes = mapping.bytes();
    const std::span<const std::uint8_t> content = bytes.first(size - kChecksumSize);
    if (magic_or_version_mismatch(bytes.data()) || header_mismatch(bytes.data(), from, want_compact)) return false;
    // The old checksum and the new one in one pass over the bytes, a piece
    // at a time, so that each piece is read from memory once.
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, bytes.data(), kHeaderSize);
    pager::store_u64(header + 24, fingerprint(to));
    support::Xxh64Stream old_sum;
    support::Xxh64Stream new_sum;
    new_sum.update(header);
    old_sum.update(content.first(kHeaderSize));
    // Each stretch of the mapping leaves the process's resident set once
    // hashed: the pages stay in the page cache only.
    constexpr std::size_t kPiece = std::size_t{1} << 17;
    constexpr std::size_t kStretch = std::size_t{1} << 23;
    std::size_t released = 0;
    for (std::size_t at = kHeaderSize; at < content.size(); at += kPiece) {
        const std::span<const std::uint8_t> piece = content.subspan(at, std::min(kPiece, content.size() - at));
        old_sum.update(piece);
        new_sum.update(piece);
        const std::size_t hashed = (at + piece.size()) / kStretch * kStretch;
        if (hashed > released) {
            (void)::madvise(static_cast<std::uint8_t*>(data) + released, hashed - released, MADV_DONTNEED);
            released = hashed;
        }
    }
    if (old_sum.digest() != pager::load_u64(bytes.data() + content.size())) return false;
    std::uint8_t sum[kChecksumSize];
    pager::store_u64(sum, new_sum.digest());
    // The fingerprint first: a file left between the two writes names the
    // new graph under the old checksum, which no reader accepts.
    const auto write_at = [&](std::span<const std::uint8_t> what, std::size_t offset) {
        return ::pwrite(file->fd.get(), what.data(), what.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(what.size());
    };
    if (!write_at(std::span<const std::uint8_t>(header + 24, 8), 24) || !write_at(sum, content.size()))
        return support::io_fail(os_error("write", path));
    return true;
}

support::IoResult<void> remove_for(std::string_view database_path) {
    const std::string path = path_for(database_path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return support::io_fail(os_error("remove", path));
    return {};
}

}  // namespace kelvra::runtime::ltj::persist
