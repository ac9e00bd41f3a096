// Path modes and the selections of a path search prefix.
//
// Selection works per partition: the pair (first node of the row's first
// path, last node of the row's last path), either absent when that element is
// not a node or the row has no paths. A row's length is the number of edge
// elements over all of its paths. Every selection keeps the chosen rows in
// input order; rows are moved, never copied.
#include "runtime/engine/path_modes.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "runtime/engine/match_utilities.hpp"
#include "runtime/small_vector.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::engine {

namespace {

using model::Path;
using model::PathValue;
using syntax::PathMode;
using syntax::PathSearch;

// An endpoint of a partition: a node id, or `absent` (one past every id).
constexpr std::uint64_t absent = std::uint64_t{1} << 32;

struct PartitionKey {
    std::uint64_t first = absent;
    std::uint64_t last = absent;
    bool operator==(const PartitionKey&) const = default;
};

struct PartitionKeyHash {
    std::size_t operator()(const PartitionKey& k) const noexcept {
        return static_cast<std::size_t>(
            support::hash_combine(support::mix64(k.first ^ support::process_hash_key()), k.last));
    }
};

template <class V>
using PartitionMap = support::HashMap<PartitionKey, V, PartitionKeyHash>;

PartitionKey partition_key(const ResultRow& row) {
    PartitionKey key;
    if (row.paths.empty()) return key;
    const auto& first = row.paths.front().elements;
    const auto& last = row.paths.back().elements;
    if (!first.empty() && first.front().is_node()) key.first = first.front().id();
    if (!last.empty() && last.back().is_node()) key.last = last.back().id();
    return key;
}

std::size_t row_length(const ResultRow& row) noexcept {
    std::size_t len = 0;
    for (const Path& p : row.paths) len += path_edge_len(p);
    return len;
}

std::vector<std::size_t> row_lengths(const IntermediateResult& rows) {
    std::vector<std::size_t> lens;
    lens.reserve(rows.size());
    for (const ResultRow& row : rows) lens.push_back(row_length(row));
    return lens;
}

// Moves the marked rows to the front, in order, and drops the rest.
IntermediateResult keep_marked(IntermediateResult rows, const std::vector<bool>& keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!keep[i]) continue;
        if (out != i) rows[out] = std::move(rows[i]);
        ++out;
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(out), rows.end());
    return rows;
}

// The positions of each partition's rows, in row order.
PartitionMap<std::vector<std::size_t>> partitions(const IntermediateResult& rows) {
    PartitionMap<std::vector<std::size_t>> parts;
    for (std::size_t i = 0; i < rows.size(); ++i) parts[partition_key(rows[i])].push_back(i);
    return parts;
}

bool row_satisfies_mode(const ResultRow& row, PathMode mode) {
    return std::all_of(row.paths.begin(), row.paths.end(),
                       [mode](const Path& p) { return path_satisfies_mode(p, mode); });
}

// Whether no id occurs twice. Short lists are compared pairwise without
// allocating; longer ones are sorted in place.
bool ids_distinct(std::span<std::uint32_t> ids) {
    if (ids.size() <= 32) {
        for (std::size_t i = 1; i < ids.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (ids[i] == ids[j]) return false;
            }
        }
        return true;
    }
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

// WALK always holds; TRAIL, SIMPLE and ACYCLIC are tested by the ids that repeat.
// TRAIL: no edge id occurs twice (directed and undirected edges alike);
// SIMPLE: no node id occurs twice, except that the last may equal the first,
// and a path of fewer than two nodes always holds; ACYCLIC: no node id occurs
// twice.
bool path_satisfies_mode(const Path& path, PathMode mode) {
    if (mode == PathMode::Walk) return true;
    const bool edges = mode == PathMode::Trail;
    SmallVector<std::uint32_t, 32> ids;
    for (const PathValue& v : path.elements) {
        if (edges ? v.is_edge() : v.is_node()) ids.push_back(v.id());
    }
    std::size_t count = ids.size();
    if (mode == PathMode::Simple) {
        if (count < 2) return true;
        // A closed path: its last node may repeat its first.
        if (ids[count - 1] == ids[0]) --count;
    }
    return ids_distinct(std::span<std::uint32_t>(ids.data(), count));
}

namespace {

// Keeps a row when fewer than `k` earlier rows of its partition were kept.
IntermediateResult select_any(IntermediateResult rows, std::size_t k) {
    std::vector<bool> keep(rows.size(), false);
    PartitionMap<std::size_t> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::size_t& n = kept[partition_key(rows[i])];
        if (n < k) {
            ++n;
            keep[i] = true;
        }
    }
    return keep_marked(std::move(rows), keep);
}


// Keeps the `k` shortest rows of each partition; equal lengths keep row order.
IntermediateResult select_shortest_paths(IntermediateResult rows, std::size_t k) {
    const std::vector<std::size_t> lens = row_lengths(rows);
    std::vector<bool> keep(rows.size(), false);
    for (auto& [key, positions] : partitions(rows)) {
        std::stable_sort(positions.begin(), positions.end(),
                         [&lens](std::size_t a, std::size_t b) { return lens[a] < lens[b]; });
        const std::size_t n = std::min(k, positions.size());
        for (std::size_t i = 0; i < n; ++i) keep[positions[i]] = true;
    }
    return keep_marked(std::move(rows), keep);
}


// Keeps every row of each partition whose length is among its `k` smallest
// distinct lengths.
IntermediateResult select_shortest_groups(IntermediateResult rows, std::size_t k) {
    const std::vector<std::size_t> lens = row_lengths(rows);
    std::vector<bool> keep(rows.size(), false);
    if (k == 0) return keep_marked(std::move(rows), keep);
    std::vector<std::size_t> distinct;
    for (const auto& [key, positions] : partitions(rows)) {
        distinct.clear();
        for (std::size_t p : positions) distinct.push_back(lens[p]);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Every row no longer than the k-th smallest distinct length.
        const std::size_t bound = distinct[std::min(k, distinct.size()) - 1];
        for (std::size_t p : positions) keep[p] = lens[p] <= bound;
    }
    return keep_marked(std::move(rows), keep);
}

}  // namespace

// Under WALK with ALL every row is kept; else those whose every path satisfies
// the mode, then the selector's per endpoint pair.
IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) {
    const bool walk = prefix.mode == PathMode::Walk;
    if (walk && prefix.search.kind == PathSearch::Kind::All) return rows;
    if (!walk) {
        std::vector<bool> keep(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) keep[i] = row_satisfies_mode(rows[i], prefix.mode);
        rows = keep_marked(std::move(rows), keep);
    }
    switch (prefix.search.kind) {
        case PathSearch::Kind::All:
            return rows;
        case PathSearch::Kind::Any:
            return select_any(std::move(rows), prefix.search.count);
        case PathSearch::Kind::ShortestPaths:
            return select_shortest_paths(std::move(rows), prefix.search.count);
        case PathSearch::Kind::ShortestGroups:
            return select_shortest_groups(std::move(rows), prefix.search.count);
    }
    return rows;
}

}  // namespace kelvra::runtime::engine
