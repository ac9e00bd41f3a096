// A consumer of binding rows that also takes them a batch at a time as
// nodes (`NodeBatches`): the typed top-k and the typed fold read of a row
// only the nodes of a few variables, so a search that finds its rows in
// batches (the join engine's sweep of one edge pattern over its index) hands
// them over as arrays of node ids instead of one row per binding. The rows
// and their order are those `accept_count` would take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvra::runtime::exec {

class NodeBatches {
public:
    // The variables whose nodes the consumer reads, in the order
    // `take_nodes` gives them; each names a node on every row.
    virtual std::span<const std::string> batch_vars() const = 0;
    // `n` rows in order: row i binds variable v (in `batch_vars` order) to
    // nodes[v][i] and stands for counts[i] (> 0) rows that agree on those
    // nodes. Answers whether the search goes on.
    virtual bool take_nodes(std::span<const std::uint32_t* const> nodes, const std::uint64_t* counts,
                            std::size_t n) = 0;

protected:
    ~NodeBatches() = default;
};

}  // namespace kelvra::runtime::exec
