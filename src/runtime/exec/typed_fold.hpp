// A streamed fold over the rows of a pattern read as columns (`TypedFold`):
// every grouping key, plain item and set function argument is a property of
// a node variable that a node pattern binds on every row (outside
// alternatives, optional parts and repetitions), or an expression a column
// program compiles over such properties (column_kernels.hpp); set functions
// may take DISTINCT values, and COUNT(DISTINCT v) counts the distinct nodes
// of any node variable v bound on every row. A condition over two or more
// of the variables that a program compiles is tested on the batch's rows
// before they fold, in place of the join engine's row by row test. A batch
// of rows at a time, each variable's node is turned into its position in
// the columns it reads (batch_places.hpp): its label's columns kept on the
// connection, and for a variable without a label those of a label every
// node of the batch carries, else columns over the batch's own nodes (read
// through the fold's program, which then takes the batch's columns). The
// properties are grouped and folded by the typed row fold
// (columns/row_fold.hpp) in the rows' order: the table the general fold
// makes of the same rows.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/columns/row_fold.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/exec/count_fold.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"

namespace kelvra::runtime::exec {

// The (variable, label) of every node pattern with one label that binds a
// variable on every row of `p`: outside alternatives, optional parts,
// repetitions and path searches.
void labelled_nodes(const syntax::PathPattern& p, std::vector<std::pair<std::string, std::string>>& out);
// The variables of every node pattern that binds one on every row of `p`,
// labelled or not (as `labelled_nodes` walks them).
void bound_nodes(const syntax::PathPattern& p, std::vector<std::string>& out);

// How the engine hands a consumer of `kind` the rows of `shape` in node
// batches, as planning settled the pattern's offer; empty when they come
// one at a time (or the consumer takes no batches).
std::string batch_route(const plan::StreamShape& shape, const engine::ConsumerKind& kind);
// The print of a source (`rows`) under such a consumer: the route, and after
// `batched` runs that took the rows in batches, that they were swept.
void note_batches(engine::Operator& rows, const std::string& route, std::uint64_t batched);

// The typed fold of a set function over a property; absent for
// COLLECT_LIST, which the typed folds do not make.
std::optional<columns::RowFoldSpec::AggKind> property_fold_kind(syntax::GeneralSetKind kind);

class TypedFold {
public:
    // The typed fold of `spec` over the rows of `shape`, when every read is
    // such a property (and some read is one); absent otherwise.
    static std::optional<TypedFold> of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec);

    // The cut of an ORDER BY `specs` under LIMIT `limit` whose first key is
    // a count item; absent otherwise.
    std::optional<CountCut> cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const;

    // What the fold's consumer of the source's rows takes besides rows:
    // the nodes of the variables it reads in batches, and the conditions
    // it tests itself.
    const engine::ConsumerKind& kind() const noexcept { return kind_; }

    // The table of the source's rows; absent, with nothing streamed, when
    // the host reads no columns. `rows` is set to the rows folded, and
    // `batched` to whether the source handed them over as node batches.
    // Under `cut`, a fold of counts may leave out groups the cut drops.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows, bool& batched,
                                     const std::optional<CountCut>& cut = std::nullopt) const;

private:
    struct Var {
        std::string name;
        // Empty for a variable without one label: read over each batch's nodes.
        std::string label;
    };
    // A read: the variable (index into vars_) and its property.
    struct Read {
        std::size_t var = 0;
        std::string attr;
    };
    struct Agg {
        columns::RowFoldSpec::AggKind kind = columns::RowFoldSpec::AggKind::CountStar;
        std::optional<Read> arg;
        // With a program: the argument's node, or for CountNodes the
        // variable's index in id_vars_.
        std::size_t node = 0;
        bool distinct = false;
    };
    // Per RETURN item: a set function (index into aggs_) or a plain read.
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };

    std::vector<Var> vars_;
    // The labels of the pattern's node patterns, whose columns a variable
    // without a label may read.
    std::vector<std::string> labels_;
    std::vector<Read> keys_;
    std::vector<Read> plain_;
    std::vector<Agg> aggs_;
    std::vector<Item> items_;
    // When some read is an expression over properties (not a property
    // alone) or a set function takes DISTINCT values: the expressions
    // compiled over vars_, and each key's and plain item's node; the node
    // variables whose nodes COUNT(DISTINCT v) counts.
    std::shared_ptr<const columns::Program> program_;
    std::vector<std::size_t> key_nodes_;
    std::vector<std::size_t> plain_nodes_;
    std::vector<std::string> id_vars_;
    // The parts of the stream's conditions over two or more of the
    // variables that the fold tests itself, a batch at a time before it
    // folds (its kind names them, and the join engine leaves them to it);
    // compiled over vars_.
    std::vector<const syntax::Expr*> filters_;
    std::shared_ptr<const columns::Program> filter_program_;
    std::vector<std::size_t> filter_nodes_;
    engine::ConsumerKind kind_;
};

}  // namespace kelvra::runtime::exec
