// The cursors of the index-ordered ORDER BY path (`BtreeMergeCursor`), one per
// label, and the choice of the cursor whose node comes next.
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
// The nodes of one label in index order; the key (property `attr`) is read
// when the cursor reaches a node, absent past the end or when it lacks it.
struct BtreeMergeCursor {
    std::string label;
    std::vector<std::uint32_t> ids;
    std::optional<model::Value> current_key;
    std::size_t position = 0;

    template <model::GraphAccess G>
    static BtreeMergeCursor create(const G& store, std::string label, std::vector<std::uint32_t> ids,
                                   std::string_view attr);
    template <model::GraphAccess G>
    void advance(const G& store, std::string_view attr);

    bool live() const noexcept { return position < ids.size(); }
    std::uint32_t node() const {
        KELVRA_CHECK(live(), "pick_best_cursor returns only live cursors");
        return ids[position];
    }
};

// The live cursor whose node comes next in the walk's direction, the earlier
// on ties; none when no cursor is live.
std::optional<std::size_t> pick_best_cursor(std::span<const BtreeMergeCursor> cursors, bool ascending);
}  // namespace kelvra::runtime::engine
