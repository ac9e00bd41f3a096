// Conversions between runtime values (model::Value) and their stored form
// (PropValue), in which strings and record keys are ids of the main string table.
#pragma once

#include "model/value.hpp"
#include "pager/pager.hpp"
#include "store/record.hpp"
#include "store/string_table.hpp"
#include "support/error.hpp"

namespace kelvra::store {

// The stored form of a property value; strings and record keys are interned
// into `strings` as they are met. Null stays Null (also inside lists); a
// Record becomes a Map in its key order. Values without a stored form fail
// with InvalidData: "node / edge reference values cannot be stored as
// properties" (Node, Edge, Path) and "temporal values cannot be stored as
// properties yet" (Date, LocalDatetime). Nesting deeper than a record can hold
// (record::kMaxValueDepth) fails with InvalidData too.
support::IoResult<PropValue> value_to_prop(const model::Value& value, StringTable& strings, pager::Pager& pager);

// value_to_prop without a string table: every string and record key gets the
// id 0, which takes the room of any other id, so the result encodes to as
// many bytes as the stored form does. Fails as value_to_prop does.
support::IoResult<PropValue> value_to_prop_shape(const model::Value& value);

// The runtime value of a stored one. A Map becomes a Record in which a key
// given twice keeps its later value. A string id not below strings.size() is
// InvalidData.
support::IoResult<model::Value> prop_to_value(const PropValue& prop, const StringTable& strings);

}  // namespace kelvra::store
