#include "runtime/engine/offer_filter.hpp"

#include <algorithm>

#include "model/path_value.hpp"
#include "model/value.hpp"

namespace kelvra::runtime::engine {

namespace {

// `x = y` or `x <> y` of two variables.
const syntax::Expr::Binop* var_comparison(const syntax::Expr& e) {
    const auto* b = e.get_if<syntax::Expr::Binop>();
    if (b == nullptr || (b->op != syntax::BinOp::Eq && b->op != syntax::BinOp::Ne)) return nullptr;
    if (b->left->get_if<syntax::Expr::Var>() == nullptr || b->right->get_if<syntax::Expr::Var>() == nullptr) {
        return nullptr;
    }
    return b;
}

// NOT EXISTS { MATCH <one concatenation> } with nothing else in its body.
const syntax::PathPattern* lone_absent_pattern(const syntax::Expr& e) {
    const auto* none = e.get_if<syntax::Expr::NotExists>();
    if (none == nullptr) return nullptr;
    const syntax::Query& body = *none->body;
    if (body.matches.size() != 1 || body.matches[0].is_optional() || body.nearest || body.group_by || body.returns ||
        body.distinct || body.order_by || body.limit ||
        body.matches[0].pattern.kind() != syntax::PathPattern::Kind::Concat) {
        return nullptr;
    }
    return &body.matches[0].pattern;
}

// The boolean true; null, any other value and an error drop the row.
bool holds_true(const ExprResult& r) noexcept {
    return r.has_value() && r->kind() == model::Value::Kind::Bool && r->as_bool();
}

}  // namespace

OfferFilter::OfferFilter(std::span<const syntax::Expr* const> conds, const JoinOffer& offer, VarTable& vars,
                         const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next)
    : scope_(scope), eval_(eval), next_(next) {
    const bool scoped = !scope_.empty();
    std::vector<const syntax::Expr*> stack(conds.rbegin(), conds.rend());
    while (!stack.empty()) {
        const syntax::Expr* e = stack.back();
        stack.pop_back();
        const auto* b = e->get_if<syntax::Expr::Binop>();
        if (b != nullptr && b->op == syntax::BinOp::And) {
            stack.push_back(&*b->right);
            stack.push_back(&*b->left);
            continue;
        }
        if (const syntax::Expr::Binop* cmp = var_comparison(*e); cmp != nullptr && !scoped) {
            const std::string& l = cmp->left->get_if<syntax::Expr::Var>()->name;
            const std::string& r = cmp->right->get_if<syntax::Expr::Var>()->name;
            if (offer.binds_node(l) && offer.binds_node(r)) {
                compared_.push_back(NodeComparison{l, r, cmp->op == syntax::BinOp::Eq});
                continue;
            }
        }
        if (!scoped) {
            if (const syntax::PathPattern* p = lone_absent_pattern(*e)) absent_.push_back(AbsentPattern{p});
        }
        parts_.push_back(e);
    }
    std::stable_partition(parts_.begin(), parts_.end(),
                          [](const syntax::Expr* e) { return var_comparison(*e) != nullptr; });
    compares_.reserve(parts_.size());
    for (const syntax::Expr* cond : parts_) {
        std::optional<VarCompare>& cmp = compares_.emplace_back();
        const syntax::Expr::Binop* b = var_comparison(*cond);
        if (b == nullptr) continue;
        cmp = VarCompare{vars.intern(b->left->get_if<syntax::Expr::Var>()->name),
                         vars.intern(b->right->get_if<syntax::Expr::Var>()->name), b->op == syntax::BinOp::Eq};
    }
}

// Two node bindings the row holds are compared by id (as the evaluator
// compares them, with no comprehension binding in the way); anything else is
// evaluated.
bool OfferFilter::holds(const Assignment& row) {
    const bool scoped = !scope_.empty();
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (const std::optional<VarCompare>& cmp = compares_[i]; cmp && !scoped) {
            const model::PathValue* l = row.get_scalar(cmp->left) == nullptr ? row.get(cmp->left) : nullptr;
            const model::PathValue* r = row.get_scalar(cmp->right) == nullptr ? row.get(cmp->right) : nullptr;
            if (l != nullptr && r != nullptr && l->is_node() && r->is_node()) {
                if ((l->id() == r->id()) != cmp->equal) return false;
                continue;
            }
        }
        if (!holds_true(eval_.eval(*parts_[i], row))) return false;
    }
    return true;
}

RowConsumer::Content OfferFilter::content() const { return std::max(next_.content(), Content::Bindings); }

std::optional<std::set<std::string>> OfferFilter::read_vars() const {
    std::optional<std::set<std::string>> reads;
    if (next_.content() == Content::Nothing) {
        reads.emplace();
    } else if (next_.content() == Content::Bindings) {
        reads = next_.read_vars();
    }
    if (reads) {
        for (const syntax::Expr* cond : parts_) cond->referenced_vars(*reads);
    }
    return reads;
}

}  // namespace kelvra::runtime::engine
