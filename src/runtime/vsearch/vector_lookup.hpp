// The reader through which the VECTOR built-in sees a store's vector
// attributes: the attribute's set, then the node's row in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/graph_access.hpp"
#include "runtime/engine/builtins.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {

template <model::GraphAccess G>
struct StoreVectors {
    const G& store;

    engine::VectorLookup operator()(std::string_view attribute, std::uint32_t node) const {
        const vector::VectorSet* set = store.vectors(attribute);
        if (set == nullptr) return {};
        return engine::VectorLookup{.attribute_loaded = true, .row = set->row(node)};
    }
};

}  // namespace kelvra::runtime::vsearch
