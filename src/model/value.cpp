// Records, value equality, and the text and debug forms of values.
#include "model/value.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>

#include "model/calendar.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/text_form.hpp"

namespace kelvra::model {
namespace {

template <class Int>
void append_int(std::string& out, Int v) {
    // Twenty characters hold the longest 64-bit integer, -9223372036854775808, so to_chars always
    // fits and r.ptr marks the end of the digits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Comparing as string_view lets lookups take a string_view key without building a string, in the
// same byte order std::string uses.
bool key_less(const Record::Entry& e, std::string_view key) { return std::string_view(e.first) < key; }

}  // namespace

// ---- Record ----

Record::Record(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    // Entries go in one by one through insert_or_assign, so a repeated key keeps its later value,
    // as from_entries does.
    for (const Entry& e : entries) insert_or_assign(e.first, e.second);
}

Record Record::from_entries(std::vector<Entry> entries) {
    // The sort is stable, so equal keys stay in input order and the last of a run is the last one
    // given: (b,1),(a,2),(b,3) sorts to a:2, b:1, b:3 and keeps a:2 and b:3.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Keep the last entry of each run of equal keys.
    auto out = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto next = it + 1;
        // An entry followed by one with the same key is dropped; the survivors are moved down to
        // out, compacting in place.
        if (next != entries.end() && next->first == it->first) continue;
        if (out != it) *out = std::move(*it);
        ++out;
    }
    // What lies past out is only duplicates and moved-from entries.
    entries.erase(out, entries.end());
    Record r;
    r.entries_ = std::move(entries);
    return r;
}

std::vector<Record::Entry>::iterator Record::lower_bound(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
}

std::vector<Record::Entry>::const_iterator Record::lower_bound(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
}

const Value* Record::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Value* Record::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

bool Record::insert_or_assign(std::string key, Value value) {
    // lower_bound gives the slot where the key is or would go, so inserting there keeps the
    // entries sorted; the result is true only for a new key.
    auto it = lower_bound(key);
    if (it != entries_.end() && it->first == key) {
        it->second = std::move(value);
        return false;
    }
    entries_.emplace(it, std::move(key), std::move(value));
    return true;
}

bool Record::erase(std::string_view key) {
    auto it = lower_bound(key);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

// Entries are kept sorted with unique keys, so records built in different orders compare equal
// when they hold the same pairs.
bool Record::operator==(const Record& other) const { return entries_ == other.entries_; }

bool ValuePath::operator==(const ValuePath& other) const { return elements == other.elements; }

// ---- Value ----

std::string_view kind_name(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null: return "Null";
        case Value::Kind::Int: return "Int";
        case Value::Kind::Float: return "Float";
        case Value::Kind::Str: return "Str";
        case Value::Kind::Bool: return "Bool";
        case Value::Kind::List: return "List";
        case Value::Kind::Record: return "Record";
        case Value::Kind::Node: return "Node";
        case Value::Kind::Edge: return "Edge";
        case Value::Kind::Path: return "Path";
        case Value::Kind::Date: return "Date";
        case Value::Kind::LocalDatetime: return "LocalDatetime";
    }
    // Reached only for a Kind outside the listed enumerators.
    return "?";
}

void Value::bad_access(Kind wanted) const {
    // Names both kinds, as in "value is Str, not Int".
    support::internal_error(support::format("value is {}, not {}", kind_name(kind()), kind_name(wanted)));
}

namespace {

// Writes `open`, the elements separated by ", ", and `close`.
template <class Elem>
void append_sequence(std::string& out, char open, const std::vector<Value>& items, Elem elem, char close) {
    // An empty list writes only the two brackets, as "[]".
    out.push_back(open);
    bool first = true;
    for (const Value& v : items) {
        if (!first) out.append(", ");
        first = false;
        elem(v);
    }
    out.push_back(close);
}

// Writes "{", the entries in key order as "<key>: <value>" separated by ", ", and "}".
template <class KeyFn, class ValueFn>
void append_record(std::string& out, const Record& record, KeyFn key_fn, ValueFn value_fn) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : record) {
        if (!first) out.append(", ");
        first = false;
        key_fn(key);
        out.append(": ");
        value_fn(value);
    }
    out.push_back('}');
}

}  // namespace

// The text form: a list of Int 1 and Str a gives [1, "a"]. A string's bytes appear between quotes
// as they are, nodes and edges appear as n or e before the id, and paths appear between angle
// brackets.
void Value::fmt(std::string& out) const {
    switch (kind()) {
        case Kind::Null: out.append("NULL"); return;
        case Kind::Int: append_int(out, *std::get_if<std::int64_t>(&v_)); return;
        case Kind::Float: support::append_float_text(out, *std::get_if<double>(&v_)); return;
        case Kind::Str:
            out.push_back('"');
            out.append(*std::get_if<std::string>(&v_));
            out.push_back('"');
            return;
        case Kind::Bool: out.append(*std::get_if<bool>(&v_) ? "true" : "false"); return;
        case Kind::List: append_sequence(out, '[', *std::get_if<List>(&v_), [&](const Value& v) { v.fmt(out); }, ']'); return;
        case Kind::Record:
            // Record keys appear bare, in key order, as {a: 1, b: "x"}.
            append_record(out, *std::get_if<Record>(&v_), [&](std::string_view key) { out.append(key); },
                          [&](const Value& v) { v.fmt(out); });
            return;
        case Kind::Node: out.push_back('n'); append_int(out, std::get_if<NodeId>(&v_)->id); return;
        case Kind::Edge: out.push_back('e'); append_int(out, std::get_if<EdgeId>(&v_)->id); return;
        case Kind::Path:
            append_sequence(out, '<', std::get_if<ValuePath>(&v_)->elements, [&](const Value& v) { v.fmt(out); }, '>');
            return;
        // Dates and datetimes are written by the calendar helpers from their day and millisecond
        // counts.
        case Kind::Date: append_date(out, std::get_if<Date>(&v_)->days); return;
        case Kind::LocalDatetime: append_datetime(out, std::get_if<LocalDatetime>(&v_)->millis); return;
    }
}

std::string Value::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

// The debug form: the kind name, then the payload in parentheses, with nested values in their
// debug form too, so a list of 1 gives List([Int(1)]); Null is just Null.
void Value::debug(std::string& out) const {
    const Kind k = kind();
    out.append(kind_name(k));
    if (k == Kind::Null) return;
    out.push_back('(');
    switch (k) {
        // Never reached, since Null returned above; it keeps the switch covering every kind.
        case Kind::Null: break;
        case Kind::Int: append_int(out, *std::get_if<std::int64_t>(&v_)); break;
        case Kind::Float: support::append_float_debug(out, *std::get_if<double>(&v_)); break;
        case Kind::Str: support::append_quoted_debug(out, *std::get_if<std::string>(&v_)); break;
        case Kind::Bool: out.append(*std::get_if<bool>(&v_) ? "true" : "false"); break;
        case Kind::List: append_sequence(out, '[', *std::get_if<List>(&v_), [&](const Value& v) { v.debug(out); }, ']'); break;
        case Kind::Record:
            append_record(out, *std::get_if<Record>(&v_),
                          [&](std::string_view key) { support::append_quoted_debug(out, key); },
                          [&](const Value& v) { v.debug(out); });
            break;
        case Kind::Node: append_int(out, std::get_if<NodeId>(&v_)->id); break;
        case Kind::Edge: append_int(out, std::get_if<EdgeId>(&v_)->id); break;
        case Kind::Path:
            // A path uses square brackets here, unlike the angle brackets of the text form.
            append_sequence(out, '[', std::get_if<ValuePath>(&v_)->elements, [&](const Value& v) { v.debug(out); }, ']');
            break;
        // Dates and datetimes show their raw day and millisecond counts, not calendar text.
        case Kind::Date: append_int(out, std::get_if<Date>(&v_)->days); break;
        case Kind::LocalDatetime: append_int(out, std::get_if<LocalDatetime>(&v_)->millis); break;
    }
    out.push_back(')');
}

std::string Value::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

// Streams write the debug form, not the text form.
std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.debug_string(); }

}  // namespace kelvra::model
