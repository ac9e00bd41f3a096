// The joins of independently matched sub-patterns: the junction-node join of
// a concatenation (`hash_join`: paths fused where the left path ends and the
// right path starts) and the join of comma-separated patterns on a shared
// variable (`join_on_shared`: paths side by side). Both index the right rows
// in one hash map and emit in left-row order, then right-row order.
#pragma once

#include <cstddef>
#include <optional>

#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"

namespace kelvra::runtime::engine {

// Each left row whose path ends at node n, with each right row whose path
// starts at n and whose bindings unify, as the left row's paths with the last
// one extended by the right row's path. Stops at `limit` rows (0: none).
IntermediateResult hash_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit);

// With a key: each left row binding `key` with each right row binding it
// equally and unifying, joined side by side (`ResultRow::join`); rows that do
// not bind the key as an element take no part. Without a key: the product of
// the rows. Stops at `limit` rows (0: none).
IntermediateResult join_on_shared(const IntermediateResult& left, const IntermediateResult& right,
                                  std::optional<VarId> key, std::size_t limit);

}  // namespace kelvra::runtime::engine
