// Bounded-repetition unrolling: a short bounded repetition of one edge
// pattern without variables (-[:R]->{1,3}) becomes the alternation of its
// explicit concatenations (only for upper bounds up to `kMaxUnrolledCount`,
// so that the rewrite adds at most a fixed depth and size to the tree; larger
// counts stay repetitions, which the runtime answers lap by lap), and every alternation that is a side of a
// concatenation is then distributed over it, so alternations move upward.
// Distribution stops where a result would exceed `kMaxBranches` branches or
// the pattern would outgrow its growth budget; what is left undistributed is
// an equivalent pattern.
#pragma once

#include <cstddef>

#include "syntax/path_pattern.hpp"

namespace kelvra::optimizer::unroll_repeat {

// The largest upper bound of a repetition that is unrolled.
inline constexpr std::size_t kMaxUnrolledCount = 16;
// The most alternatives one distributed concatenation may become.
inline constexpr std::size_t kMaxBranches = 64;
// Distribution adds at most this many nodes per node of its input.
inline constexpr std::size_t kGrowthPerNode = 128;

// Both passes (the entry point), unless KELVRA_DISABLE_REPEAT_UNROLL is set
// to a valid UTF-8 value (the empty one included); read on every call.
syntax::PathPattern optimize(syntax::PathPattern pattern);
// Whether the environment switch above is set.
bool disabled_by_environment();
// The unrolling pass alone.
syntax::PathPattern rewrite(syntax::PathPattern pattern);
// `n` (>= 1) copies of `pattern` with an anonymous node between neighbours,
// nested to the right.
syntax::PathPattern repeat_concat(const syntax::PathPattern& pattern, std::size_t n);
// The distribution pass alone.
syntax::PathPattern distribute_union_over_concat(syntax::PathPattern pattern);

}  // namespace kelvra::optimizer::unroll_repeat
