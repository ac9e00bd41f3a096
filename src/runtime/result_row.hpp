// One match of the runtime (`ResultRow`: the paths matched so far and the
// bindings), a sub-pattern's ordered rows, and the operations on rows.
#pragma once

#include <span>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/small_vector.hpp"

namespace kelvra::runtime {
// A plain owned value: building a row copies what it takes, except the parts
// the `&&` overloads take over.
struct ResultRow {
    // One path per path pattern joined into the row, in join order; the last
    // is the one path steps extend.
    SmallVector<model::Path, 1> paths;
    Assignment assignment;

    ResultRow() = default;
    ResultRow(model::Path path, Assignment assignment);

    // The last path; throws support::InternalError on a row without paths.
    const model::Path& path() const;
    ResultRow with_same_paths(Assignment assignment) const&;
    ResultRow with_same_paths(Assignment assignment) &&;
    // The last path extended by `segment` without its first (junction) element.
    ResultRow extend_path(std::span<const model::PathValue> segment, Assignment assignment) const&;
    ResultRow extend_path(std::span<const model::PathValue> segment, Assignment assignment) &&;
    ResultRow extend_path(const model::Path& segment, Assignment assignment) const& {
        return extend_path(std::span<const model::PathValue>(segment.elements), std::move(assignment));
    }
    // This row's paths followed by `other`'s.
    ResultRow join(const ResultRow& other, Assignment assignment) const;
    // One more repetition: the last path extended by `other`'s, the bindings
    // by `Assignment::concat_group`. Both rows must hold a path.
    ResultRow concat_group(const ResultRow& other) const;
};

// The rows one sub-pattern produced; their order reaches results and row limits.
using IntermediateResult = std::vector<ResultRow>;

// The rows of `rows` followed by those of `other`.
IntermediateResult union_of(IntermediateResult rows, IntermediateResult other);
// Each row with its assignment turned into group bindings, in order.
IntermediateResult to_group(const IntermediateResult& rows);
}  // namespace kelvra::runtime
