// PropertyType: the type of the property record of a node or edge: `Open`
// (the listed properties, others allowed), `Closed` (exactly the listed
// properties) or `Zero`; with get, extend, meet, inclusion, emptiness and the
// text and debug forms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/simple_type.hpp"

namespace kelvra::types {

class PropertyType {
public:
    enum class Kind : std::uint8_t { Open, Closed, Zero };

    // One property; the entries are kept sorted by name bytes, names unique.
    using Entry = std::pair<std::string, SimpleType>;

    // `Zero`.
    PropertyType() noexcept = default;
    // Entries in any order; of two entries with the same name the later stays.
    static PropertyType open(std::vector<Entry> entries = {});
    static PropertyType closed(std::vector<Entry> entries = {});
    static PropertyType zero() noexcept { return PropertyType(); }

    Kind kind() const noexcept { return kind_; }
    bool is(Kind k) const noexcept { return kind_ == k; }
    // The entries of Open and Closed in name order; none for Zero.
    std::span<const Entry> entries() const noexcept;
    // The type listed for `name`, or null.
    const SimpleType* find(std::string_view name) const noexcept;

    // The type of property `name`: the listed type; when not listed, `Star`
    // on Open, `Null` on Closed; `Zero` on Zero.
    static SimpleType get(const PropertyType& r, std::string_view name);
    // Adds `name` with type `t`, replacing its former type; nothing on Zero.
    static void extend(PropertyType& r, std::string name, SimpleType t);
    static PropertyType meet(const PropertyType& a, const PropertyType& b);
    // Allocates nothing.
    static bool is_subtype(const PropertyType& a, const PropertyType& b) noexcept;
    static bool is_empty(const PropertyType& r) noexcept;

    // Text form ("{age:int,*}", "{}", "⊥").
    std::string to_string() const;
    void append_text(std::string& out) const;
    // Debug form ("Open({\"a\": Z})", "Zero").
    std::string debug_string() const;
    void append_debug(std::string& out) const;

    friend bool operator==(const PropertyType& a, const PropertyType& b);

private:
    using Entries = std::vector<Entry>;
    PropertyType(Kind kind, std::shared_ptr<Entries> entries) noexcept
        : kind_(kind), entries_(std::move(entries)) {}
    static PropertyType make(Kind kind, Entries entries);

    Kind kind_ = Kind::Zero;
    // Shared between copies and never changed while shared (extend copies
    // first); null when there are no entries.
    std::shared_ptr<Entries> entries_;
};

}  // namespace kelvra::types
