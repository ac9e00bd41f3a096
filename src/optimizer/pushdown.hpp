// Predicate pushdown: at every filter of a pattern the condition is split into
// its AND-conjuncts; comparisons of a node property with a constant move into
// the node descriptors' `value_preds`, type tests of a property move into the
// element descriptors' property types, and the rest stays as the filter (which
// disappears when nothing is left). A conjunct moves only when every match of
// the filtered pattern binds its variable to one element: never for a
// variable bound in only some branches of an alternation, under "?", under a
// repetition, only inside a named path, or in the interior of a selective
// path search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "types/simple_type.hpp"

namespace kelvra::optimizer::pushdown {

enum class VarKind : std::uint8_t { Node, Edge };

// Variable name to what it stands for; a later entry for a name replaces an
// earlier one.
using KindsMap = support::HashMap<std::string, VarKind>;

// The conjuncts taken out of one filter, per variable, in conjunct order.
struct Constraints {
    support::HashMap<std::string, std::vector<std::pair<std::string, types::SimpleType>>> prop_types;
    support::HashMap<std::string, std::vector<syntax::ValuePred>> comparisons;

    bool empty() const noexcept { return prop_types.empty() && comparisons.empty(); }
    // A copy holding only the entries of the variables in `vars`.
    Constraints retain_vars(const syntax::NameSet& vars) const;
};

// Rewrites every filter of the pattern (the entry point).
syntax::PathPattern rewrite(syntax::PathPattern p);

// The operands of nested ANDs, left to right, copied.
std::vector<syntax::Expr> flatten_and(const syntax::Expr& e);
// a AND (b AND (c ...)); `list` must not be empty.
syntax::Expr rebuild_and(std::vector<syntax::Expr> list);
// Records the variables a filter over `p` may constrain.
void walk_kinds(const syntax::PathPattern& p, KindsMap& kinds);
// The variables every match of `p` binds to one element.
syntax::NameSet always_bound(const syntax::PathPattern& p);
// The node variables along the top-level chain of concatenations, in path
// order.
void collect_top_node_vars(const syntax::PathPattern& p, std::vector<std::string>& out);
// The first and last of collect_top_node_vars, or none.
std::pair<std::optional<std::string>, std::optional<std::string>> boundary_node_vars(const syntax::PathPattern& p);
syntax::PathPattern merge_constraints(syntax::PathPattern p, const Constraints& c);
syntax::Descriptor merge_into_edge_desc(syntax::Descriptor d, const Constraints& c);

}  // namespace kelvra::optimizer::pushdown
