// LabelType: a label expression of the query language (label, wildcard,
// conjunction, disjunction, negation) and the label set of a stored element
// (one `Label`, a right-nested `And` of labels, or `Star` for none); with the
// label-list operations, meet, the parity-based inclusion test and the text
// and debug forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/shared_node.hpp"

namespace kelvra::types {

class LabelType {
public:
    enum class Kind : std::uint8_t { Label, Star, Top, Empty, And, Or, Neg };
    static constexpr std::size_t kind_count = 7;

    // `Star`.
    LabelType() noexcept = default;
    static LabelType label(std::string name);
    static LabelType star() noexcept { return LabelType(); }
    static LabelType top() noexcept { return LabelType(Kind::Top, nullptr); }
    static LabelType empty() noexcept { return LabelType(Kind::Empty, nullptr); }
    static LabelType and_(LabelType first, LabelType second);
    static LabelType or_(LabelType first, LabelType second);
    static LabelType neg(LabelType operand);

    // Copies share the immutable node; a moved-from value is `Star`.
    LabelType(const LabelType&) = default;
    LabelType(LabelType&&) noexcept = default;
    LabelType& operator=(const LabelType&);
    LabelType& operator=(LabelType&&) noexcept;
    ~LabelType();

    Kind kind() const noexcept { return node_.kind; }
    bool is(Kind k) const noexcept { return node_.kind == k; }
    // Parts; calling one on another variant throws the internal error.
    std::string_view name() const;        // Label
    const LabelType& first() const;       // And, Or
    const LabelType& second() const;      // And, Or
    const LabelType& operand() const;     // Neg

    // The label set of the names in order: Label(a), or And(Label(a), rest).
    // An empty list throws the internal error.
    static LabelType from_list(std::span<const std::string> names);
    static LabelType from_list(std::span<const std::string_view> names);
    // The labels of the `Label` leaves reached through `And` only, in order.
    static std::vector<std::string_view> required_labels(const LabelType& t);
    // The labels of a disjunction of plain labels; absent for anything else.
    static std::optional<std::vector<std::string_view>> or_candidate_labels(const LabelType& t);
    // Appends the conjuncts of `t` (its `And` tree flattened, left first).
    static void push_conjuncts(const LabelType& t, std::vector<const LabelType*>& out);
    static LabelType meet(const LabelType& a, const LabelType& b);
    // Whether every label set that `l` describes satisfies `r`. Allocates
    // nothing. When `l` is the label set of an element (a `Label`, or a
    // right-nested `And` of `Label`s, as `from_list` builds it), this is
    // `labels_satisfy(l, r)`: the element satisfies `r` read as a formula
    // over the labels it carries, so `!A` never holds for an element that
    // carries A, whatever else it carries.
    static bool is_subtype(const LabelType& l, const LabelType& r) noexcept;

    // Text form ("(A & (B & C))", "!(A)", "*", "⊤", "ε").
    std::string to_string() const;
    void append_text(std::string& out) const;
    // Debug form ("And(Label(\"A\"), Star)").
    std::string debug_string() const;
    void append_debug(std::string& out) const;

    friend bool operator==(const LabelType& a, const LabelType& b);
    friend bool is_label_set(const LabelType& t) noexcept;

    // The variant's name ("Label", "Star", ...).
    static std::string_view kind_name(Kind kind) noexcept;

private:
    struct Payload;
    friend void release_tree(std::shared_ptr<Payload>& node) noexcept;
    LabelType(Kind kind, std::shared_ptr<Payload> payload) noexcept : node_(kind, std::move(payload)) {}
    template <class Name>
    static LabelType from_names(std::span<const Name> names);

    // Present for Label (name), And, Or (first, second) and Neg (first).
    detail::TreeRef<Payload, Kind, Kind::Star> node_;
};

// Whether the label set `labels` (a `Label`, a right-nested `And` of
// `Label`s, or `Star` for an element without labels) holds `name`.
bool carries_label(const LabelType& labels, std::string_view name) noexcept;

// Whether `t` has the form of an element's label set with at least one label:
// a `Label`, or an `And` of a `Label` and such a set.
bool is_label_set(const LabelType& t) noexcept;

// The one test of an element against a label expression, used wherever
// elements are matched (the matcher, the join engine, the type checker's
// inclusion of label sets): `expr` evaluated as a boolean formula on the
// element whose label set is `labels`. A label holds when the element carries
// it; `&`, `|`, `!` are conjunction, disjunction and negation, so `!A` is
// "carries no label A"; the wildcard and Top hold for every element; Empty
// holds for an element without labels.
bool labels_satisfy(const LabelType& labels, const LabelType& expr) noexcept;

}  // namespace kelvra::types
