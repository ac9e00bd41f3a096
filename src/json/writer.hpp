// The compact JSON writer: a streaming interface appending to a string, and
// the writing of a parsed tree.
#pragma once

#include "json/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::json {

// Appends s as a JSON string: '"' and '\' escaped, \b \f \n \r \t for those
// controls and \u00xx for the other bytes below 0x20; every other byte is
// copied unchanged.
void append_string(std::string& out, std::string_view s);

// Appends a double in its shortest round-trip form ("1.0", "0.5", "1e16",
// "1.5e-5"); NaN and the infinities, which JSON cannot express, as null.
void append_double(std::string& out, double v);

// Writes compact JSON (no white space) to a caller's string. Commas and
// colons are placed automatically; keys come in the order given. The caller
// keeps begin/end calls balanced and gives each object value a key first.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void int64(std::int64_t v);
    void uint64(std::uint64_t v);
    void float64(double v);
    void string(std::string_view s);
    // A parsed value and everything below it, members in document order
    // (duplicates included).
    void value(const Value& v);

private:
    void separate() {
        if (need_comma_) out_.push_back(',');
    }
    void open(char c) {
        separate();
        out_.push_back(c);
        need_comma_ = false;
    }
    void close(char c) {
        out_.push_back(c);
        need_comma_ = true;
    }

    std::string& out_;
    // True once a value completes, until the next opening bracket or key:
    // the next value or key in the same container needs a comma first.
    bool need_comma_ = false;
};

// The compact text of a parsed value.
std::string to_string(const Value& v);

}  // namespace kelvra::json
