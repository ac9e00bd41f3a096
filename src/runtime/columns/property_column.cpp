#include "runtime/columns/property_column.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "support/error.hpp"

// A property column (`PropertyColumn`): the values of one property over the
// nodes of one label, in the order of the label's node list, read from the
// store once and kept typed. A column whose present values are all of one
// kind (Int, Float, Str, Bool) keeps them in a plain array beside a null
// mask; strings are kept as ids into a dictionary of the distinct strings in
// order of first occurrence. A column that mixes kinds, or holds kinds
// without an array of their own, keeps `Value`s.

namespace kelvra::runtime::columns {

namespace {

// Nodes read per call of the reader: the values of one chunk are held at once.
constexpr std::size_t kChunk = 4096;

PropertyColumn::Kind kind_of(const model::Value& v) {
    using K = model::Value::Kind;
    switch (v.kind()) {
        case K::Null: return PropertyColumn::Kind::Null;
        case K::Int: return PropertyColumn::Kind::Int;
        case K::Float: return PropertyColumn::Kind::Float;
        case K::Str: return PropertyColumn::Kind::Str;
        case K::Bool: return PropertyColumn::Kind::Bool;
        default: return PropertyColumn::Kind::Mixed;
    }
}

}  // namespace

PropertyColumn PropertyColumn::of_ints(std::vector<std::int64_t> ints) {
    PropertyColumn col;
    if (ints.empty()) return col;
    col.kind_ = Kind::Int;
    col.size_ = ints.size();
    col.nulls_.assign(ints.size(), 0);
    col.ints_ = std::move(ints);
    return col;
}

PropertyColumn PropertyColumn::build(std::span<const std::uint32_t> nodes, const Reader& read) {
    PropertyColumn col;
    col.nulls_.reserve(nodes.size());
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<model::Value> chunk(std::min(kChunk, nodes.size()));
    for (std::size_t at = 0; at < nodes.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, nodes.size() - at);
        std::span<model::Value> out(chunk.data(), n);
        std::fill(out.begin(), out.end(), model::Value{});
        read(nodes.subspan(at, n), out);
        for (model::Value& v : out) {
            const Kind k = kind_of(v);
            if (k != Kind::Null && col.kind_ != k && col.kind_ != Kind::Mixed) {
                if (col.kind_ == Kind::Null && k != Kind::Mixed) {
                    col.kind_ = k;
                    // The rows before were all null; the lane is sized once
                    // for every row.
                    switch (k) {
                        case Kind::Int: col.ints_.reserve(nodes.size()); col.ints_.resize(col.size_); break;
                        case Kind::Float: col.floats_.reserve(nodes.size()); col.floats_.resize(col.size_); break;
                        case Kind::Bool: col.bools_.reserve(nodes.size()); col.bools_.resize(col.size_); break;
                        default: col.str_ids_.reserve(nodes.size()); col.str_ids_.resize(col.size_); break;
                    }
                } else {
                    col.to_mixed();
                }
            }
            if (col.kind_ == Kind::Str && v.is_str()) {
                auto [it, fresh] = ids.try_emplace(v.as_str(), static_cast<std::uint32_t>(col.dict_.size()));
                if (fresh) col.dict_.push_back(it->first);
                col.nulls_.push_back(0);
                col.str_ids_.push_back(it->second);
                ++col.size_;
                continue;
            }
            col.append(std::move(v));
        }
    }
    if (col.kind_ == Kind::Str) {
        col.prefixes_.reserve(col.dict_.size());
        for (const std::string& s : col.dict_) col.prefixes_.push_back(str_prefix(s));
    }
    return col;
}

void PropertyColumn::append(model::Value&& v) {
    ++size_;
    if (kind_ == Kind::Mixed) {
        mixed_.push_back(std::move(v));
        return;
    }
    const bool null = v.is_null();
    nulls_.push_back(null ? 1 : 0);
    switch (kind_) {
        case Kind::Null: break;
        case Kind::Int: ints_.push_back(null ? 0 : v.as_int()); break;
        case Kind::Float: floats_.push_back(null ? 0.0 : v.as_float()); break;
        case Kind::Bool: bools_.push_back(null ? 0 : (v.as_bool() ? 1 : 0)); break;
        case Kind::Str: str_ids_.push_back(0); break;  // a null row; strings are appended by build
        case Kind::Mixed: break;
    }
}

void PropertyColumn::to_mixed() {
    std::vector<model::Value> out;
    out.reserve(std::max(size_, nulls_.capacity()));
    for (std::size_t r = 0; r < size_; ++r) out.push_back(value(r));
    mixed_ = std::move(out);
    kind_ = Kind::Mixed;
    nulls_ = {};
    ints_ = {};
    floats_ = {};
    bools_ = {};
    str_ids_ = {};
    dict_ = {};
    prefixes_ = {};
}

model::Value PropertyColumn::value(std::size_t row) const {
    KELVRA_CHECK(row < size_, "a property column read past its end");
    if (kind_ == Kind::Mixed) return mixed_[row];
    if (nulls_[row] != 0) return {};
    switch (kind_) {
        case Kind::Int: return model::Value(ints_[row]);
        case Kind::Float: return model::Value(floats_[row]);
        case Kind::Bool: return model::Value(bools_[row] != 0);
        case Kind::Str: return model::Value(dict_[str_ids_[row]]);
        default: return {};
    }
}

std::size_t PropertyColumn::bytes() const noexcept {
    std::size_t out = nulls_.capacity() + ints_.capacity() * 8 + floats_.capacity() * 8 + bools_.capacity() +
                      str_ids_.capacity() * 4 + prefixes_.capacity() * 8 + mixed_.capacity() * sizeof(model::Value);
    for (const std::string& s : dict_) out += sizeof(std::string) + s.capacity();
    return out;
}

}  // namespace kelvra::runtime::columns
