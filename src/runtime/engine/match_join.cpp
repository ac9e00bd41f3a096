// Junction-node and shared-variable joins of the matcher.
#include "runtime/engine/match_join.hpp"

#include <cstdint>
#include <vector>

#include "support/hash_map.hpp"

namespace kelvra::runtime::engine {

namespace {

using Positions = std::vector<std::uint32_t>;

// A limit of 0 means no limit. With limit 3, the join stops right after its third row is pushed.
bool full(const IntermediateResult& out, std::size_t limit) { return limit != 0 && out.size() >= limit; }

}  // namespace

// hash_join is defined with the other joins in joins.cpp.

IntermediateResult join_on_shared(const IntermediateResult& left, const IntermediateResult& right,
                                  std::optional<VarId> key, std::size_t limit) {
    IntermediateResult out;
    // Without a key every left row is tried with every right row, so the cost is their product.
    // Pairs whose bindings clash are skipped.
    if (!key) {
        for (const ResultRow& l : left)
            for (const ResultRow& r : right) {
                if (!Assignment::can_unify(l.assignment, r.assignment)) continue;
                out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
                if (full(out, limit)) return out;
            }
        return out;
    }
    // Right rows are indexed by their key value, with positions in row order, so each left row
    // meets its partners in right-row order. Right rows that do not bind the key are never
    // indexed.
    support::HashMap<model::PathValue, Positions> by_key;
    for (std::size_t i = 0; i < right.size(); ++i)
        if (const model::PathValue* v = right[i].assignment.get(*key))
            by_key[*v].push_back(static_cast<std::uint32_t>(i));
    for (const ResultRow& l : left) {
        const model::PathValue* v = l.assignment.get(*key);
        // A left row that does not bind the key joins nothing.
        if (v == nullptr) continue;
        const auto it = by_key.find(*v);
        if (it == by_key.end()) continue;
        for (const std::uint32_t pos : it->second) {
            const ResultRow& r = right[pos];
            // An equal key does not make other shared variables agree, so unification is still
            // checked for each pair.
            if (!Assignment::can_unify(l.assignment, r.assignment)) continue;
            out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
            // The limit is checked after each push, so the join returns as soon as it is met.
            if (full(out, limit)) return out;
        }
    }
    return out;
}

}  // namespace kelvra::runtime::engine
