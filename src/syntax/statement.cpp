// Statement: deep copy and debug form.
#include "syntax/statement.hpp"

#include <array>
#include <ostream>
#include <type_traits>

#include "support/error.hpp"
#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

namespace {

// kind_name indexes this array by the variant index, so the names must follow the Kind order
// exactly.
constexpr std::array<std::string_view, Statement::kind_count> kKindNames = {
    "Query",         "Dm",          "CreateGraphType", "UseGraphType",
    "DropGraphType", "ShowGraphTypes", "ShowGraphType", "ShowCurrentGraphType",
    "ValidateGraphType", "CreateIndex", "DropIndex",   "ShowIndexes",
};

// "Kind(\"name\")", the form of the kinds whose payload is only a name.
void debug_named(std::string& out, std::string_view kind, const std::string& name) {
    out.append(kind);
    out.push_back('(');
    detail::debug_str(out, name);
    out.push_back(')');
}

}  // namespace

std::string_view Statement::kind_name(Kind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

// as<T> calls this when the statement holds another alternative; internal_error does not return.
void Statement::bad_access() const {
    support::internal_error("Statement: the statement holds another kind");
}

Statement Statement::clone() const {
    return std::visit(
        []<class T>(const T& payload) -> Statement {
            // A Query holds PathPatterns, which cannot be copied, so Query and DmStatement are
            // deep-copied through their clone. The other payloads are plain structs and are copied
            // with their copy constructor.
            if constexpr (std::is_same_v<T, syntax::Query> || std::is_same_v<T, DmStatement>)
                return Statement(payload.clone());
            else
                return Statement(T(payload));
        },
        node_);
}

void Statement::debug(std::string& out) const {
    const std::string_view name = kind_name(kind());
    std::visit(
        [&]<class T>(const T& payload) {
            // Query and Dm wrap their own debug form as "Query(...)" or "Dm(...)".
            if constexpr (std::is_same_v<T, syntax::Query> || std::is_same_v<T, DmStatement>) {
                out.append(name);
                out.push_back('(');
                payload.debug(out);
                out.push_back(')');
            } else if constexpr (std::is_same_v<T, CreateGraphType>) {
                detail::Fields f(out, name);
                detail::debug_str(f.field("name"), payload.name);
                detail::debug_list(f.field("elements"), payload.elements,
                                   [](std::string& o, const TypeElement& e) { e.append_debug(o); });
                f.close();
            } else if constexpr (std::is_same_v<T, UseGraphType>) {
                detail::Fields f(out, name);
                detail::debug_str(f.field("name"), payload.name);
                detail::debug_bool(f.field("default"), payload.default_);
                f.close();
            } else if constexpr (std::is_same_v<T, DropGraphType> || std::is_same_v<T, DropIndex>) {
                detail::Fields f(out, name);
                detail::debug_str(f.field("name"), payload.name);
                f.close();
            } else if constexpr (std::is_same_v<T, ShowGraphType> || std::is_same_v<T, ValidateGraphType>) {
                debug_named(out, name, payload.name);
            } else if constexpr (std::is_same_v<T, CreateIndex>) {
                detail::Fields f(out, name);
                detail::debug_str(f.field("label"), payload.label);
                detail::debug_str(f.field("prop"), payload.prop);
                detail::debug_opt_str(f.field("name"), payload.name);
                detail::debug_bool(f.field("btree"), payload.btree);
                f.close();
            } else {
                out.append(name);
            }
        },
        node_);
}

std::string Statement::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

// A stream gets the debug form; Statement has no text form.
std::ostream& operator<<(std::ostream& os, const Statement& s) { return os << s.debug_string(); }

}  // namespace kelvra::syntax
