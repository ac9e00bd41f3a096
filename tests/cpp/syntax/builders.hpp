// Terse builders of syntax trees for the tests of this folder.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace syntax_test {

using namespace kelvra::syntax;
using kelvra::model::Value;
using kelvra::types::DescriptorType;
using kelvra::types::LabelType;
using kelvra::types::SimpleType;
using PK = PathPattern::Kind;

inline Expr V(std::string name) { return Expr::var(std::move(name)); }
inline Expr C(Value v) { return Expr::constant(std::move(v)); }
inline Expr A(std::string var, std::string attr) { return Expr::attr(std::move(var), std::move(attr)); }
inline Expr B(BinOp op, Expr l, Expr r) { return Expr::binop(op, std::move(l), std::move(r)); }
inline Expr T(SimpleType::Kind k) { return Expr::type(SimpleType(k)); }

template <class... E>
std::vector<Expr> list(E&&... e) {
    std::vector<Expr> v;
    (v.push_back(std::forward<E>(e)), ...);
    return v;
}

inline Descriptor D(std::optional<std::string> var, DescriptorType dtype = DescriptorType::any()) {
    Descriptor d;
    d.var = std::move(var);
    d.dtype = std::move(dtype);
    return d;
}
inline DescriptorType labelled(std::string label) { return DescriptorType{LabelType::label(std::move(label))}; }

// An element of kind `k` with a descriptor binding `var` (no variable when empty).
inline PathPattern el(PK k, std::string var = "") {
    return PathPattern::element(k, D(var.empty() ? std::nullopt : std::optional<std::string>(var)));
}
inline PathPattern n(std::string var = "") { return el(PK::Node, std::move(var)); }
inline PathPattern er(std::string var = "") { return el(PK::EdgeRight, std::move(var)); }
inline PathPattern cat(PathPattern a, PathPattern b) { return PathPattern::concat(std::move(a), std::move(b)); }
template <class... P>
PathPattern chain(PathPattern first, P... rest) {
    ((first = cat(std::move(first), std::move(rest))), ...);
    return first;
}

inline Query match_query(std::vector<MatchStatement> statements) {
    Query q;
    q.matches = std::move(statements);
    return q;
}
template <class... M>
Query query_of(M... m) {
    std::vector<MatchStatement> v;
    (v.push_back(std::move(m)), ...);
    return match_query(std::move(v));
}

}  // namespace syntax_test
