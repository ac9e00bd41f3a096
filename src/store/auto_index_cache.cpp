/*
 * Writes and reads the per-database key file that caches, for each (label, property) pair, what a
 * record build found. encode_head lays out the header, the directory and a checksum over both. It
 * gives each column entry the offset and XXH64 its column will have once the columns are appended
 * in entry order, and encode and write append them in that order. Readers go through a ReadAt
 * callback over a byte span or an open file, so read_directory, read_column, find_pair and
 * find_all serve memory and disk alike. add reads every entry back, replaces or appends one, and
 * rewrites the whole file through write.
 */
#include "store/auto_index_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "pager/bytes.hpp"
#include "support/checksum.hpp"
#include "support/format.hpp"
#include "support/regular_file.hpp"
#include "support/temp_name.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::store::auto_index_cache {

namespace {

constexpr std::uint64_t kProbe = 0x0102030405060708ULL;
// Fixed bytes of a directory entry before its names: two u32 lengths, the shape byte and seven
// zero bytes, then four u64 fields, 4+4+1+7+8+8+8+8 = 48.
constexpr std::size_t kEntryHead = 48;
constexpr std::size_t kChecksumSize = 8;

// Rounds up to a multiple of 8 so every directory entry, and so the checksum and columns after
// them, stay 8-aligned: 0 stays 0, 1 to 8 give 8, 9 gives 16.
std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8; }

// The probe as this machine lays out a u64 in memory, as the key columns
// are: a file written on a machine of the other byte order fails its check.
void store_probe(std::uint8_t* p) { std::memcpy(p, &kProbe, sizeof kProbe); }
bool probe_matches(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v == kProbe;
}

// Views the keys in this machine's byte order, the order the probe records; no copy is made, so
// the span is valid only while `keys` is unchanged.
std::span<const std::uint8_t> bytes_of(const std::vector<std::uint64_t>& keys) {
    return {reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size() * sizeof(std::uint64_t)};
}

// The header and the directory of `entries`, the checksum last, with the
// offsets of the key columns that follow them.
std::vector<std::uint8_t> encode_head(std::span<const PairKeys> entries, const StoredGraph& graph) {
    // The directory length comes first because the header stores it and every column offset lies
    // past it; e.g. label "Person" with property "id" takes 48 + padded(8) = 56 bytes.
    std::size_t directory = 0;
    for (const PairKeys& e : entries) directory += kEntryHead + padded(e.label.size() + e.prop.size());
    // Zero-filled, so the pad bytes after the shape, the name padding and the offset and checksum
    // fields of entries without a column are written as zero.
    std::vector<std::uint8_t> out(kHeaderSize + directory + kChecksumSize, 0);
    std::uint8_t* p = out.data();
    std::memcpy(p, kMagic.data(), kMagic.size());
    pager::store_u32(p + 8, kVersion);
    pager::store_u32(p + 12, static_cast<std::uint32_t>(entries.size()));
    store_probe(p + 16);
    pager::store_u64(p + 24, graph.graph_id);
    pager::store_u32(p + 32, graph.node_count);
    pager::store_u32(p + 36, graph.edge_count);
    pager::store_u64(p + 40, directory);
    // The first column starts right after the trailing checksum; each column entry takes the
    // running offset and advances it by 8 bytes per key, in the same order encode and write append
    // the columns.
    std::uint64_t column_at = out.size();
    std::size_t at = kHeaderSize;
    for (const PairKeys& e : entries) {
        std::uint8_t* q = p + at;
        pager::store_u32(q, static_cast<std::uint32_t>(e.label.size()));
        pager::store_u32(q + 4, static_cast<std::uint32_t>(e.prop.size()));
        q[8] = static_cast<std::uint8_t>(e.shape);
        pager::store_u64(q + 16, e.count);
        pager::store_u64(q + 24, e.from);
        if (e.shape == PairKeys::Shape::Column) {
            pager::store_u64(q + 32, column_at);
            pager::store_u64(q + 40, support::xxh64(bytes_of(e.keys)));
            column_at += e.keys.size() * sizeof(std::uint64_t);
        }
        std::memcpy(q + kEntryHead, e.label.data(), e.label.size());
        std::memcpy(q + kEntryHead + e.label.size(), e.prop.data(), e.prop.size());
        at += kEntryHead + padded(e.label.size() + e.prop.size());
    }
    // The checksum covers every byte before it: the header and the whole directory, names and
    // padding included.
    pager::store_u64(p + at, support::xxh64(std::span<const std::uint8_t>(out).first(at)));
    return out;
}

// Reads `out.size()` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// One directory entry as read, its column not yet.
struct EntryHead {
    PairKeys keys;
    // Where the column starts in the file and the XXH64 its bytes must hash to; both are zero for
    // entries without a column.
    std::uint64_t column_at = 0;
    std::uint64_t column_sum = 0;
};

// The entries of a file of `size` bytes read through `read`, their columns
// left out; absent unless the header names `graph` and the header and the
// directory are as written and consistent.
std::optional<std::vector<EntryHead>> read_directory(const ReadAt& read, std::uint64_t size,
                                                     const StoredGraph& graph) {
    // Too short to hold a header and a checksum even with an empty directory.
    if (size < kHeaderSize + kChecksumSize) return std::nullopt;
    std::uint8_t header[kHeaderSize];
    // The header alone is read first so its count and directory length can be bounded before a
    // buffer sized by them is allocated.
    if (!read(0, header)) return std::nullopt;
    if (std::memcmp(header, kMagic.data(), kMagic.size()) != 0) return std::nullopt;
    if (pager::load_u32(header + 8) != kVersion || !probe_matches(header + 16)) return std::nullopt;
    const StoredGraph named{pager::load_u64(header + 24), pager::load_u32(header + 32), pager::load_u32(header + 36)};
    // A file written for another graph id or other node or edge counts is treated as absent, so
    // keys are only reused for the same stored graph.
    if (named != graph) return std::nullopt;
    const std::uint32_t count = pager::load_u32(header + 12);
    const std::uint64_t directory = pager::load_u64(header + 40);
    // These bounds come before any allocation sized by the fields; the directory length must be a
    // multiple of 8 because the writer pads every entry to one.
    if (count > kMaxEntries || directory > kMaxDirectory || directory % 8 != 0) return std::nullopt;
    const std::uint64_t head_size = kHeaderSize + directory + kChecksumSize;
    if (size < head_size) return std::nullopt;
    // Re-reads from offset 0 so one buffer holds the header, the directory and the checksum, the
    // bytes the checksum was computed over.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(head_size));
    if (!read(0, head)) return std::nullopt;
    const std::span<const std::uint8_t> content = std::span<const std::uint8_t>(head).first(head.size() - kChecksumSize);
    if (support::xxh64(content) != pager::load_u64(head.data() + content.size())) return std::nullopt;
    // The bytes are as written; they are still checked as outside input.
    std::vector<EntryHead> out;
    out.reserve(count);
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The subtractions in this loop cannot wrap: `at` stays within content.size(), since each
        // step advances only by amounts already checked against what remains.
        if (content.size() - at < kEntryHead) return std::nullopt;
        const std::uint8_t* q = content.data() + at;
        const std::uint64_t label_len = pager::load_u32(q);
        const std::uint64_t prop_len = pager::load_u32(q + 4);
        // The raw name lengths are checked before padding them, so a huge pair of lengths is
        // rejected before padded rounds it; two u32 lengths add in a u64 without overflow.
        if (content.size() - at - kEntryHead < label_len + prop_len) return std::nullopt;
        const std::size_t names = padded(static_cast<std::size_t>(label_len + prop_len));
        // The padded names must fit too, so the next entry starts inside the directory.
        if (content.size() - at - kEntryHead < names) return std::nullopt;
        EntryHead e;
        e.keys.label.assign(reinterpret_cast<const char*>(q + kEntryHead), static_cast<std::size_t>(label_len));
        e.keys.prop.assign(reinterpret_cast<const char*>(q + kEntryHead + label_len), static_cast<std::size_t>(prop_len));
        const std::uint8_t shape = q[8];
        // Shape bytes above Column name no known shape.
        if (shape > static_cast<std::uint8_t>(PairKeys::Shape::Column)) return std::nullopt;
        e.keys.shape = static_cast<PairKeys::Shape>(shape);
        e.keys.count = pager::load_u64(q + 16);
        e.keys.from = pager::load_u64(q + 24);
        e.column_at = pager::load_u64(q + 32);
        e.column_sum = pager::load_u64(q + 40);
        // A pair covers at least one node and at most every stored node.
        if (e.keys.count == 0 || e.keys.count > graph.node_count) return std::nullopt;
        if (e.keys.shape == PairKeys::Shape::Consecutive) {
            // The record build finds keys from + i only while they go up
            // without passing the largest signed key.
            const auto first = static_cast<std::int64_t>(e.keys.from);
            // Requires from + (count - 1) to stay at or below INT64_MAX; e.g. from = INT64_MAX - 2
            // allows a count of at most 3.
            if (first > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(e.keys.count - 1))
                return std::nullopt;
        }
        if (e.keys.shape == PairKeys::Shape::Column) {
            // count was bounded by node_count, a u32, above, so 8 * count cannot overflow.
            const std::uint64_t length = e.keys.count * sizeof(std::uint64_t);
            // The column must lie past the checksummed head, be 8-aligned and fit wholly inside
            // the file; the fit is tested as a difference after column_at <= size, so it cannot
            // wrap.
            if (e.column_at < head_size || e.column_at % 8 != 0 || e.column_at > size || size - e.column_at < length)
                return std::nullopt;
        }
        out.push_back(std::move(e));
        at += kEntryHead + names;
    }
    // Every directory byte must belong to an entry; leftover bytes mean the count and the
    // directory length disagree.
    if (at != content.size()) return std::nullopt;
    return out;
}

// The column of an entry read through `read`, into the entry's keys; false
// when it is not as written.
bool read_column(const ReadAt& read, EntryHead& e) {
    // Entries other than Column carry no column and are complete after the directory.
    if (e.keys.shape != PairKeys::Shape::Column) return true;
    // Reads straight into the key vector's storage, sized by the already bounded count.
    e.keys.keys.resize(static_cast<std::size_t>(e.keys.count));
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(e.keys.keys.data()),
                                  e.keys.keys.size() * sizeof(std::uint64_t));
    if (!read(e.column_at, bytes)) return false;
    // A column that reads fully but hashes differently fails the read.
    return support::xxh64(bytes) == e.column_sum;
}

std::optional<PairKeys> find_pair(const ReadAt& read, std::uint64_t size, const StoredGraph& graph,
                                  std::string_view label, std::string_view prop) {
    std::optional<std::vector<EntryHead>> entries = read_directory(read, size, graph);
    if (!entries) return std::nullopt;
    for (EntryHead& e : *entries) {
        // The first entry whose label and property both match is the answer.
        if (e.keys.label != label || e.keys.prop != prop) continue;
        // A damaged column makes the lookup absent rather than moving on to later entries.
        if (!read_column(read, e)) return std::nullopt;
        return std::move(e.keys);
    }
    return std::nullopt;
}

std::optional<std::vector<PairKeys>> find_all(const ReadAt& read, std::uint64_t size, const StoredGraph& graph) {
    std::optional<std::vector<EntryHead>> entries = read_directory(read, size, graph);
    if (!entries) return std::nullopt;
    std::vector<PairKeys> out;
    out.reserve(entries->size());
    for (EntryHead& e : *entries) {
        // Any damaged column makes the whole read absent, which add then treats as an empty file.
        if (!read_column(read, e)) return std::nullopt;
        out.push_back(std::move(e.keys));
    }
    return out;
}

// Captures the span, not the bytes: the bytes must outlive the returned reader.
ReadAt read_bytes(std::span<const std::uint8_t> bytes) {
    return [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        // Offset and length are checked without adding them, so a large offset cannot wrap past
        // the end.
        if (offset > bytes.size() || bytes.size() - offset < out.size()) return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    };
}

// A regular file at `path`, read no further than its size when opened.
struct OpenFile {
    support::UniqueFd fd{-1};
    std::uint64_t size = 0;
};

// The size is taken when the file is opened; reads past it are refused even if the file grows
// later.
std::optional<OpenFile> open_file(const std::string& path) {
    auto file = support::open_regular(path, O_RDONLY);
    if (!file) return std::nullopt;
    return OpenFile{std::move(file->fd), file->size};
}

ReadAt read_file(const OpenFile& file) {
    // Captures the OpenFile by reference, so the reader must not outlive it; read_pair and
    // read_all keep the file alive for the whole call.
    return [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > file.size || file.size - offset < out.size()) return false;
        auto got = support::read_at(file.fd.get(), offset, out);
        // A short read counts as failure, as a read past the recorded size does.
        return got && *got == out.size();
    };
}

}  // namespace

std::string path_for(std::string_view database_path) { return std::string(database_path) + ".kai"; }

std::vector<std::uint8_t> encode(std::span<const PairKeys> entries, const StoredGraph& graph) {
    // Same head as write builds, then each column's keys in entry order, where encode_head placed
    // their offsets.
    std::vector<std::uint8_t> out = encode_head(entries, graph);
    for (const PairKeys& e : entries) {
        if (e.shape != PairKeys::Shape::Column) continue;
        const auto bytes = bytes_of(e.keys);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::optional<PairKeys> decode_pair(std::span<const std::uint8_t> bytes, const StoredGraph& graph,
                                    std::string_view label, std::string_view prop) {
    return find_pair(read_bytes(bytes), bytes.size(), graph, label, prop);
}

std::optional<std::vector<PairKeys>> decode_all(std::span<const std::uint8_t> bytes, const StoredGraph& graph) {
    return find_all(read_bytes(bytes), bytes.size(), graph);
}

std::optional<PairKeys> read_pair(const std::string& path, const StoredGraph& graph, std::string_view label,
                                  std::string_view prop) {
    const std::optional<OpenFile> file = open_file(path);
    if (!file) return std::nullopt;
    // The reader refers to *file, which lives until this return completes.
    return find_pair(read_file(*file), file->size, graph, label, prop);
}

std::optional<std::vector<PairKeys>> read_all(const std::string& path, const StoredGraph& graph) {
    const std::optional<OpenFile> file = open_file(path);
    if (!file) return std::nullopt;
    return find_all(read_file(*file), file->size, graph);
}

support::IoResult<void> write(const std::string& path, std::span<const PairKeys> entries, const StoredGraph& graph) {
    // Names must fit the u32 length fields, and a column must hold exactly `count` keys, since the
    // reader reads `count` keys at the offset encode_head derived from keys.size().
    for (const PairKeys& e : entries) {
        const bool column = e.shape == PairKeys::Shape::Column;
        if (e.label.size() > UINT32_MAX || e.prop.size() > UINT32_MAX || (column && e.keys.size() != e.count))
            return support::io_fail(support::IoError::invalid_data("key file entry does not hold together"));
    }
    // The reader takes at most kMaxEntries entries, so a larger list is refused before anything is
    // written.
    if (entries.size() > kMaxEntries)
        return support::io_fail(support::IoError::invalid_data("too many key file entries"));
    const std::vector<std::uint8_t> head = encode_head(entries, graph);
    // The directory length is known only after encoding; a length above the reader's bound is
    // refused before the file is touched.
    if (head.size() - kHeaderSize - kChecksumSize > kMaxDirectory)
        return support::io_fail(support::IoError::invalid_data("key file directory too large"));
    // The sink receives the head first, then the columns in entry order, matching the offsets in
    // the head; a false from the sink ends the write.
    return support::replace_file(path, [&](const support::ByteSink& sink) {
        if (!sink(head)) return false;
        for (const PairKeys& e : entries) {
            if (e.shape == PairKeys::Shape::Column && !sink(bytes_of(e.keys))) return false;
        }
        return true;
    });
}

support::IoResult<void> add(const std::string& path, PairKeys entry, const StoredGraph& graph) {
    // An unreadable, damaged or foreign file counts as empty, so add starts a fresh file for
    // `graph`.
    std::vector<PairKeys> entries = read_all(path, graph).value_or(std::vector<PairKeys>{});
    // Drops any earlier entry of the same pair, so the new one replaces it and moves to the end.
    std::erase_if(entries, [&](const PairKeys& e) { return e.label == entry.label && e.prop == entry.prop; });
    // A full file makes room by its oldest entry.
    if (entries.size() >= kMaxEntries) entries.erase(entries.begin());
    // Appending keeps entries in insertion order, which is what makes the front the oldest.
    entries.push_back(std::move(entry));
    return write(path, entries, graph);
}

support::IoResult<void> remove(const std::string& path) {
    // A file that does not exist is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return support::io_fail(support::os_error("remove", path));
    return {};
}

}  // namespace kelvra::store::auto_index_cache
