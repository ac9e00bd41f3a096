// The stored JSON form of graph types: a compact writer and a strict reader
// for Schema, VariableType, DescriptorType, LabelType, PropertyType and
// SimpleType in externally tagged form. Both walk the type or the parsed tree
// with an explicit stack, so any depth the JSON reader admits is safe.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"
#include "types/variable_type.hpp"

namespace kelvra::typing {

// Type nesting (unions, label chains, nested lists, ...) that every stored
// type stays within.
inline constexpr std::size_t kStoredTypeMaxDepth = 4096;

// The JSON nesting limit for reading documents that hold stored types. Each
// type level takes at most two JSON levels (a binary variant is an object
// holding an array), so this admits every type of kStoredTypeMaxDepth levels
// together with the levels of a catalog document around it.
inline constexpr std::size_t kStoredTypeJsonDepth = 2 * kStoredTypeMaxDepth + 64;

// Writing: appends the compact JSON text (no white space) of the type.
void append_json(std::string& out, const types::SimpleType& t);
void append_json(std::string& out, const types::PropertyType& t);
void append_json(std::string& out, const types::LabelType& t);
void append_json(std::string& out, const types::DescriptorType& t);
void append_json(std::string& out, const types::VariableType& t);
void append_json(std::string& out, const types::Schema& s);

template <class T>
std::string to_json(const T& t) {
    std::string out;
    append_json(out, t);
    return out;
}

// Reading from a parsed value. An error ends the reading of the whole value;
// its position is where reading stopped.
std::expected<types::SimpleType, json::Error> read_simple_type(const json::Value& v);
std::expected<types::PropertyType, json::Error> read_property_type(const json::Value& v);
std::expected<types::LabelType, json::Error> read_label_type(const json::Value& v);
std::expected<types::DescriptorType, json::Error> read_descriptor_type(const json::Value& v);
std::expected<types::VariableType, json::Error> read_variable_type(const json::Value& v);
std::expected<types::Schema, json::Error> read_schema(const json::Value& v);

// Parses `text` with the stored-type nesting limit and reads one Schema.
std::expected<types::Schema, json::Error> parse_schema(std::string_view text);

}  // namespace kelvra::typing
