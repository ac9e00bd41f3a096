// The conditions of an offered pattern applied to the join engine's rows: a
// row on which some condition fails never reaches the consumer behind. The
// conditions are split at AND on the way in; the parts the engine can take
// over are set apart for it: comparisons of two node variables that its search
// binds (`compared`), and NOT EXISTS of one edge pattern, which a count
// without those edges may answer when nothing else is left (`absent`,
// `only_absent`). While a list comprehension binds a name, every part is
// evaluated on the rows.
// Comparisons of two variables that stay are read by node id on each row
// where both hold nodes. A consumer whose kind names parts it tests itself
// (node_batches.hpp) keeps them.
#include "runtime/engine/join_engine.hpp"

#include <algorithm>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/node_batches.hpp"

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

// The parts left to test and the consumer behind.
struct OfferFilter::Impl {
    // `x = y` (equal) or `x <> y` of two variables, by their ids.
    struct VarCompare {
        VarId left;
        VarId right;
        bool equal = false;
    };

    Impl(const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next)
        : scope_(scope), eval_(eval), next_(next) {}

    // Whether every part left holds on the row.
    bool holds(const Assignment& row);

    const ComprehensionScope& scope_;
    ConditionEval& eval_;
    RowConsumer& next_;
    // The parts left to test, comparisons of two variables first, each with
    // its comparison when it is one.
    std::vector<const syntax::Expr*> parts_;
    std::vector<std::optional<VarCompare>> compares_;
    std::vector<NodeComparison> compared_;
    std::vector<AbsentPattern> absent_;
};

OfferFilter::OfferFilter(std::span<const syntax::Expr* const> conds, const JoinOffer& offer, VarTable& vars,
                         const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next)
    : impl_(std::make_unique<Impl>(scope, eval, next)) {
    const ComprehensionScope& scope_ = impl_->scope_;
    std::vector<const syntax::Expr*>& parts_ = impl_->parts_;
    std::vector<std::optional<Impl::VarCompare>>& compares_ = impl_->compares_;
    std::vector<NodeComparison>& compared_ = impl_->compared_;
    std::vector<AbsentPattern>& absent_ = impl_->absent_;
    const bool scoped = !scope_.empty();
    // Without a comprehension binding in the way, the consumer may test parts
    // itself.
    const ConsumerKind* tests = scoped ? nullptr : &next.kind();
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
        if (tests != nullptr && tests->tests(*e)) continue;
        if (!scoped) {
            if (const syntax::PathPattern* p = lone_absent_pattern(*e)) absent_.push_back(AbsentPattern{p});
        }
        parts_.push_back(e);
    }
    std::stable_partition(parts_.begin(), parts_.end(),
                          [](const syntax::Expr* e) { return var_comparison(*e) != nullptr; });
    compares_.reserve(parts_.size());
    for (const syntax::Expr* cond : parts_) {
        std::optional<Impl::VarCompare>& cmp = compares_.emplace_back();
        const syntax::Expr::Binop* b = var_comparison(*cond);
        if (b == nullptr) continue;
        cmp = Impl::VarCompare{vars.intern(b->left->get_if<syntax::Expr::Var>()->name),
                         vars.intern(b->right->get_if<syntax::Expr::Var>()->name), b->op == syntax::BinOp::Eq};
    }
}

// Two node bindings the row holds are compared by id (as the evaluator
// compares them, with no comprehension binding in the way); anything else is
// evaluated.
bool OfferFilter::Impl::holds(const Assignment& row) {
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

OfferFilter::~OfferFilter() = default;

std::span<const NodeComparison> OfferFilter::compared() const noexcept { return impl_->compared_; }

std::span<const AbsentPattern> OfferFilter::absent() const noexcept { return impl_->absent_; }

bool OfferFilter::only_absent() const noexcept {
    return !impl_->absent_.empty() && impl_->absent_.size() == impl_->parts_.size();
}

bool OfferFilter::nothing_to_test() const noexcept { return impl_->parts_.empty(); }

bool OfferFilter::accept(ResultRow& row) { return !impl_->holds(row.assignment) || impl_->next_.accept(row); }

bool OfferFilter::accept_count(ResultRow& row, std::uint64_t n) {
    return !impl_->holds(row.assignment) || impl_->next_.accept_count(row, n);
}

RowConsumer::Content OfferFilter::content() const { return std::max(impl_->next_.content(), Content::Bindings); }

std::optional<std::set<std::string>> OfferFilter::read_vars() const {
    std::optional<std::set<std::string>> reads;
    if (impl_->next_.content() == Content::Nothing) {
        reads.emplace();
    } else if (impl_->next_.content() == Content::Bindings) {
        reads = impl_->next_.read_vars();
    }
    if (reads) {
        for (const syntax::Expr* cond : impl_->parts_) cond->referenced_vars(*reads);
    }
    return reads;
}

}  // namespace kelvra::runtime::engine
