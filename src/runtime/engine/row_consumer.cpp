// Row consumers. Naming the variables a consumer reads (`read_vars`) lets a
// search count the rows that differ only elsewhere and hand them over at once
// (`accept_count`). A consumer's kind is settled when the operator that makes
// it is built and read by the join engine when a run starts.
//
// Node batches: the typed top-k and the typed fold read of a row only the
// nodes of a few variables (node variables of the pattern, such as both ends
// of an edge pattern or one end), so the join engine (its sweep of one edge
// pattern over its index, or its search, a batch of rows at a time) hands them
// over as arrays of node ids instead of one row per binding. A consumer's
// `tested` parts are those of the stream's conditions, split at AND, that it
// tests itself on the rows it is handed.
#include "runtime/engine/row_consumer.hpp"

#include <utility>

#include "runtime/engine/node_batches.hpp"

namespace kelvra::runtime::engine {

bool RowConsumer::accept_count(ResultRow& row, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        ResultRow copy = row;
        if (!accept(copy)) return false;
    }
    return true;
}

const ConsumerKind& RowConsumer::kind() const noexcept {
    static const ConsumerKind rows_alone;
    return rows_alone;
}

bool CollectRows::accept(ResultRow& row) {
    rows_.push_back(std::move(row));
    return limit_ == 0 || rows_.size() < limit_;
}

}  // namespace kelvra::runtime::engine
