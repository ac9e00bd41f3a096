// Small pattern utilities of the matcher that read no store: the labels a
// variable's patterns require, endpoint and single-edge shapes, path
// measures, and the walks over the `Filter` conditions of a pattern.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/path_value.hpp"
#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {

// A set of node ids.
using NodeSet = support::HashSet<std::uint32_t>;

// The descriptor of an optional slot, or null.
inline const syntax::Descriptor* desc_of(const std::optional<syntax::Descriptor>& slot) noexcept {
    return slot ? &*slot : nullptr;
}

// The sorted (byte order), duplicate-free union of the required labels of
// every node or edge pattern of the statements whose descriptor binds `name`.
// The walk enters Concat, Union, Join, Repeat, Filter and Questioned, not
// Selected or Named.
std::vector<std::string> labels_for_var(std::span<const syntax::MatchStatement> statements, std::string_view name);

// The same walk over the labels of plain-label disjunctions: absent as soon as
// one binding pattern's label expression is not one, and when the union is empty.
std::optional<std::vector<std::string>> or_candidate_labels_for_var(
    std::span<const syntax::MatchStatement> statements, std::string_view name);

// Which kinds of element pattern bind `name` anywhere in the pattern
// (through every wrapping variant, Selected and Named included).
struct VarBinders {
    bool node = false;
    bool edge = false;
};
VarBinders binders_of(const syntax::PathPattern& pattern, std::string_view name) noexcept;
// Whether an edge pattern of the statements binds `name`.
bool bound_by_edge(std::span<const syntax::MatchStatement> statements, std::string_view name) noexcept;

// Through any Filters: the Node pattern itself, or null.
const syntax::PathPattern::Node* node_endpoint(const syntax::PathPattern& pattern) noexcept;
// Through any Filters: the variable of a Node pattern that has one.
std::optional<std::string_view> endpoint_var(const syntax::PathPattern& pattern) noexcept;
// Through any Filters: a Node without a descriptor, or whose descriptor has
// the wildcard label, an open property type without entries, no predicates
// and no property filters (a variable may be present).
bool is_unconstrained_node(const syntax::PathPattern& pattern) noexcept;

// The last edge element of a path.
std::optional<model::PathValue> last_edge_of(const model::Path& path);
// The number of edge elements of a path.
std::size_t path_edge_len(const model::Path& path) noexcept;

// Whether a filter condition can never keep a row: one of its AND-conjuncts
// is a constant other than true (false, null, or a value that is no boolean,
// which AND refuses), so the condition is never the boolean true.
bool never_true(const syntax::Expr& cond) noexcept;

// Whether an edge pattern occurs anywhere (through every wrapping variant).
bool pattern_has_edge(const syntax::PathPattern& pattern) noexcept;

// The two operands of a Concat, Union or Join; both null for other variants.
struct BinarySides {
    const syntax::PathPattern* left = nullptr;
    const syntax::PathPattern* right = nullptr;
};
BinarySides binary_sides(const syntax::PathPattern& pattern) noexcept;

// Calls `visit(const Expr&)` with each Filter condition of the pattern, outer
// before inner, left before right.
void for_each_filter_condition(const syntax::PathPattern& pattern,
                               const std::function<void(const syntax::Expr&)>& visit);

// Adds every variable that a Filter condition of the pattern reads.
void walk_pattern_expr_vars(const syntax::PathPattern& pattern, std::set<std::string>& out);

enum class EdgeDir : std::uint8_t { Right, Left, Undirected };

struct SingleEdge {
    const syntax::Descriptor* desc;  // null for an anonymous edge
    EdgeDir dir;
};

// For EdgeRight, EdgeLeft and EdgeUndirected their descriptor and direction;
// absent for every other variant.
std::optional<SingleEdge> single_edge_dir(const syntax::PathPattern& pattern) noexcept;

}  // namespace kelvra::runtime::engine
