// Data-manipulation grammar: the operation after the MATCH part (INSERT
// patterns checked as they are read, SET and REMOVE items, DETACH / NODETACH
// DELETE targets), then the optional RETURN items and LIMIT.
#include <utility>

#include "parser/grammar.hpp"
#include "parser/statement_grammar.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::DmOp;
using syntax::DmStatement;
using syntax::Expr;
using syntax::MatchStatement;
using syntax::PathPattern;
using syntax::RemoveItem;
using syntax::SetItem;

namespace {

// Wraps a message as the error of any ParseResult the callers return.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The levels above a pattern, target or item of the operation, counted from
// the statement's own parent: the DmStatement and the DmOp.
constexpr std::size_t kOpPartLevel = 2;

// Moves past the next token, which must be a Name: its text, or `message`
// formatted with the token.
template <class Message>
ParseResult<std::string> expect_name(Parser& p, Message message) {
    // The token is consumed whether or not it is a Name, so the message describes the consumed
    // token.
    Token t = p.advance();
    if (t.is(TokenKind::Name)) return std::string(t.text());
    return fail(message(t));
}

// item ("," item)*, each parsed by `item`.
template <class T, class Item>
ParseResult<std::vector<T>> comma_list(Parser& p, Item item) {
    // At least one item is parsed. The first failing item drops all items parsed so far, and a
    // trailing comma demands one more item.
    std::vector<T> items;
    do {
        auto next = item();
        if (!next) return fail(std::move(next.error()));
        items.push_back(std::move(*next));
    } while (p.eat(TokenKind::Comma));
    return items;
}

ParseResult<DmOp> insert_op(Parser& p, std::size_t above) {
    if (auto r = p.expect(TokenKind::Insert); !r) return fail(std::move(r.error()));
    auto patterns = comma_list<PathPattern>(p, [&]() -> ParseResult<PathPattern> {
        auto pattern = path_pattern(p, above + kOpPartLevel);
        if (!pattern) return pattern;
        // Each pattern is checked as soon as it is parsed, so an invalid pattern fails before the
        // next one is read.
        if (auto ok = syntax::validate_insert_pattern(*pattern); !ok) return fail(std::move(ok.error()));
        return pattern;
    });
    if (!patterns) return fail(std::move(patterns.error()));
    return DmOp{DmOp::Insert{std::move(*patterns)}};
}

// NODETACH is eaten and leaves detach false, the same as giving neither keyword.
ParseResult<DmOp> delete_op(Parser& p, std::size_t above) {
    bool detach = false;
    if (p.eat(TokenKind::Detach))
        detach = true;
    else
        p.eat(TokenKind::NoDetach);
    // Without DETACH, NODETACH or DELETE, this expect reports the error for any unrecognised
    // operation that operation() sent here.
    if (auto r = p.expect(TokenKind::Delete); !r) return fail(std::move(r.error()));
    auto targets = comma_list<Expr>(p, [&] { return logical_op(p, above + kOpPartLevel); });
    if (!targets) return fail(std::move(targets.error()));
    return DmOp{DmOp::Delete{std::move(*targets), detach}};
}

// Dispatches on the current token without consuming it. SET and REMOVE are consumed here, INSERT
// by insert_op's expect, and anything else falls to delete_op.
ParseResult<DmOp> operation(Parser& p, std::size_t above) {
    switch (p.current().kind()) {
        case TokenKind::Insert: return insert_op(p, above);
        case TokenKind::Set: {
            p.advance();
            auto items = comma_list<SetItem>(p, [&] { return parse_set_item(p, above + kOpPartLevel); });
            if (!items) return fail(std::move(items.error()));
            return DmOp{DmOp::Set{std::move(*items)}};
        }
        case TokenKind::Remove: {
            p.advance();
            // REMOVE items parse no expressions, so no depth is passed.
            auto items = comma_list<RemoveItem>(p, [&] { return parse_remove_item(p); });
            if (!items) return fail(std::move(items.error()));
            return DmOp{DmOp::Remove{std::move(*items)}};
        }
        default: return delete_op(p, above);
    }
}

// "{" [Name ":" expr ("," Name ":" expr)*] "}" after "v =".
ParseResult<SetItem> all_properties(Parser& p, std::string var, std::size_t above) {
    if (auto r = p.expect(TokenKind::LBrace); !r) return fail(std::move(r.error()));
    SetItem::AllProperties item{std::move(var), {}};
    if (!p.check(TokenKind::RBrace)) {
        do {
            auto name = expect_name(p, [](const Token& t) { return support::format("expected property name, got {}", t); });
            if (!name) return fail(std::move(name.error()));
            if (auto r = p.expect(TokenKind::Colon); !r) return fail(std::move(r.error()));
            // Each value is parsed one level below the item.
            auto value = logical_op(p, above + 1);
            if (!value) return fail(std::move(value.error()));
            item.fields.emplace_back(std::move(*name), std::move(*value));
        } while (p.eat(TokenKind::Comma));
    }
    if (auto r = p.expect(TokenKind::RBrace); !r) return fail(std::move(r.error()));
    return SetItem{std::move(item)};
}

// Short-circuits, so only one marker is eaten. Either one introduces a label.
bool eat_label_marker(Parser& p) { return p.eat(TokenKind::Colon) || p.eat(TokenKind::Typed); }

}  // namespace

// The token after the variable picks the form: '=' sets all properties from a map, '.' sets one
// property, and a label marker adds a label.
ParseResult<SetItem> parse_set_item(Parser& p, std::size_t above) {
    auto var = p.expect_var_name("SET");
    if (!var) return fail(std::move(var.error()));
    if (p.eat(TokenKind::Eq)) return all_properties(p, std::move(*var), above);
    if (p.eat(TokenKind::Dot)) {
        auto prop = expect_name(
            p, [](const Token& t) { return support::format("SET: expected property name after '.', got {}", t); });
        if (!prop) return fail(std::move(prop.error()));
        if (auto r = p.expect(TokenKind::Eq); !r) return fail(std::move(r.error()));
        auto value = logical_op(p, above + 1);
        if (!value) return fail(std::move(value.error()));
        return SetItem{SetItem::Property{std::move(*var), std::move(*prop), std::move(*value)}};
    }
    if (eat_label_marker(p)) {
        auto label = expect_name(p, [](const Token& t) { return support::format("SET: expected label name, got {}", t); });
        if (!label) return fail(std::move(label.error()));
        return SetItem{SetItem::Label{std::move(*var), std::move(*label)}};
    }
    // Fails with nothing consumed past the variable.
    return fail(support::format("SET: expected '=', '.<prop> = value', ':Label', or 'IS Label' after '{}'", *var));
}

ParseResult<RemoveItem> parse_remove_item(Parser& p) {
    auto var = p.expect_var_name("REMOVE");
    if (!var) return fail(std::move(var.error()));
    if (p.eat(TokenKind::Dot)) {
        auto prop = expect_name(
            p, [](const Token& t) { return support::format("REMOVE: expected property name after '.', got {}", t); });
        if (!prop) return fail(std::move(prop.error()));
        return RemoveItem{RemoveItem::Property{std::move(*var), std::move(*prop)}};
    }
    if (eat_label_marker(p)) {
        auto label =
            expect_name(p, [](const Token& t) { return support::format("REMOVE: expected label name, got {}", t); });
        if (!label) return fail(std::move(label.error()));
        return RemoveItem{RemoveItem::Label{std::move(*var), std::move(*label)}};
    }
    // Fails with nothing consumed past the variable.
    return fail(support::format("REMOVE: expected '.<prop>', ':Label', or 'IS Label' after '{}'", *var));
}

// The MATCH parts are parsed by the caller and moved in. An operation is required, while RETURN
// and LIMIT are optional.
ParseResult<DmStatement> parse_dm_after_matches(Parser& p, std::vector<MatchStatement> matches, std::size_t above) {
    auto op = operation(p, above);
    if (!op) return fail(std::move(op.error()));
    DmStatement statement{std::move(matches), std::move(*op), std::nullopt, std::nullopt};
    if (p.eat(TokenKind::Return)) {
        p.eat(TokenKind::Distinct);  // accepted, not recorded
        // Return items sit one level below the statement.
        auto items = return_list(p, above + 1);
        if (!items) return fail(std::move(items.error()));
        statement.returns.emplace(std::move(*items));
    }
    // LIMIT is read whether or not RETURN appeared.
    auto limit = parse_optional_limit(p);
    if (!limit) return fail(std::move(limit.error()));
    statement.limit = *limit;
    return statement;
}

}  // namespace kelvra::parser
