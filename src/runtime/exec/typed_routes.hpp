// The executor's routes over property columns (typed_fold.cpp, typed_rows.cpp,
// typed_topk.cpp): a streamed fold, a batch projection and an ordered cut, each
// reading properties of nodes a pattern binds on every row; and their helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/columns/fold_parts.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/exec/sources.hpp"

namespace kelvra::runtime::exec {
// The (variable, label) of every one-label node pattern binding a variable on
// every row of `p`; `bound_nodes`: those variables, labelled or not.
void labelled_nodes(const syntax::PathPattern& p, std::vector<std::pair<std::string, std::string>>& out);
void bound_nodes(const syntax::PathPattern& p, std::vector<std::string>& out);

// How the engine hands a consumer of `kind` the rows of `shape` in node
// batches (empty: one at a time); the source's print after `batched` such runs.
std::string batch_route(const plan::StreamShape& shape, const engine::ConsumerKind& kind);
void note_batches(engine::Operator& rows, const std::string& route, std::uint64_t batched);

// The typed fold of a set function over a property; absent for COLLECT_LIST.
std::optional<columns::RowFoldSpec::AggKind> property_fold_kind(syntax::GeneralSetKind kind);

// An ORDER BY whose first key is the count of RETURN item `item`, under a cut.
struct CountCut {
    std::size_t item = 0;
    bool descending = false;
    std::size_t limit = 0;
};

// Where a batch of rows reads its node variables' properties: per variable, the
// nodes as positions in its label's columns or in columns over its own nodes.
class BatchPlaces {
public:
    // The node of a row whose variable binds none: its properties are null.
    static constexpr std::uint32_t kAbsentNode = std::numeric_limits<std::uint32_t>::max();

    // Over variables of `labels` (empty: none; `also`: labels an unlabelled one
    // may read); absent when some label has no columns. Without `every_row` a
    // row may bind kAbsentNode.
    static std::optional<BatchPlaces> open(Host& host, std::span<const std::string> labels, bool every_row,
                                           std::span<const std::string> also = {});
    ~BatchPlaces();
    BatchPlaces(BatchPlaces&&) noexcept;

    // Settles which variables read their label's columns on every batch
    // (none with `one_batch`: each batch is read over its own nodes).
    void start(bool one_batch);
    bool started() const noexcept;
    // Places the batch of n rows (<= kBatch) whose variable v binds ids[v][i] on
    // row i; whether some column read differs from the last batch placed.
    bool place(std::span<const std::uint32_t* const> ids, std::size_t n);
    // Per variable, the placed batch's rows as positions in its columns.
    std::span<const std::uint32_t* const> at() const noexcept;
    // Whether variable v reads its label's columns on every batch.
    bool fixed(std::size_t v) const noexcept;
    // Variable v's column of `attr` for the batch placed last; `fresh` is set
    // when it is a label's column handed out for the first time.
    std::shared_ptr<const columns::PropertyColumn> column(std::size_t v, std::string_view attr,
                                                          bool* fresh = nullptr);

private:
    struct Impl;
    explicit BatchPlaces(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Each route's `run` sets `rows` to the source's rows, `batched` when in node batches.
// A streamed fold over the rows of a pattern (`TypedFold`): the table the
// general fold makes of the same rows.
class TypedFold {
public:
    // The fold of `spec` over the rows of `shape` when every read is a
    // property of a node bound on every row (and some is); absent otherwise.
    static std::optional<TypedFold> of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec);
    // The cut of an ORDER BY under LIMIT whose first key is a count item.
    std::optional<CountCut> cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const;
    // What the fold's consumer takes besides rows (node batches, conditions).
    const engine::ConsumerKind& kind() const noexcept;
    // The table of the source's rows (under `cut`, maybe without groups it
    // drops); absent, nothing streamed, when the host reads no columns.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows, bool& batched,
                                     const std::optional<CountCut>& cut = std::nullopt) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// Rows projected a batch at a time over property columns, in order, DISTINCT
// keeping first occurrences; a failed item is null, a failed condition drops.
class TypedRows {
public:
    // The projection of `spec` over `shape`'s rows (`cut`: rows taken as they
    // come, 0: none; `hidden`: further columns) when every item compiles over
    // properties of nodes bound on every row and some reads one.
    static std::optional<TypedRows> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t cut,
                                       std::span<const syntax::Expr* const> hidden = {});
    // What the consumer takes besides rows (node batches, condition parts).
    const engine::ConsumerKind& kind() const noexcept;
    // The source's rows projected in order, at most `cut` (0: all), the source
    // asked for at most `cap`; absent, nothing streamed, when no columns read.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::size_t cap, std::size_t cut,
                                     std::uint64_t& rows, bool& batched) const;
    // The same over the statement's collected binding rows (no DISTINCT; a
    // row may bind nothing to a variable, whose properties are then null).
    static std::optional<TypedRows> of_rows(const syntax::Query& query,
                                            std::span<const syntax::Expr* const> hidden = {});
    std::optional<engine::Table> run_rows(Host& host, const IntermediateResult& rows) const;
    static constexpr std::string_view route = "batches of rows over property columns, else row by row";

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// A streamed ORDER BY under a cut over the rows of a pattern read as
// property columns (`TypedTopK`): the general top-k's order and rows.
class TypedTopK {
public:
    // The top-k of `spec` over `shape`'s rows under the cut `limit` (> 0) when
    // every key and item compiles over such properties; absent otherwise.
    static std::optional<TypedTopK> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t limit);
    // What the consumer takes besides rows: the nodes read, in batches.
    const engine::ConsumerKind& kind() const noexcept;
    // The first `limit` rows of the source in order, projected; absent,
    // nothing streamed, when the host reads no columns.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                     bool& batched) const;
    static constexpr std::string_view route = "typed top-k over the labels' columns, else the binding rows' heap";

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};
}  // namespace kelvra::runtime::exec
