// Small utilities of the matcher that read no store: sets of node ids, the
// labels a variable's patterns require, endpoint and single-edge shapes, path
// measures, and the walks over a pattern's `Filter` conditions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/result_row.hpp"
#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {
using NodeSet = support::HashSet<std::uint32_t>;

// A set of node ids that remembers the order nodes were added in, as the path
// searches keep their endpoints and pins; a lookup is a short scan or one load.
class NodeMarks {
public:
    // Adds `n` unless it is present; whether it was added.
    bool add(std::uint32_t n);
    // Adds each of `ids` in order, as `add` would one by one.
    void add_all(std::span<const std::uint32_t> ids);
    bool contains(std::uint32_t n) const { return position(n) != none; }
    // The position of `n` in insertion order, or `none`.
    std::uint32_t position(std::uint32_t n) const {
        if (slot_.empty()) {
            const auto it = std::find(nodes_.begin(), nodes_.end(), n);
            return it == nodes_.end() ? none : static_cast<std::uint32_t>(it - nodes_.begin());
        }
        return n < slot_.size() ? slot_[n] : none;
    }
    std::size_t size() const noexcept { return nodes_.size(); }
    const std::vector<std::uint32_t>& nodes() const noexcept { return nodes_; }

    static constexpr std::uint32_t none = UINT32_MAX;

private:
    static constexpr std::size_t scan_limit = 16;
    std::vector<std::uint32_t> nodes_;
    std::vector<std::uint32_t> slot_;  // node id -> position; empty while scanning
};

// The descriptor of an optional slot, or null.
inline const syntax::Descriptor* desc_of(const std::optional<syntax::Descriptor>& slot) noexcept {
    return slot ? &*slot : nullptr;
}

// The sorted, duplicate-free union of the required labels of every element
// pattern of the statements whose descriptor binds `name`.
std::vector<std::string> labels_for_var(std::span<const syntax::MatchStatement> statements, std::string_view name);
// The same over plain-label disjunctions: absent as soon as one binding
// pattern's label expression is not one, and when the union is empty.
std::optional<std::vector<std::string>> or_candidate_labels_for_var(
    std::span<const syntax::MatchStatement> statements, std::string_view name);

// Which kinds of element pattern bind `name` anywhere in the pattern.
struct VarBinders {
    bool node = false, edge = false;
};
VarBinders binders_of(const syntax::PathPattern& pattern, std::string_view name) noexcept;
bool bound_by_edge(std::span<const syntax::MatchStatement> statements, std::string_view name) noexcept;

// Through any Filters: the Node pattern, or null; its variable; whether it is
// a Node that tests nothing (a variable may be present).
const syntax::PathPattern::Node* node_endpoint(const syntax::PathPattern& pattern) noexcept;
std::optional<std::string_view> endpoint_var(const syntax::PathPattern& pattern) noexcept;
bool is_unconstrained_node(const syntax::PathPattern& pattern) noexcept;

// The last edge element of a path, and the number of its edge elements.
std::optional<model::PathValue> last_edge_of(const model::Path& path);
std::size_t path_edge_len(const model::Path& path) noexcept;

// Whether a filter condition can never be true: an AND-conjunct of it is a
// constant other than true.
bool never_true(const syntax::Expr& cond) noexcept;
// Whether an edge pattern occurs anywhere.
bool pattern_has_edge(const syntax::PathPattern& pattern) noexcept;

// The two operands of a Concat, Union or Join; both null for other variants.
struct BinarySides {
    const syntax::PathPattern* left = nullptr;
    const syntax::PathPattern* right = nullptr;
};
BinarySides binary_sides(const syntax::PathPattern& pattern) noexcept;

// Each Filter condition of the pattern, outer before inner, left before right.
void for_each_filter_condition(const syntax::PathPattern& pattern,
                               const std::function<void(const syntax::Expr&)>& visit);
// Adds every variable that a Filter condition of the pattern reads.
void walk_pattern_expr_vars(const syntax::PathPattern& pattern, std::set<std::string>& out);

enum class EdgeDir : std::uint8_t { Right, Left, Undirected };
struct SingleEdge {
    const syntax::Descriptor* desc;  // null for an anonymous edge
    EdgeDir dir;
};
// The descriptor and direction of EdgeRight, EdgeLeft and EdgeUndirected;
// absent for every other variant.
std::optional<SingleEdge> single_edge_dir(const syntax::PathPattern& pattern) noexcept;

// The rows of a pattern that a repetition or path search matches whole (a
// repeated pattern, an endpoint under a filter), borrowed from the operators
// compiled once with it, so a search never matches the pattern afresh.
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
