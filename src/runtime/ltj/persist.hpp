// The triple index file "<database path>.ltj": a cache of the directed triple
// index of a stored graph, written after a build, read back at the next open and
// carried over, replaced or deleted by a save. The file is outside input.
#pragma once

#include <cstddef>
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
        Truncated,     // detail: the field the bytes end inside
        Io,            // detail: the operating system's error text
        Damaged,       // detail: the checksum mismatch or the invariant broken
    };
    Kind kind = Kind::NoSidecar;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    std::string detail;

    std::string to_string() const;
};

// The fingerprint of a stored graph (its id, node and edge counts).
std::uint64_t fingerprint(const model::IndexSidecarKey& key) noexcept;

std::string path_for(std::string_view database_path);

// The bytes of a file with every checksum recomputed over them, as a writer
// would have left them (so a patched body reaches the checks behind them).
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> bytes);

// The file's bytes for an index of the stored graph named by the key.
std::vector<std::uint8_t> encode(const TripleIndex& index, const model::IndexSidecarKey& key);

// Writes the file "<key.path>.ltj" whole or not at all; gives the first error.
// A part of an index read from a file that breaks its checks throws
// DamagedIndexFile (nothing is written).
support::IoResult<void> write_for(const TripleIndex& index, const model::IndexSidecarKey& key);

// The index of "<key.path>.ltj" when it matches the stored graph and the wanted
// form (true: compact), else why not. Its arrays are read in place from the
// mapped file and each part is checked when first used.
std::expected<TripleIndex, Reject> read_for(const model::IndexSidecarKey& key, bool want_compact);

// The index of a file's bytes, every part checked at once, its arrays copied.
std::expected<TripleIndex, Reject> decode(std::span<const std::uint8_t> bytes, const model::IndexSidecarKey& key,
                                          bool want_compact);

// Checks every part of an index read from a file not checked yet: the first
// that breaks its checks, as a Damaged refusal (as decode would refuse it).
std::optional<Reject> check_all(const TripleIndex& index);

// After a save that kept every edge under its id: makes the file at
// "<to.path>.ltj", written for `from`, the file of the saved graph `to`, in
// place. False, untouched, when it is not a whole file of `from` in the wanted
// form (or a link or a file with other names); an error when it cannot be read
// or written. An index read from the file stays valid.
support::IoResult<bool> carry_over(const model::IndexSidecarKey& from, const model::IndexSidecarKey& to,
                                   bool want_compact);

// Deletes "<database path>.ltj"; a missing file is success.
support::IoResult<void> remove_for(std::string_view database_path);
}  // namespace kelvra::runtime::ltj::persist
