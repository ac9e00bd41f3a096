// What a consumer of a pattern's rows takes besides rows one at a time
// (`ConsumerKind`), settled when the operator that makes the consumer is
// built and read by the join engine when a run starts, never found out from
// the consumer's type: the nodes of some variables a batch at a time, and
// the parts of the conditions it tests itself.
//
// A consumer that takes node batches (`NodeBatches`): the typed top-k and
// the typed fold read of a row only the nodes of a few variables, so the
// join engine (its sweep of one edge pattern over its index, or its search,
// a batch of rows at a time) hands them over as arrays of node ids instead
// of one row per binding. The rows and their order are those `accept_count`
// would take.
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

struct ConsumerKind {
    // The variables whose nodes the consumer takes in node batches, in the
    // order `NodeBatches::take_nodes` gives them (node variables of the
    // pattern, such as both ends of an edge pattern or one end); empty: it
    // takes no batches. Only a `NodeBatches`
    // names any.
    std::vector<std::string> batch_ends;
    // The parts of the stream's conditions (split at AND) that the
    // consumer tests itself on the rows it is handed.
    std::vector<const syntax::Expr*> tested;

    bool takes_batches() const noexcept { return !batch_ends.empty(); }
    bool tests(const syntax::Expr& part) const noexcept {
        return std::find(tested.begin(), tested.end(), &part) != tested.end();
    }
};

class NodeBatches : public RowConsumer {
public:
    // Settled with the consumer's operator; names the variables batched.
    const ConsumerKind& kind() const noexcept override = 0;
    // `n` rows in order: row i binds variable v (in `kind().batch_ends`
    // order) to nodes[v][i] and stands for counts[i] (> 0) rows that agree
    // on those nodes. Answers whether the search goes on.
    virtual bool take_nodes(std::span<const std::uint32_t* const> nodes, const std::uint64_t* counts,
                            std::size_t n) = 0;

protected:
    ~NodeBatches() = default;
};

}  // namespace kelvra::runtime::engine
