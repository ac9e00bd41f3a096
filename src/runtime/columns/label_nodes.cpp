// The node list of a label with the position of each of its nodes.
#include "runtime/columns/label_nodes.hpp"

#include <utility>

namespace kelvra::runtime::columns {

LabelNodes LabelNodes::of(std::vector<std::uint32_t> ids) {
    LabelNodes out;
    out.first = ids.empty() ? 0 : ids.front();
    for (std::size_t r = 0; r < ids.size() && out.consecutive; ++r) {
        out.consecutive = ids[r] == out.first + r;
    }
    if (!out.consecutive) {
        std::uint32_t top = 0;
        for (const std::uint32_t n : ids) top = n > top ? n : top;
        out.position.assign(std::size_t{top} + 1, kNone);
        for (std::size_t r = 0; r < ids.size(); ++r) out.position[ids[r]] = static_cast<std::uint32_t>(r);
    }
    out.ids = std::move(ids);
    return out;
}

}  // namespace kelvra::runtime::columns
