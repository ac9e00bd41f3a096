// Accessors, hashing and joining of path bindings.
#include "model/path_value.hpp"

#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::model {

std::uint32_t PathValue::id() const {
    KELVRA_CHECK(kind_ == Kind::Node || is_edge(), "path binding without an id");
    return id_;
}

const std::vector<PathValue>& PathValue::items() const {
    KELVRA_CHECK(has_items(), "path binding without elements");
    return items_;
}

std::vector<PathValue>& PathValue::items() {
    KELVRA_CHECK(has_items(), "path binding without elements");
    return items_;
}

std::uint64_t PathValue::hash() const {
    const auto seed = static_cast<std::uint64_t>(kind_);
    // The kind seed keeps a List and a Path of the same elements apart; a Null has no id or items,
    // so its seed alone is mixed.
    if (has_items()) return support::hash_combine(seed, hash_path_values(items_));
    if (kind_ == Kind::Null) return support::mix64(seed);
    return support::hash_combine(seed, id_);
}

std::uint64_t hash_path_values(std::span<const PathValue> values) {
    // Seeding with the count makes an empty list and a list holding one empty list differ: []
    // starts from mix64(0), [[]] from mix64(1).
    std::uint64_t h = support::mix64(values.size());
    for (const PathValue& v : values) h = support::hash_combine(h, v.hash());
    return h;
}

Path Path::concat(const Path& other) const {
    Path out;
    // Example: this n1,e1,n2 and other n2,e2,n3 give extra 2 and the result n1,e1,n2,e2,n3; an
    // other of one element adds nothing.
    const std::size_t extra = other.elements.empty() ? 0 : other.elements.size() - 1;
    out.elements.reserve(elements.size() + extra);
    out.elements.insert(out.elements.end(), elements.begin(), elements.end());
    if (extra > 0) out.elements.insert(out.elements.end(), other.elements.begin() + 1, other.elements.end());
    return out;
}

}  // namespace kelvra::model
