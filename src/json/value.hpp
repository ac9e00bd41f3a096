// The parsed JSON document: a flat tree of positioned values and the
// read-only handles through which decoders walk it.
//
// Nodes are stored in document (pre-)order in one vector; a container records
// the index just past its subtree, so children are reached by skipping
// subtrees and destroying any tree is a flat, non-recursive operation. An
// object's children alternate key (a string node) and value, and keep every
// member in document order, duplicates included. String contents live
// unescaped in one shared buffer.
#pragma once

#include "json/error.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvra::json {

// Int holds every integer written without fraction or exponent that fits the
// signed 64-bit range; UInt those above it up to 18446744073709551615. Every
// other number is a Double, including integers outside both ranges.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

namespace detail {

// One value, 32 bytes. Built only by the reader, always fully assigned.
struct Node {
    // Byte offset of the value's first byte above 8 flag bits: the Kind in
    // bits 0-3 and, for numbers, bit 4 when written without fraction and
    // exponent.
    std::uint64_t head;
    std::uint64_t last;  // byte offset of the value's last byte
    // Bool: 0 or 1; Int, UInt, Double: the bits of the value; String: offset
    // of the contents in Tree::strings; Array, Object: number of elements or
    // members.
    std::uint64_t bits;
    // String: length of the contents; Array, Object: index one past the
    // subtree. Unused otherwise.
    std::uint64_t extra;

    static constexpr std::uint64_t kIntegerText = 0x10;
    Kind kind() const { return static_cast<Kind>(head & 0xF); }
    std::uint64_t first() const { return head >> 8; }
    bool integer_text() const { return (head & kIntegerText) != 0; }
    bool is_container() const { return kind() == Kind::Array || kind() == Kind::Object; }
};

// Nodes in fixed-size blocks: growing never moves or copies nodes, and a
// block's memory is first written when its nodes are.
class NodeStore {
public:
    Node& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const Node& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    // Empties the store; its blocks are kept for the nodes that follow.
    void clear() { size_ = 0; }
    void push_back(const Node& n) {
        if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<Node[]>(kMask + 1));
        (*this)[size_++] = n;
    }

private:
    static constexpr std::size_t kShift = 14;
    static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::size_t size_ = 0;
};

struct Tree {
    NodeStore nodes;
    std::string strings;
    std::vector<std::size_t> line_starts{0};  // byte offset where each line begins

    std::size_t subtree_end(std::size_t index) const {
        const Node& n = nodes[index];
        return n.is_container() ? n.extra : index + 1;
    }
    Position position_of(std::size_t offset) const;
    // Empties the tree for a value that begins at `offset`, keeping its
    // memory.
    void clear(std::size_t offset) {
        nodes.clear();
        strings.clear();
        line_starts.assign(1, offset);
    }
};

}  // namespace detail

class Value;
struct Member;

// The children of a container in document order: Children<Value> the elements
// of an array, Children<Member> the members of an object (duplicates
// included).
template <class Item>
class Children {
public:
    class iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const detail::Tree* tree, std::size_t index) : tree_(tree), index_(index) {}
        Item operator*() const;
        iterator& operator++() {
            // A member is its key node followed by its value's subtree.
            index_ = tree_->subtree_end(std::is_same_v<Item, Member> ? index_ + 1 : index_);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

    private:
        const detail::Tree* tree_ = nullptr;
        std::size_t index_ = 0;  // the element, or the member's key node
    };

    Children(const detail::Tree* tree, std::size_t first, std::size_t end) : first_(tree, first), end_(tree, end) {}
    iterator begin() const { return first_; }
    iterator end() const { return end_; }

private:
    iterator first_;
    iterator end_;
};

using Elements = Children<Value>;
using Members = Children<Member>;

// A read-only handle to one value of a Document; valid while the Document
// lives (moving the Document keeps it valid). The as_* accessors, size,
// elements, members and find require the matching kind and throw
// support::InternalError otherwise; decoders check the kind first.
class Value {
public:
    Value(const detail::Tree* tree, std::size_t index) : tree_(tree), index_(index) {}

    Kind kind() const { return node().kind(); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Double; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    // True for a number written without fraction and exponent, whatever its
    // kind (an integer beyond the 64-bit ranges is a Double written as one).
    bool is_integer_text() const { return node().integer_text(); }

    bool as_bool() const;
    std::int64_t as_int() const;
    std::uint64_t as_uint() const;
    double as_double() const;
    std::string_view as_string() const;

    // Exact integer conversions: an Int or UInt that fits, else absent.
    std::optional<std::int64_t> to_int64() const;
    std::optional<std::uint64_t> to_uint64() const;
    // Any number as the nearest double; absent for other kinds.
    std::optional<double> to_double() const;

    // Number of elements of an array or members of an object.
    std::size_t size() const;
    Elements elements() const;
    Members members() const;
    // The value of the last member named key (a later duplicate wins), if any.
    std::optional<Value> find(std::string_view key) const;

    Position begin_position() const { return tree_->position_of(node().first()); }
    Position end_position() const { return tree_->position_of(node().last); }
    // An error with the given message at this value's last byte.
    Error error(std::string message) const { return Error{std::move(message), end_position()}; }

    // The node's place in its tree, for walkers over whole subtrees.
    std::size_t index() const { return index_; }
    const detail::Tree& tree() const { return *tree_; }

private:
    const detail::Node& node() const { return tree_->nodes[index_]; }
    void check_kind(Kind k) const;

    const detail::Tree* tree_;
    std::size_t index_;
};

// One object member: its key text, the key's string node (for positions) and
// its value.
struct Member {
    std::string_view key;
    Value key_node;
    Value value;
};

template <>
inline Value Elements::iterator::operator*() const {
    return Value(tree_, index_);
}

template <>
Member Members::iterator::operator*() const;

// A whole parsed document; see reader.hpp for parsing.
class Document {
public:
    explicit Document(std::unique_ptr<detail::Tree> tree) : tree_(std::move(tree)) {}
    Value root() const { return Value(tree_.get(), 0); }

private:
    std::unique_ptr<detail::Tree> tree_;
};

}  // namespace kelvra::json
