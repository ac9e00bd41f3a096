// Building rows from rows. Rows share no mutable parts: a row built from
// others copies what it takes, and the `&&` overloads move the parts the
// caller gives up. The matcher never builds a row without paths; extending
// such a row keeps its empty path list.
#include "runtime/result_row.hpp"

#include "support/error.hpp"

namespace kelvra::runtime {

namespace {

using model::Path;
using model::PathValue;

// Appends `segment` without its junction node to `path`.
void append_segment(Path& path, std::span<const PathValue> segment) {
    if (segment.size() > 1) path.elements.insert(path.elements.end(), segment.begin() + 1, segment.end());
}

// A copy of `paths` whose last path is followed by `segment`; each path is
// allocated once at its final size.
SmallVector<Path, 1> extended_copy(const SmallVector<Path, 1>& paths, std::span<const PathValue> segment) {
    SmallVector<Path, 1> out;
    if (paths.empty()) return out;
    out.reserve(paths.size());
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) out.push_back(paths[i]);
    const Path& last = paths.back();
    Path& fused = out.emplace_back();
    fused.elements.reserve(last.elements.size() + (segment.empty() ? 0 : segment.size() - 1));
    fused.elements.assign(last.elements.begin(), last.elements.end());
    append_segment(fused, segment);
    return out;
}

}  // namespace

ResultRow::ResultRow(Path path, Assignment assignment) : assignment(std::move(assignment)) {
    paths.push_back(std::move(path));
}

const Path& ResultRow::path() const {
    KELVRA_CHECK(!paths.empty(), "result row without a path");
    return paths.back();
}

ResultRow ResultRow::with_same_paths(Assignment a) const& {
    ResultRow out;
    out.paths = paths;
    out.assignment = std::move(a);
    return out;
}

ResultRow ResultRow::with_same_paths(Assignment a) && {
    ResultRow out;
    out.paths = std::move(paths);
    out.assignment = std::move(a);
    return out;
}

ResultRow ResultRow::extend_path(std::span<const PathValue> segment, Assignment a) const& {
    ResultRow out;
    out.paths = extended_copy(paths, segment);
    out.assignment = std::move(a);
    return out;
}

ResultRow ResultRow::extend_path(std::span<const PathValue> segment, Assignment a) && {
    ResultRow out;
    out.paths = std::move(paths);
    if (!out.paths.empty()) append_segment(out.paths.back(), segment);
    out.assignment = std::move(a);
    return out;
}

ResultRow ResultRow::join(const ResultRow& other, Assignment a) const {
    ResultRow out;
    out.paths.reserve(paths.size() + other.paths.size());
    out.paths.append(paths.begin(), paths.end());
    out.paths.append(other.paths.begin(), other.paths.end());
    out.assignment = std::move(a);
    return out;
}

ResultRow ResultRow::concat_group(const ResultRow& other) const {
    KELVRA_CHECK(!paths.empty(), "result row without a path");
    ResultRow out;
    out.paths = extended_copy(paths, other.path().elements);
    out.assignment = Assignment::concat_group(assignment, other.assignment);
    return out;
}

IntermediateResult union_of(IntermediateResult rows, IntermediateResult other) {
    if (rows.empty()) return other;
    rows.reserve(rows.size() + other.size());
    for (ResultRow& row : other) rows.push_back(std::move(row));
    return rows;
}

IntermediateResult to_group(const IntermediateResult& rows) {
    IntermediateResult out;
    out.reserve(rows.size());
    for (const ResultRow& row : rows) {
        ResultRow& grouped = out.emplace_back(row);
        grouped.assignment.to_group();
    }
    return out;
}

}  // namespace kelvra::runtime
