// The sources of binding rows: a shape whose rows stream into the operator
// above (`StreamSource`), those rows collected under a cap, the MATCH chain
// or NEAREST collected, and the walk in index order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {
class StreamSource {
public:
    // `shape` is the plan's and must outlive the source.
    StreamSource(const plan::StreamShape& shape, std::shared_ptr<const CompiledMatch> compiled,
                 engine::Operator description)
        : shape_(&shape), compiled_(std::move(compiled)), description_(std::move(description)) {}
    // The rows handed to `consumer` until it answers false, at most `limit`
    // (0: all); false, nothing handed over, when the shape cannot stream.
    bool stream(Host& host, std::size_t limit, engine::RowConsumer& consumer) const;
    // The consumer of a run took `n` rows.
    void add_rows(std::uint64_t n) const noexcept { rows_ += n; }
    // Whether some run may answer false (a path search only the shortcut streams).
    bool may_decline() const noexcept { return shape_->route == plan::StreamShape::Route::None; }
    const plan::StreamShape& shape() const noexcept { return *shape_; }
    // The planned route, and after runs which alternative answered and the rows.
    engine::Operator describe() const;

private:
    const plan::StreamShape* shape_;
    std::shared_ptr<const CompiledMatch> compiled_;
    engine::Operator description_;
    // Per `StreamAnswer` the runs it answered; the rows; the shortcut's searches.
    mutable std::array<std::uint64_t, plan::kStreamAnswers> answers_{};
    mutable std::uint64_t rows_ = 0;
    mutable engine::BfsSearchRuns searches_;
};

// The first `cap` (> 0) rows of a stream, the search stopped there.
std::unique_ptr<const RowsOperator> collected_stream(std::unique_ptr<const StreamSource> source, std::size_t cap);
// The rows of the MATCH chain or NEAREST, at most `cap` (0: all); never declines.
std::unique_ptr<const RowsOperator> chain_rows(const syntax::Query& query, std::shared_ptr<const CompiledMatch> compiled,
                                               std::size_t cap, engine::Operator description);
// The rows in ORDER BY order through B-tree indexes, cut to `limit`;
// declines when an index or the engine is missing.
std::unique_ptr<const RowsOperator> index_ordered_scan(const syntax::Query& query, const plan::IndexOrder& order,
                                                       std::unique_ptr<const CompiledMatch> compiled,
                                                       std::size_t limit, engine::Operator description);
}  // namespace kelvra::runtime::exec
