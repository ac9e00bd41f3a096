// DmStatement and its parts: deep copy and debug forms, and the check that an
// INSERT pattern is a plain chain of elements.
#include "syntax/dm.hpp"

#include "support/error.hpp"
#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

using detail::debug_items;

namespace {

// "<kind> { var: \"v\", <field>: \"value\" }", the form of the items that name
// a variable and one property or label.
void debug_var_item(std::string& out, std::string_view kind, const std::string& var, std::string_view field,
                    const std::string& value) {
    // Shared by SetItem's Label and by both RemoveItem alternatives, which differ only in the
    // record name and the name of the second field.
    detail::Fields f(out, kind);
    detail::debug_str(f.field("var"), var);
    detail::debug_str(f.field(field), value);
    f.close();
}

}  // namespace

SetItem SetItem::clone() const {
    // Property and AllProperties hold expressions, so they are rebuilt with each expression
    // cloned; AllProperties keeps its field order and names. Label holds only strings and is
    // copied as a value.
    if (const Property* p = std::get_if<Property>(&node)) return SetItem{Property{p->var, p->prop, p->value.clone()}};
    if (const AllProperties* a = std::get_if<AllProperties>(&node)) {
        AllProperties copy{a->var, {}};
        copy.fields.reserve(a->fields.size());
        for (const auto& [name, value] : a->fields) copy.fields.emplace_back(name, value.clone());
        return SetItem{std::move(copy)};
    }
    return SetItem{std::get<Label>(node)};
}

void SetItem::debug(std::string& out) const {
    if (const Property* p = std::get_if<Property>(&node)) {
        detail::Fields f(out, "Property");
        detail::debug_str(f.field("var"), p->var);
        detail::debug_str(f.field("prop"), p->prop);
        p->value.debug(f.field("value"));
        f.close();
    } else if (const AllProperties* a = std::get_if<AllProperties>(&node)) {
        detail::Fields f(out, "AllProperties");
        detail::debug_str(f.field("var"), a->var);
        detail::debug_named_items(f.field("fields"), a->fields);
        f.close();
    } else {
        const Label& l = std::get<Label>(node);
        debug_var_item(out, "Label", l.var, "label", l.label);
    }
}

void RemoveItem::debug(std::string& out) const {
    if (const Property* p = std::get_if<Property>(&node)) {
        debug_var_item(out, "Property", p->var, "prop", p->prop);
    } else {
        const Label& l = std::get<Label>(node);
        debug_var_item(out, "Label", l.var, "label", l.label);
    }
}

DmOp DmOp::clone() const {
    // Each alternative is rebuilt with its contents deep-copied. Remove's items are copied
    // directly.
    if (const Insert* i = std::get_if<Insert>(&node)) return DmOp{Insert{clone_each(i->patterns)}};
    if (const Delete* d = std::get_if<Delete>(&node)) return DmOp{Delete{clone_all(d->targets), d->detach}};
    if (const Set* s = std::get_if<Set>(&node)) return DmOp{Set{clone_each(s->items)}};
    return DmOp{Remove{std::get<Remove>(node).items}};
}

// Insert, Set and Remove print as Name([...]) around their list. Delete has two fields, so it
// prints as a record.
void DmOp::debug(std::string& out) const {
    if (const Insert* i = std::get_if<Insert>(&node)) {
        out.append("Insert(");
        debug_items(out, i->patterns);
        out.push_back(')');
    } else if (const Delete* d = std::get_if<Delete>(&node)) {
        detail::Fields f(out, "Delete");
        debug_items(f.field("targets"), d->targets);
        detail::debug_bool(f.field("detach"), d->detach);
        f.close();
    } else if (const Set* s = std::get_if<Set>(&node)) {
        out.append("Set(");
        debug_items(out, s->items);
        out.push_back(')');
    } else {
        out.append("Remove(");
        debug_items(out, std::get<Remove>(node).items);
        out.push_back(')');
    }
}

DmStatement DmStatement::clone() const {
    // returns starts empty and is filled, item by item cloned, only when the original has a list;
    // limit is copied.
    DmStatement s{clone_each(matches), op.clone(), std::nullopt, limit};
    if (returns) s.returns.emplace(clone_each(*returns));
    return s;
}

void DmStatement::debug(std::string& out) const {
    detail::Fields f(out, "DmStatement");
    debug_items(f.field("matches"), matches);
    op.debug(f.field("op"));
    // Prints None when there is no returns list, otherwise Some([...]) of each item's debug form.
    detail::debug_opt(f.field("returns"), returns, [](std::string& o, const auto& v) { debug_items(o, v); });
    detail::debug_opt(f.field("limit"), limit, [](std::string& o, std::uint32_t v) { detail::debug_uint(o, v); });
    f.close();
}

std::string DmStatement::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

namespace {

// The message for a pattern that is neither an element nor a concatenation;
// empty for the insertable elements.
std::string_view refusal(PathPattern::Kind kind) {
    using K = PathPattern::Kind;
    // Nodes and the three directed or undirected edge kinds are allowed. Every other kind except
    // Concat maps to the message that validate_insert_pattern returns as its error.
    switch (kind) {
        case K::Node:
        case K::EdgeRight:
        case K::EdgeLeft:
        case K::EdgeUndirected: return {};
        case K::EdgeAnyDirection: return "INSERT patterns cannot use any-direction edges (-[]-); pick a direction (§16.5)";
        case K::Union: return "INSERT patterns cannot use | union (§16.5)";
        case K::Filter: return "INSERT patterns cannot have WHERE filters (§16.5)";
        case K::Repeat: return "INSERT patterns cannot use {n,m} repetition (§16.5)";
        case K::Questioned: return "INSERT patterns cannot use ? optional (§16.5)";
        case K::Join: return "INSERT path patterns inside one statement use comma at the top level only (§13.2)";
        case K::Selected:
            return "INSERT patterns cannot carry a path pattern prefix (WALK/TRAIL/SIMPLE/ACYCLIC/ALL/ANY/SHORTEST) "
                   "(§16.5)";
        case K::Named: return "INSERT patterns cannot bind a path variable (`p = ...`) (§16.5)";
        case K::Concat: break;
    }
    // Reached only for Concat or a value outside the enum. validate_insert_pattern splits every
    // concatenation before calling here, so this breaks that precondition.
    support::internal_error("validate_insert_pattern: a concatenation reached the element check");
}

}  // namespace

// Returns the first refusal text as the error, or an empty success value.
std::expected<void, std::string> validate_insert_pattern(const PathPattern& pattern) {
    // Depth-first, left before right, without recursion: the concatenations
    // of a long chain may nest as deep as the chain is long.
    std::vector<const PathPattern*> pending{&pattern};
    // Pushing right before left pops left first, so the refusal returned is the first one met
    // reading the pattern left to right, and checking stops there. For Concat(Concat(n1, e1), n2),
    // the order visited is n1, e1, n2.
    while (!pending.empty()) {
        const PathPattern* current = pending.back();
        pending.pop_back();
        if (const auto* c = current->get_if<PathPattern::Concat>()) {
            pending.push_back(c->right.get());
            pending.push_back(c->left.get());
            continue;
        }
        // A node that is not a Concat is judged whole and never entered, so a Union or Filter is
        // refused at once without its branches being looked at.
        std::string_view message = refusal(current->kind());
        if (!message.empty()) return std::unexpected(std::string(message));
    }
    // Success means every leaf of the concatenation tree is a node or a directed or undirected
    // edge.
    return {};
}

}  // namespace kelvra::syntax
