// Access to the child patterns of a `PathPattern` node, shared by the
// optimizer passes that walk patterns generically.
#pragma once

#include <utility>

#include "syntax/path_pattern.hpp"

namespace kelvra::optimizer {

namespace detail {
using PK = syntax::PathPattern::Kind;
}

// A pointer to a child of `P`, PathPattern or const PathPattern.
template <class P>
using ChildPtr = decltype(std::declval<P&>().template as<syntax::PathPattern::Filter>().pattern.get());

// The inner pattern of a node with one child, or null.
template <class P>
ChildPtr<P> only_child(P& p) {
    switch (p.kind()) {
        case detail::PK::Filter: return p.template as<syntax::PathPattern::Filter>().pattern.get();
        case detail::PK::Repeat: return p.template as<syntax::PathPattern::Repeat>().pattern.get();
        case detail::PK::Questioned: return p.template as<syntax::PathPattern::Questioned>().pattern.get();
        case detail::PK::Selected: return p.template as<syntax::PathPattern::Selected>().pattern.get();
        case detail::PK::Named: return p.template as<syntax::PathPattern::Named>().pattern.get();
        default: return nullptr;
    }
}

// Both sides of Concat, Union or Join; nulls otherwise.
template <class P>
std::pair<ChildPtr<P>, ChildPtr<P>> sides(P& p) {
    auto both = [](auto& n) { return std::pair<ChildPtr<P>, ChildPtr<P>>(n.left.get(), n.right.get()); };
    switch (p.kind()) {
        case detail::PK::Concat: return both(p.template as<syntax::PathPattern::Concat>());
        case detail::PK::Union: return both(p.template as<syntax::PathPattern::Union>());
        case detail::PK::Join: return both(p.template as<syntax::PathPattern::Join>());
        default: return {nullptr, nullptr};
    }
}

}  // namespace kelvra::optimizer
