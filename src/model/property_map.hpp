// The property map of a node or an edge: property name to value. Every
// subsystem passes properties in this one type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/value.hpp"

namespace kelvra::model {

// A flat map kept sorted by the names' bytes, with no name twice. Elements
// carry a handful of properties, so one contiguous array beats a hash table:
// one allocation per map, cheap copies, lookups by binary search on a
// std::string_view without building a string, and equality that does not
// depend on the order the properties were added in. Iteration visits the
// properties in name order; callers must not change a name through an
// iterator.
class PropertyMap {
public:
    using value_type = std::pair<std::string, Value>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using size_type = std::size_t;

    PropertyMap() = default;
    // A name given twice keeps its later value.
    PropertyMap(std::initializer_list<value_type> entries)
        : PropertyMap(from_entries(std::vector<value_type>(entries))) {}

    // Takes entries in any order; a name given twice keeps its later value.
    static PropertyMap from_entries(std::vector<value_type> entries) {
        const auto by_name = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        if (!std::is_sorted(entries.begin(), entries.end(), by_name)) {
            std::stable_sort(entries.begin(), entries.end(), by_name);
        }
        // Among equal names keep the last one: walk backwards, keeping the
        // first occurrence met, then restore the order.
        auto keep_last = [](std::vector<value_type>& v) {
            std::size_t out = 0;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i + 1 < v.size() && v[i + 1].first == v[i].first) continue;
                if (out != i) v[out] = std::move(v[i]);
                ++out;
            }
            v.resize(out);
        };
        keep_last(entries);
        PropertyMap map;
        map.entries_ = std::move(entries);
        return map;
    }

    size_type size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(size_type n) { entries_.reserve(n); }
    void clear() noexcept { entries_.clear(); }

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    iterator find(std::string_view name) {
        const auto it = lower_bound(name);
        return it != entries_.end() && it->first == name ? it : entries_.end();
    }
    const_iterator find(std::string_view name) const {
        const auto it = lower_bound(name);
        return it != entries_.end() && it->first == name ? it : entries_.end();
    }
    const Value& at(std::string_view name) const {
        const auto it = find(name);
        if (it == end()) throw std::out_of_range("no property named " + std::string(name));
        return it->second;
    }
    bool contains(std::string_view name) const { return find(name) != end(); }
    size_type count(std::string_view name) const { return contains(name) ? 1 : 0; }

    // Sets the value of a name; true when the name was new.
    std::pair<iterator, bool> insert_or_assign(std::string name, Value value) {
        auto it = lower_bound(name);
        if (it != entries_.end() && it->first == name) {
            it->second = std::move(value);
            return {it, false};
        }
        return {entries_.emplace(it, std::move(name), std::move(value)), true};
    }

    // Adds a name with its value unless the name is present already.
    std::pair<iterator, bool> emplace(std::string name, Value value) {
        auto it = lower_bound(name);
        if (it != entries_.end() && it->first == name) return {it, false};
        return {entries_.emplace(it, std::move(name), std::move(value)), true};
    }
    std::pair<iterator, bool> insert(value_type entry) {
        return emplace(std::move(entry.first), std::move(entry.second));
    }

    // The value of a name, added as Null when absent.
    Value& operator[](std::string_view name) {
        auto it = lower_bound(name);
        if (it == entries_.end() || it->first != name) it = entries_.emplace(it, std::string(name), Value());
        return it->second;
    }

    size_type erase(std::string_view name) {
        const auto it = find(name);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }
    iterator erase(const_iterator it) { return entries_.erase(it); }

    // Drops every property whose value is Null: a null property is an
    // absent one. Answers how many were dropped.
    size_type erase_nulls() {
        return std::erase_if(entries_, [](const value_type& e) { return e.second.is_null(); });
    }

    friend bool operator==(const PropertyMap&, const PropertyMap&) = default;

private:
    iterator lower_bound(std::string_view name) {
        return std::lower_bound(entries_.begin(), entries_.end(), name,
                                [](const value_type& e, std::string_view n) { return std::string_view(e.first) < n; });
    }
    const_iterator lower_bound(std::string_view name) const {
        return std::lower_bound(entries_.begin(), entries_.end(), name,
                                [](const value_type& e, std::string_view n) { return std::string_view(e.first) < n; });
    }

    std::vector<value_type> entries_;
};

}  // namespace kelvra::model
