// The rows of a pattern projected a batch at a time (`TypedRows`): every
// RETURN item reads only properties of node variables that a node pattern
// binds on every row (outside alternatives, optional parts and
// repetitions), constants and the operators a column program compiles
// (columns/column_kernels.hpp), and nothing orders the binding rows. A
// batch of about a thousand rows at a time, each variable's nodes are
// turned into positions in the property columns it reads (batch_places.hpp):
// the label's columns kept on the connection for a labelled variable, else
// those of a label every node of the batch carries, else (and for a stream
// of one batch) columns over the batch's own nodes; the parts of the
// conditions (split at AND) over two or more such variables that a program
// compiles are tested on the batch into a selection of its rows, in place
// of the join engine's test row by row; the items are computed over the
// batch and kept as typed columns of the table (columns/table_columns.hpp),
// in the rows' order. Under DISTINCT a row is kept only when no row before
// it gave equal items (equal as grouping compares values: group_key.hpp),
// so each first occurrence keeps its place. Collected binding rows
// (`of_rows`) are projected the same way; there a row may bind nothing to a
// variable, whose properties are then null.
//
// An item that fails is null and a condition that fails drops its row, as
// the binding rows' reads and tests give them; the column programs never
// raise, so a batch read past the cut raises nothing the rows one at a
// time would not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"

namespace kelvra::runtime::exec {

class TypedRows {
public:
    // The batch projection of `spec` (unordered, or ordered by the
    // projected columns above it) over the rows of `shape`, when every item
    // compiles over such variables' properties and some item reads one;
    // absent otherwise, and for DISTINCT rows under a cut of the rows as
    // they come. Under a cut of the rows as they come (`cut`, 0:
    // none) the conditions stay with the search, which stops at the cut's
    // last row.
    // The expressions of `hidden` are projected as further columns after
    // the items, as in `of_rows`.
    static std::optional<TypedRows> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t cut,
                                       std::span<const syntax::Expr* const> hidden = {});

    // What the consumer of the source's rows takes besides rows: the nodes
    // of the variables read in node batches, and the condition parts it
    // tests.
    const engine::ConsumerKind& kind() const noexcept { return kind_; }

    // The projected rows of the source in its order, at most `cut` of them
    // (0: all), the source asked for at most `cap`; absent, with nothing
    // streamed, when the host reads no columns of a label. `rows` is set to
    // the rows the source gave, `batched` to whether it handed them over as
    // node batches.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::size_t cap, std::size_t cut,
                                     std::uint64_t& rows, bool& batched) const;

    // The batch projection of the statement's collected binding rows, when
    // it keeps no distinct rows and every item compiles over properties of
    // node variables its MATCH statements bind (a row may bind nothing to
    // one: its properties are null); absent otherwise. The expressions of
    // `hidden` (which must compile the same way) are projected as further
    // columns after the items.
    static std::optional<TypedRows> of_rows(const syntax::Query& query,
                                            std::span<const syntax::Expr* const> hidden = {});
    // The projected rows, in order; absent when some row binds a variable
    // read to something other than a node, or the host reads no columns of
    // a label.
    std::optional<engine::Table> run_rows(Host& host, const IntermediateResult& rows) const;

    // The print of the route.
    static constexpr std::string_view route =
        "batches of rows over property columns, else row by row";

private:
    struct Project;
    struct Var {
        std::string name;
        // Empty for a variable without one label: read over each batch's nodes.
        std::string label;
    };

    std::vector<Var> vars_;
    // The labels of the pattern's node patterns, whose columns a variable
    // without a label may read.
    std::vector<std::string> labels_;
    // The condition parts tested, then the items, in one program over the
    // variables.
    std::shared_ptr<const columns::Program> program_;
    std::vector<std::size_t> filter_nodes_;
    std::vector<std::size_t> item_nodes_;
    engine::ConsumerKind kind_;
    // Whether each labelled variable binds a node of its label on every row
    // (a stream's pattern), or may bind nothing (collected rows).
    bool every_row_ = true;
    // RETURN DISTINCT: only the first of equal rows is kept.
    bool distinct_ = false;
};

}  // namespace kelvra::runtime::exec
