#include "cpu_support.hpp"

namespace kelvra {

const char* missing_cpu_feature() noexcept {
#if defined(KELVRA_REQUIRE_X86_64_V2) && defined(__x86_64__)
    // The x86-64-v2 level: SSE3, SSSE3, SSE4.1, SSE4.2 and POPCNT (CMPXCHG16B
    // and LAHF/SAHF come with every processor that has these).
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse3")) return "sse3";
    if (!__builtin_cpu_supports("ssse3")) return "ssse3";
    if (!__builtin_cpu_supports("sse4.1")) return "sse4.1";
    if (!__builtin_cpu_supports("sse4.2")) return "sse4.2";
    if (!__builtin_cpu_supports("popcnt")) return "popcnt";
#endif
    return nullptr;
}

}  // namespace kelvra
