// Wording of decoder errors about parsed JSON values.
#include "json/decode.hpp"

#include "support/format.hpp"
#include "support/text_form.hpp"

namespace kelvra::json {
namespace {

void append_one_of(std::string& out, std::span<const std::string_view> names) {
    // One name gives `A`, two give `A` or `B`, three or more give one of `A`, `B`, `C`.
    if (names.size() > 2) out.append("one of ");
    std::size_t i = 0;
    for (std::string_view name : names) {
        if (i > 0) out.append(names.size() == 2 ? " or " : ", ");
        out.push_back('`');
        out.append(name);
        out.push_back('`');
        ++i;
    }
}

Error unknown(const Value& name, std::string_view what, std::span<const std::string_view> expected) {
    std::string message = support::format("unknown {} `{}`, ", what, name.as_string());
    // An empty list reads, for example, "unknown field `x`, there are no fields".
    if (expected.size() == 0) {
        message.append(support::format("there are no {}s", what));
    } else {
        message.append("expected ");
        append_one_of(message, expected);
    }
    // The error is positioned at the name value, not at the enclosing object.
    return name.error(std::move(message));
}

}  // namespace

std::string describe(const Value& v) {
    std::string out;
    switch (v.kind()) {
        case Kind::Null: out = "null"; break;
        case Kind::Bool: out = v.as_bool() ? "boolean `true`" : "boolean `false`"; break;
        case Kind::Int: out = support::format("integer `{}`", v.as_int()); break;
        // Unsigned values above the int64 range get the same "integer" wording as signed ones.
        case Kind::UInt: out = support::format("integer `{}`", v.as_uint()); break;
        case Kind::Double:
            out = "floating point `";
            // The float is written in its debug form between backticks, for example floating point
            // `1.5`.
            support::append_float_debug(out, v.as_double());
            out.push_back('`');
            break;
        case Kind::String:
            out = "string ";
            support::append_quoted_debug(out, v.as_string());
            break;
        case Kind::Array: out = "sequence"; break;
        case Kind::Object: out = "map"; break;
    }
    return out;
}

Error invalid_type(const Value& v, std::string_view expected) {
    // The value is described by describe(), so the message names both its kind and its content.
    return v.error(support::format("invalid type: {}, expected {}", describe(v), expected));
}

Error invalid_value(const Value& v, std::string_view expected) {
    return v.error(support::format("invalid value: {}, expected {}", describe(v), expected));
}

Error invalid_length(const Value& v, std::size_t length, std::string_view expected) {
    // Only the position comes from `v`; the message reports the given length rather than
    // describing the value.
    return v.error(support::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(const Value& object, std::string_view name) {
    // The position is that of the object, which is where reading stopped.
    return object.error(support::format("missing field `{}`", name));
}

Error duplicate_field(const Member& member) {
    // Positioned at the repeated key node rather than at its value.
    return member.key_node.error(support::format("duplicate field `{}`", member.key));
}

Error unknown_variant(const Value& name, std::span<const std::string_view> expected) {
    return unknown(name, "variant", expected);
}

Error unknown_field(const Value& name, std::span<const std::string_view> expected) {
    return unknown(name, "field", expected);
}

}  // namespace kelvra::json
