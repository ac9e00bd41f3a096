// The rows of a pattern that a repetition or path search matches whole (a
// repeated pattern, an endpoint under a filter), borrowed from the operators
// compiled once with it, so a search never matches the pattern afresh.
#pragma once

#include <cstddef>

#include "runtime/result_row.hpp"

namespace kelvra::runtime::engine {

class PatternRun {
public:
    // No compiled operators: the search's host matches the pattern itself.
    PatternRun() noexcept = default;
    // `run(limit)` gives the rows (0: no limit); it must outlive the copies.
    template <class F>
    explicit PatternRun(const F& run) noexcept
        : target_(&run),
          call_([](const void* t, std::size_t limit) -> IntermediateResult { return (*static_cast<const F*>(t))(limit); }) {}

    bool compiled() const noexcept { return call_ != nullptr; }
    IntermediateResult operator()(std::size_t limit) const { return call_(target_, limit); }

private:
    const void* target_ = nullptr;
    IntermediateResult (*call_)(const void*, std::size_t) = nullptr;
};

// The compiled endpoint patterns of a breadth-first shortcut, where it has them.
struct EndpointRuns {
    PatternRun left, right;
};

}  // namespace kelvra::runtime::engine
