// One match of the runtime (`ResultRow`: the paths matched so far and the
// bindings), the ordered row list of a sub-pattern (`IntermediateResult`), and
// the operations that build new rows from old ones.
#pragma once

#include <span>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/small_vector.hpp"

namespace kelvra::runtime {

// Rows are plain owned values: building a row copies what it takes from its
// inputs, and no two rows share mutable parts. The `&&` overloads take the
// parts of a row that the caller gives up instead of copying them.
struct ResultRow {
    // One path per path pattern joined into the row, in join order; the last
    // one is the row's path, the one that path steps extend.
    SmallVector<model::Path, 1> paths;
    Assignment assignment;

    // A row without paths; the matcher itself never builds one.
    ResultRow() = default;
    // A row holding the one path.
    ResultRow(model::Path path, Assignment assignment);

    // The last path; throws support::InternalError on a row without paths.
    const model::Path& path() const;

    // The same paths with another assignment.
    ResultRow with_same_paths(Assignment assignment) const&;
    ResultRow with_same_paths(Assignment assignment) &&;

    // The last path extended by `segment` without its first element (the
    // junction node the last path already ends with). A row without paths
    // keeps its empty list.
    ResultRow extend_path(std::span<const model::PathValue> segment, Assignment assignment) const&;
    ResultRow extend_path(std::span<const model::PathValue> segment, Assignment assignment) &&;
    ResultRow extend_path(const model::Path& segment, Assignment assignment) const& {
        return extend_path(std::span<const model::PathValue>(segment.elements), std::move(assignment));
    }

    // This row's paths followed by `other`'s, in order.
    ResultRow join(const ResultRow& other, Assignment assignment) const;

    // One more iteration of a repetition: the last path extended by `other`'s
    // path, the bindings by `Assignment::concat_group`. Both rows must hold a path.
    ResultRow concat_group(const ResultRow& other) const;
};

// The rows one sub-pattern produced. Their order reaches unordered results and
// every row limit.
using IntermediateResult = std::vector<ResultRow>;

// The rows of `rows` followed by the rows of `other`.
IntermediateResult union_of(IntermediateResult rows, IntermediateResult other);

// One row per row, in order, with its assignment turned into group bindings
// (`Assignment::to_group`).
IntermediateResult to_group(const IntermediateResult& rows);

}  // namespace kelvra::runtime
