// A small seeded generator for the benchmarks' random graphs (xorshift64):
// the same numbers on every run and machine.
#pragma once

#include <cstdint>

namespace kelvra::bench {

struct Xorshift {
    std::uint64_t s = 0x9e3779b97f4a7c15ULL;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

}  // namespace kelvra::bench
