// The triple index file's writer and readers.
//
// Layout (little-endian; after the header, every variable-length run of bytes
// or 32-bit values is followed by zero bytes up to a multiple of 8):
//   header   "KELVLTJ1", u32 version 4, u32 pointer width 64, u64 byte-order
//            probe 0x0102030405060708, u64 fingerprint of the stored graph,
//            u8 form (1 compact, 0 array), 7 zero bytes
//   labels   u64 count, then per label u64 length and its UTF-8 bytes
//   array    six orderings: u64 count, then 16-byte tuples as in memory
//   compact  u64 raw_len, u32 arrays leaf_offsets and leaf_eids, then six
//            tries: u64 bit length, u64 zero count, u64 words, u32 samples,
//            u64 width, u64 value count, u64 value words, u64 leaf base
//   sums     u64 count, then per section (the values of each array above,
//            in file order, without their count and padding) u64 XXH64
//            (seed 0) of its bytes; a trie's packed values and the leaf
//            offsets have one per block of 4096 values instead (the last
//            block shorter, none for no values)
//   checksum u64 XXH64 (seed 0) of every byte before it outside the
//            sections; the file's last 8 bytes
// Counts prefix every array. The successor tables of the bit vectors, the
// delta, the change-log baseline and the any-direction flag are not stored.
//
// A save of the database carries the file over to the new file when it keeps
// every edge under its id, and otherwise replaces or deletes it.
//
// The file is outside input. A reader checks the header, the labels, every
// count and the checksum outside the sections before it gives anything out:
// a damaged file is refused whole, with the same reason as if the checksum
// had been checked first. The array form's sections are then checked at
// once. A file read from disk is mapped read-only and the compact form's
// arrays (bit vector words, samples, packed values, leaf offsets and edge
// ids) are used in place, so an open index holds them as page cache rather
// than as memory of its own; each part is checked (its checksums, then the
// invariants the searches rely on: order, trie layout, node, label and edge
// ids below the stored graph's counts) when a search first asks for it, so
// that a query reads only the parts it uses: a trie's bit vector, each block
// of a trie's values and of the leaf offsets, the edge ids. A part checked
// leaves the process's resident set until a search reads it. A part that
// breaks a check is never given out: the ask throws DamagedIndexFile, and the
// caller builds a fresh index. check_all on an index read so gives the
// outcome decode gives on the file's bytes.
#include "runtime/ltj/persist.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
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

constexpr std::string_view kMagic = "KELVLTJ1";
constexpr std::uint32_t kVersion = 4;

constexpr std::uint32_t kPointerWidth = 64;
// The values of a trie and the leaf offsets are checksummed, and checked, in
// blocks of kBlockValues: a search checks the blocks it reads.
constexpr std::size_t kBlockValues = CompactTripleIndex::kBlockValues;
constexpr std::size_t kOffsetsBlockBytes = 4 * kBlockValues;
constexpr std::size_t values_block_bytes(std::uint64_t width) noexcept {
    return static_cast<std::size_t>(kBlockValues / 8 * width);
}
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
// the checksum of every array's bytes (a section) and that of every other
// byte.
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
    // The count, then the values as a section (checksummed in blocks of
    // `block_bytes`, or whole when 0).
    void u32_array(std::span<const std::uint32_t> a, std::size_t block_bytes = 0) {
        u64(a.size());
        begin_section(block_bytes);
        if constexpr (std::endian::native == std::endian::little) {
            raw({reinterpret_cast<const std::uint8_t*>(a.data()), 4 * a.size()});
        } else {
            for (const std::uint32_t v : a) u32(v);
        }
        end_section();
        pad();
    }
    void u64_array(std::span<const std::uint64_t> a, std::size_t block_bytes = 0) {
        u64(a.size());
        begin_section(block_bytes);
        if constexpr (std::endian::native == std::endian::little) {
            raw({reinterpret_cast<const std::uint8_t*>(a.data()), 8 * a.size()});
        } else {
            for (const std::uint64_t v : a) u64(v);
        }
        end_section();
    }
    // The bytes written between the two form a section, with a checksum per
    // `block_bytes` of it (the last block may be shorter; none for an empty
    // section), or one checksum when 0.
    void begin_section(std::size_t block_bytes = 0) {
        flush();
        section_hash_ = support::Xxh64Stream();
        in_section_ = true;
        block_bytes_ = block_bytes;
        in_block_ = 0;
    }
    void end_section() {
        flush();
        in_section_ = false;
        if (block_bytes_ == 0 || in_block_ != 0) section_sums_.push_back(section_hash_.digest());
    }

    // Hands on what is buffered, the table of section checksums, then the
    // checksum of every byte before it outside the sections; false when a
    // piece was refused.
    bool finish() {
        u64(section_sums_.size());
        for (const std::uint64_t sum : section_sums_) u64(sum);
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
            hash(piece);
            emitted_ += piece.size();
            ok_ = ok_ && emit_(piece);
            b = b.subspan(piece.size());
        }
    }
    // Into the checksum of the bytes outside the sections, or of the
    // section (block) they belong to.
    void hash(std::span<const std::uint8_t> p) {
        if (!in_section_) {
            hash_.update(p);
        } else if (block_bytes_ == 0) {
            section_hash_.update(p);
        } else {
            while (!p.empty()) {
                const std::span<const std::uint8_t> part = p.first(std::min(p.size(), block_bytes_ - in_block_));
                section_hash_.update(part);
                in_block_ += part.size();
                if (in_block_ == block_bytes_) {
                    section_sums_.push_back(section_hash_.digest());
                    section_hash_ = support::Xxh64Stream();
                    in_block_ = 0;
                }
                p = p.subspan(part.size());
            }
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
    support::Xxh64Stream section_hash_;
    bool in_section_ = false;
    std::size_t block_bytes_ = 0;
    std::size_t in_block_ = 0;
    std::vector<std::uint64_t> section_sums_;
};

// The pages wholly inside a mapped array leave the process's resident set:
// they stay in the page cache (their bytes never change), and a later read
// maps them again. Used once an array has been checked, and once the writer
// has copied it out.
template <class T>
void release_pages(const HeldArray<T>& a) {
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
    w.u64_array(t.values.words(), values_block_bytes(t.values.width()));
    w.u64(t.leaf_base);
    release_pages(t.bits.words());
    release_pages(t.bits.samples());
    release_pages(t.values.words());
}

constexpr std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8; }

// The length of the file `encode` makes, so that its buffer is allocated once
// rather than grown by doubling (which would hold up to three times the
// file's size at once).
std::size_t encoded_size(const TripleIndex& index) {
    std::size_t n = kHeaderSize + 8;
    for (const std::string& label : index.labels) n += 8 + padded(label.size());
    std::size_t sections = 0;
    const auto blocks = [](std::size_t bytes, std::size_t block) { return (bytes + block - 1) / block; };
    if (const CompactTripleIndex* compact = index.compact()) {
        n += 8 + 8 + padded(4 * compact->offsets().size()) + 8 + padded(4 * compact->eids().size());
        sections += blocks(4 * compact->offsets().size(), kOffsetsBlockBytes) + 1;
        for (std::size_t k = 0; k < kOrderCount; ++k) {
            const CompactTrie& t = compact->trie(k);
            n += 8 + 8 + 8 + 8 * t.bits.words().size() + 8 + padded(4 * t.bits.samples().size()) + 8 + 8 + 8 +
                 8 * t.values.words().size() + 8;
            sections += 2 + blocks(8 * t.values.words().size(), values_block_bytes(t.values.width()));
        }
    } else if (const ArrayRepr* array = index.array()) {
        for (const std::vector<EdgeTuple>& list : array->lists) n += 8 + 16 * list.size();
        sections += kOrderCount;
    }
    return n + 8 + 8 * sections + kChecksumSize;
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

// Where the bytes of a section lie in a file.
struct SectionSpan {
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t block_bytes = 0;  // checksummed in blocks of this many bytes; whole when 0
};

// The checksums of a section's bytes as stored: one per block of
// `block_bytes` (none for no bytes), or one of the whole when 0.
std::vector<std::uint64_t> section_sums(std::span<const std::uint8_t> bytes, std::size_t block_bytes) {
    if (block_bytes == 0) return {support::xxh64(bytes)};
    std::vector<std::uint64_t> sums;
    sums.reserve((bytes.size() + block_bytes - 1) / block_bytes);
    for (std::size_t at = 0; at < bytes.size(); at += block_bytes)
        sums.push_back(support::xxh64(bytes.subspan(at, std::min(block_bytes, bytes.size() - at))));
    return sums;
}

// The number of checksums section_sums gives.
std::size_t sum_count(std::size_t bytes, std::size_t block_bytes) noexcept {
    return block_bytes == 0 ? 1 : (bytes + block_bytes - 1) / block_bytes;
}

// The stored values of a section: in place (their checksums computed when
// they are first checked), or copied out of bytes that do not outlive the
// read (their checksums computed then, from the bytes as stored).
template <class T>
struct Section {
    HeldArray<T> data;
    std::size_t block_bytes = 0;
    std::vector<std::uint64_t> sums;  // of a copy

    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * sizeof(T)};
    }
    // The checksum of block b (of the whole when not in blocks) as stored.
    std::uint64_t checksum(std::size_t b = 0) const noexcept {
        if (!sums.empty()) return sums[b];
        if (block_bytes == 0) return support::xxh64(bytes());
        return support::xxh64(bytes().subspan(b * block_bytes, std::min(block_bytes, bytes().size() - b * block_bytes)));
    }
};

// The bytes of a file, from a position on: held in memory by the caller
// (arrays are copied out of them), or mapped from the file (arrays are read
// in place where the mapping keeps them, `holder` keeping it mapped).
//
// Every byte outside the sections is also hashed into `hash`, in order, as
// the reader gets to it; the place of every section is recorded.
class ByteSource {
public:
    ByteSource(std::span<const std::uint8_t> data, std::size_t pos, support::Xxh64Stream& hash,
               std::shared_ptr<const void> holder = nullptr)
        : data_(data), pos_(pos), hash_(hash), holder_(std::move(holder)) {}

    // Every byte outside the sections hashed.
    void hash_all() noexcept { hash_to(data_.size()); }

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t remaining() const noexcept { return data_.size() - pos_; }
    // The caller has made sure that n bytes remain.
    void copy(std::uint8_t* dst, std::size_t n) noexcept {
        if (n > 0) std::memcpy(dst, data_.data() + pos_, n);
        pos_ += n;
    }
    // A section of `count` stored little-endian values; the caller has made
    // sure that they remain. In place when the bytes are mapped, the host is
    // little-endian and the values lie at a multiple of their size (every
    // array of a sound file starts at a multiple of 8 of a page-aligned
    // mapping), else a copy.
    template <class T>
    Section<T> section(std::size_t count, std::size_t block_bytes) {
        static_assert(std::is_trivially_copyable_v<T>);
        hash_to(pos_);
        const std::span<const std::uint8_t> stored = data_.subspan(pos_, count * sizeof(T));
        sections_.push_back(SectionSpan{pos_, stored.size(), block_bytes});
        pos_ += stored.size();
        hashed_ = pos_;
        Section<T> out;
        out.block_bytes = block_bytes;
        if (std::endian::native == std::endian::little && holder_ != nullptr &&
            reinterpret_cast<std::uintptr_t>(stored.data()) % alignof(T) == 0) {
            out.data = HeldArray<T>(std::span<const T>(reinterpret_cast<const T*>(stored.data()), count), holder_);
            return out;
        }
        out.sums = section_sums(stored, block_bytes);
        std::vector<T> values(count);
        if (!stored.empty()) std::memcpy(values.data(), stored.data(), stored.size());
        if constexpr (std::endian::native != std::endian::little) {
            for (T& v : values) v = byteswap_value(v);
        }
        out.data = HeldArray<T>(std::move(values));
        return out;
    }
    void skip(std::size_t n) noexcept { pos_ += n; }
    const std::vector<SectionSpan>& sections() const noexcept { return sections_; }

private:
    template <class T>
    static T byteswap_value(T v) noexcept {
        if constexpr (std::is_integral_v<T>) {
            return std::byteswap(v);
        } else {
            for (auto& x : v.v) x = std::byteswap(x);
            return v;
        }
    }
    void hash_to(std::size_t p) noexcept {
        if (p <= hashed_) return;
        hash_.update(data_.subspan(hashed_, p - hashed_));
        hashed_ = p;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_;
    support::Xxh64Stream& hash_;
    std::size_t hashed_ = 0;
    std::shared_ptr<const void> holder_;
    std::vector<SectionSpan> sections_;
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

    // Maps `size` (> 0) bytes of `fd` from its start; the system's error
    // text otherwise. A page is read when it is first touched: a search
    // reads the sections it uses, and those only.
    static std::expected<std::shared_ptr<const FileMapping>, std::string> map(int fd, std::size_t size) {
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return std::unexpected(support::IoError::from_errno(errno).message);
        return std::make_shared<const FileMapping>(data, size);
    }

    std::span<const std::uint8_t> bytes() const noexcept { return {static_cast<const std::uint8_t*>(data_), size_}; }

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

    // The count, then a section of that many values; padded to a multiple
    // of 8 bytes.
    template <class T>
    Section<T> section(std::string_view field, std::size_t block_bytes = 0, std::string_view count_field = {}) {
        const std::uint64_t n = u64(count_field.empty() ? field : count_field);
        if (!take_items(n, sizeof(T), (std::uint64_t{1} << 63) / sizeof(T), field)) return {};
        Section<T> out = source_.template section<T>(static_cast<std::size_t>(n), block_bytes);
        skip_padding();
        return out;
    }

private:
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

// The stored parts of trie k, as read.
struct RawTrie {
    std::uint64_t len_bits = 0;
    std::uint64_t zero_count = 0;
    Section<std::uint64_t> words;
    Section<std::uint32_t> samples;
    std::uint64_t width = 0;
    std::uint64_t len = 0;
    Section<std::uint64_t> values;
    std::uint64_t leaf_base = 0;
};

template <class Source>
RawTrie read_trie(Cursor<Source>& c) {
    RawTrie t;
    t.len_bits = c.u64("bitvector length");
    t.zero_count = c.u64("zero count");
    t.words = c.template section<std::uint64_t>("bitvector words");
    t.samples = c.template section<std::uint32_t>("select samples");
    // The width is the stored value's low 32 bits.
    t.width = c.u64("sequence width") & 0xffffffffu;
    t.len = c.u64("sequence length");
    // A width the counts' check refuses is read as 1, so that the blocks
    // stay of some size.
    t.values = c.template section<std::uint64_t>("sequence data",
                                                 values_block_bytes(t.width >= 1 && t.width <= 32 ? t.width : 1));
    t.leaf_base = c.u64("leaf base");
    return t;
}

std::size_t words_for(std::uint64_t len_bits) noexcept { return static_cast<std::size_t>((len_bits + 63) / 64); }

// The counts of trie k that a reader checks before any of its sections: the
// bit vector's word and sample counts, the packed values' width and word
// count, and the bit count, boundary count and leaf base a trie layout
// allows. The values as an IntSeq, or the first thing that does not fit.
std::expected<IntSeq, std::string> check_trie_counts(std::size_t k, const RawTrie& t) {
    using Fail = std::unexpected<std::string>;
    if (t.len_bits > kMaxBitvecLen) return Fail(support::format("bit vector length {} is too large", t.len_bits));
    if (t.words.data.size() != words_for(t.len_bits))
        return Fail(support::format("bit vector of {} bits has {} words", t.len_bits, t.words.data.size()));
    if (t.samples.data.size() != (t.zero_count + 511) / 512)
        return Fail(support::format("bit vector with {} zeros has {} select samples", t.zero_count,
                                    t.samples.data.size()));
    auto values = IntSeq::from_parts(t.values.data, t.len, t.width);
    if (!values) return values;
    const auto trie_fail = [&](std::string what) { return Fail(support::format("{} trie: {}", kOrderNames[k], what)); };
    if (t.len_bits != t.len + 1)
        return trie_fail(support::format("trie of {} values has {} boundary bits", t.len, t.len_bits));
    if (t.len == 0) {
        if (t.zero_count != 1 || t.leaf_base != 0) return trie_fail("empty trie has stray boundaries");
    } else if (t.leaf_base >= t.len || t.zero_count != t.leaf_base + 2) {
        return trie_fail(support::format("trie with leaf base {} has {} boundaries", t.leaf_base, t.zero_count));
    }
    return values;
}

// Whether positions first..end - 1 (first a multiple of 64) hold the same
// values in both sequences, `b` as long as `a` there. At one width they are
// the same bits of the words, compared word by word.
bool same_values(const IntSeq& a, const IntSeq& b, std::uint64_t first, std::uint64_t end) noexcept {
    if (b.size() < end) return false;
    if (a.width() != b.width()) {
        for (std::uint64_t i = first; i < end; ++i) {
            if (a.get(static_cast<std::size_t>(i)) != b.get(static_cast<std::size_t>(i))) return false;
        }
        return true;
    }
    const std::uint64_t from_bit = first * a.width();
    const std::uint64_t bits = (end - first) * a.width();
    const auto word = static_cast<std::size_t>(from_bit / 64);
    const auto whole = static_cast<std::size_t>(bits / 64);
    const std::uint64_t* x = a.words().data() + word;
    const std::uint64_t* y = b.words().data() + word;
    if (whole > 0 && std::memcmp(x, y, whole * sizeof(std::uint64_t)) != 0) return false;
    if (bits % 64 == 0) return true;
    const std::uint64_t mask = (std::uint64_t{1} << (bits % 64)) - 1;
    return ((x[whole] ^ y[whole]) & mask) == 0;
}

// Which blocks of an array read from a file were checked, a byte per block;
// once every block is checked, the flag given to reset, which a search tests
// inline before it reads the array (see LoadedBody), answers for them all.
// The owner sets the marks under its lock; any thread reads them.
class BlockMarks {
public:
    // `blocks` blocks, none checked, and `whole` the flag set once every
    // block was checked; called once, before any reader.
    void reset(std::size_t blocks, std::atomic<bool>& whole) {
        marks_ = std::make_unique<std::atomic<std::uint8_t>[]>(blocks);
        for (std::size_t b = 0; b < blocks; ++b) marks_[b].store(kUnchecked, std::memory_order_relaxed);
        size_ = blocks;
        checked_ = 0;
        whole_ = &whole;
        whole.store(blocks == 0, std::memory_order_release);
    }

    // Whether every block that holds a position of first..last (inclusive)
    // was checked; positions past the last block belong to none.
    bool checked(std::uint64_t first, std::uint64_t last) const noexcept {
        const std::uint64_t end = std::min<std::uint64_t>(last / kBlockValues + 1, size_);
        for (std::uint64_t b = first / kBlockValues; b < end; ++b) {
            if (marks_[b].load(std::memory_order_acquire) != kChecked) return false;
        }
        return true;
    }

    std::size_t size() const noexcept { return size_; }
    // Whether block b is still to be checked; whether it broke its checks.
    bool unchecked(std::size_t b) const noexcept { return marks_[b].load(std::memory_order_relaxed) == kUnchecked; }
    bool broken(std::size_t b) const noexcept { return marks_[b].load(std::memory_order_relaxed) == kBroken; }
    // Records the outcome of block b's check (b unchecked so far).
    void set(std::size_t b, bool sound) noexcept {
        marks_[b].store(sound ? kChecked : kBroken, std::memory_order_release);
        if (sound && ++checked_ == size_) whole_->store(true, std::memory_order_release);
    }

private:
    static constexpr std::uint8_t kUnchecked = 0;
    static constexpr std::uint8_t kChecked = 1;
    static constexpr std::uint8_t kBroken = 2;

    std::unique_ptr<std::atomic<std::uint8_t>[]> marks_;
    std::size_t size_ = 0;
    std::size_t checked_ = 0;
    std::atomic<bool>* whole_ = nullptr;
};

// The compact body of a file whose header, labels and counts were checked:
// each trie's bit vector, each block of a trie's values and of the leaf
// offsets, and the edge ids are checked (checksum, then the invariants the
// searches rely on) when first asked for. The checks run one at a time under
// a lock; a part once checked is given out without it.
class FileBody final : public LoadedBody {
public:
    // `sums` holds the checksums of the sections in file order: the leaf
    // offsets' blocks, the edge ids, then per trie its words, its samples
    // and its values' blocks.
    FileBody(std::array<RawTrie, kOrderCount> raw, std::array<IntSeq, kOrderCount> values,
             Section<std::uint32_t> offsets, Section<std::uint32_t> eids, std::vector<std::uint64_t> sums,
             std::uint64_t label_count, const model::IndexSidecarKey& key, std::string path)
        : raw_(std::move(raw)),
          offsets_(std::move(offsets)),
          eids_(std::move(eids)),
          label_count_(label_count),
          node_count_(key.node_count),
          edge_count_(key.edge_count),
          path_(std::move(path)) {
        std::size_t at = 0;
        const auto take = [&](std::size_t n) {
            std::vector<std::uint64_t> out(sums.begin() + static_cast<std::ptrdiff_t>(at),
                                           sums.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            return out;
        };
        offsets_sums_ = take(sum_count(offsets_.bytes().size(), offsets_.block_bytes));
        eids_sum_ = take(1).front();
        offset_marks_.reset((offsets_.data.size() + kBlockValues - 1) / kBlockValues, offsets_whole_);
        for (std::size_t k = 0; k < kOrderCount; ++k) {
            Trie& t = tries_[k];
            t.words_sum = take(1).front();
            t.samples_sum = take(1).front();
            t.values_sums = take(sum_count(raw_[k].values.bytes().size(), raw_[k].values.block_bytes));
            t.trie.values = std::move(values[k]);
            t.trie.leaf_base = raw_[k].leaf_base;
            value_marks_[k].reset((t.trie.values.size() + kBlockValues - 1) / kBlockValues, values_whole_[k]);
        }
        set_lists(offsets_.data, static_cast<std::uint32_t>(raw_[0].leaf_base),
                  offsets_.data.size() == eids_.data.size() + 1);
    }

private:
    const CompactTrie& load_trie(std::size_t k) const override {
        const Trie& t = tries_[k];
        (void)trie_for_search(k);
        if (!t.trie.values.empty()) check_values(k, 0, t.trie.values.size() - 1);
        whole_tries_[k].store(&t.trie, std::memory_order_release);
        return t.trie;
    }
    const CompactTrie& load_bits(std::size_t k) const override {
        Trie& t = tries_[k];
        check(t.bits, [&] { return bits_broken(k); });
        searchable_tries_[k].store(&t.trie, std::memory_order_release);
        return t.trie;
    }
    // A search asks for blocks checked long ago at most steps: their marks
    // answer it, and only the rest is checked, out of line.
    void load_value_blocks(std::size_t k, std::uint64_t first, std::uint64_t last) const override {
        if (!value_marks_[k].checked(first, last)) check_value_blocks(k, first, last);
    }
    void load_offset_blocks(std::size_t first, std::size_t last) const override {
        if (!offset_marks_.checked(first, last)) check_offset_blocks(first, last);
    }
    [[gnu::noinline]] void check_value_blocks(std::size_t k, std::uint64_t first, std::uint64_t last) const {
        (void)trie_for_search(k);
        BlockMarks& marks = value_marks_[k];
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(last / kBlockValues + 1, marks.size()));
        for (std::size_t b = static_cast<std::size_t>(first / kBlockValues); b < end; ++b)
            check_block(marks, b, tries_[k].values_broken, [&] { return values_block_broken(k, b); });
    }
    [[gnu::noinline]] void check_offset_blocks(std::size_t first, std::size_t last) const {
        const std::size_t end = std::min(last / kBlockValues + 1, offset_marks_.size());
        for (std::size_t b = first / kBlockValues; b < end; ++b)
            check_block(offset_marks_, b, offsets_broken_, [&] { return offsets_block_broken(b); });
    }
    const HeldArray<std::uint32_t>& load_eids() const override {
        (void)leaf_offsets();
        check(eids_part_, [&] { return eids_broken(); });
        checked_eids_.store(&eids_.data, std::memory_order_release);
        return eids_.data;
    }

    static constexpr std::uint8_t kUnchecked = 0;
    static constexpr std::uint8_t kChecked = 1;
    static constexpr std::uint8_t kBroken = 2;
    struct Part {
        std::uint8_t state = kUnchecked;  // under the lock
        std::string broken;  // what the part breaks, once kBroken
    };
    struct Trie {
        CompactTrie trie;  // its bit vector set once checked
        std::uint64_t words_sum = 0;
        std::uint64_t samples_sum = 0;
        std::vector<std::uint64_t> values_sums;
        Part bits;
        std::string values_broken;  // what the first broken block of values breaks
        std::array<std::uint64_t, 4> level_start{};
    };

    [[noreturn]] void refuse(const std::string& broken) const {
        throw DamagedIndexFile(Reject{Reject::Kind::Damaged, 0, 0, broken}.to_string(), broken, path_);
    }
    // Runs `run` (the part's check: what it breaks, if anything) unless the
    // part was checked; throws when the part is broken.
    template <class Run>
    void check(Part& part, Run run) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (part.state == kUnchecked) {
            std::optional<std::string> broken = run();
            if (broken) part.broken = std::move(*broken);
            part.state = broken ? kBroken : kChecked;
        }
        if (part.state == kBroken) refuse(part.broken);
    }
    // The same for block b of an array, whose first broken block names what
    // every broken block of it is refused for.
    template <class Run>
    void check_block(BlockMarks& marks, std::size_t b, std::string& broken_text, Run run) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (marks.unchecked(b)) {
            std::optional<std::string> broken = run();
            if (broken && broken_text.empty()) broken_text = std::move(*broken);
            marks.set(b, !broken);
        }
        if (marks.broken(b)) refuse(broken_text);
    }

    // The first zero of trie k's bit vector after position 0 as stored (its
    // first-level size), found in bounds whatever the words.
    std::uint64_t first_level_as_read(std::size_t k) const noexcept {
        const RawTrie& t = raw_[k];
        if (t.len == 0) return 0;
        const HeldArray<std::uint64_t>& words = t.words.data;
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::uint64_t x = ~words[w];
            if (w == 0) x &= ~std::uint64_t{1};
            if (x != 0) return std::min<std::uint64_t>(64 * w + static_cast<std::uint64_t>(std::countr_zero(x)), t.len_bits);
        }
        return t.len_bits;
    }

    // Trie k's bit vector: its checksums, the vector's invariants, the trie
    // layout it gives, and the same first-level size as the other trie of
    // its pair.
    std::optional<std::string> bits_broken(std::size_t k) const {
        RawTrie& raw = raw_[k];
        Trie& t = tries_[k];
        if (raw.words.checksum() != t.words_sum || raw.samples.checksum() != t.samples_sum)
            return support::format("checksum mismatch in the {} trie", kOrderNames[k]);
        auto bits = SelectBitVec::from_parts(raw.words.data, raw.len_bits, raw.samples.data, raw.zero_count);
        if (!bits) return support::format("{} trie: {}", kOrderNames[k], bits.error());
        auto starts = CompactTrie::level_starts(*bits, raw.len, raw.leaf_base);
        if (!starts) return support::format("{} trie: {}", kOrderNames[k], starts.error());
        if ((*starts)[1] != first_level_as_read(k ^ 1)) {
            const std::size_t even = k & ~std::size_t{1};
            return support::format("{} and {} tries differ in their first level", kOrderNames[even],
                                   kOrderNames[even + 1]);
        }
        release_pages(raw.words.data);
        release_pages(raw.samples.data);
        t.level_start = *starts;
        t.trie.bits = std::move(*bits);
        return std::nullopt;
    }

    // Block b of trie k's values (its bit vector checked): the checksum,
    // every value below its level's bound and ascending within its group
    // (against the value before the block as it stands), and the first
    // level's values the same as in the other trie of the pair as stored.
    std::optional<std::string> values_block_broken(std::size_t k, std::size_t b) const {
        const Trie& t = tries_[k];
        if (raw_[k].values.checksum(b) != t.values_sums[b])
            return support::format("checksum mismatch in the {} trie", kOrderNames[k]);
        const IntSeq& values = t.trie.values;
        const std::uint64_t first = std::uint64_t{b} * kBlockValues;
        const std::uint64_t end = std::min<std::uint64_t>(first + kBlockValues, values.size());
        if (!t.trie.values_in_order(t.level_start, CompactTripleIndex::level_bounds(k, label_count_, node_count_),
                                    first, end)) {
            for (std::uint64_t i = first; i < end; ++i) {
                const std::size_t level = i < t.level_start[1] ? 0 : i < t.level_start[2] ? 1 : 2;
                const std::uint32_t v = values.get(static_cast<std::size_t>(i));
                if (v >= CompactTripleIndex::level_bounds(k, label_count_, node_count_)[level])
                    return support::format("{} trie: trie value {} at level {} is out of range", kOrderNames[k], v,
                                           level);
            }
            return support::format("{} trie: trie values are not ascending in block {}", kOrderNames[k], b);
        }
        const std::uint64_t first_level_end = std::min(end, t.level_start[1]);
        if (first < first_level_end && !same_values(values, tries_[k ^ 1].trie.values, first, first_level_end)) {
            const std::size_t even = k & ~std::size_t{1};
            return support::format("{} and {} tries differ in their first level", kOrderNames[even],
                                   kOrderNames[even + 1]);
        }
        return std::nullopt;
    }

    // Block b of the leaf offsets: the checksum, ascending (against the
    // offset before the block as it stands), starting at 0 and ending at the
    // number of edge ids.
    std::optional<std::string> offsets_block_broken(std::size_t b) const {
        if (offsets_.checksum(b) != offsets_sums_[b]) return std::string("checksum mismatch in the leaf offsets");
        const HeldArray<std::uint32_t>& at = offsets_.data;
        const std::size_t first = b * kBlockValues;
        const std::size_t end = std::min(first + kBlockValues, at.size());
        if ((b == 0 && at[0] != 0) || (end == at.size() && at[end - 1] != eids_.data.size()) ||
            at[end - 1] > eids_.data.size())
            return std::string("leaf offsets do not span the edge ids");
        const std::size_t from = first == 0 ? 0 : first - 1;
        if (support::order_scan::stats(at.span().subspan(from, end - from)).not_above != 0)
            return std::string("leaf offsets are not ascending");
        return std::nullopt;
    }

    std::optional<std::string> eids_broken() const {
        if (eids_.checksum() != eids_sum_) return std::string("checksum mismatch in the edge ids");
        if (std::optional<std::string> bad = CompactTripleIndex::check_eids(offsets_.data, eids_.data, edge_count_))
            return bad;
        release_pages(eids_.data);
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    mutable std::array<RawTrie, kOrderCount> raw_;
    Section<std::uint32_t> offsets_;
    Section<std::uint32_t> eids_;
    std::vector<std::uint64_t> offsets_sums_;
    std::uint64_t eids_sum_ = 0;
    std::uint64_t label_count_;
    std::uint64_t node_count_;
    std::uint64_t edge_count_;
    std::string path_;
    mutable std::array<Trie, kOrderCount> tries_;
    mutable std::string offsets_broken_;
    mutable Part eids_part_;
    // The marks of each trie's blocks of values and of the leaf offsets'
    // blocks.
    mutable std::array<BlockMarks, kOrderCount> value_marks_;
    mutable BlockMarks offset_marks_;
};

// The number of sections of a body: two leaf lists and three arrays per
// trie, or one list per ordering.
std::size_t section_count(bool compact) noexcept { return compact ? 2 + 3 * kOrderCount : kOrderCount; }

// The table of section checksums that ends the body.
template <class Source>
std::vector<std::uint64_t> read_section_sums(Cursor<Source>& c) {
    const std::uint64_t n = c.u64("section checksums");
    std::vector<std::uint64_t> sums;
    if (c.error() || n > c.remaining() / 8) {
        (void)c.bytes(~std::uint64_t{0}, "section checksums");
        return sums;
    }
    sums.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) sums.push_back(c.u64("section checksums"));
    return sums;
}

template <class Source>
std::expected<IndexRepr, Reject> read_compact(Cursor<Source>& c, const std::vector<std::string>& labels,
                                              const model::IndexSidecarKey& key, const std::string& path) {
    const std::uint64_t raw_len = c.u64("raw_len");
    Section<std::uint32_t> offsets = c.template section<std::uint32_t>("leaf_offsets", kOffsetsBlockBytes);
    Section<std::uint32_t> eids = c.template section<std::uint32_t>("leaf_eids");
    std::array<RawTrie, kOrderCount> raw;
    for (RawTrie& t : raw) t = read_trie(c);
    std::vector<std::uint64_t> sums = read_section_sums(c);
    if (c.error()) return std::unexpected(*c.error());

    std::array<IntSeq, kOrderCount> values;
    std::array<std::uint64_t, kOrderCount> leaves{};
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        auto v = check_trie_counts(k, raw[k]);
        if (!v) return damaged(std::move(v.error()));
        values[k] = std::move(*v);
        leaves[k] = raw[k].len - raw[k].leaf_base;
    }
    if (std::optional<std::string> bad =
            CompactTripleIndex::check_counts(leaves, offsets.data.size(), eids.data.size(), raw_len))
        return damaged(std::move(*bad));
    std::size_t want_sums = sum_count(offsets.bytes().size(), offsets.block_bytes) + 1;
    for (const RawTrie& t : raw) want_sums += 2 + sum_count(t.values.bytes().size(), t.values.block_bytes);
    if (sums.size() != want_sums)
        return damaged(support::format("{} section checksums, not {}", sums.size(), want_sums));
    CompactTripleIndex index;
    index.raw_len = raw_len;
    index.leaf_offsets = HeldArray<std::uint32_t>();
    index.loaded = std::make_shared<const FileBody>(std::move(raw), std::move(values), std::move(offsets),
                                                    std::move(eids), std::move(sums), labels.size(), key, path);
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


// The six orderings of the array form, each checked against its checksum as
// it is read.
template <class Source>
std::expected<IndexRepr, Reject> read_array(Cursor<Source>& c, const std::vector<std::string>& labels,
                                            const model::IndexSidecarKey& key) {
    std::array<Section<EdgeTuple>, kOrderCount> lists;
    for (Section<EdgeTuple>& list : lists) list = c.template section<EdgeTuple>("ordering", 0, "ordering length");
    std::vector<std::uint64_t> sums = read_section_sums(c);
    if (c.error()) return std::unexpected(*c.error());
    if (sums.size() != section_count(false))
        return damaged(support::format("{} section checksums, not {}", sums.size(), section_count(false)));
    ArrayRepr array;
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        if (lists[k].checksum() != sums[k]) return damaged(support::format("checksum mismatch in the {} ordering", kOrderNames[k]));
        array.lists[k] = lists[k].data;
    }
    if (std::optional<std::string> bad = check_orderings(array.lists, labels.size(), key)) return damaged(std::move(*bad));
    array.mark_distinct();
    return IndexRepr(std::move(array));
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
// after the header: the compact form's sections are checked as they are
// first used, the array form's at once.
template <class Source>
std::expected<TripleIndex, Reject> decode_body(Source& source, const model::IndexSidecarKey& key, bool compact,
                                               const std::string& path) {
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
    auto repr = compact ? read_compact(c, labels, key, path) : read_array(c, labels, key);
    if (!repr) return std::unexpected(repr.error());
    return TripleIndex::from_parts(std::move(labels), std::move(*repr));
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

// Graph id, node count and edge count mixed as whole 64-bit values.
std::uint64_t fingerprint(const model::IndexSidecarKey& key) noexcept {
    std::uint64_t h = kFingerprintBasis;
    for (const std::uint64_t v : {key.graph_id, key.node_count, key.edge_count}) h = (h ^ v) * kFingerprintMultiplier;
    return h;
}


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
        w.u32_array(compact->offsets(), kOffsetsBlockBytes);
        w.u32_array(compact->eids());
        release_pages(compact->offsets());
        release_pages(compact->eids());
        for (std::size_t k = 0; k < kOrderCount; ++k) write_trie(w, compact->trie(k));
    } else {
        const ArrayRepr* array = index.array();
        KELVRA_CHECK(array != nullptr, "a triple index without a body");
        for (const std::vector<EdgeTuple>& list : array->lists) {
            w.u64(list.size());
            w.begin_section();
            for (const EdgeTuple& t : list)
                for (const std::uint32_t v : t.v) w.u32(v);
            w.end_section();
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

namespace {

// Writes the bytes to a temporary file of its own beside `path`
// ("<path>.<pid>-<random>.tmp", created exclusively), then renames that file
// over `path`. Temporary files left by earlier writers that were killed are
// removed first; the caller holds the database, so none of them is live.
support::IoResult<void> write_to_path(const TripleIndex& index, const std::string& path,
                                      const model::IndexSidecarKey& key) {
    // The file is written under a name of its own, created exclusively, so
    // that nothing left or planted beside it is followed or waited on;
    // leftovers of writers that were killed go first.
    support::remove_stale_temps(path, "tmp");
    remove_old_temp(path);
    // The bytes go to the file as they are laid out, never held whole.
    return support::replace_file(path, [&](const support::ByteSink& sink) {
        Writer w(sink);
        return write_file(w, index, key);
    });
}

}  // namespace

// The temporary file is removed on failure; the parts of an index read from a
// file are checked as they are written.
support::IoResult<void> write_for(const TripleIndex& index, const model::IndexSidecarKey& key) {
    return write_to_path(index, path_for(key.path), key);
}

namespace {

// decode over `bytes`, whose arrays are read in place when `holder` keeps
// them valid, copied otherwise; the compact form's sections are left to be
// checked when first used. `sections`, when given, gets where every section
// that was read lies.
std::expected<TripleIndex, Reject> decode_held(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                               bool want_compact, std::shared_ptr<const void> holder,
                                               const std::string& path = {},
                                               std::vector<SectionSpan>* sections = nullptr) {
    using Kind = Reject::Kind;
    if (bytes.size() < kHeaderSize) return reject(Kind::Short);
    if (std::optional<Reject> bad = magic_or_version_mismatch(bytes.data())) return std::unexpected(std::move(*bad));
    if (bytes.size() < kHeaderSize + kChecksumSize) return reject(Kind::Truncated, 0, 0, "checksum");
    bytes = bytes.first(bytes.size() - kChecksumSize);
    // The checksum of the bytes outside the sections is computed as the
    // body is decoded, and nothing decoded is given out before they are
    // known to be as written: a mismatch refuses the file whatever the
    // decoding found, as a check of the checksum first would. The decoding
    // itself is safe on any bytes.
    support::Xxh64Stream hash;
    ByteSource source(bytes, kHeaderSize, hash, std::move(holder));
    const auto as_written = [&] {
        source.hash_all();
        if (sections != nullptr) *sections = source.sections();
        return hash.digest() == pager::load_u64(bytes.data() + bytes.size());
    };
    // The body is read in the form it was written in, which tells where its
    // sections lie, also when the header refuses the file.
    const std::optional<Reject> bad = header_mismatch(bytes.data(), key, want_compact);
    std::expected<TripleIndex, Reject> index = decode_body(source, key, bytes[32] == 1, path);
    if (!as_written()) return damaged("checksum mismatch");
    if (bad) return std::unexpected(*bad);
    return index;
}

// The checksum of `content` (a file's bytes before its last 8) outside the
// sections, with its header taken from `header`.
std::uint64_t outside_sections(std::span<const std::uint8_t> content, std::span<const std::uint8_t> header,
                               const std::vector<SectionSpan>& sections) noexcept {
    support::Xxh64Stream hash;
    hash.update(header);
    std::size_t at = header.size();
    for (const SectionSpan& s : sections) {
        hash.update(content.subspan(at, s.at - at));
        at = s.at + s.size;
    }
    hash.update(content.subspan(at));
    return hash.digest();
}

}  // namespace

std::optional<Reject> check_all(const TripleIndex& index) {
    const CompactTripleIndex* compact = index.compact();
    if (compact == nullptr || compact->loaded == nullptr) return std::nullopt;
    try {
        for (std::size_t k = 0; k < kOrderCount; ++k) (void)compact->trie(k);
        (void)compact->eids();
    } catch (const DamagedIndexFile& e) {
        return Reject{Reject::Kind::Damaged, 0, 0, e.detail()};
    }
    return std::nullopt;
}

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
    // open index holds of them is page cache. Its header, labels and counts
    // are checked now; each section when it is first used. The database's
    // writers replace the file by renaming a new one over it, never in
    // place, so the mapped bytes stay those checked.
    auto mapping = FileMapping::map(file->fd.get(), static_cast<std::size_t>(file->size));
    if (!mapping) return reject(Kind::Io, 0, 0, support::format("cannot map {}: {}", path, mapping.error()));
    const std::shared_ptr<const FileMapping> held = std::move(*mapping);
    return decode_held(held->bytes(), key, want_compact, held, path);
}

std::expected<TripleIndex, Reject> decode(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                          bool want_compact) {
    auto index = decode_held(bytes, key, want_compact, nullptr);
    if (!index) return index;
    if (std::optional<Reject> bad = check_all(*index)) return std::unexpected(std::move(*bad));
    return index;
}

// A patched or cut body then reaches the checks behind the checksums.
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize + kChecksumSize) return bytes;
    const std::span<const std::uint8_t> content(bytes.data(), bytes.size() - kChecksumSize);
    // The body read as far as it goes, whatever the header holds.
    const bool compact = bytes[32] == 1;
    support::Xxh64Stream unused;
    ByteSource source(content, kHeaderSize, unused);
    (void)decode_body(source, model::IndexSidecarKey{}, compact, {});
    const std::vector<SectionSpan> sections = source.sections();
    // The table of section checksums follows the last section, its count
    // first (after the padding of an array of 32-bit values and the leaf
    // base of a trie).
    if (sections.size() == section_count(compact)) {
        const SectionSpan& last = sections.back();
        std::size_t at = (last.at + last.size + 7) / 8 * 8 + (compact ? 8 : 0) + 8;
        for (const SectionSpan& section : sections) {
            for (const std::uint64_t sum : section_sums(content.subspan(section.at, section.size), section.block_bytes)) {
                if (at + 8 > content.size()) break;
                pager::store_u64(bytes.data() + at, sum);
                at += 8;
            }
        }
    }
    pager::store_u64(bytes.data() + content.size(), outside_sections(content, content.first(kHeaderSize), sections));
    return bytes;
}

// The file must be whole (its checksum right), name `from` and hold the wanted
// form (true: compact); then `to`'s fingerprint and the new checksum are
// written over the old ones in place, the body left as it is (its sections
// keep their own checksums, checked by the next reader). A write that stops
// half way leaves a file whose checksum no reader accepts. The bytes written
// lie outside every array an index read from the file uses in place, so such
// an index stays valid. A symbolic link, or a file with other names (whose
// databases it would change too), is never changed: false.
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
    if (::fstat(file->fd.get(), &st) != 0) return support::io_fail(support::os_error("examine", path));
    if (st.st_nlink != 1) return false;
    if (file->size < kHeaderSize + kChecksumSize || file->size > std::numeric_limits<std::size_t>::max())
        return false;
    const std::size_t size = static_cast<std::size_t>(file->size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file->fd.get(), 0);
    if (data == MAP_FAILED) return support::io_fail(support::os_error("map", path));
    const auto mapping = std::make_shared<const FileMapping>(data, size);
    const std::span<const std::uint8_t> bytes = mapping->bytes();
    const std::span<const std::uint8_t> content = bytes.first(size - kChecksumSize);
    // The file must be one a reader takes for `from`: its header, labels
    // and counts as written (the sections keep checksums of their own,
    // which the new graph's reader checks as before).
    std::vector<SectionSpan> sections;
    if (!decode_held(bytes, from, want_compact, mapping, {}, &sections)) return false;
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, bytes.data(), kHeaderSize);
    pager::store_u64(header + 24, fingerprint(to));
    std::uint8_t sum[kChecksumSize];
    pager::store_u64(sum, outside_sections(content, header, sections));
    // The fingerprint first: a file left between the two writes names the
    // new graph under the old checksum, which no reader accepts.
    const auto write_at = [&](std::span<const std::uint8_t> what, std::size_t offset) {
        return ::pwrite(file->fd.get(), what.data(), what.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(what.size());
    };
    if (!write_at(std::span<const std::uint8_t>(header + 24, 8), 24) || !write_at(sum, content.size()))
        return support::io_fail(support::os_error("write", path));
    return true;
}

support::IoResult<void> remove_for(std::string_view database_path) {
    const std::string path = path_for(database_path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return support::io_fail(support::os_error("remove", path));
    return {};
}

}  // namespace kelvra::runtime::ltj::persist
