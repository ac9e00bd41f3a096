// PropertyType: lookups, in-place extension, meet, inclusion and text forms.
#include "types/property_type.hpp"

#include <algorithm>

#include "support/text_form.hpp"
#include "types/shared_node.hpp"

namespace kelvra::types {

using Kind = PropertyType::Kind;

// Sorts the entries by name and keeps the later of two equal names, so
// `open({{"b",X},{"a",Y},{"b",Z}})` holds a:Y then b:Z. An empty list stores a null pointer rather
// than an empty vector, which keeps `entries_` null exactly when there are no entries.
PropertyType PropertyType::make(Kind kind, Entries entries) {
    detail::sort_unique_by_name(entries);
    if (entries.empty()) return PropertyType(kind, nullptr);
    return PropertyType(kind, std::make_shared<Entries>(std::move(entries)));
}

PropertyType PropertyType::open(std::vector<Entry> entries) { return make(Kind::Open, std::move(entries)); }

PropertyType PropertyType::closed(std::vector<Entry> entries) { return make(Kind::Closed, std::move(entries)); }

// A null `entries_` (no entries, or Zero) gives an empty span, so callers never dereference it.
std::span<const PropertyType::Entry> PropertyType::entries() const noexcept {
    if (!entries_) return {};
    return *entries_;
}

namespace {

// Binary search over entries sorted by name bytes; it returns `end()` when the name is absent. It
// is a template so that it serves both the read-only span and other sorted ranges.
template <class Span>
auto find_entry(Span entries, std::string_view name) {
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const auto& e, std::string_view n) { return std::string_view(e.first) < n; });
    return (it != entries.end() && it->first == name) ? it : entries.end();
}

}  // namespace

const SimpleType* PropertyType::find(std::string_view name) const noexcept {
    auto es = entries();
    auto it = find_entry(es, name);
    return it == es.end() ? nullptr : &it->second;
}

// On a name that is not listed, an Open record allows any value (`Star`), while a Closed record
// has no such property (`Null`). For example, {age:int,*} gives `Star` for "name" and {age:int}
// gives `Null`.
SimpleType PropertyType::get(const PropertyType& r, std::string_view name) {
    if (r.kind_ == Kind::Zero) return SimpleType();
    if (const SimpleType* t = r.find(name)) return *t;
    return SimpleType(r.kind_ == Kind::Open ? SimpleType::Kind::Star : SimpleType::Kind::Null);
}

// Copy-on-write: a vector held by other copies is cloned before it changes, so those copies never
// see the edit.
void PropertyType::extend(PropertyType& r, std::string name, SimpleType t) {
    if (r.kind_ == Kind::Zero) return;
    if (!r.entries_)
        r.entries_ = std::make_shared<Entries>();
    else if (r.entries_.use_count() > 1)
        r.entries_ = std::make_shared<Entries>(*r.entries_);
    Entries& es = *r.entries_;
    // Inserting at the lower bound keeps the entries sorted and unique without sorting again.
    auto it = std::lower_bound(es.begin(), es.end(), name,
                               [](const Entry& e, const std::string& n) { return e.first < n; });
    if (it != es.end() && it->first == name)
        it->second = std::move(t);
    else
        es.emplace(it, std::move(name), std::move(t));
}

namespace {

// Comparing names position by position is enough because both lists are sorted and hold no
// repeated names.
bool same_names(std::span<const PropertyType::Entry> a, std::span<const PropertyType::Entry> b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first) return false;
    return true;
}

}  // namespace

// Zero on either side gives Zero. The result is not reduced to Zero when a met simple type is
// empty; `is_empty` reports that case.
PropertyType PropertyType::meet(const PropertyType& a, const PropertyType& b) {
    if (a.kind_ == Kind::Zero || b.kind_ == Kind::Zero) return PropertyType();
    auto ea = a.entries();
    auto eb = b.entries();
    Entries out;
    if (a.kind_ == Kind::Closed && b.kind_ == Kind::Closed) {
        // Two closed records must list the same names, or no record fits both.
        if (!same_names(ea, eb)) return PropertyType();
        out.reserve(ea.size());
        for (std::size_t i = 0; i < ea.size(); ++i) out.emplace_back(ea[i].first, SimpleType::meet(ea[i].second, eb[i].second));
        return PropertyType(Kind::Closed, out.empty() ? nullptr : std::make_shared<Entries>(std::move(out)));
    }
    if (a.kind_ == Kind::Open && b.kind_ == Kind::Open) {
        // Merge of the two sorted name lists.
        std::size_t i = 0, j = 0;
        while (i < ea.size() || j < eb.size()) {
            // The names of both records are merged in sorted order. For example, {a,c} met with
            // {b,c} gives a, b and c, with c's two types met.
            if (j == eb.size() || (i < ea.size() && ea[i].first < eb[j].first)) {
                out.push_back(ea[i++]);
            } else if (i == ea.size() || eb[j].first < ea[i].first) {
                out.push_back(eb[j++]);
            } else {
                out.emplace_back(ea[i].first, SimpleType::meet(ea[i].second, eb[j].second));
                ++i;
                ++j;
            }
        }
        return PropertyType(Kind::Open, out.empty() ? nullptr : std::make_shared<Entries>(std::move(out)));
    }
    // One open and one closed record; a shared name meets the open record's
    // type with the closed record's type, in that order, whichever came first.
    const PropertyType& open = a.kind_ == Kind::Open ? a : b;
    const PropertyType& closed = a.kind_ == Kind::Open ? b : a;
    // Any name that the open record lists but the closed record lacks makes the result Zero.
    for (const Entry& e : open.entries())
        if (!closed.find(e.first)) return PropertyType();
    // The result lists exactly the closed record's names, narrowed where the open record also
    // lists them.
    for (const Entry& e : closed.entries()) {
        if (const SimpleType* t = open.find(e.first))
            out.emplace_back(e.first, SimpleType::meet(*t, e.second));
        else
            out.push_back(e);
    }
    return PropertyType(Kind::Closed, out.empty() ? nullptr : std::make_shared<Entries>(std::move(out)));
}

namespace {

// Every name of `names` must be listed in `other`; `sub_first` says whether
// the entry of `names` is the included side.
bool names_included(std::span<const PropertyType::Entry> names, const PropertyType& other,
                    bool sub_first) noexcept {
    // Fails on the first name that `other` lacks or whose types are not in the required order.
    for (const auto& e : names) {
        const SimpleType* t = other.find(e.first);
        if (!t) return false;
        if (sub_first ? !SimpleType::is_subtype(e.second, *t) : !SimpleType::is_subtype(*t, e.second)) return false;
    }
    return true;
}

}  // namespace

bool PropertyType::is_subtype(const PropertyType& a, const PropertyType& b) noexcept {
    // Zero is included in every record type, including Zero; nothing but Zero is included in Zero.
    if (a.kind_ == Kind::Zero) return true;
    if (b.kind_ == Kind::Zero) return false;
    auto ea = a.entries();
    auto eb = b.entries();
    // Between two open records, only names that both list are compared; a name listed by one side
    // alone imposes nothing here.
    if (a.kind_ == Kind::Open && b.kind_ == Kind::Open) {
        std::size_t j = 0;
        for (const Entry& e : ea) {
            while (j < eb.size() && eb[j].first < e.first) ++j;
            if (j < eb.size() && eb[j].first == e.first && !SimpleType::is_subtype(e.second, eb[j].second)) return false;
        }
        return true;
    }
    // Open `a` under closed `b`: each of `a`'s names must appear in `b` with `a`'s type included
    // in `b`'s.
    if (a.kind_ == Kind::Open) return names_included(ea, b, true);
    // Closed `a` under open `b`: each of `b`'s names must appear in `a` with `a`'s type included
    // in `b`'s.
    if (b.kind_ == Kind::Open) return names_included(eb, a, false);
    if (!same_names(ea, eb)) return false;
    for (std::size_t i = 0; i < ea.size(); ++i)
        if (!SimpleType::is_subtype(ea[i].second, eb[i].second)) return false;
    return true;
}

// A record type is empty when it is Zero or when any one of its properties has an empty type.
bool PropertyType::is_empty(const PropertyType& r) noexcept {
    if (r.kind_ == Kind::Zero) return true;
    for (const Entry& e : r.entries())
        if (SimpleType::is_empty(e.second)) return true;
    return false;
}

bool operator==(const PropertyType& a, const PropertyType& b) {
    if (a.kind_ != b.kind_) return false;
    // Copies that share one vector, or two records with no entries at all (both null), are equal
    // without a walk.
    if (a.entries_ == b.entries_) return true;
    auto ea = a.entries();
    auto eb = b.entries();
    if (!same_names(ea, eb)) return false;
    for (std::size_t i = 0; i < ea.size(); ++i)
        if (!(ea[i].second == eb[i].second)) return false;
    return true;
}

void PropertyType::append_text(std::string& out) const {
    // Zero writes a fixed symbol and no braces.
    if (kind_ == Kind::Zero) {
        out.append("\xE2\x8A\xA5");
        return;
    }
    out.push_back('{');
    bool first = true;
    for (const Entry& e : entries()) {
        if (!first) out.push_back(',');
        first = false;
        out.append(e.first);
        out.push_back(':');
        e.second.append_text(out);
    }
    // The open marker is "*" alone when there are no entries, giving "{*}", and ",*" after
    // entries, giving "{age:int,*}".
    if (kind_ == Kind::Open) out.append(first ? "*" : ",*");
    out.push_back('}');
}

std::string PropertyType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

void PropertyType::append_debug(std::string& out) const {
    if (kind_ == Kind::Zero) {
        out.append("Zero");
        return;
    }
    out.append(kind_ == Kind::Open ? "Open({" : "Closed({");
    bool first = true;
    for (const Entry& e : entries()) {
        if (!first) out.append(", ");
        first = false;
        // Names are written in the quoted debug form, and the Kind is written around the braces.
        support::append_quoted_debug(out, e.first);
        out.append(": ");
        e.second.append_debug(out);
    }
    out.append("})");
}

std::string PropertyType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::types
