// A streamed ORDER BY under a cut over the rows of a pattern read as columns
// (`TypedTopK`): every ORDER BY key and every RETURN item reads only
// properties of node variables that a labelled node pattern binds on every
// row (outside alternatives, optional parts and repetitions), constants and
// the operators a column program compiles (columns/column_kernels.hpp). A
// batch of rows at a time, each variable's node is turned into its position
// in the label's node list; the first key is computed over the batch from
// the label's columns, and only the rows it does not rank after the k-th
// row kept so far have their other keys computed and are offered to a
// bounded heap of their positions. The items are read from the columns for
// the kept rows alone, at the end.
//
// The order is the general top-k's: `sort_keys_total_order` over the keys,
// a failed or null key an absent cell, ties in the rows' order; an item that
// fails is null, as the binding rows' read gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/sort_keys.hpp"

namespace kelvra::runtime::exec {

class TypedTopK {
public:
    // The top-k of `spec` (ordered by the binding rows' keys) over the rows
    // of `shape` under the cut `limit` (> 0), when every key and item
    // compiles over such variables' properties (and some reads one); absent
    // otherwise.
    static std::optional<TypedTopK> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t limit);

    // What the top-k's consumer of the source's rows takes besides rows:
    // the nodes of the variables it reads in batches.
    const engine::ConsumerKind& kind() const noexcept { return kind_; }

    // The first `limit` rows of the source in order, projected; absent, with
    // nothing streamed, when the host reads no columns. `rows` is set to the
    // rows the source gave, and `batched` to whether it handed them over as
    // node batches.
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                     bool& batched) const;

    // The print of the route.
    static constexpr std::string_view route = "typed top-k over the labels' columns, else the binding rows' heap";

private:
    struct Var {
        std::string name;
        std::string label;
    };

    TypedTopK(std::vector<Var> vars, std::size_t limit);

    std::vector<Var> vars_;
    std::size_t limit_ = 0;
    std::vector<SortKeyOrder> orders_;
    // The first key; the other keys; the items.
    columns::Program first_;
    std::size_t first_node_ = 0;
    columns::Program rest_;
    std::vector<std::size_t> rest_nodes_;
    columns::Program items_;
    std::vector<std::size_t> item_nodes_;
    engine::ConsumerKind kind_;
};

}  // namespace kelvra::runtime::exec
