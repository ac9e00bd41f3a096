// SET and REMOVE over many nodes applied an item at a time
// (`BatchUpdate`), when every row of the MATCH part binds one variable to a
// different node and every item's value is a column program over that
// node's properties that reads no property an earlier item writes.
//
// The outcome equals applying the items row by row, each node counted
// modified once. Whatever the batch cannot reproduce exactly it hands back
// to the row-by-row path with nothing of the statement changed: a value that
// fails to evaluate (the row path names the first failing row and its
// message), and a record that would no longer fit in a page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/column_match.hpp"
#include "syntax/dm.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

class BatchUpdate {
public:
    // The batch of `op` over the nodes bound to `var`; absent when `op` is
    // not a SET or REMOVE of the kind above (an item on another variable, a
    // SET of all properties, a value no program runs, or one reading a
    // property an earlier item writes).
    static std::optional<BatchUpdate> plan(const syntax::DmOp& op, std::string_view var);

    // Applies the items to `nodes` (distinct live nodes, in row order) and
    // answers true; false, with the store as it was before the call, when
    // the rows must be applied one by one instead (see above). The store's
    // changes since its savepoint are taken back in that case, so the call
    // must come first in its statement.
    // `reads`, when not empty, holds for each property reads() names its
    // value of each node as a stored Int, and the sizes of the nodes'
    // stored records, read with the selection.
    bool apply(store::LazyGraphStore& store, std::span<const std::uint32_t> nodes, NodeReads reads);

    // The properties the items' values read.
    const std::vector<std::string>& reads() const noexcept;

    ~BatchUpdate();
    BatchUpdate(BatchUpdate&& other) noexcept;
    BatchUpdate& operator=(BatchUpdate&& other) noexcept;

private:
    struct Impl;
    explicit BatchUpdate(std::string_view var);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::dm
