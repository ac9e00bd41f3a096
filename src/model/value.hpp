// The runtime value: a tagged union of twelve variants with structural
// equality, deep copy, a text form for expressions and messages, and a debug
// form. Also owns the small payload types of the non-scalar variants.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelvra::model {

class Value;

// An element id of the graph store; nodes and edges have separate id spaces.
struct NodeId {
    std::uint32_t id = 0;
    auto operator<=>(const NodeId&) const = default;
};
struct EdgeId {
    std::uint32_t id = 0;
    auto operator<=>(const EdgeId&) const = default;
};

// Days since 1970-01-01 in the proleptic Gregorian calendar.
struct Date {
    std::int32_t days = 0;
    auto operator<=>(const Date&) const = default;
};

// Milliseconds since 1970-01-01T00:00, without a time zone.
struct LocalDatetime {
    std::int64_t millis = 0;
    auto operator<=>(const LocalDatetime&) const = default;
};

using List = std::vector<Value>;

// A matched path as a value: alternating Node and Edge values, beginning with a Node.
struct ValuePath {
    std::vector<Value> elements;
    bool operator==(const ValuePath&) const;
};

// A map from UTF-8 keys to values. Invariant: the entries are sorted by the
// keys' bytes (so by code point) and no key occurs twice.
class Record {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Record() = default;
    // Later entries replace earlier ones with the same key.
    Record(std::initializer_list<Entry> entries);
    // Sorts the entries; for a repeated key the last one wins.
    static Record from_entries(std::vector<Entry> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }
    void reserve(std::size_t n) { entries_.reserve(n); }

    // The value under `key`, or null when there is none.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Sets `key` to `value`; true when the key was new.
    bool insert_or_assign(std::string key, Value value);
    // Removes `key`; true when it was present.
    bool erase(std::string_view key);

    bool operator==(const Record&) const;

private:
    std::vector<Entry>::iterator lower_bound(std::string_view key);
    std::vector<Entry>::const_iterator lower_bound(std::string_view key) const;

    std::vector<Entry> entries_;
};

class Value {
public:
    // Variant positions; `kind()` equals the index of the held alternative.
    enum class Kind : std::uint8_t { Null, Int, Float, Str, Bool, List, Record, Node, Edge, Path, Date, LocalDatetime };

    using Variant = std::variant<std::monostate, std::int64_t, double, std::string, bool, List, Record, NodeId, EdgeId,
                                 ValuePath, Date, LocalDatetime>;

    Value() = default;
    Value(std::monostate) {}
    Value(std::int64_t v) : v_(v) {}
    // Any other signed integer type, so that `Value(1)` is an Int.
    template <class I>
        requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, std::int64_t>)
    Value(I v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(List v) : v_(std::move(v)) {}
    Value(Record v) : v_(std::move(v)) {}
    Value(NodeId v) : v_(v) {}
    Value(EdgeId v) : v_(v) {}
    Value(ValuePath v) : v_(std::move(v)) {}
    Value(Date v) : v_(v) {}
    Value(LocalDatetime v) : v_(v) {}

    static Value node(std::uint32_t id) { return NodeId{id}; }
    static Value edge(std::uint32_t id) { return EdgeId{id}; }
    static Value path(std::vector<Value> elements) { return ValuePath{std::move(elements)}; }
    static Value date(std::int32_t days) { return Date{days}; }
    static Value local_datetime(std::int64_t millis) { return LocalDatetime{millis}; }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_str() const { return kind() == Kind::Str; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_record() const { return kind() == Kind::Record; }
    bool is_node() const { return kind() == Kind::Node; }
    bool is_edge() const { return kind() == Kind::Edge; }
    bool is_path() const { return kind() == Kind::Path; }
    bool is_date() const { return kind() == Kind::Date; }
    bool is_local_datetime() const { return kind() == Kind::LocalDatetime; }

    // Checked accessors: asking for a variant that is not held throws
    // support::InternalError.
    std::int64_t as_int() const { return get<std::int64_t>(); }
    double as_float() const { return get<double>(); }
    bool as_bool() const { return get<bool>(); }
    const std::string& as_str() const { return get<std::string>(); }
    const List& as_list() const { return get<List>(); }
    List& as_list() { return get<List>(); }
    const Record& as_record() const { return get<Record>(); }
    Record& as_record() { return get<Record>(); }
    std::uint32_t as_node() const { return get<NodeId>().id; }
    std::uint32_t as_edge() const { return get<EdgeId>().id; }
    const std::vector<Value>& as_path() const { return get<ValuePath>().elements; }
    std::vector<Value>& as_path() { return get<ValuePath>().elements; }
    std::int32_t as_date() const { return get<Date>().days; }
    std::int64_t as_local_datetime() const { return get<LocalDatetime>().millis; }

    // Unchecked access by alternative type, in the manner of std::get_if.
    template <class T>
    const T* get_if() const { return std::get_if<T>(&v_); }
    template <class T>
    T* get_if() { return std::get_if<T>(&v_); }

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    // Structural equality: the same variant and equal payloads. Floats compare
    // as IEEE doubles (NaN is unequal to itself, 0.0 equals -0.0), so there is
    // no identity shortcut anywhere.
    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

    // The text form: "NULL", 42, 2.5, "quoted string" (unescaped), [..], {k: v},
    // n12, e4, <n1, e4, n2>, dates and datetimes as the calendar writes them.
    void fmt(std::string& out) const;
    std::string to_string() const;

    // The debug form: the variant name and its payload, as in Int(-3), Str("a\"b"),
    // List([Int(1), Null]); dates show their raw counts.
    void debug(std::string& out) const;
    std::string debug_string() const;

private:
    // The variant position of the alternative type T.
    template <class T, class... Ts>
    static constexpr Kind kind_of(const std::variant<Ts...>*) {
        std::size_t i = 0;
        ((std::is_same_v<T, Ts> || (++i, false)) || ...);
        return static_cast<Kind>(i);
    }

    [[noreturn]] void bad_access(Kind wanted) const;

    template <class T>
    const T& get() const {
        if (const T* p = std::get_if<T>(&v_)) [[likely]]
            return *p;
        bad_access(kind_of<T>(static_cast<const Variant*>(nullptr)));
    }
    template <class T>
    T& get() {
        if (T* p = std::get_if<T>(&v_)) [[likely]]
            return *p;
        bad_access(kind_of<T>(static_cast<const Variant*>(nullptr)));
    }

    Variant v_;
};

// The name of a variant as the debug form writes it ("Null", "Int", ..., "LocalDatetime").
std::string_view kind_name(Value::Kind kind);

// Writes the debug form; used by test frameworks to print values.
std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace kelvra::model
