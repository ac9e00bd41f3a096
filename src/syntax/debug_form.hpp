// Helpers of the structural debug form that every syntax tree prints: quoted
// strings, optionals, lists and named-field records.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "support/text_form.hpp"

namespace kelvra::syntax::detail {

inline void debug_str(std::string& out, std::string_view s) { support::append_quoted_debug(out, s); }

template <std::unsigned_integral T>
void debug_uint(std::string& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

inline void debug_bool(std::string& out, bool b) { out.append(b ? "true" : "false"); }

// None, or Some(<item>) with `item(out, value)` writing the value.
template <class T, class F>
void debug_opt(std::string& out, const std::optional<T>& v, F&& item) {
    if (!v) {
        out.append("None");
        return;
    }
    out.append("Some(");
    item(out, *v);
    out.push_back(')');
}

inline void debug_opt_str(std::string& out, const std::optional<std::string>& v) {
    debug_opt(out, v, [](std::string& o, const std::string& s) { debug_str(o, s); });
}

// "[" items joined by ", " "]".
template <class Range, class F>
void debug_list(std::string& out, const Range& items, F&& item) {
    out.push_back('[');
    bool first = true;
    for (const auto& x : items) {
        if (!first) out.append(", ");
        first = false;
        item(out, x);
    }
    out.push_back(']');
}

// A list of trees, each written by its own `debug`.
template <class Range>
void debug_items(std::string& out, const Range& items) {
    debug_list(out, items, [](std::string& o, const auto& item) { item.debug(o); });
}

// A list of (name, tree) pairs: [("k", <tree>), ...].
template <class Range>
void debug_named_items(std::string& out, const Range& pairs) {
    debug_list(out, pairs, [](std::string& o, const auto& pair) {
        o.push_back('(');
        debug_str(o, pair.first);
        o.append(", ");
        pair.second.debug(o);
        o.push_back(')');
    });
}

// Writes "Name { " and then, per field, "field: " preceded by ", " after the
// first; `close` writes " }".
class Fields {
public:
    Fields(std::string& out, std::string_view name) : out_(out) {
        out_.append(name);
        out_.append(" { ");
    }
    std::string& field(std::string_view name) {
        if (!first_) out_.append(", ");
        first_ = false;
        out_.append(name);
        out_.append(": ");
        return out_;
    }
    void close() { out_.append(" }"); }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace kelvra::syntax::detail
