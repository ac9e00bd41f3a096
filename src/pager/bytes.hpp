// Little-endian integer access to page bytes, and ByteReader: a bounds-checked
// cursor over bytes read from a database file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "support/error.hpp"

namespace kelvra::pager {

// On a little-endian host the file's byte order is the host's: each access
// is then one plain load or store.
inline constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

inline std::uint16_t load_u16(const std::uint8_t* p) {
    if constexpr (kHostIsLittleEndian) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    if constexpr (kHostIsLittleEndian) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    if constexpr (kHostIsLittleEndian) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (kHostIsLittleEndian) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (kHostIsLittleEndian) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (kHostIsLittleEndian) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    store_u32(p, static_cast<std::uint32_t>(v));
    store_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Sequential reader over untrusted bytes. Every read checks the remaining
// length first; a read past the end yields an InvalidData error naming `what`
// (the structure being decoded) and leaves the position unchanged.
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::string_view what, std::size_t pos = 0)
        : bytes_(bytes), what_(what), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }

    support::IoResult<std::uint8_t> u8() {
        if (auto ok = need(1); !ok) return std::unexpected(std::move(ok.error()));
        return bytes_[pos_++];
    }
    support::IoResult<std::uint16_t> u16() {
        if (auto ok = need(2); !ok) return std::unexpected(std::move(ok.error()));
        auto v = load_u16(bytes_.data() + pos_);
        pos_ += 2;
        return v;
    }
    support::IoResult<std::uint32_t> u32() {
        if (auto ok = need(4); !ok) return std::unexpected(std::move(ok.error()));
        auto v = load_u32(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }
    support::IoResult<std::uint64_t> u64() {
        if (auto ok = need(8); !ok) return std::unexpected(std::move(ok.error()));
        auto v = load_u64(bytes_.data() + pos_);
        pos_ += 8;
        return v;
    }
    support::IoResult<std::span<const std::uint8_t>> bytes(std::size_t n) {
        if (auto ok = need(n); !ok) return std::unexpected(std::move(ok.error()));
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    support::IoResult<void> need(std::size_t n) const;

    std::span<const std::uint8_t> bytes_;
    std::string_view what_;
    std::size_t pos_;
};

}  // namespace kelvra::pager
