// The formatter of the system's messages: "{}" placeholders filled in order.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvra::support {

// Appends the text of one argument. Integers are written in decimal, strings
// unchanged, booleans as "true"/"false". Types with their own text form add an
// overload of append_arg in their namespace or provide `to_string()`.
inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, char c) { out.push_back(c); }
inline void append_arg(std::string& out, bool b) { out.append(b ? "true" : "false"); }

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_arg(std::string& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

template <class T>
    requires requires(const T& t) { { t.to_string() } -> std::convertible_to<std::string_view>; }
void append_arg(std::string& out, const T& v) {
    out.append(std::string_view(v.to_string()));
}

namespace detail {
inline void format_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
    auto pos = pattern.find("{}");
    if (pos == std::string_view::npos) {
        out.append(pattern);
        return;
    }
    out.append(pattern.substr(0, pos));
    append_arg(out, first);
    format_rest(out, pattern.substr(pos + 2), rest...);
}
}  // namespace detail

// format("page {} of {}", 3, 9) == "page 3 of 9". Surplus placeholders are
// left as written; surplus arguments are ignored.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    detail::format_rest(out, pattern, args...);
    return out;
}

}  // namespace kelvra::support
