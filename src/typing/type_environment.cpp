// TypeEnvironment: construction and the four combination rules.
#include "typing/type_environment.hpp"

#include <utility>

#include "support/format.hpp"

namespace kelvra::typing {

// With no variable name, the type is dropped and the environment stays empty.
TypeEnvironment TypeEnvironment::create_context(const std::optional<std::string>& var, types::VariableType t) {
    TypeEnvironment env;
    if (var) env.map_.emplace(*var, std::move(t));
    return env;
}

void TypeEnvironment::set(std::string name, types::VariableType t) { map_.insert_or_assign(std::move(name), std::move(t)); }

// The map's std::less<> comparator lets a string_view be looked up without building a std::string.
const types::VariableType* TypeEnvironment::find(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
}

std::expected<TypeEnvironment, std::string> TypeEnvironment::meet(const types::Schema& schema, const TypeEnvironment& a,
                                                                  const TypeEnvironment& b) {
    // Starts from a copy of `a`, so a variable that only `a` binds keeps its type unrefined.
    TypeEnvironment result = a;
    for (const auto& [name, tb] : b.map_) {
        auto it = result.map_.find(name);
        if (it == result.map_.end()) {
            result.map_.emplace(name, tb);
            continue;
        }
        const types::VariableType& ta = it->second;
        types::VariableType m = types::VariableType::meet(ta, tb);
        // Zero is an error only when the meet itself produces it. If either side was already
        // empty, the Zero result is accepted, refined and stored.
        if (m.is(types::VariableType::Kind::Zero) && !types::VariableType::is_empty(ta) && !types::VariableType::is_empty(tb))
            return std::unexpected(support::format("Cannot reconcile types for variable {}: {} and {}", name, ta, tb));
        it->second = types::VariableType::refine(schema, m);
    }
    return result;
}

// Example: a = {x: T} and b = {x: U, y: V} give {x: join(T, U), y: join(null, V)}.
TypeEnvironment TypeEnvironment::union_(const TypeEnvironment& a, const TypeEnvironment& b) {
    TypeEnvironment result;
    auto ia = a.map_.begin();
    auto ib = b.map_.begin();
    // Both maps are sorted by name: one merge visits every name once.
    while (ia != a.map_.end() || ib != b.map_.end()) {
        // Takes from `a` when `b` is exhausted or `a`'s name is smaller. Names are unique within a
        // map, so equal names mean both sides bind the variable.
        if (ib == b.map_.end() || (ia != a.map_.end() && ia->first < ib->first)) {
            // Names arrive in increasing order, so hinting at the end places each entry without a
            // search.
            result.map_.emplace_hint(result.map_.end(), ia->first, types::VariableType::join(ia->second, types::VariableType::null()));
            ++ia;
        } else if (ia == a.map_.end() || ib->first < ia->first) {
            result.map_.emplace_hint(result.map_.end(), ib->first, types::VariableType::join(types::VariableType::null(), ib->second));
            ++ib;
        } else {
            result.map_.emplace_hint(result.map_.end(), ia->first, types::VariableType::join(ia->second, ib->second));
            ++ia;
            ++ib;
        }
    }
    return result;
}

TypeEnvironment TypeEnvironment::outer_join(const types::Schema& schema, const TypeEnvironment& a, const TypeEnvironment& b) {
    TypeEnvironment result = a;
    for (auto& [name, ta] : result.map_) {
        const types::VariableType* tb = b.find(name);
        if (tb == nullptr) continue;
        // The joined result always keeps `a`'s own type as one alternative, however `b` narrows
        // it. A variable that only `a` binds is skipped and stays unchanged.
        ta = types::VariableType::join(ta, types::VariableType::refine(schema, types::VariableType::meet(ta, *tb)));
    }
    for (const auto& [name, tb] : b.map_)
        if (!a.contains(name)) result.map_.emplace(name, types::VariableType::join(tb, types::VariableType::null()));
    return result;
}

TypeEnvironment TypeEnvironment::to_group(const TypeEnvironment& env, std::uint64_t n) {
    TypeEnvironment result;
    // Every binding is wrapped with the same count `n`. Names come out of `env` in order, so the
    // end hint always fits.
    for (const auto& [name, t] : env.map_) result.map_.emplace_hint(result.map_.end(), name, types::VariableType::group(t, n));
    return result;
}

}  // namespace kelvra::typing
