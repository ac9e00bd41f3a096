// What a consumer of a pattern's rows takes besides rows one at a time
// (`ConsumerKind`), and the consumers that take node batches (`NodeBatches`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/engine/row_consumer.hpp"

namespace kelvra::syntax {
class Expr;
}

namespace kelvra::runtime::engine {
// Settled when the operator that makes the consumer is built, never found out
// from the consumer's type.
struct ConsumerKind {
    // The variables whose nodes it takes in batches, in `take_nodes` order;
    // empty: no batches (only a `NodeBatches` names any).
    std::vector<std::string> batch_ends;
    std::vector<const syntax::Expr*> tested;  // the parts of the conditions it tests itself

    bool takes_batches() const noexcept { return !batch_ends.empty(); }
    bool tests(const syntax::Expr& part) const noexcept {
        return std::find(tested.begin(), tested.end(), &part) != tested.end();
    }
};

// Takes the rows `accept_count` would, in their order, as arrays of node ids.
class NodeBatches : public RowConsumer {
public:
    const ConsumerKind& kind() const noexcept override = 0;
    // `n` rows: row i binds variable v (in `kind().batch_ends` order) to
    // nodes[v][i] and stands for counts[i] > 0 rows. Whether the search goes on.
    virtual bool take_nodes(std::span<const std::uint32_t* const> nodes, const std::uint64_t* counts,
                            std::size_t n) = 0;

protected:
    ~NodeBatches() = default;
};
}  // namespace kelvra::runtime::engine
