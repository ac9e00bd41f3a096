// Graph-type body grammar: node and edge types, closed property records and
// the value-type syntax of their properties. Value types nest (lists,
// records, unions); their levels are tracked like those of label expressions
// so that deep input is refused with the nesting message.
#include "parser/graph_type_grammar.hpp"

#include <algorithm>
#include <utility>

#include "parser/label_expr_grammar.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using types::DescriptorType;
using types::LabelType;
using types::PropertyType;
using types::SimpleType;
using types::VariableType;

namespace {

// Wraps a message as the error side, so a rule whose result type differs from a failed step's can
// still return that step's message.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

using BuiltType = Levelled<SimpleType>;

// Value types. `above` (see Levelled) counts the enclosing lists, records and
// the union over a right operand.
class ValueTypeGrammar {
public:
    // Keeps only a reference to the cursor; schema_simple_type and schema_simple_type_atom each
    // build a fresh grammar for one call.
    explicit ValueTypeGrammar(Parser& p) : p_(p) {}

    // Reads atoms separated by "|" and nests them to the left; each right operand is read at above
    // + 1 because the union node sits over it. For INT | FLOAT | BOOL with one-level atoms, the
    // first union has max(1,1)+1 = 2 levels and the second max(2,1)+1 = 3.
    ParseResult<BuiltType> union_type(std::size_t above) {
        auto first = atom(above);
        if (!first) return first;
        BuiltType result = std::move(*first);
        while (p_.eat(TokenKind::Pipe)) {
            auto next = atom(above + 1);
            if (!next) return next;
            std::size_t levels = std::max(result.levels, next->levels) + 1;
            // Checked against `above`, not above + 1, because `levels` already counts the new
            // union node.
            if (too_deep(above, levels)) return fail(nesting_too_deep_message());
            // Built directly: the written order and repetitions stay.
            result = BuiltType{SimpleType::make_union(std::move(result.value), std::move(next->value)), levels};
        }
        return result;
    }

    ParseResult<BuiltType> atom(std::size_t above) {
        // Checked before the token is consumed, so input nested past the limit fails before one
        // more list or record recursion.
        if (too_deep(above, 1)) return fail(nesting_too_deep_message());
        // The first token is consumed whatever it is, so on the error branch the cursor already
        // stands after the offending token.
        Token t = p_.advance();
        switch (t.kind()) {
            case TokenKind::Int: return BuiltType{SimpleType(SimpleType::Kind::Z)};
            case TokenKind::Float: return BuiltType{SimpleType(SimpleType::Kind::F)};
            case TokenKind::Bool: return BuiltType{SimpleType(SimpleType::Kind::B)};
            case TokenKind::Str: return BuiltType{SimpleType(SimpleType::Kind::S)};
            case TokenKind::Any:
            case TokenKind::Star: return BuiltType{SimpleType(SimpleType::Kind::Star)};
            case TokenKind::List: {
                // LIST<T> closes with ">" while [T] closes with "]"; both go through list_of.
                if (auto r = p_.expect(TokenKind::Lt); !r) return fail(std::move(r.error()));
                return list_of(above, TokenKind::Gt);
            }
            case TokenKind::LBracket: return list_of(above, TokenKind::RBracket);
            case TokenKind::LBrace: return record(above);
            default:
                return fail(support::format(
                    "expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got {}", t));
        }
    }

private:
    // The element type after the opening token, then `close`.
    ParseResult<BuiltType> list_of(std::size_t above, TokenKind close) {
        // The element is read at above + 1 for the list node over it, and the list adds one to its
        // height: [[INT]] gets 3 levels.
        auto element = union_type(above + 1);
        if (!element) return element;
        if (auto r = p_.expect(close); !r) return fail(std::move(r.error()));
        return BuiltType{SimpleType::list(std::move(element->value)), element->levels + 1};
    }

    // The fields of a record value type after its "{".
    ParseResult<BuiltType> record(std::size_t above) {
        std::vector<SimpleType::Field> fields;
        // An empty record "{}" keeps one level; otherwise the height is one more than its tallest
        // field, e.g. {a INT, b [INT]} gives max(2, 3) = 3.
        std::size_t levels = 1;
        if (!p_.eat(TokenKind::RBrace)) {
            do {
                Token name = p_.advance();
                if (!name.is(TokenKind::Name)) return fail(support::format("expected field name, got {}", name));
                // The separator between a field name and its type is optional: "::" is tried
                // first, then TYPED, and with neither the type follows the name directly.
                if (!p_.eat(TokenKind::DoubleColon)) p_.eat(TokenKind::Typed);
                auto field = union_type(above + 1);
                if (!field) return field;
                levels = std::max(levels, field->levels + 1);
                fields.emplace_back(name.text(), std::move(field->value));
            } while (p_.eat(TokenKind::Comma));
            if (auto r = p_.expect(TokenKind::RBrace); !r) return fail(std::move(r.error()));
        }
        // A later field of the same name replaces the earlier one.
        return BuiltType{SimpleType::record(std::move(fields)), levels};
    }

    Parser& p_;
};

// ":" and a label expression when `bare_colon_allowed` and ")" or "{" follows
// the colon mean the wildcard.
ParseResult<LabelType> optional_label(Parser& p, bool bare_colon_allowed) {
    // Without a colon the label is the wildcard. A bare colon is accepted only when the caller
    // allows it and ")" or "{" comes next; otherwise a label expression must follow.
    if (!p.eat(TokenKind::Colon)) return LabelType::star();
    if (bare_colon_allowed && (p.check(TokenKind::RParen) || p.check(TokenKind::LBrace))) return LabelType::star();
    return parse_label_expression(p);
}

ParseResult<DescriptorType> descriptor(Parser& p, bool bare_colon_allowed) {
    auto label = optional_label(p, bare_colon_allowed);
    if (!label) return fail(std::move(label.error()));
    DescriptorType d;
    d.label = std::move(*label);
    // Properties are read only when "{" follows the label; without one the descriptor keeps its
    // default props.
    if (p.check(TokenKind::LBrace)) {
        auto props = type_record_closed(p);
        if (!props) return fail(std::move(props.error()));
        d.props = std::move(*props);
    }
    return d;
}

}  // namespace

// A comma must be followed by another element, since type_element starts by expecting "("; "{}"
// gives an empty list.
ParseResult<std::vector<TypeElement>> type_body(Parser& p) {
    if (auto r = p.expect(TokenKind::LBrace); !r) return fail(std::move(r.error()));
    std::vector<TypeElement> elements;
    if (p.eat(TokenKind::RBrace)) return elements;
    do {
        auto element = type_element(p);
        if (!element) return fail(std::move(element.error()));
        elements.push_back(std::move(*element));
    } while (p.eat(TokenKind::Comma));
    if (auto r = p.expect(TokenKind::RBrace); !r) return fail(std::move(r.error()));
    return elements;
}

ParseResult<TypeElement> type_element(Parser& p) {
    auto a = type_node(p);
    if (!a) return fail(std::move(a.error()));
    // The token after the first node decides the form: any token other than the three edge openers
    // ends the element as a node type and is left for type_body.
    TokenKind opener = p.current().kind();
    if (opener != TokenKind::DashLB && opener != TokenKind::LtDashLB && opener != TokenKind::TildeLB)
        return TypeElement::node_type(VariableType::node(std::move(*a)));
    // Skips the opener; the filler is read with no bare colon allowed, so inside the brackets ":"
    // must start a label expression.
    p.advance();
    auto filler = type_edge_filler(p);
    if (!filler) return fail(std::move(filler.error()));
    switch (opener) {
        case TokenKind::DashLB:
            if (p.eat(TokenKind::RBDashGt)) break;
            // "-[...]-" gets its own message instead of the generic closing error.
            if (p.eat(TokenKind::RBDash))
                return fail("schema edge body must be `-[...]->` (right) or `~[...]~` (undirected); got `-[...]-`");
            return fail(support::format("expected `]->` or `]-` to close edge bracket, got {}", p.current()));
        case TokenKind::LtDashLB:
            if (auto r = p.expect(TokenKind::RBDash); !r) return fail(std::move(r.error()));
            break;
        default:
            if (auto r = p.expect(TokenKind::RBTilde); !r) return fail(std::move(r.error()));
            break;
    }
    auto b = type_node(p);
    if (!b) return fail(std::move(b.error()));
    VariableType first = VariableType::node(std::move(*a));
    VariableType second = VariableType::node(std::move(*b));
    // After the swap, A <-[...]- B and B -[...]-> A give the same first and second nodes.
    if (opener == TokenKind::LtDashLB) std::swap(first, second);  // stored pointing from B to A
    // Both arrow forms give EdgeDirectional; only "~[...]~" gives EdgeNonDirectional.
    VariableType::Kind kind =
        opener == TokenKind::TildeLB ? VariableType::Kind::EdgeNonDirectional : VariableType::Kind::EdgeDirectional;
    return TypeElement::edge_type(VariableType::make_edge(kind, std::move(*filler), std::move(first), std::move(second)));
}

ParseResult<DescriptorType> type_node(Parser& p) {
    // No variable name is read: after the optional label and record the next token must be ")", so
    // (x:L) fails at x.
    if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
    auto d = descriptor(p, /*bare_colon_allowed=*/true);
    if (!d) return d;
    if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
    return d;
}

ParseResult<DescriptorType> type_edge_filler(Parser& p) { return descriptor(p, /*bare_colon_allowed=*/false); }

ParseResult<PropertyType> type_record_closed(Parser& p) {
    if (auto r = p.expect(TokenKind::LBrace); !r) return fail(std::move(r.error()));
    std::vector<PropertyType::Entry> entries;
    if (!p.eat(TokenKind::RBrace)) {
        do {
            // Unlike value-type record fields, a property name takes no "::" or TYPED: its type
            // must start right after the name.
            Token name = p.advance();
            if (!name.is(TokenKind::Name)) return fail(support::format("expected property name, got {}", name));
            auto type = schema_simple_type(p);
            if (!type) return fail(std::move(type.error()));
            entries.emplace_back(name.text(), std::move(*type));
        } while (p.eat(TokenKind::Comma));
        if (auto r = p.expect(TokenKind::RBrace); !r) return fail(std::move(r.error()));
    }
    // A later property of the same name replaces the earlier one.
    return PropertyType::closed(std::move(entries));
}

ParseResult<SimpleType> schema_simple_type(Parser& p) {
    // Starts at level 0 and drops the height once the whole type is built.
    auto built = ValueTypeGrammar(p).union_type(0);
    if (!built) return fail(std::move(built.error()));
    return std::move(built->value);
}

ParseResult<SimpleType> schema_simple_type_atom(Parser& p) {
    // A single atom only, so a "|" after it is left at the cursor for the caller.
    auto built = ValueTypeGrammar(p).atom(0);
    if (!built) return fail(std::move(built.error()));
    return std::move(built->value);
}

}  // namespace kelvra::parser
