// SimpleType: the static type of a value, a small lattice with a wildcard
// (`Star`), an empty type (`Zero`), binary unions kept exactly as built, and
// the structured forms Group, List and Record; with union, meet, inclusion,
// the null and emptiness tests, and the text and debug forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/shared_node.hpp"

namespace kelvra::types {

class SimpleType {
public:
    // The variants, in their fixed order (the order is the variant index).
    enum class Kind : std::uint8_t {
        Z,
        F,
        B,
        S,
        Star,
        Null,
        Zero,
        Union,
        Group,
        List,
        Record,
        Node,
        Edge,
        Path,
        Date,
        LocalDatetime,
    };
    static constexpr std::size_t kind_count = 16;

    // One field of a record; a record keeps its fields sorted by name bytes,
    // names unique.
    using Field = std::pair<std::string, SimpleType>;

    // `Zero`.
    SimpleType() noexcept = default;
    // A variant without payload; a variant with one throws the internal error.
    explicit SimpleType(Kind kind);

    // Copies share the immutable node; a moved-from value is `Zero`.
    SimpleType(const SimpleType&) = default;
    SimpleType(SimpleType&&) noexcept = default;
    SimpleType& operator=(const SimpleType&);
    SimpleType& operator=(SimpleType&&) noexcept;
    ~SimpleType();

    static SimpleType make_union(SimpleType first, SimpleType second);
    static SimpleType group(SimpleType element);
    static SimpleType list(SimpleType element);
    // Fields in any order; of two fields with the same name the later one stays.
    static SimpleType record(std::vector<Field> fields);

    Kind kind() const noexcept { return node_.kind; }
    bool is(Kind k) const noexcept { return node_.kind == k; }

    // Parts; calling one on another variant throws the internal error.
    const SimpleType& first() const;    // Union
    const SimpleType& second() const;   // Union
    const SimpleType& element() const;  // Group, List
    std::span<const Field> fields() const;  // Record

    // Least upper bound: `a` when `b` is Zero or equal to it, `b` when `a` is
    // Zero, else Union(a, b).
    static SimpleType union_(const SimpleType& a, const SimpleType& b);
    static SimpleType meet(const SimpleType& a, const SimpleType& b);
    // Lenient inclusion: Star on either side, either branch of a union on the
    // left. Allocates nothing.
    static bool is_subtype(const SimpleType& a, const SimpleType& b) noexcept;
    static bool has_null(const SimpleType& t) noexcept;
    static bool is_empty(const SimpleType& t) noexcept;

    // Text form ("int | float", "[str]", "{a int, b str}").
    std::string to_string() const;
    void append_text(std::string& out) const;
    // Debug form ("Union(Z, S)", "Record({\"a\": Z})").
    std::string debug_string() const;
    void append_debug(std::string& out) const;

    // Structural equality.
    friend bool operator==(const SimpleType& a, const SimpleType& b);

    // The variant's name as in the debug form ("Z", "LocalDatetime").
    static std::string_view kind_name(Kind kind) noexcept;

private:
    struct Payload;
    friend void release_tree(std::shared_ptr<Payload>& node) noexcept;

    SimpleType(Kind kind, std::shared_ptr<Payload> payload) noexcept;
    const Payload& payload() const;

    // Present for Union, Group, List and Record.
    detail::TreeRef<Payload, Kind, Kind::Zero> node_;
};

}  // namespace kelvra::types
