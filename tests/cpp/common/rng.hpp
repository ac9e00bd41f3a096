// A small deterministic random generator for the randomised tests: the
// standard distributions are not fixed across library versions, so a seed
// would not reproduce a failure elsewhere.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kelvra::testing {

class Rng {
public:
    explicit Rng(std::uint32_t seed) : gen_(seed) {}
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(gen_() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

private:
    std::mt19937 gen_;
};

}  // namespace kelvra::testing
