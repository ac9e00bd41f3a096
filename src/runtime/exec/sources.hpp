// The sources of binding rows: a shape whose rows stream into the operator
// above (`StreamSource`: the join engine, the matcher, the breadth-first
// shortcut or the OPTIONAL pushdown), those rows collected under a cap
// (`collected_stream`), the MATCH chain or NEAREST collected (`chain_rows`),
// and the walk in index order (`index_ordered_scan`).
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
    // from the matcher (0: none); false, with nothing handed over, when the
    // shape cannot stream this run. The route is the shape's, settled with
    // the plan; the source counts which alternative answered each run.
    bool stream(Host& host, std::size_t limit, engine::RowConsumer& consumer) const;
    // The consumer of a run took `n` rows (a row handed with a count counts
    // that many).
    void add_rows(std::uint64_t n) const noexcept { rows_ += n; }
    // Whether some run may answer false: only a path search, which the
    // breadth-first shortcut alone streams.
    bool may_decline() const noexcept { return shape_->route == plan::StreamShape::Route::None; }
    const plan::StreamShape& shape() const noexcept { return *shape_; }
    // The source's print: its planned route, and after runs which
    // alternative answered and the rows it handed over.
    engine::Operator describe() const;

private:
    const plan::StreamShape* shape_;
    std::shared_ptr<const CompiledMatch> compiled_;
    engine::Operator description_;
    // Per `StreamAnswer`, the runs it answered.
    mutable std::array<std::uint64_t, plan::kStreamAnswers> answers_{};
    mutable std::uint64_t rows_ = 0;
    // The searches the breadth-first shortcut made for it.
    mutable engine::BfsSearchRuns searches_;
};

// The first `cap` (> 0) rows of a stream, the search stopped there even when
// conditions outside the engine drop rows on the way.
std::unique_ptr<const RowsOperator> collected_stream(std::unique_ptr<const StreamSource> source, std::size_t cap);

// The rows of the query's MATCH chain, or of its NEAREST clause, at most
// `cap` (0: no cap; not used by NEAREST). Never declines.
std::unique_ptr<const RowsOperator> chain_rows(const syntax::Query& query, std::shared_ptr<const CompiledMatch> compiled,
                                               std::size_t cap, engine::Operator description);

// The rows in ORDER BY order through B-tree indexes, the pattern run per
// node, cut to `limit`; declines when an index or the engine is missing.
std::unique_ptr<const RowsOperator> index_ordered_scan(const syntax::Query& query, const plan::IndexOrder& order,
                                                       std::unique_ptr<const CompiledMatch> compiled,
                                                       std::size_t limit, engine::Operator description);

}  // namespace kelvra::runtime::exec
