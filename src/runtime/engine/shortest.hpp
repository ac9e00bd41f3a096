// Shortest-path search: best-first under a SHORTEST selector, and the
// breadth-first shortcut for SHORTEST 1 over a repeated single edge.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/engine/repetition.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/small_vector.hpp"

namespace kelvra::runtime::engine {
// How the nodes of an endpoint pattern are found.
struct BfsEndpointPlan {
    enum class Kind : std::uint8_t { Any, Label, Pattern };
    Kind kind = Kind::Pattern;
    const syntax::PathPattern* pattern = nullptr;
    std::string_view label;               // Label
    std::optional<std::string_view> var;  // Any and Label: the node pattern's variable
};

// Admits per (start, end) pair the first k rows, or (groups) k distinct lengths.
class ShortestAdmission {
public:
    ShortestAdmission(bool groups, std::size_t k) : groups_(groups), k_(k) {}
    bool admit(std::uint32_t start, std::uint32_t end, std::size_t len);  // records an admitted row
    bool closed(std::uint32_t start, std::uint32_t end, std::size_t len) const;
private:
    bool groups_;
    std::size_t k_;
    support::HashMap<std::uint64_t, std::size_t> paths_;
    support::HashMap<std::uint64_t, SmallVector<std::size_t, 2>> lengths_;
};

// A repetition under SHORTEST k PATHS or GROUPS, shortest first; bounded,
// every iteration must have one edge count (`fixed_edge_count`).
IntermediateResult run_repetition_shortest(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources = nullptr, PatternRun inner = {},
                                           std::optional<std::size_t> ub = std::nullopt);
std::optional<std::size_t> fixed_edge_count(const syntax::PathPattern& pattern);
// Whether bounded repetitions under the SHORTEST search may be searched shortest first.
bool bounded_repeats_searchable(const syntax::PathPattern& pattern);
bool shortest_bfs_disabled();  // KELVRA_DISABLE_SHORTEST_BFS and _MEET, read now
bool shortest_meet_disabled();

// A pattern the breadth-first shortcut answers: `A (E){lb,ub} B` under SHORTEST 1.
struct ShortestBfsShape {
    const syntax::PathPattern* left = nullptr;
    const syntax::PathPattern* right = nullptr;
    std::shared_ptr<const syntax::PathPattern> left_owned;
    std::shared_ptr<const syntax::PathPattern> right_owned;  // endpoints under conditions from above
    const syntax::PathPattern::Repeat* repeat = nullptr;
    EdgeDir dir = EdgeDir::Right;
    const syntax::Descriptor* desc = nullptr;
    bool groups = false;
    bool ends_share_vars = true;
    BfsEndpointPlan left_end;
    BfsEndpointPlan right_end;
    mutable BfsSearchRuns runs;  // for the print of the plan
};
std::string shortcut_search_route(bool meet);  // prints for the plan
std::string shortcut_search_ran(const BfsSearchRuns& runs);
// The shape of a `Selected` pattern; absent when the shortcut does not answer it.
std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern);
// The shortcut's rows; absent when it declines or is switched off.
std::optional<IntermediateResult> try_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t limit);
// The same for a shape taken before: absent only when both endpoints admit every node.
std::optional<IntermediateResult> shortest_bfs_rows(PathSearchHost& host, const ShortestBfsShape& shape, std::size_t limit,
                                                    EndpointRuns ends = {});
// The shortcut's rows in `run_path_pattern` order, building only what `consumer` reads.
bool stream_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, RowConsumer& consumer,
                         BfsSearchRuns* searches = nullptr);

// One read of a shortcut row answered by its path's ends and edge count.
struct ShortestEndRead {
    enum class Kind : std::uint8_t { Node, Property, Length };
    Kind kind = Kind::Length;
    bool right = false;  // which endpoint
    std::string_view attr;
};
// How each of `reads` is answered by `stream_shortest_ends`; absent when one needs more.
std::optional<std::vector<ShortestEndRead>> shortest_end_reads(const syntax::PathPattern& pattern,
                                                               std::span<const KeyRead> reads);
// Takes the ends and edge count of each row of `stream_shortest_ends`; false stops the search.
class ShortestEndsTaker {
public:
    virtual bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) = 0;
    virtual bool take_all(std::span<const PathEnds> paths);  // by default `take` of each
    virtual void expect(std::size_t /*rows*/) {}             // about `rows` more rows come
protected:
    ~ShortestEndsTaker() = default;
};
// The rows of `stream_shortest_bfs` as ends and edge counts only.
bool stream_shortest_ends(PathSearchHost& host, const syntax::PathPattern& pattern, ShortestEndsTaker& taker,
                          BfsSearchRuns* searches = nullptr);

// A search pinned to the nodes of the rows it joins with; the counters are for the print.
struct PinnedShortest {
    ShortestBfsShape shape;
    const std::string* path_var = nullptr;
    std::optional<std::string_view> left_var;
    std::optional<std::string_view> right_var;
    mutable std::uint64_t answered = 0;
    mutable std::uint64_t declined = 0;
};
std::string pinned_search_ran(const PinnedShortest& plan);
// Absent when the shortcut does not answer `pattern` or no endpoint has a variable to pin.
std::optional<PinnedShortest> pinned_shortest_plan(const syntax::PathPattern& pattern);
// The rows that can join with `left`, searched between the nodes it binds; absent when declined.
std::optional<IntermediateResult> pinned_shortest_bfs(PathSearchHost& host, const PinnedShortest& plan,
                                                      const IntermediateResult& left, EndpointRuns ends = {});
// The same for a statement step holding `plan` (null: none), unless the host is switched off.
std::optional<IntermediateResult> pinned_shortest_rows(PathSearchHost& host, const PinnedShortest* plan,
                                                       const IntermediateResult& left);
}  // namespace kelvra::runtime::engine
