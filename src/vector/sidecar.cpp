// Finding, reading and decoding vector sidecar files.
#include "vector/sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include "support/format.hpp"
#include "support/unique_fd.hpp"
#include "support/regular_file.hpp"
#include "vector/byte_reader.hpp"

namespace kelvra::vector {

using support::IoError;
using support::IoResult;

namespace {

// The first UTF-8 fault of a byte string: where the valid prefix ends and, for
// an invalid sequence, how many bytes it spans (none: the input ends inside a
// sequence that could still be completed).
struct Utf8Fault {
    // Byte offset where the faulty sequence begins; every byte before it is valid UTF-8 and can be
    // copied unchanged.
    std::size_t valid_up_to = 0;
    // Counts the lead byte plus the continuation bytes accepted before the one that failed. The
    // failing byte itself is not counted, so it is scanned again as a new start.
    std::optional<std::size_t> error_len;
};

// Gives the length a lead byte announces, or 0 for a byte that cannot start a sequence:
// continuation bytes 0x80–0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5–0xFF.
std::size_t utf8_width(std::uint8_t first) noexcept {
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 0;
}

bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte of a sequence, which excludes
// overlong forms, surrogates and code points above U+10FFFF.
bool second_byte_ok(std::uint8_t first, std::uint8_t second) noexcept {
    // Example: ED A0 80 would encode the surrogate U+D800, so 0xA0 fails the 0xED case and the
    // fault spans one byte.
    switch (first) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

// Scans one whole sequence at a time and stops at the first fault; none means all of the text is
// valid. Example: for 61 E2 82 41, the 'a' passes, E2 announces three bytes, 82 passes as the
// second byte and 41 is not a continuation, giving valid_up_to 1 and error_len 2.
std::optional<Utf8Fault> first_utf8_fault(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t first = s[i];
        const std::size_t width = utf8_width(first);
        if (width == 1) {
            ++i;
            continue;
        }
        if (width == 0) return Utf8Fault{i, 1};
        for (std::size_t k = 1; k < width; ++k) {
            // Running out of bytes counts as incomplete only when every byte of the sequence so
            // far was acceptable. This keeps a truncated but well-formed tail apart from a broken
            // one.
            if (i + k >= n) return Utf8Fault{i, std::nullopt};
            const bool ok = k == 1 ? second_byte_ok(first, s[i + 1]) : is_continuation(s[i + k]);
            if (!ok) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
    if (fault.error_len) {
        return support::format("invalid utf-8 sequence of {} bytes from index {}", *fault.error_len,
                               fault.valid_up_to);
    }
    return support::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
}

// The text with every invalid sequence (and an incomplete one at the end)
// replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text) {
    // Each round copies the valid prefix, adds one U+FFFD, drops the faulty bytes and rescans the
    // rest. Example: 61 FF 62 gives fault {1, 1}. The 'a' and U+FFFD are appended and two bytes
    // are removed, then 'b' is appended whole on the next round.
    std::string out;
    // Only a starting size: each replaced byte can grow into the three bytes of U+FFFD.
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Fault> fault = first_utf8_fault(text);
        if (!fault) {
            out.append(text);
            break;
        }
        out.append(text.substr(0, fault->valid_up_to));
        out.append("\xEF\xBF\xBD");
        // An incomplete sequence can only sit at the end, so all remaining bytes are dropped and
        // the loop ends.
        const std::size_t skip = fault->error_len.value_or(text.size() - fault->valid_up_to);
        text.remove_prefix(fault->valid_up_to + skip);
    }
    return out;
}

// The final component of a path, none for a path that ends in "..", a root or
// nothing.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "..") return std::nullopt;
    // On POSIX the native form is the raw byte string, which may hold any bytes.
    return utf8_lossy(name.native());
}

IoError invalid(std::string message) { return IoError::invalid_data(std::move(message)); }

}  // namespace

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> Sidecar::attr_from_path(const std::filesystem::path& db_path,
                                                   const std::filesystem::path& candidate) {
    const std::optional<std::string> db_name = file_name_of(db_path);
    const std::optional<std::string> name = file_name_of(candidate);
    if (!db_name || !name) return std::nullopt;
    const std::string prefix = *db_name + ".vec.";
    // The strict length test refuses a name that is only the prefix. For "graph.db",
    // "graph.db.vec.emb" gives "emb" and "graph.db.vec." gives none.
    if (name->size() <= prefix.size() || !name->starts_with(prefix)) return std::nullopt;
    return name->substr(prefix.size());
}

std::vector<std::pair<std::string, std::filesystem::path>> Sidecar::discover(const std::filesystem::path& db_path) {
    // A bare name such as "graph.db" has an empty parent, so the current directory is listed.
    std::filesystem::path dir = db_path.parent_path();
    if (dir.empty()) dir = ".";
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error while advancing ends the listing, keeping the entries found so far.
        if (ec) break;
        const std::filesystem::path entry = dir / it->path().filename();
        if (std::optional<std::string> attr = attr_from_path(db_path, entry)) {
            found.emplace_back(std::move(*attr), entry);
        }
    }
    // The sort is stable, so files whose names map to the same attribute after lossy conversion
    // keep their listing order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

IoResult<Sidecar> Sidecar::read_from_path(const std::filesystem::path& path) {
    auto file = support::open_regular(path.native(), O_RDONLY);
    if (!file) return support::io_fail(std::move(file.error()));
    ByteReader reader(file->fd.get(), file->size);
    IoResult<Sidecar> decoded;
    // Only allocation failure is caught here; decoding errors come back as values.
    try {
        decoded = decode(reader);
    } catch (const std::bad_alloc&) {
        // Sizes the file's bytes vouch for, but more than this process can hold.
        return support::io_fail(IoError::other(support::format(
            "{}: its {} bytes do not fit in memory", display_path(path), file->size)));
    }
    if (!decoded) {
        IoError& e = decoded.error();
        return support::io_fail(IoError{e.kind, support::format("{}: {}", display_path(path), e.message)});
    }
    return decoded;
}

IoResult<Sidecar> Sidecar::decode(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    return decode(r);
}

IoResult<Sidecar> Sidecar::decode(ByteReader& r) {
    // Magic and version are checked before any other field, so a foreign or newer file fails on
    // that, not on a later field.
    auto magic = r.bytes(kSidecarMagic.size());
    if (!magic) return support::io_fail(std::move(magic.error()));
    if (!std::equal(magic->begin(), magic->end(), kSidecarMagic.begin())) {
        return support::io_fail(invalid("not a Kelvra vector sidecar (bad magic)"));
    }
    auto version = r.u32();
    if (!version) return support::io_fail(std::move(version.error()));
    if (*version != kSidecarVersion) {
        return support::io_fail(invalid(
            support::format("sidecar version {} is not supported (expected {})", *version, kSidecarVersion)));
    }

    Sidecar s;
    auto dim = r.u32();
    if (!dim) return support::io_fail(std::move(dim.error()));
    s.dim = *dim;
    auto rows = r.u32();
    if (!rows) return support::io_fail(std::move(rows.error()));
    auto tag = r.u8();
    if (!tag) return support::io_fail(std::move(tag.error()));
    const std::optional<Metric> metric = metric_from_tag(*tag);
    if (!metric) return support::io_fail(invalid(support::format("unknown metric tag {}", *tag)));
    s.metric = *metric;
    // Only the HNSW bit is consulted; other flag bits are ignored.
    auto flags = r.u8();
    if (!flags) return support::io_fail(std::move(flags.error()));
    // The reserved field is read to advance past it; its value is not checked.
    if (auto reserved = r.u16(); !reserved) return support::io_fail(std::move(reserved.error()));
    auto fingerprint = r.u64();
    if (!fingerprint) return support::io_fail(std::move(fingerprint.error()));
    s.fingerprint = *fingerprint;
    auto name_len = r.u32();
    if (!name_len) return support::io_fail(std::move(name_len.error()));
    auto name = r.bytes(*name_len);
    if (!name) return support::io_fail(std::move(name.error()));
    const std::string_view name_text(reinterpret_cast<const char*>(name->data()), name->size());
    // Unlike file names, the declared name must be strict UTF-8.
    if (const std::optional<Utf8Fault> fault = first_utf8_fault(name_text)) {
        return support::io_fail(invalid(utf8_fault_text(*fault)));
    }
    s.attr = std::string(name_text);

    // Rows of dim 0 would need no value bytes; this combination is refused unless there are no
    // rows.
    if (s.dim == 0 && *rows > 0) return support::io_fail(invalid("sidecar declares dim 0 with a non-empty row set"));

    // The ids a piece at a time, each piece checked as it comes: a list that
    // breaks the order ends the read there.
    if (auto enough = r.require(ByteReader::quad_bytes(*rows)); !enough) return support::io_fail(std::move(enough.error()));
    constexpr std::uint32_t kIdPiece = 1u << 14;
    for (std::uint32_t done = 0; done < *rows;) {
        const std::uint32_t count = std::min(*rows - done, kIdPiece);
        if (auto read = r.append_u32(count, s.ids); !read) return support::io_fail(std::move(read.error()));
        // Starting at max(done, 1) compares each piece's first id with the previous piece's last;
        // ids[0] has no predecessor. Example: with 20000 rows the second piece checks indices
        // 16384–19999, the first against ids[16383].
        for (std::size_t i = std::max<std::size_t>(done, 1); i < s.ids.size(); ++i) {
            if (s.ids[i] <= s.ids[i - 1]) return support::io_fail(invalid("sidecar ids must be strictly ascending"));
        }
        done += count;
    }

    // Computed in 64 bits so rows × dim cannot wrap.
    auto values = r.f32_vec(static_cast<std::uint64_t>(*rows) * s.dim);
    if (!values) return support::io_fail(std::move(values.error()));
    s.vectors = std::move(*values);

    if ((*flags & kSidecarFlagHnsw) != 0) {
        auto graph = Hnsw::decode(r);
        if (!graph) return support::io_fail(std::move(graph.error()));
        // The graph must cover exactly the rows just read.
        if (auto ok = graph->validate(*rows); !ok) return support::io_fail(std::move(ok.error()));
        s.hnsw = std::move(*graph);
    }
    return s;
}

}  // namespace kelvra::vector
