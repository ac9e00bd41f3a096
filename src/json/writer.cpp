// Compact JSON text: string escaping, numbers and the tree writer.
#include "json/writer.hpp"

#include "support/format.hpp"
#include "support/text_form.hpp"

#include <cmath>
#include <vector>

namespace kelvra::json {

// Bytes that need no escape are copied in runs rather than one at a time: `run` marks where the
// pending copy begins, and each byte that needs an escape first appends everything from `run` up
// to itself, then moves `run` past itself.
void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Every byte from 0x20 up is copied unchanged except the quote and the backslash, so
        // multi-byte UTF-8 sequences pass through byte for byte.
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        switch (b) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out.append("u00");
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0xF]);
        }
    }
    out.append(s.substr(run));
    out.push_back('"');
}

void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    support::append_float_debug(out, v);
}

void Writer::key(std::string_view k) {
    separate();
    append_string(out_, k);
    out_.push_back(':');
    // A value follows its key straight after the colon, so the flag is cleared to keep a comma
    // from being written between them.
    need_comma_ = false;
}

void Writer::null() {
    separate();
    out_.append("null");
    need_comma_ = true;
}

void Writer::boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
    need_comma_ = true;
}

void Writer::int64(std::int64_t v) {
    separate();
    support::append_arg(out_, v);
    need_comma_ = true;
}

void Writer::uint64(std::uint64_t v) {
    separate();
    support::append_arg(out_, v);
    need_comma_ = true;
}

void Writer::float64(double v) {
    separate();
    append_double(out_, v);
    need_comma_ = true;
}

void Writer::string(std::string_view s) {
    separate();
    append_string(out_, s);
    need_comma_ = true;
}

void Writer::value(const Value& v) {
    // Walks the subtree's nodes in document order; the stack holds the open
    // containers, each with the index where its subtree ends and, for
    // objects, whether the next child is a key.
    struct Open {
        std::size_t end;
        bool object;
        bool at_key;
    };
    const detail::Tree& tree = v.tree();
    std::vector<Open> open;
    // Example: for {"a":[1],"b":2} the nodes are 0 Object (end 6), 1 key "a", 2 Array (end 4), 3
    // Int 1, 4 key "b", 5 Int 2. At i=4 the array is closed, then node 4 is written as a key. At
    // i=6 the loop ends, and the object is closed after it.
    const std::size_t end = tree.subtree_end(v.index());
    for (std::size_t i = v.index(); i < end;) {
        // Any container whose subtree ends exactly at i is closed before node i is written.
        // Several containers can end at the same index, so this is a loop and not a single check.
        while (!open.empty() && open.back().end == i) {
            if (open.back().object) end_object();
            else end_array();
            open.pop_back();
        }
        const Value node(&tree, i);
        // An object's children alternate key and value. `at_key` flips on every child, including a
        // value that is itself a container, and it flips before that container pushes its own
        // entry.
        if (!open.empty() && open.back().object) {
            Open& parent = open.back();
            const bool is_key = parent.at_key;
            parent.at_key = !is_key;
            if (is_key) {
                key(node.as_string());
                ++i;
                continue;
            }
        }
        switch (node.kind()) {
            case Kind::Null: null(); break;
            case Kind::Bool: boolean(node.as_bool()); break;
            case Kind::Int: int64(node.as_int()); break;
            case Kind::UInt: uint64(node.as_uint()); break;
            case Kind::Double: float64(node.as_double()); break;
            case Kind::String: string(node.as_string()); break;
            case Kind::Array:
                begin_array();
                // The closing index is recorded here because the walk does not revisit the
                // container's node.
                open.push_back(Open{tree.subtree_end(i), false, false});
                break;
            case Kind::Object:
                begin_object();
                open.push_back(Open{tree.subtree_end(i), true, true});
                break;
        }
        ++i;
    }
    // The loop stops as soon as i reaches the subtree's end, before the closing check at its top
    // runs again. Containers that end there, the outermost one included, are therefore closed
    // here, innermost first.
    while (!open.empty()) {
        if (open.back().object) end_object();
        else end_array();
        open.pop_back();
    }
}

// A new Writer starts with no comma pending, so the text begins directly with the value.
std::string to_string(const Value& v) {
    std::string out;
    Writer(out).value(v);
    return out;
}

}  // namespace kelvra::json
