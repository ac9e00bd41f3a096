// Builders of the trees the rewrite tests start from and expect, on top of
// the syntax tests' builders.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../syntax/builders.hpp"
#include "types/property_type.hpp"

namespace rewrite_test {

using namespace syntax_test;
using kelvra::types::PropertyType;
using SK = SimpleType::Kind;

using PropMap = std::vector<std::pair<std::string, Expr>>;

// props("k1", e1, "k2", e2, ...): a property map in written order.
inline PropMap props() { return {}; }
template <class... Rest>
PropMap props(std::string key, Expr value, Rest&&... rest) {
    PropMap m;
    m.emplace_back(std::move(key), std::move(value));
    for (auto& entry : props(std::forward<Rest>(rest)...)) m.push_back(std::move(entry));
    return m;
}

// An element of kind `k` whose descriptor has the variable `var` (none when
// empty), the property type `props_type` and the property map `map`.
inline PathPattern el_map(PK k, std::string var, PropMap map, PropertyType props_type = PropertyType::open()) {
    Descriptor d = D(var.empty() ? std::nullopt : std::optional<std::string>(var));
    d.dtype.props = std::move(props_type);
    d.value_filters = std::move(map);
    return PathPattern::element(k, std::move(d));
}

// An element without descriptor (inserted by a rewrite).
inline PathPattern bare(PK k = PK::Node) { return PathPattern::element(k, std::nullopt); }

inline SimpleType num() { return SimpleType::make_union(SimpleType(SK::Z), SimpleType(SK::F)); }

inline Expr eq_attr(std::string var, std::string attr, Expr value) {
    return B(BinOp::Eq, A(std::move(var), std::move(attr)), std::move(value));
}
inline Expr and_(Expr a, Expr b) { return B(BinOp::And, std::move(a), std::move(b)); }

inline PathPattern filt(PathPattern p, Expr c) { return PathPattern::filter(std::move(p), std::move(c)); }
inline PathPattern join(PathPattern a, PathPattern b) { return PathPattern::join(std::move(a), std::move(b)); }
inline PathPattern uni(PathPattern a, PathPattern b) { return PathPattern::union_(std::move(a), std::move(b)); }

inline MatchStatement simple(PathPattern p) { return MatchStatement::simple(std::move(p)); }
inline MatchStatement optional(PathPattern p) { return MatchStatement::optional(std::move(p)); }

inline Query with_returns(Query q, std::vector<ReturnItem> items) {
    q.returns = std::move(items);
    return q;
}
inline ReturnItem item(Expr e, std::optional<std::string> alias = std::nullopt) {
    return ReturnItem{std::move(e), std::move(alias)};
}
template <class... I>
std::vector<ReturnItem> items(I... i) {
    std::vector<ReturnItem> v;
    (v.push_back(std::move(i)), ...);
    return v;
}

inline Expr count_star() { return Expr::agg(Aggregator::count_star()); }
inline Expr count_of(Expr e) {
    return Expr::agg(Aggregator::general_set(GeneralSetKind::Count, SetQuantifier::All, std::move(e)));
}

}  // namespace rewrite_test
