// The receiver of rows that are streamed one at a time (`RowConsumer`): the
// runtime's counts, aggregates and projections take rows through it from
// whichever piece finds them, and answer whether the search goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "runtime/result_row.hpp"

namespace kelvra::runtime::engine {

struct ConsumerKind;

// Receives the rows of a streamed search one at a time, in the search's order;
// `accept` answers whether the search goes on. The row may be moved from.
class RowConsumer {
public:
    // What a consumer reads of a row: nothing (it counts rows; they come
    // empty), the bindings alone, or the bindings and the paths.
    enum class Content : std::uint8_t { Nothing, Bindings, Paths };

    virtual bool accept(ResultRow& row) = 0;
    virtual Content content() const { return Content::Paths; }
    // With `Content::Bindings`: the variables it reads, or absent for all.
    // Naming them lets the search count the rows that differ only elsewhere.
    virtual std::optional<std::set<std::string>> read_vars() const { return std::nullopt; }
    // `n` rows at once that agree on what the consumer reads (`row` holds
    // that much, nothing with `Content::Nothing`); by default `accept` of a
    // copy of the row n times.
    virtual bool accept_count(ResultRow& row, std::uint64_t n);
    // What the consumer takes besides rows one at a time, settled when the
    // operator that makes it was built (engine/node_batches.hpp); by
    // default nothing.
    virtual const ConsumerKind& kind() const noexcept;

protected:
    ~RowConsumer() = default;
};

// Keeps the rows handed to it, at most `limit` (0: every row).
class CollectRows final : public RowConsumer {
public:
    explicit CollectRows(std::size_t limit) noexcept : limit_(limit) {}
    bool accept(ResultRow& row) override;
    IntermediateResult take() && { return std::move(rows_); }

private:
    IntermediateResult rows_;
    std::size_t limit_;
};

}  // namespace kelvra::runtime::engine
