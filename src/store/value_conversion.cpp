/*
 * Converts runtime values to their stored property form and back. One recursive template walks a
 * value and asks a caller-supplied `intern` function for the id of each string and record key. The
 * two public entry points differ only in that function: value_to_prop interns into the string
 * table through the pager, while value_to_prop_shape answers 0 for every string. prop_to_value
 * walks a stored value back, looking up each id in the string table. In both directions the first
 * failure met anywhere in a nested value is returned at once.
 */
#include "store/value_conversion.hpp"

#include "support/format.hpp"

namespace kelvra::store {

namespace {

using model::Value;
using support::IoResult;

// `intern(s)` gives the id of a string or record key (or an error).
template <class Intern>
IoResult<PropValue> to_prop(const Value& value, Intern& intern, std::size_t depth) {
    // The depth limit applies only to lists and records, so a scalar may sit one level deeper than
    // any container. With a limit of 2, [[1]] passes (outer list at depth 0, inner list at 1), but
    // [[[1]]] fails at the innermost list, which is at depth 2.
    if ((value.is_list() || value.is_record()) && depth >= record::kMaxValueDepth) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("property value nested deeper than {} levels", record::kMaxValueDepth)));
    }
    switch (value.kind()) {
        case Value::Kind::Null: return PropValue{PropNull{}};
        case Value::Kind::Int: return PropValue{value.as_int()};
        case Value::Kind::Float: return PropValue{value.as_float()};
        case Value::Kind::Bool: return PropValue{value.as_bool()};
        case Value::Kind::Str: {
            auto id = intern(value.as_str());
            // The error is moved into a new unexpected because the intern result and this
            // function's result are different expected types.
            if (!id) return std::unexpected(std::move(id.error()));
            return PropValue{StrId{*id}};
        }
        case Value::Kind::List: {
            PropValue::List items;
            items.reserve(value.as_list().size());
            for (const Value& item : value.as_list()) {
                auto stored = to_prop(item, intern, depth + 1);
                // `stored` already has this function's result type, so a nested failure is
                // returned as it is.
                if (!stored) return stored;
                items.push_back(std::move(*stored));
            }
            return PropValue{std::move(items)};
        }
        case Value::Kind::Record: {
            PropValue::Map entries;
            entries.reserve(value.as_record().size());
            // Keys are interned in the record's own iteration order, which is what keeps the Map
            // in the record's key order.
            for (const auto& [key, item] : value.as_record()) {
                auto key_id = intern(key);
                // A key is interned before its value is converted, so a failing key stops the walk
                // before its value is visited.
                if (!key_id) return std::unexpected(std::move(key_id.error()));
                auto stored = to_prop(item, intern, depth + 1);
                if (!stored) return stored;
                entries.push_back({*key_id, std::move(*stored)});
            }
            return PropValue{std::move(entries)};
        }
        case Value::Kind::Node:
        case Value::Kind::Edge:
        case Value::Kind::Path:
            return support::io_fail(
                support::IoError::invalid_data("node / edge reference values cannot be stored as properties"));
        case Value::Kind::Date:
        case Value::Kind::LocalDatetime:
            return support::io_fail(
                support::IoError::invalid_data("temporal values cannot be stored as properties yet"));
    }
    // This is reached only when kind() returns a value outside the listed enumerators. It throws
    // InternalError, so the function never falls off its end.
    support::internal_error("value of unknown kind");
}

IoResult<std::string_view> string_of(std::uint32_t id, const StringTable& strings) {
    // The bounds check comes before text(id), so a damaged stored id becomes InvalidData rather
    // than a lookup outside the table.
    if (id < strings.size()) return strings.text(id);
    return support::io_fail(support::IoError::invalid_data(
        support::format("string id {} out of range (string table holds {})", id, strings.size())));
}

}  // namespace

IoResult<PropValue> value_to_prop(const Value& value, StringTable& strings, pager::Pager& pager) {
    // The lambda captures by reference, which holds because it lives only for the duration of the
    // to_prop call below.
    auto intern = [&](std::string_view s) { return strings.intern(s, pager); };
    return to_prop(value, intern, 0);
}

IoResult<PropValue> value_to_prop_shape(const Value& value) {
    // This function never fails, so only the depth limit and kinds with no stored form can make
    // the shape conversion fail.
    auto placeholder = [](std::string_view) -> IoResult<std::uint32_t> { return 0; };
    return to_prop(value, placeholder, 0);
}

IoResult<Value> prop_to_value(const PropValue& prop, const StringTable& strings) {
    switch (prop.tag()) {
        case PropTag::Int: return Value(std::get<std::int64_t>(prop.v));
        case PropTag::Float: return Value(std::get<double>(prop.v));
        case PropTag::Bool: return Value(std::get<bool>(prop.v));
        case PropTag::Null: return Value();
        case PropTag::Str: {
            auto s = string_of(std::get<StrId>(prop.v).id, strings);
            if (!s) return std::unexpected(std::move(s.error()));
            return Value(std::string(*s));
        }
        case PropTag::List: {
            model::List items;
            items.reserve(std::get<PropValue::List>(prop.v).size());
            for (const PropValue& item : std::get<PropValue::List>(prop.v)) {
                auto value = prop_to_value(item, strings);
                if (!value) return value;
                items.push_back(std::move(*value));
            }
            return Value(std::move(items));
        }
        case PropTag::Map: {
            std::vector<model::Record::Entry> entries;
            entries.reserve(std::get<PropValue::Map>(prop.v).size());
            for (const PropEntry& entry : std::get<PropValue::Map>(prop.v)) {
                auto key = string_of(entry.key, strings);
                if (!key) return std::unexpected(std::move(key.error()));
                auto value = prop_to_value(entry.value, strings);
                if (!value) return value;
                entries.emplace_back(std::string(*key), std::move(*value));
            }
            // Duplicate keys in the stored Map are resolved inside from_entries, not here.
            return Value(model::Record::from_entries(std::move(entries)));
        }
    }
    support::internal_error("stored value of unknown tag");
}

}  // namespace kelvra::store
