// What is known of a whole property column without reading it again
// (`ColumnStats`): the number of rows holding a value, and MIN and MAX of the
// column exactly as the set functions fold its values in row order (the
// first value kept, replaced by each later one strictly before or after it
// under `value_cmp`). Made once per kept column (ColumnCache) and dropped
// with it, so it describes the store as the column does.
#pragma once

#include <cstdint>

#include "model/value.hpp"
#include "runtime/columns/property_column.hpp"

namespace kelvra::runtime::columns {

struct ColumnStats {
    // Rows that are not null.
    std::int64_t present = 0;
    // Null when no row holds a value.
    model::Value min;
    model::Value max;

    static ColumnStats of(const PropertyColumn& column);
};

}  // namespace kelvra::runtime::columns
