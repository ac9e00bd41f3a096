// PathPattern: the tree of a graph pattern, with element patterns at the
// leaves and concatenation, union, filter, repetition, "?", join, path search
// prefix and path variable above them; its structural equality, deep copy,
// text and debug forms, and the analyses later stages call (bound variables,
// group variables, least length, and the presence of a prefix, a filter or an
// undirected edge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/hash_map.hpp"
#include "syntax/box.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::syntax {

// A set of variable names. Its iteration order is not fixed.
using NameSet = support::HashSet<std::string>;

class PathPattern {
public:
    // The variants, in their fixed order (the order is the variant index).
    // The first five are the element patterns.
    enum class Kind : std::uint8_t {
        Node,
        EdgeRight,
        EdgeLeft,
        EdgeUndirected,
        EdgeAnyDirection,
        Concat,
        Union,
        Filter,
        Repeat,
        Questioned,
        Join,
        Selected,
        Named,
    };
    static constexpr std::size_t kind_count = 13;

    // One node or edge. An absent descriptor binds no variable and constrains
    // nothing; only rewrites build one, the grammar always gives a descriptor.
    template <Kind K>
    struct Element {
        std::optional<Descriptor> desc;
        bool operator==(const Element&) const = default;
    };
    using Node = Element<Kind::Node>;
    // Traversed from source to target (left to right in the text).
    using EdgeRight = Element<Kind::EdgeRight>;
    // Traversed from target to source (pointing left in the text).
    using EdgeLeft = Element<Kind::EdgeLeft>;
    using EdgeUndirected = Element<Kind::EdgeUndirected>;
    // Directed either way or undirected.
    using EdgeAnyDirection = Element<Kind::EdgeAnyDirection>;

    template <Kind K>
    struct Binary {
        Box<PathPattern> left;
        Box<PathPattern> right;
        bool operator==(const Binary&) const = default;
    };
    // The left pattern followed by the right one, sharing the junction node.
    using Concat = Binary<Kind::Concat>;
    using Union = Binary<Kind::Union>;
    // Both patterns matched together (comma operands, folded MATCH clauses).
    using Join = Binary<Kind::Join>;

    // The pattern, kept where the condition holds.
    struct Filter {
        Box<PathPattern> pattern;
        Expr cond;
        bool operator==(const Filter&) const = default;
    };
    // The pattern repeated at least `lb` and at most `ub` times; no `ub` means
    // no upper bound.
    struct Repeat {
        Box<PathPattern> pattern;
        std::size_t lb = 0;
        std::optional<std::size_t> ub;
        bool operator==(const Repeat&) const = default;
    };
    // The pattern or nothing ("?").
    struct Questioned {
        Box<PathPattern> pattern;
        bool operator==(const Questioned&) const = default;
    };
    struct Selected {
        PathPrefix prefix;
        Box<PathPattern> pattern;
        bool operator==(const Selected&) const = default;
    };
    // The pattern bound to the path variable `var` (p = ...).
    struct Named {
        std::string var;
        Box<PathPattern> pattern;
        bool operator==(const Named&) const = default;
    };

    using Variant = std::variant<Node, EdgeRight, EdgeLeft, EdgeUndirected, EdgeAnyDirection, Concat, Union, Filter,
                                 Repeat, Questioned, Join, Selected, Named>;

    // From any one variant's payload.
    template <AlternativeOf<Variant> T>
    PathPattern(T&& node) : node_(std::forward<T>(node)) {}
    explicit PathPattern(Variant node) noexcept;

    PathPattern(PathPattern&& other) noexcept;
    PathPattern& operator=(PathPattern&& other) noexcept;
    PathPattern(const PathPattern&) = delete;
    PathPattern& operator=(const PathPattern&) = delete;
    ~PathPattern();

    // Builders. An element kind with a descriptor (or none); any other kind
    // given to `element` throws the internal error.
    static PathPattern element(Kind kind, std::optional<Descriptor> desc);
    static PathPattern node(std::optional<Descriptor> desc);
    static PathPattern concat(PathPattern left, PathPattern right);
    static PathPattern union_(PathPattern left, PathPattern right);
    static PathPattern join(PathPattern left, PathPattern right);
    static PathPattern filter(PathPattern pattern, Expr cond);
    static PathPattern repeat(PathPattern pattern, std::size_t lb, std::optional<std::size_t> ub);
    static PathPattern questioned(PathPattern pattern);
    static PathPattern selected(PathPrefix prefix, PathPattern pattern);
    static PathPattern named(std::string var, PathPattern pattern);

    Kind kind() const noexcept { return static_cast<Kind>(node_.index()); }
    bool is_element() const noexcept { return kind() <= Kind::EdgeAnyDirection; }
    bool is_edge() const noexcept { return is_element() && kind() != Kind::Node; }
    const Variant& node() const noexcept { return node_; }
    Variant& node() noexcept { return node_; }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&node_); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&node_); }
    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(node_); }
    template <class T>
    const T& as() const {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }
    template <class T>
    T& as() {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }
    // The descriptor slot of an element pattern; null for the other variants.
    const std::optional<Descriptor>* element_desc() const noexcept;
    std::optional<Descriptor>* element_desc() noexcept;

    // A deep copy sharing nothing with this tree.
    PathPattern clone() const;

    friend bool operator==(const PathPattern& a, const PathPattern& b);

    // Text form: "p = SHORTEST 1 PATHS (a: *) (-[e: KNOWS {*}]->){1,3} (b: *)".
    void fmt(std::string& out) const;
    std::string to_string() const;
    // Debug form: "Questioned(Node(Some(Descriptor { ... })))".
    void debug(std::string& out) const;
    std::string debug_string() const;

    // The element variables bound anywhere in the pattern; neither the path
    // variables of `Named` nor the variables a `Filter` condition reads.
    NameSet freevars() const;
    void add_freevars(NameSet& out) const;
    // The element variables bound under a repetition, at any depth.
    NameSet group_vars() const;
    // The path variables of the `Named` nodes anywhere in the pattern.
    void add_path_vars(NameSet& out) const;
    // The least number of edges a match traverses. Saturates at the largest
    // word instead of wrapping.
    std::size_t min_len() const noexcept;
    // Whether a `Selected` node occurs.
    bool has_selected() const noexcept;
    // Whether a `Filter` node occurs.
    bool has_residual_filter() const noexcept;
    // Whether an undirected edge pattern occurs (any-direction edges do not
    // count).
    bool has_undirected_edge() const noexcept;

    // The variant's name as the debug form writes it.
    static std::string_view kind_name(Kind kind) noexcept;

private:
    [[noreturn]] void bad_access() const;

    Variant node_;
};

std::ostream& operator<<(std::ostream& os, const PathPattern& p);

}  // namespace kelvra::syntax
