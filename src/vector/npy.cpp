// The strict .npy matrix reader.
#include "vector/npy.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/format.hpp"
#include "support/regular_file.hpp"
#include "vector/sidecar.hpp"

namespace kelvra::vector {

namespace {

using support::IoError;
using support::IoResult;

// Wraps a message as an invalid-data IoError; every format fault in this file goes through it so
// callers see one error kind.
IoError bad(std::string message) { return IoError::invalid_data(std::move(message)); }

// A cursor over the header dictionary text.
class HeaderParser {
public:
    // Keeps a position into the view; each reader skips leading spaces first and advances past
    // what it matched, so the caller drives the grammar by calling them in the order the
    // dictionary text must appear.
    explicit HeaderParser(std::string_view text) : s_(text) {}

    // Only the space character counts as padding; read_layout strips the header's one closing
    // newline before parsing, so any other whitespace is refused as malformed.
    void skip_space() {
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    }
    bool eat(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Returns the text up to the next copy of the opening quote character, with no escapes:
    // 'descr' and "descr" both give descr.
    std::optional<std::string> quoted() {
        skip_space();
        if (i_ >= s_.size() || (s_[i_] != '\'' && s_[i_] != '"')) return std::nullopt;
        const char q = s_[i_++];
        const std::size_t end = s_.find(q, i_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string out(s_.substr(i_, end - i_));
        i_ = end + 1;
        return out;
    }
    // Matches a prefix only: for "Truex" it returns true and leaves x, which the caller's next eat
    // then rejects.
    std::optional<bool> boolean() {
        skip_space();
        for (const auto& [word, value] : {std::pair<std::string_view, bool>{"True", true}, {"False", false}}) {
            if (s_.substr(i_, word.size()) == word) {
                i_ += word.size();
                return value;
            }
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> integer() {
        skip_space();
        std::uint64_t v = 0;
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
            // Refuses overflow before it happens: v * 10 + digit fits in 64 bits exactly when v <=
            // (UINT64_MAX - digit) / 10, so 18446744073709551616 fails at its last digit.
            if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
            v = v * 10 + digit;
            ++i_;
        }
        // No digits, including a leading minus sign, is no integer.
        if (i_ == start) return std::nullopt;
        return v;
    }
    // A tuple of integers: "()", "(n,)", "(n, m)", with an optional trailing comma.
    std::optional<std::vector<std::uint64_t>> shape() {
        if (!eat('(')) return std::nullopt;
        std::vector<std::uint64_t> dims;
        while (!eat(')')) {
            const auto v = integer();
            if (!v) return std::nullopt;
            dims.push_back(*v);
            if (eat(',')) continue;
            if (!eat(')')) return std::nullopt;
            break;
        }
        return dims;
    }
    bool at_end() {
        skip_space();
        return i_ == s_.size();
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// The type of a matrix's elements, from a dtype string such as '<f4', '|u1'
// or '>i8'.
struct ElementType {
    char kind = 'f';        // 'i', 'u' or 'f'
    std::size_t size = 4;   // bytes
    bool big_endian = false;
};

// A dtype is a byte-order character, a kind character and a byte count, so '<f4' is a
// little-endian 4-byte float; anything shorter than three characters cannot hold all three.
std::optional<ElementType> element_type(std::string_view descr) {
    if (descr.size() < 3) return std::nullopt;
    ElementType t;
    switch (descr[0]) {
        case '<': t.big_endian = false; break;
        case '>': t.big_endian = true; break;
        case '=': t.big_endian = std::endian::native == std::endian::big; break;
        case '|': break;  // no byte order: single bytes only
        default: return std::nullopt;
    }
    t.kind = descr[1];
    const std::string_view size = descr.substr(2);
    if (size == "1") t.size = 1;
    else if (size == "2") t.size = 2;
    else if (size == "4") t.size = 4;
    else if (size == "8") t.size = 8;
    else return std::nullopt;
    // '|' declares no byte order, which only a 1-byte element can do without one, so '|u1' passes
    // and '|u2' is refused.
    if (descr[0] == '|' && t.size != 1) return std::nullopt;
    if (t.kind == 'i' || t.kind == 'u') return t;
    // Floats of 1 byte do not exist in the format, so 'f' needs a size of 2, 4 or 8.
    if (t.kind == 'f' && t.size >= 2) return t;
    return std::nullopt;  // booleans, complex numbers, strings, objects, dates
}

// The value of the half-precision float with bits `h`.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h >> 15) << 31;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    // An all-ones exponent keeps the mantissa shifted into float32's position, so infinities stay
    // infinite and NaNs stay NaN.
    if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));  // inf, NaN
    // Rebiases the exponent from 15 to 127: 0x3C00 has exponent 15 and mantissa 0, giving (15 +
    // 112) << 23, which is 1.0f.
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    // Zero or subnormal: mantissa x 2^-24, exact in float32.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    // Negating rather than OR-ing the sign keeps 0x8000 as -0.0f.
    return sign != 0 ? -magnitude : magnitude;
}

// The element of type `t` at `p`, as the nearest float32.
float to_float(const ElementType& t, const std::uint8_t* p) {
    // Assembles the element's bytes into an integer in its declared byte order: for '>i2' the
    // bytes 0x01 0x02 give 0x0102, for '<i2' they give 0x0201.
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < t.size; ++b) {
        const std::size_t shift = t.big_endian ? t.size - 1 - b : b;
        bits |= std::uint64_t{p[b]} << (8 * shift);
    }
    if (t.kind == 'u') return static_cast<float>(bits);
    if (t.kind == 'i') {
        // Sign-extend from the element's width.
        const unsigned spare = static_cast<unsigned>(64 - 8 * t.size);
        // Shifting the value to the top and arithmetically back copies its sign bit down: the
        // 1-byte 0xFF becomes -1.
        return static_cast<float>(static_cast<std::int64_t>(bits << spare) >> spare);
    }
    switch (t.size) {
        case 2: return half_to_float(static_cast<std::uint16_t>(bits));
        case 4: return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        // element_type admits only float sizes 2, 4 and 8, so this case is float64, rounded to
        // float32.
        default: return static_cast<float>(std::bit_cast<double>(bits));
    }
}

// Where the header of a file begins and how long it is, from the file's
// first bytes `head` (at least 12 of them unless the file is shorter) and its
// size `total`.
IoResult<std::pair<std::size_t, std::size_t>> header_extent(std::span<const std::uint8_t> bytes, std::uint64_t total) {
    static constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    // Ten bytes are the least that holds the magic, the version and a version 1 length.
    if (total < 10 || bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0) {
        return support::io_fail(bad("not a NumPy .npy file (bad magic)"));
    }
    const unsigned major = bytes[6], minor = bytes[7];
    if (minor != 0 || major < 1 || major > 3) {
        return support::io_fail(bad(support::format(".npy format version {}.{} is not supported", major, minor)));
    }
    std::size_t header_len = 0, offset = 0;
    // Version 1 stores the header length in 2 little-endian bytes, later versions in 4: bytes 0x76
    // 0x00 give 118, so with offset 10 the values start at 128.
    if (major == 1) {
        header_len = bytes[8] | (std::size_t{bytes[9]} << 8);
        offset = 10;
    } else {
        if (total < 12 || bytes.size() < 12) return support::io_fail(bad("truncated .npy header"));
        header_len = bytes[8] | (std::size_t{bytes[9]} << 8) | (std::size_t{bytes[10]} << 16) |
                     (std::size_t{bytes[11]} << 24);
        offset = 12;
    }
    // The earlier size checks make total >= offset, so the subtraction cannot wrap.
    if (header_len > total - offset) return support::io_fail(bad("truncated .npy header"));
    return std::pair{offset, header_len};
}

// What a file's header declares, checked against the file's size `total`:
// `head` holds at least the header.
struct Layout {
    ElementType type;
    bool fortran = false;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::size_t data_at = 0;  // where the values begin
};

IoResult<Layout> read_layout(std::span<const std::uint8_t> bytes, std::uint64_t total) {
    auto extent = header_extent(bytes, total);
    if (!extent) return std::unexpected(std::move(extent.error()));
    const auto [offset, header_len] = *extent;
    // Callers must pass every header byte; read_npy reads the rest of the header before calling.
    KELVRA_CHECK(offset + header_len <= bytes.size(), "a .npy header read short");
    std::string_view header(reinterpret_cast<const char*>(bytes.data() + offset), header_len);
    if (header.empty() || header.back() != '\n') return support::io_fail(bad(".npy header does not end with a newline"));
    header.remove_suffix(1);

    HeaderParser p(header);
    std::optional<std::string> descr;
    std::optional<bool> fortran;
    std::optional<std::vector<std::uint64_t>> shape;
    const auto malformed = [&] { return support::io_fail(bad("malformed .npy header: " + std::string(header))); };
    if (!p.eat('{')) return malformed();
    while (!p.eat('}')) {
        const auto key = p.quoted();
        if (!key || !p.eat(':')) return malformed();
        // Each key may appear once; a repeated or unknown key falls to the malformed branch.
        if (*key == "descr" && !descr) {
            descr = p.quoted();
            if (!descr) return malformed();
        } else if (*key == "fortran_order" && !fortran) {
            fortran = p.boolean();
            if (!fortran) return malformed();
        } else if (*key == "shape" && !shape) {
            shape = p.shape();
            if (!shape) return malformed();
        } else {
            return malformed();
        }
        // A comma may be followed directly by the closing brace, so a trailing comma is accepted.
        if (p.eat(',')) continue;
        if (!p.eat('}')) return malformed();
        break;
    }
    // After the closing brace only padding spaces may remain, and all three keys are required.
    if (!p.at_end() || !descr || !fortran || !shape) return malformed();
    const std::optional<ElementType> type = element_type(*descr);
    if (!type) {
        return support::io_fail(bad(support::format(
            ".npy dtype '{}' is not supported (expected a real number type: signed or unsigned integers of 1, 2, 4 or "
            "8 bytes, or floats of 2, 4 or 8 bytes)",
            *descr)));
    }
    if (shape->size() != 2) {
        std::string dims;
        for (const std::uint64_t d : *shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
        return support::io_fail(bad(support::format(
            ".npy array has {} dimensions ({}), expected a 2-D matrix of one vector per row", shape->size(), dims)));
    }

    Layout layout;
    layout.type = *type;
    layout.fortran = *fortran;
    layout.rows = (*shape)[0];
    layout.cols = (*shape)[1];
    layout.data_at = offset + header_len;
    const std::size_t item = type->size;
    const std::uint64_t data = total - layout.data_at;
    // Checks the bound before multiplying so the product cannot overflow: with 24 data bytes, item
    // 4 and 3 columns, 2 rows fit exactly while 3 rows fail the bound; zero columns demand an
    // empty data section whatever the row count.
    const bool fits = layout.cols == 0 ? data == 0
                                       : layout.rows <= data / item / layout.cols &&
                                             layout.rows * layout.cols * item == data;
    if (!fits) {
        return support::io_fail(bad(support::format(".npy data holds {} bytes, not the {} x {} values of '{}' its shape names",
                                                    data, layout.rows, layout.cols, *descr)));
    }
    return layout;
}

// The matrix of `layout` from its values `data`, which are as many as it declares.
NpyMatrix convert(const Layout& layout, std::span<const std::uint8_t> data) {
    NpyMatrix m;
    m.rows = layout.rows;
    m.cols = layout.cols;
    // Only float64 sets this flag; 8-byte integers lose low digits without it.
    m.wider_than_float32 = layout.type.kind == 'f' && layout.type.size == 8;
    const std::size_t item = layout.type.size;
    // read_layout has checked the data length, so count equals rows x cols.
    const std::size_t count = data.size() / item;
    m.values.resize(count);
    // In Fortran order the file holds the matrix column by column.
    const auto rows = static_cast<std::size_t>(m.rows), cols = static_cast<std::size_t>(m.cols);
    for (std::size_t i = 0; i < count; ++i) {
        // In Fortran order file value i is element (i % rows, i / rows): with 2 rows and 3
        // columns, i = 3 lands at row 1, column 1, index 4.
        const std::size_t at = layout.fortran ? (i % rows) * cols + i / rows : i;
        m.values[at] = to_float(layout.type, data.data() + i * item);
    }
    return m;
}

}  // namespace

// The whole file is in memory here, so the header is always within bytes.
IoResult<NpyMatrix> decode_npy(std::span<const std::uint8_t> bytes) {
    auto layout = read_layout(bytes, bytes.size());
    if (!layout) return std::unexpected(std::move(layout.error()));
    return convert(*layout, bytes.subspan(layout->data_at));
}

IoResult<NpyMatrix> read_npy(const std::filesystem::path& path) {
    const auto failed = [&](IoError e) {
        e.message = display_path(path) + ": " + e.message;
        return support::io_fail(std::move(e));
    };
    auto file = support::open_regular(path.native(), O_RDONLY);
    if (!file) return failed(std::move(file.error()));
    // The header first: the values are read only once the shape it declares
    // matches the file's size.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, 12)));
    auto got = support::read_at(file->fd.get(), 0, head);
    if (!got) return failed(std::move(got.error()));
    head.resize(*got);
    auto extent = header_extent(head, file->size);
    if (!extent) return failed(std::move(extent.error()));
    const std::size_t had = head.size();
    const std::size_t header_end = extent->first + extent->second;  // within the file's size
    // header_extent has bounded header_end by the file's size, and only the missing tail of the
    // header is read.
    if (header_end > had) {
        head.resize(header_end);
        got = support::read_at(file->fd.get(), had, std::span(head).subspan(had));
        if (!got) return failed(std::move(got.error()));
        if (had + *got < header_end) return failed(bad("truncated .npy header"));  // the file shrank
    }
    auto layout = read_layout(head, file->size);
    if (!layout) return failed(std::move(layout.error()));
    // The values are the rest of the file, which read_layout has matched to the declared shape.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(file->size - layout->data_at));
    got = support::read_at(file->fd.get(), layout->data_at, data);
    if (!got) return failed(std::move(got.error()));
    if (*got < data.size()) return failed(bad(".npy data ends early: the file shrank while it was read"));
    return convert(*layout, data);
}

}  // namespace kelvra::vector
