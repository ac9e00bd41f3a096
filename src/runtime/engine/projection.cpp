// The element-wise test of aggregates, DISTINCT over rows and the group table.
#include "runtime/engine/projection.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace kelvra::runtime::engine {

bool agg_is_elementwise(const syntax::Aggregator& agg, const syntax::NameSet& group_vars) {
    const syntax::Aggregator::GeneralSet* general = agg.general();
    if (general == nullptr || group_vars.empty()) return false;
    std::set<std::string> read;
    general->expr.referenced_vars(read);
    for (const std::string& name : read) {
        if (group_vars.contains(name)) return true;
    }
    return false;
}

bool expr_has_row_aggregate(const syntax::Expr& expr, const syntax::NameSet& group_vars) {
    bool found = false;
    expr.walk_aggs([&](const syntax::Aggregator& agg) { found = found || !agg_is_elementwise(agg, group_vars); });
    return found;
}

bool DistinctRows::first_time(std::span<const model::Value> row) {
    if (seen_.find(row) != seen_.end()) return false;
    seen_.insert(GroupKey{std::vector<model::Value>(row.begin(), row.end())});
    return true;
}

Table dedup_preserving_order(Table table) {
    DistinctRows seen(table.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!seen.first_time(table[i])) continue;
        if (kept != i) std::ranges::move(table[i], table[kept].begin());
        ++kept;
    }
    table.truncate(kept);
    return table;
}

void GroupTable::add(std::span<const model::Value> key, std::size_t row) {
    if (auto it = index_.find(key); it != index_.end()) {
        groups_[it->second].push_back(row);
        return;
    }
    index_.emplace(GroupKey{std::vector<model::Value>(key.begin(), key.end())}, groups_.size());
    groups_.push_back({row});
}

}  // namespace kelvra::runtime::engine
