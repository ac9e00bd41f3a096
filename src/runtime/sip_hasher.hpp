// SipHash as a streaming hasher: the keyed hash behind grouping and DISTINCT,
// so that grouped outside data cannot force collisions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvra::runtime {

// SipHash-C-D over the bytes written to it. Integers are written as their
// little-endian bytes, so a hash does not depend on the host.
template <int C, int D>
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(const void* data, std::size_t len) {
        const auto* p = static_cast<const unsigned char*>(data);
        length_ += len;
        while (len > 0 && ntail_ != 0) {
            push_byte(*p++);
            --len;
        }
        for (; len >= 8; p += 8, len -= 8) {
            std::uint64_t m;
            std::memcpy(&m, p, 8);
            if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
            compress(m);
        }
        while (len-- > 0) push_byte(*p++);
    }
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v) {
        ++length_;
        push_byte(v);
    }
    void write_u32(std::uint32_t v) {
        if (ntail_ <= 4) {
            tail_ |= static_cast<std::uint64_t>(v) << (8 * ntail_);
            ntail_ += 4;
            length_ += 4;
            if (ntail_ == 8) flush_tail();
            return;
        }
        write_le(v, 4);
    }
    void write_u64(std::uint64_t v) {
        if (ntail_ == 0) {
            length_ += 8;
            compress(v);
            return;
        }
        write_le(v, 8);
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        const std::uint64_t b = ((s.length_ & 0xff) << 56) | s.tail_;
        s.compress(b);
        s.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }
    void push_byte(unsigned char b) {
        tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
        if (++ntail_ == 8) flush_tail();
    }
    void flush_tail() {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
    }
    void write_le(std::uint64_t v, int bytes) {
        length_ += static_cast<std::uint64_t>(bytes);
        for (int i = 0; i < bytes; ++i) push_byte(static_cast<unsigned char>(v >> (8 * i)));
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    // The bytes written since the last whole word, the first in the lowest byte.
    std::uint64_t tail_ = 0;
    unsigned ntail_ = 0;
    std::uint64_t length_ = 0;
};

// The hasher of grouping keys, keyed with the process's random hash key.
class SipHasher13 : public SipHasher<1, 3> {
public:
    using SipHasher<1, 3>::SipHasher;
    static SipHasher13 with_process_keys();
};

}  // namespace kelvra::runtime
