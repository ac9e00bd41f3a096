// See row_consumer.hpp.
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
