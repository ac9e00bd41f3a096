// SipHash as a streaming hasher: the keyed hash behind grouping and DISTINCT,
// so that grouped outside data cannot force collisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvra::runtime {

// SipHash-C-D over the bytes written to it. Integers are written as their
// little-endian bytes, so a hash does not depend on the host. Defined, and
// instantiated for SipHash-1-3 and SipHash-2-4, in group_key.cpp, where the
// grouping hash runs it.
template <int C, int D>
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1);

    void write(const void* data, std::size_t len);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v);
    void write_u32(std::uint32_t v);
    void write_u64(std::uint64_t v);

    std::uint64_t finish() const;

private:
    void round();
    void compress(std::uint64_t m);
    void push_byte(unsigned char b);
    void flush_tail();
    void write_le(std::uint64_t v, int bytes);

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
