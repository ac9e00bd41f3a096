// The machinery shared by the type trees of this folder: the holder of a
// value's variant tag and shared immutable node (TreeRef), the release of the
// last reference to a node, and the non-recursive walks for writing text and
// comparing structure. A type value holds a reference to its node; copies
// share the node, and nothing changes a node after it is built, so sharing is
// never observable. Releasing, printing and comparing chains thousands of
// levels deep (long unions, label sets of thousands of labels) loop with an
// explicit stack instead of recursing once per level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::types::detail {

// Payload must provide:
//   bool has_unique_children() const  -- some child node of the same family is
//                                        held only by this node and has children
//   void take_children(std::vector<std::shared_ptr<Payload>>& out)
//                                     -- moves every non-null child reference
//                                        of the same family into `out`
template <class Payload>
void release_node(std::shared_ptr<Payload>& node) noexcept {
    if (!node) return;
    if (node.use_count() > 1 || !node->has_unique_children()) {
        node.reset();
        return;
    }
    std::vector<std::shared_ptr<Payload>> pending;
    pending.push_back(std::move(node));
    while (!pending.empty()) {
        std::shared_ptr<Payload> current = std::move(pending.back());
        pending.pop_back();
        if (current.use_count() == 1) current->take_children(pending);
    }
}

// Sorts named entries by name bytes; of entries with equal names the one
// given last stays.
template <class T>
void sort_unique_by_name(std::vector<std::pair<std::string, T>>& entries) {
    using Entry = std::pair<std::string, T>;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].first == entries[i].first)
            entries[kept - 1] = std::move(entries[i]);
        else if (kept != i)
            entries[kept++] = std::move(entries[i]);
        else
            ++kept;
    }
    entries.resize(kept);
}

// True when `node` is held once and has children that the loop above would
// have to visit.
template <class Payload>
bool is_unique_inner(const std::shared_ptr<Payload>& node) noexcept {
    return node && node.use_count() == 1 && node->has_children();
}

}  // namespace kelvra::types::detail

#include <string>
#include <string_view>

#include "support/text_form.hpp"

namespace kelvra::types::detail {

// One pending piece of a text being written by `write_iteratively`: a node
// still to be expanded, a text (optionally in the quoted debug form), or a
// writer function called with a context pointer.
template <class T>
struct TextItem {
    using Writer = void (*)(std::string&, const void*);

    TextItem(const T* n) : node(n) {}
    TextItem(std::string_view t, bool q = false) : text(t), quoted(q) {}
    TextItem(Writer w, const void* c) : writer(w), context(c) {}

    const T* node = nullptr;
    std::string_view text;
    bool quoted = false;
    Writer writer = nullptr;
    const void* context = nullptr;
};

// Writes the text of `root` without recursion. `expand(node, items, out)`
// either appends a leaf's text to `out` directly or lists the node's pieces in
// reading order in `items`. Texts listed in `items` must outlive the call
// (literals, or names held by the tree).
template <class T, class Expand>
void write_iteratively(std::string& out, const T& root, Expand expand) {
    std::vector<TextItem<T>> stack{TextItem<T>(&root)};
    std::vector<TextItem<T>> pieces;
    while (!stack.empty()) {
        TextItem<T> item = stack.back();
        stack.pop_back();
        if (item.writer != nullptr) {
            item.writer(out, item.context);
            continue;
        }
        if (item.node == nullptr) {
            if (item.quoted)
                support::append_quoted_debug(out, item.text);
            else
                out.append(item.text);
            continue;
        }
        pieces.clear();
        expand(*item.node, pieces, out);
        stack.insert(stack.end(), pieces.rbegin(), pieces.rend());
    }
}

}  // namespace kelvra::types::detail

namespace kelvra::types::detail {

// Structural equality without recursion. `compare(a, b, pending)` checks the
// pair's own data (variant, names, counts), returns false on a difference and
// appends the child pairs still to compare. Pairs without children are
// compared without allocating.
template <class T, class Compare>
bool equal_iteratively(const T& x, const T& y, Compare compare) {
    std::vector<std::pair<const T*, const T*>> pending;
    const T* a = &x;
    const T* b = &y;
    for (;;) {
        if (!compare(*a, *b, pending)) return false;
        if (pending.empty()) return true;
        a = pending.back().first;
        b = pending.back().second;
        pending.pop_back();
    }
}

}  // namespace kelvra::types::detail

namespace kelvra::types::detail {

// The variant tag and the shared node of one type value. Copies share the
// node; a moved-from value holds the default variant and no node. A dropped
// reference goes to `release_tree(std::shared_ptr<Payload>&)`, which the
// owning type declares as a friend and defines (with release_node) where
// Payload is complete, so inline constructors need no complete Payload.
template <class Payload, class Kind, Kind Default>
struct TreeRef {
    TreeRef() noexcept = default;
    TreeRef(Kind k, std::shared_ptr<Payload> p) noexcept : kind(k), payload(std::move(p)) {}
    TreeRef(const TreeRef&) = default;
    TreeRef(TreeRef&& other) noexcept : kind(std::exchange(other.kind, Default)), payload(std::move(other.payload)) {}
    TreeRef& operator=(const TreeRef& other) {
        TreeRef copy(other);
        return *this = std::move(copy);
    }
    TreeRef& operator=(TreeRef&& other) noexcept {
        if (this != &other) {
            std::shared_ptr<Payload> old = std::move(payload);
            kind = std::exchange(other.kind, Default);
            payload = std::move(other.payload);
            release_tree(old);
        }
        return *this;
    }
    ~TreeRef() { release_tree(payload); }

    Kind kind = Default;
    std::shared_ptr<Payload> payload;
};

}  // namespace kelvra::types::detail
