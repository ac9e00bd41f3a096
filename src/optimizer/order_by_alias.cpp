// ORDER BY alias resolution; see order_by_alias.hpp.
#include "optimizer/order_by_alias.hpp"

#include <vector>

namespace kelvra::optimizer::order_by_alias {

using syntax::Expr;

void optimize(syntax::Query& query) {
    // With GROUP BY or an aggregate in RETURN the columns are not per-row lookups, so the rewrite
    // is skipped.
    if (!query.order_by || !query.returns || query.group_by) return;
    const std::vector<syntax::ReturnItem>& items = *query.returns;
    for (const syntax::ReturnItem& item : items)
        if (item.expr.contains_agg()) return;

    std::vector<const Expr::AttrLookup*> lookups;
    lookups.reserve(query.order_by->size());
    // Lookups are collected first and keys replaced only after every key has qualified, so one
    // positional key that is out of range or names a non-lookup column leaves all keys untouched.
    for (const syntax::SortSpec& spec : *query.order_by) {
        const auto* column = std::get_if<syntax::SortKey::Column>(&spec.key.node);
        if (!column || column->col >= items.size()) return;
        const auto* lookup = items[column->col].expr.get_if<Expr::AttrLookup>();
        if (!lookup) return;
        lookups.push_back(lookup);
    }
    // The collected pointers point into the RETURN items, which this loop does not modify.
    for (std::size_t i = 0; i < lookups.size(); ++i)
        (*query.order_by)[i].key.node = Expr::attr(lookups[i]->var, lookups[i]->attr);
}

}  // namespace kelvra::optimizer::order_by_alias
