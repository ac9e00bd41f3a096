// The triple index file "<database path>.ltj": a cache of the directed triple
// index of a stored graph, written after a build, read back at the next open;
// a save of the database carries it over to the new file when it keeps every
// edge under its id, and otherwise replaces or deletes it.
//
// Its layout is described where it is written and read (persist.cpp).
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
// that a query reads only the parts it uses: a trie's bit vector, each
// block of a trie's values and of the leaf offsets, the edge ids.
// A part that breaks a check is never given out: the ask throws
// DamagedIndexFile, and the caller builds a fresh index.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj::persist {

inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kChecksumSize = 8;

// Why a triple index file was not used.
struct Reject {
    enum class Kind {
        NoSidecar,     // its metadata cannot be read
        Short,         // fewer bytes than the header
        BadMagic,
        Version,       // found
        PointerWidth,  // found
        Endian,
        Fingerprint,   // found (stored), expected (computed)
        Repr,          // found (stored form), expected (wanted form); 1 compact, 0 array
        Truncated,     // detail: the field the bytes end inside ("checksum" for a file without room for it)
        Io,            // detail: the operating system's error text
        Damaged,       // detail: the checksum mismatch, or the invariant the stored body breaks
    };
    Kind kind = Kind::NoSidecar;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    std::string detail;

    std::string to_string() const;
};

// The fingerprint of a stored graph: graph id, node count and edge count mixed
// as whole 64-bit values.
std::uint64_t fingerprint(const model::IndexSidecarKey& key) noexcept;

// The database path with ".ltj" appended.
std::string path_for(std::string_view database_path);

// The bytes of a file with every checksum recomputed over them, as a writer
// would have left them: a patched or cut body then reaches the checks behind
// the checksums.
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> bytes);

// The file's bytes for an index of the stored graph named by the key.
std::vector<std::uint8_t> encode(const TripleIndex& index, const model::IndexSidecarKey& key);

// Writes the bytes to "<key.path>.ltj" through a temporary file of its own
// beside it (see the implementation). Gives the first error and removes the
// temporary file on failure. The parts of an index read from a file are
// checked as they are written: one that breaks its checks throws
// DamagedIndexFile (nothing is written).
support::IoResult<void> write_for(const TripleIndex& index, const model::IndexSidecarKey& key);

// The index of "<key.path>.ltj" when it matches the stored graph and the
// wanted form (true: compact), else why not. The file is mapped; the
// compact form's arrays are read in place from the mapping, which the index
// keeps, and each part is checked when first used (a part checked leaves
// the process's resident set until a search reads it). check_all on the
// index then gives the outcome decode gives on the file's bytes.
std::expected<TripleIndex, Reject> read_for(const model::IndexSidecarKey& key, bool want_compact);

// The index of a file's bytes, every part checked at once; its arrays are
// copies.
std::expected<TripleIndex, Reject> decode(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                          bool want_compact);

// Checks every part of an index read from a file that was not checked yet:
// the first part that breaks its checks, as a Damaged refusal.
std::optional<Reject> check_all(const TripleIndex& index);

// After a save that kept every edge under its id: makes the file at
// "<to.path>.ltj", written for the stored graph of `from`, the file of the
// saved graph `to`, whose triple index is the same. The file must be whole
// (its checksum right), name `from` and hold the wanted form (true:
// compact); then `to`'s fingerprint and the new
// checksum are written over the old ones in place, the body left as it is
// (its sections keep their own checksums, checked by the next reader).
// False, the file untouched, when it is not such a file; an error when it
// cannot be read or written (a write that stops half way leaves a file whose
// checksum no reader accepts). The bytes written lie outside every array an
// index read from the file uses in place, so such an index stays valid. A
// symbolic link, or a file with other names (whose databases it would change
// too), is never changed: false.
support::IoResult<bool> carry_over(const model::IndexSidecarKey& from, const model::IndexSidecarKey& to,
                                   bool want_compact);

// Deletes "<database path>.ltj"; a missing file is success.
support::IoResult<void> remove_for(std::string_view database_path);

}  // namespace kelvra::runtime::ltj::persist
