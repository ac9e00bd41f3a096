// The cursors of the index-ordered ORDER BY path: one cursor per label over
// the label's nodes in B-tree key order (`BtreeMergeCursor`), and the choice
// of the cursor whose node comes next when several labels are merged
// (`pick_best_cursor`). The scan that runs the pattern node by node is the
// runtime's (`Runtime::index_ordered`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "model/value.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::engine {

// The nodes of one label in index order, with the sort key of the node at
// the current position read only when the cursor reaches it.
struct BtreeMergeCursor {
    std::string label;
    std::vector<std::uint32_t> ids;
    // Property `attr` of ids[position]; absent past the end or when the node
    // has no such property.
    std::optional<model::Value> current_key;
    std::size_t position = 0;

    template <model::GraphAccess G>
    static BtreeMergeCursor create(const G& store, std::string label, std::vector<std::uint32_t> ids,
                                   std::string_view attr);

    bool live() const noexcept { return position < ids.size(); }

    std::uint32_t node() const {
        KELVRA_CHECK(live(), "pick_best_cursor returns only live cursors");
        return ids[position];
    }

    template <model::GraphAccess G>
    void advance(const G& store, std::string_view attr);

private:
    template <model::GraphAccess G>
    void read_key(const G& store, std::string_view attr);
};

// The live cursor whose current node comes next in the walk's direction:
// among live cursors in list order, a later one replaces the candidate when
// the candidate has no key and it has one, or when both have keys and the
// later key sorts strictly before (ascending) or after (descending) the
// candidate's by the filter comparison. Ties keep the earlier cursor. None
// when no cursor is live.
std::optional<std::size_t> pick_best_cursor(std::span<const BtreeMergeCursor> cursors, bool ascending);

}  // namespace kelvra::runtime::engine
