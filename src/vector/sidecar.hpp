// Sidecar: the decoded content of one vector sidecar file, and how the
// sidecars of a database are found and read. A sidecar lies beside the
// database file and is named "<database file name>.vec.<attribute>".
//
// Layout (little-endian, no padding): magic "KLVEC1\0\0", u32 version (1),
// u32 dim, u32 rows, u8 metric, u8 flags (bit 0: an HNSW block follows the
// vectors), u16 reserved, u64 graph fingerprint, u32 name length and the UTF-8
// name, rows u32 node ids (strictly ascending), rows x dim f32 values row by
// row, then the optional HNSW block (see hnsw.hpp). Trailing bytes are
// ignored; float values are taken as they are, NaN and infinities included.
//
// The file is outside input: every count and length is checked against the
// bytes that remain, and a damaged file is refused with an I/O error whose
// message names the first fault.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "vector/hnsw.hpp"
#include "vector/metric.hpp"

namespace kelvra::vector {

inline constexpr std::array<std::uint8_t, 8> kSidecarMagic = {'K', 'L', 'V', 'E', 'C', '1', 0, 0};
inline constexpr std::uint32_t kSidecarVersion = 1;
inline constexpr std::uint8_t kSidecarFlagHnsw = 1;

struct Sidecar {
    std::string attr;
    std::uint32_t dim = 0;
    Metric metric = Metric::SquaredEuclidean;
    std::uint64_t fingerprint = 0;
    // Strictly ascending; row i belongs to ids[i].
    std::vector<std::uint32_t> ids;
    // ids.size() x dim values, row-major.
    std::vector<float> vectors;
    std::optional<Hnsw> hnsw;

    // (attribute, path) of every sidecar beside the database, sorted by
    // attribute in byte order. The directory is the path's parent, or "."
    // without one. Unreadable entries are skipped; an unlistable directory
    // gives an empty list.
    static std::vector<std::pair<std::string, std::filesystem::path>> discover(const std::filesystem::path& db_path);

    // The attribute a candidate file would carry for the database: the rest
    // of its file name after "<database file name>.vec.", both names compared
    // as UTF-8 with invalid sequences replaced. None when either path has no
    // file name, the prefix does not match, or nothing follows it.
    static std::optional<std::string> attr_from_path(const std::filesystem::path& db_path,
                                                     const std::filesystem::path& candidate);

    // Reads and decodes the regular file at `path` in one pass, its
    // sections read only once the header before them has been found good
    // and their declared sizes within the file's. A failure to open or read
    // is passed on as it is; a decoding failure keeps its kind, its message
    // prefixed by the path; a file whose content does not fit in memory
    // fails with an error of its own.
    static support::IoResult<Sidecar> read_from_path(const std::filesystem::path& path);

    static support::IoResult<Sidecar> decode(std::span<const std::uint8_t> bytes);
    static support::IoResult<Sidecar> decode(ByteReader& r);
};

// The text of a path with invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace kelvra::vector
