// The key file "<database path>.kai": what the first build of a (label,
// property) pair's automatic indexes found in the stored node records, kept
// so that a later open of the same stored graph answers that pair's first
// lookup without reading every record of its label. It is a cache: an entry
// holds exactly what the record build hands to AutoIndexBuilder, which then
// builds the same indexes from it; a file that is missing, damaged, of
// another version or written for another stored graph is ignored (and
// written anew by the next record build).
//
// Layout (little-endian):
//   header     "KELVKAI1", u32 version 1, u32 entry count, u64 byte-order
//              probe 0x0102030405060708, u64 graph id, u32 node count,
//              u32 edge count, u64 directory length in bytes
//   directory  per entry: u32 label length, u32 property length, u8 shape,
//              7 zero bytes, u64 node count of the label, u64 first key
//              (consecutive keys), u64 offset of the key column (a column;
//              else 0), u64 XXH64 of the key column (else 0); then the
//              label's and the property's UTF-8 bytes, zero bytes up to a
//              multiple of 8
//   checksum   u64 XXH64 (seed 0) of the header and the directory
//   columns    per column entry, at its offset: one u64 key per node
// A reader checks the header and the directory against their checksum, and
// one column against its own, so a lookup reads only its pair's bytes. The
// store takes an entry only for the label's node count, and an entry of
// keys only when the label's first record holds its first key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kelvra::store::auto_index_cache {

inline constexpr std::string_view kMagic = "KELVKAI1";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 48;
// Bounds on what a reader takes from a file.
inline constexpr std::uint32_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxDirectory = std::uint64_t{1} << 22;

// The stored graph a file was written for: the graph id of its database
// file, which a new file never shares, and its counts.
struct StoredGraph {
    std::uint64_t graph_id = 0;
    std::uint32_t node_count = 0;
    std::uint32_t edge_count = 0;
    friend bool operator==(const StoredGraph&, const StoredGraph&) = default;
};

// What the record build of one pair found over the nodes its label lists.
struct PairKeys {
    enum class Shape : std::uint8_t {
        NotKey = 0,       // the pair does not qualify
        Consecutive = 1,  // node i of the list holds the one Int key from + i
        Column = 2,       // node i of the list holds the one Int key keys[i]
    };
    std::string label;
    std::string prop;
    Shape shape = Shape::NotKey;
    std::uint64_t count = 0;
    std::uint64_t from = 0;
    std::vector<std::uint64_t> keys;

    friend bool operator==(const PairKeys&, const PairKeys&) = default;
};

// The database path with ".kai" appended.
std::string path_for(std::string_view database_path);

// The file's bytes for `entries` (each pair once) of the stored graph `graph`.
std::vector<std::uint8_t> encode(std::span<const PairKeys> entries, const StoredGraph& graph);

// The entry of (label, prop) in a file's bytes written for `graph`; absent
// when there is none or the bytes are not such a file, whole and as written.
std::optional<PairKeys> decode_pair(std::span<const std::uint8_t> bytes, const StoredGraph& graph,
                                    std::string_view label, std::string_view prop);
// Every entry of such a file; absent when the bytes are not one.
std::optional<std::vector<PairKeys>> decode_all(std::span<const std::uint8_t> bytes, const StoredGraph& graph);

// The same, read from the file at `path` (only its header, its directory
// and the pair's column for one pair); absent when it cannot be read.
std::optional<PairKeys> read_pair(const std::string& path, const StoredGraph& graph, std::string_view label,
                                  std::string_view prop);
std::optional<std::vector<PairKeys>> read_all(const std::string& path, const StoredGraph& graph);

// Writes the file for `entries` to a temporary file of its own beside
// `path`, then renames it over `path`; the temporary file is removed on
// failure. A caller that holds the database removes the leftovers of killed
// writers first (support::remove_stale_temps with "tmp").
support::IoResult<void> write(const std::string& path, std::span<const PairKeys> entries, const StoredGraph& graph);

// The file at `path` with `entry` in place of the entry of its pair, if any:
// the other entries of the file as it stands when it was written for
// `graph`, none otherwise.
support::IoResult<void> add(const std::string& path, PairKeys entry, const StoredGraph& graph);

// Deletes the file; a missing file is success.
support::IoResult<void> remove(const std::string& path);

}  // namespace kelvra::store::auto_index_cache
