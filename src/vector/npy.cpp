// The strict .npy matrix reader.
#include "vector/npy.hpp"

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

IoError bad(std::string message) { return IoError::invalid_data(std::move(message)); }

// A cursor over the header dictionary text.
class HeaderParser {
public:
    explicit HeaderParser(std::string_view text) : s_(text) {}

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
            if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
            v = v * 10 + digit;
            ++i_;
        }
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

}  // namespace

IoResult<NpyMatrix> decode_npy(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0) {
        return support::io_fail(bad("not a NumPy .npy file (bad magic)"));
    }
    const unsigned major = bytes[6], minor = bytes[7];
    if (minor != 0 || major < 1 || major > 3) {
        return support::io_fail(bad(support::format(".npy format version {}.{} is not supported", major, minor)));
    }
    std::size_t header_len = 0, offset = 0;
    if (major == 1) {
        header_len = bytes[8] | (std::size_t{bytes[9]} << 8);
        offset = 10;
    } else {
        if (bytes.size() < 12) return support::io_fail(bad("truncated .npy header"));
        header_len = bytes[8] | (std::size_t{bytes[9]} << 8) | (std::size_t{bytes[10]} << 16) |
                     (std::size_t{bytes[11]} << 24);
        offset = 12;
    }
    if (header_len > bytes.size() - offset) return support::io_fail(bad("truncated .npy header"));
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
        if (p.eat(',')) continue;
        if (!p.eat('}')) return malformed();
        break;
    }
    if (!p.at_end() || !descr || !fortran || !shape) return malformed();
    if (*descr != "<f4" && *descr != "<f8") {
        return support::io_fail(bad(support::format(
            ".npy dtype '{}' is not supported (expected little-endian float32 '<f4' or float64 '<f8')", *descr)));
    }
    if (*fortran) return support::io_fail(bad(".npy matrix is in Fortran order (expected C order)"));
    if (shape->size() != 2) {
        std::string dims;
        for (const std::uint64_t d : *shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
        return support::io_fail(bad(support::format(
            ".npy array has {} dimensions ({}), expected a 2-D matrix of one vector per row", shape->size(), dims)));
    }

    NpyMatrix m;
    m.rows = (*shape)[0];
    m.cols = (*shape)[1];
    m.float64 = *descr == "<f8";
    const std::size_t item = m.float64 ? 8 : 4;
    const std::span<const std::uint8_t> data = bytes.subspan(offset + header_len);
    const bool fits = m.cols == 0 ? data.empty()
                                  : m.rows <= data.size() / item / m.cols && m.rows * m.cols * item == data.size();
    if (!fits) {
        return support::io_fail(bad(support::format(".npy data holds {} bytes, not the {} x {} values of '{}' its shape names",
                                                    data.size(), m.rows, m.cols, *descr)));
    }
    const std::size_t count = data.size() / item;
    m.values.resize(count);
    if (m.float64) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t bits = 0;
            for (int b = 0; b < 8; ++b) bits |= std::uint64_t{data[i * 8 + b]} << (8 * b);
            m.values[i] = static_cast<float>(std::bit_cast<double>(bits));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) bits |= std::uint32_t{data[i * 4 + b]} << (8 * b);
            m.values[i] = std::bit_cast<float>(bits);
        }
    }
    return m;
}

IoResult<NpyMatrix> read_npy(const std::filesystem::path& path) {
    auto bytes = support::read_regular_file(path.native());
    if (!bytes) {
        bytes.error().message = display_path(path) + ": " + bytes.error().message;
        return support::io_fail(std::move(bytes.error()));
    }
    auto m = decode_npy(*bytes);
    if (!m) m.error().message = display_path(path) + ": " + m.error().message;
    return m;
}

}  // namespace kelvra::vector
