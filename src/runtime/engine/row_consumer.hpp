// The receiver of rows streamed one at a time (`RowConsumer`), through which
// the runtime's counts, aggregates and projections take rows from whichever piece finds them.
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

// Takes the rows in the search's order and may move from them; `accept`
// answers whether the search goes on.
class RowConsumer {
public:
    // What it reads of a row: nothing (it counts; rows come empty), the
    // bindings alone, or the bindings and the paths.
    enum class Content : std::uint8_t { Nothing, Bindings, Paths };

    virtual bool accept(ResultRow& row) = 0;
    virtual Content content() const { return Content::Paths; }
    // With `Content::Bindings`: the variables it reads; absent for all.
    virtual std::optional<std::set<std::string>> read_vars() const { return std::nullopt; }
    // `n` rows that agree on what it reads (`row` holds that much); by
    // default `accept` of a copy n times.
    virtual bool accept_count(ResultRow& row, std::uint64_t n);
    // What it takes besides rows one at a time (node_batches.hpp); by default nothing.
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
