// Query grammar: the entry point parse_query, the MATCH chain with OPTIONAL,
// comma operands and WHERE, and the query tail in its fixed order (NEAREST,
// GROUP BY, RETURN [DISTINCT] items, ORDER BY with its resolution of keys
// against the RETURN items, LIMIT).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "parser/expr_grammar_internal.hpp"
#include "parser/grammar.hpp"
#include "parser/lexer.hpp"
#include "parser/path_grammar_internal.hpp"
#include "parser/query_grammar_internal.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::Expr;
using syntax::MatchStatement;
using syntax::NearestClause;
using syntax::PathPattern;
using syntax::Query;
using syntax::ReturnItem;
using syntax::SortKey;
using syntax::SortSpec;

namespace {

// The largest uint32_t, widened to int64_t so that NEAREST and LIMIT counts from expect_number can
// be compared before the narrowing cast; a larger count is an error instead of wrapping around.
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// GROUP BY expr ("," expr)*; absent without the keyword. Levels: the tallest
// key.
ParseResult<std::optional<Levelled<std::vector<Expr>>>> parse_group_by_clause(Parser& p, std::size_t above) {
    using Keys = Levelled<std::vector<Expr>>;
    // Without the GROUP BY keyword nothing is consumed and the result is an empty optional, which
    // is a success and differs from a failing ParseResult.
    if (!p.eat(TokenKind::GroupBy)) return std::optional<Keys>();
    // Levels start at 0 and rise to the tallest key: keys of levels 2 and 4 give 4.
    Keys keys{{}, 0};
    do {
        // Every key is parsed with the same `above` because the keys are siblings in one list, not
        // nested in each other.
        auto key = logical_op_levelled(p, above);
        if (!key) return pass(key);
        keys.levels = std::max(keys.levels, key->levels);
        keys.value.push_back(std::move(key->value));
    } while (p.eat(TokenKind::Comma));
    return std::optional<Keys>(std::move(keys));
}

// NEAREST k [ROWS] var.attr TO vector [AS name]; NEAREST, ROWS and TO are
// name keywords. Levels: those of the vector.
ParseResult<std::optional<Levelled<NearestClause>>> parse_optional_nearest(Parser& p, std::size_t above) {
    using Clause = Levelled<NearestClause>;
    // NEAREST is matched as a name keyword, so a query without it consumes nothing here and gets
    // an empty optional.
    if (!p.eat_name_keyword("nearest")) return std::optional<Clause>();
    NearestClause clause;
    auto k = p.expect_number();
    // The message from expect_number is kept and wrapped with the NEAREST context.
    if (!k) return fail(support::format("NEAREST requires a non-negative integer count: {}", k.error()));
    // The range check happens in int64_t before the cast on the next line, so the cast never
    // truncates.
    if (*k > kMaxU32) return fail(support::format("NEAREST {} exceeds the supported u32 range", *k));
    clause.k = static_cast<std::uint32_t>(*k);
    // ROWS is optional. Without it, `mode` keeps the default that NearestClause gives it.
    if (p.eat_name_keyword("rows")) clause.mode = syntax::KMode::Rows;
    if (!p.check(TokenKind::Name))
        return fail(support::format("NEAREST expects a pattern variable after the count, got {}", p.current()));
    // advance consumes the variable token and returns it, so its text is taken after the check
    // above.
    clause.var = p.advance().text();
    if (!p.eat(TokenKind::Dot)) return fail(support::format("NEAREST expects `{}.<vector attribute>`", clause.var));
    if (!p.check(TokenKind::Name))
        return fail(support::format("NEAREST expects a vector attribute name after `{}.`, got {}", clause.var,
                                    p.current()));
    clause.attr = p.advance().text();
    if (!p.eat_name_keyword("to"))
        return fail(support::format("NEAREST {}.{} must be followed by TO <query vector>", clause.var, clause.attr));
    // The query vector uses ExprForm::ReturnComparison. Its levels are the only ones the clause
    // reports.
    auto query = parse_expression(p, above, ExprForm::ReturnComparison);
    if (!query) return pass(query);
    clause.query = std::move(query->value);
    // Unlike return_item, AS here must be followed by a name, or the clause fails.
    if (p.eat(TokenKind::As)) {
        if (!p.check(TokenKind::Name))
            return fail(
                support::format("NEAREST ... AS expects a variable name for the distance, got {}", p.current()));
        clause.dist_var = p.advance().text();
    }
    // k, the variable and the attribute add no levels, so the clause is exactly as tall as the
    // query vector.
    return std::optional<Clause>(Clause{std::move(clause), query->levels});
}

// Writes the alias, when there is one, into the caller's `alias`. The caller passes a fresh
// optional for each item, so it stays empty when no alias is written.
ParseResult<LevelledExpr> return_item(Parser& p, std::size_t above, std::optional<std::string>& alias) {
    auto e = parse_expression(p, above, ExprForm::ReturnItem);
    // The failure is returned as it is because it already has the result type.
    if (!e) return e;
    // A type standing alone ("*", ANY, INT, ...) is no value: the item
    // could only ever project nulls. In particular "*" does not mean every
    // variable in scope.
    if (const auto* type = e->value.get_if<Expr::Type>()) {
        return fail(support::format(
            "RETURN item {} is a type, not a value; RETURN * is not supported, list the variables to return",
            type->type));
    }
    // AS without a name after it is left for the end rule.
    if (p.check(TokenKind::As) && p.peek().is(TokenKind::Name)) {
        // The first advance drops AS. The second consumes the name, which becomes the alias.
        p.advance();
        alias = p.advance().text();
    }
    return e;
}

// CAST(alias AS type) as the parser builds it: Call("CAST", [Var, Type]).
std::optional<SortKey> casted_alias_sort_key(const Expr& e, std::span<const ReturnItem> items) {
    // Only the exact shape matches: a Call named "CAST" with two arguments. Anything else gives
    // nullopt, and sort_key then keeps the expression.
    const auto* call = e.get_if<Expr::Call>();
    if (call == nullptr || call->name != "CAST" || call->args.size() != 2) return std::nullopt;
    const auto* var = call->args[0].get_if<Expr::Var>();
    const auto* type = call->args[1].get_if<Expr::Type>();
    if (var == nullptr || type == nullptr) return std::nullopt;
    // The first item whose alias equals the variable name becomes the column, and the cast type is
    // kept. For RETURN n.age AS a ORDER BY CAST(a AS INT), the key is ColumnCast{0, INT}.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].alias == var->name) return SortKey{SortKey::ColumnCast{i, type->type}};
    return std::nullopt;
}

// The key of one ORDER BY entry: a RETURN alias (with a field path), a
// direct aggregate of the RETURN list, or an expression, resolved against
// the RETURN items when there are any.
ParseResult<Levelled<SortKey>> sort_key(Parser& p, std::span<const ReturnItem> items, std::size_t above) {
    using Key = Levelled<SortKey>;
    // Aliases are looked up only when RETURN items exist. The name is compared before it is
    // consumed, so a name that is no alias falls through to the later branches untouched.
    if (!items.empty() && p.check(TokenKind::Name)) {
        const std::string_view name = p.current().text();
        auto found = std::find_if(items.begin(), items.end(), [&](const ReturnItem& item) { return item.alias == name; });
        if (found != items.end()) {
            // The column is the item's position in the RETURN list, starting at 0.
            const auto col = static_cast<std::size_t>(found - items.begin());
            p.advance();
            // A column key always counts one level, however tall the item's expression is.
            if (!p.check(TokenKind::Dot)) return Key{SortKey{SortKey::Column{col}}, 1};
            std::vector<std::string> path;
            // Each ".field" adds one entry, so `a.x.y` gives ColumnField{col, {x, y}}. The token
            // after a dot is consumed even when it is not a name, and the error message names it.
            while (p.eat(TokenKind::Dot)) {
                Token field = p.advance();
                if (!field.is(TokenKind::Name))
                    return fail(support::format("expected field name after '.', got {}", field));
                path.emplace_back(field.text());
            }
            return Key{SortKey{SortKey::ColumnField{col, std::move(path)}}, 1};
        }
    }
    // This branch runs only with RETURN items. Without them, an aggregate is parsed by the general
    // expression rule below.
    if (!items.empty() && peek_aggregate_kind(p)) {
        auto agg = aggregate_function(p, above);
        if (!agg) return pass(agg);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto* direct = items[i].expr.get_if<Expr::Agg>();
            // Only items that are a bare aggregate are compared, using aggregate equality, and the
            // first equal one gives the column. An aggregate nested inside a larger item
            // expression never matches, so the sort key fails.
            if (direct != nullptr && *direct->agg == agg->value) return Key{SortKey{SortKey::Column{i}}, 1};
        }
        return fail(support::format("ORDER BY {} is not in the RETURN list — direct aggregates in sort keys must also "
                                    "appear as a RETURN item (alias optional).",
                                    agg->value.to_string()));
    }
    // Neither an alias nor a direct aggregate matched, so the entry is parsed as a full logical
    // expression.
    auto e = logical_op_levelled(p, above);
    if (!e) return pass(e);
    if (!items.empty()) {
        if (auto cast = casted_alias_sort_key(e->value, items)) return Key{std::move(*cast), 1};
        // An expression that equals a whole RETURN item becomes that item's column, but only when
        // some item is an aggregate. For RETURN n.city, count(n) ORDER BY n.city the key is
        // Column{0}. Without count(n), it stays an expression key.
        if (std::any_of(items.begin(), items.end(), [](const ReturnItem& item) { return item.is_aggregate(); })) {
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].expr == e->value) return Key{SortKey{SortKey::Column{i}}, 1};
        }
    }
    // An unresolved expression keeps its own levels.
    return Key{SortKey{std::move(e->value)}, e->levels};
}

ParseResult<Levelled<SortSpec>> sort_spec(Parser& p, std::span<const ReturnItem> items, std::size_t above) {
    auto key = sort_key(p, items, above);
    if (!key) return pass(key);
    // When no direction or nulls order is written, the spec is ascending and `nulls` is left
    // unset.
    SortSpec spec{std::move(key->value), syntax::SortDir::Asc, std::nullopt};
    // ASC and ASCENDING are synonyms, as are DESC and DESCENDING on the next branch.
    if (p.eat(TokenKind::Asc) || p.eat(TokenKind::Ascending)) {
        spec.dir = syntax::SortDir::Asc;
    } else if (p.eat(TokenKind::Desc) || p.eat(TokenKind::Descending)) {
        spec.dir = syntax::SortDir::Desc;
    }
    // The nulls order is read only after the direction, and each can appear without the other.
    if (p.eat(TokenKind::NullsFirst))
        spec.nulls = syntax::NullsOrder::First;
    else if (p.eat(TokenKind::NullsLast))
        spec.nulls = syntax::NullsOrder::Last;
    return Levelled<SortSpec>{std::move(spec), key->levels};
}

// The levels of a MATCH chain whose statements' heights are not known: each
// statement counted at its least height (MATCH and one element).
MatchChain chain_of(std::vector<MatchStatement> matches) {
    // Statements nest to the left and each is counted at height 2, so three statements give 4
    // levels and an empty chain gives 0.
    std::size_t levels = matches.empty() ? 0 : matches.size() + 1;
    return MatchChain{std::move(matches), levels};
}

}  // namespace

namespace {

// After the first operand: the further comma operands joined to the left,
// and the WHERE filter over them.
ParseResult<LevelledPattern> join_and_filter(Parser& p, std::size_t above, LevelledPattern pattern) {
    // Each comma operand sits under a join node, hence above + 1. The join is one level over its
    // taller side, and it is checked at every step so that a long chain fails as soon as it is too
    // deep. For example, operands of levels 3 and 2 give 4, and a third operand of level 2 then
    // gives 5.
    while (p.eat(TokenKind::Comma)) {
        auto next = path_pattern_operand_levelled(p, above + 1);
        if (!next) return pass(next);
        std::size_t levels = std::max(pattern.levels, next->levels) + 1;
        if (auto ok = check_levels(above, levels); !ok) return pass(ok);
        pattern = LevelledPattern{PathPattern::join(std::move(pattern.value), std::move(next->value)), levels};
    }
    // At most one WHERE is read. It comes after all comma operands and filters the whole joined
    // pattern, one level above it.
    if (p.eat(TokenKind::Where)) {
        auto cond = logical_op_levelled(p, above + 1);
        if (!cond) return pass(cond);
        std::size_t levels = std::max(pattern.levels, cond->levels) + 1;
        if (auto ok = check_levels(above, levels); !ok) return pass(ok);
        pattern = LevelledPattern{PathPattern::filter(std::move(pattern.value), std::move(cond->value)), levels};
    }
    return pattern;
}

ParseResult<LevelledPattern> statement_pattern(Parser& p, std::size_t above) {
    auto first = path_pattern_operand_levelled(p, above);
    // A single operand, or a failure, is returned unchanged, so a pattern with no comma or WHERE
    // gains no extra level.
    if (!first || !(p.check(TokenKind::Comma) || p.check(TokenKind::Where))) return first;
    return join_and_filter(p, above, std::move(*first));
}

}  // namespace

ParseResult<Levelled<MatchStatement>> match_statement_levelled(Parser& p, bool optional, std::size_t above) {
    // The pattern is parsed at above + 1 because the MatchStatement node sits over it.
    auto pattern = statement_pattern(p, above + 1);
    if (!pattern) return pass(pattern);
    // The statement is one level over its pattern, and that height is tested before the node is
    // built.
    if (too_deep(above, pattern->levels + 1)) return fail(nesting_too_deep_message());
    return Levelled<MatchStatement>{optional ? MatchStatement::optional(std::move(pattern->value))
                                             : MatchStatement::simple(std::move(pattern->value)),
                                    pattern->levels + 1};
}

ParseResult<MatchChain> first_match_statement(Parser& p, std::size_t above) {
    bool optional = false;
    // OPTIONAL must be followed by MATCH. Without OPTIONAL, the MATCH keyword is eaten if present
    // and may be left out.
    if (p.eat(TokenKind::Optional)) {
        if (auto ok = p.expect(TokenKind::Match); !ok) return pass(ok);
        optional = true;
    } else {
        p.eat(TokenKind::Match);
    }
    auto statement = match_statement_levelled(p, optional, above);
    if (!statement) return pass(statement);
    // The chain starts at the first statement's own levels.
    MatchChain chain{{}, statement->levels};
    chain.value.push_back(std::move(statement->value));
    return chain;
}

ParseResult<MatchChain> continue_match_chain_levelled(Parser& p, MatchChain chain, std::size_t above) {
    // The loop ends, returning the chain, at the first token that is neither OPTIONAL nor MATCH.
    // That token is not consumed.
    for (;;) {
        bool optional = false;
        if (p.eat(TokenKind::Optional)) {
            if (auto ok = p.expect(TokenKind::Match); !ok) return pass(ok);
            optional = true;
        } else if (!p.eat(TokenKind::Match)) {
            return chain;
        }
        // Later statements nest left under the chain, so each is parsed one level deeper.
        auto statement = match_statement_levelled(p, optional, above + 1);
        if (!statement) return pass(statement);
        // A chain of 3 levels followed by a statement of 4 levels gives 5.
        chain.levels = std::max(chain.levels, statement->levels) + 1;
        if (auto ok = check_levels(above, chain.levels); !ok) return pass(ok);
        chain.value.push_back(std::move(statement->value));
    }
}

ParseResult<Levelled<std::vector<ReturnItem>>> return_list_levelled(Parser& p, std::size_t above) {
    Levelled<std::vector<ReturnItem>> items{{}, 0};
    do {
        // A fresh optional for each item, so no alias carries over from the previous item.
        std::optional<std::string> alias;
        auto e = return_item(p, above, alias);
        if (!e) return pass(e);
        items.levels = std::max(items.levels, e->levels);
        items.value.push_back(ReturnItem{std::move(e->value), std::move(alias)});
    } while (p.eat(TokenKind::Comma));
    return items;
}

ParseResult<Levelled<std::optional<std::vector<SortSpec>>>> parse_optional_order_by(
    Parser& p, std::span<const ReturnItem> items, std::size_t above) {
    // Without ORDER BY the result is an unset optional at 0 levels, which the query stores as
    // having no ORDER BY.
    Levelled<std::optional<std::vector<SortSpec>>> order{std::nullopt, 0};
    if (!p.eat(TokenKind::OrderBy)) return order;
    // The vector is engaged before the loop because ORDER BY always has at least one entry.
    order.value.emplace();
    do {
        auto spec = sort_spec(p, items, above);
        if (!spec) return pass(spec);
        order.levels = std::max(order.levels, spec->levels);
        order.value->push_back(std::move(spec->value));
    } while (p.eat(TokenKind::Comma));
    return order;
}

ParseResult<std::optional<std::uint32_t>> parse_optional_limit(Parser& p) {
    // Without LIMIT, nothing is consumed and the result is an empty optional.
    if (!p.eat(TokenKind::Limit)) return std::optional<std::uint32_t>();
    auto n = p.expect_number();
    if (!n) return fail(support::format("LIMIT requires a non-negative integer: {}", n.error()));
    // The same uint32_t bound as for NEAREST, checked before the cast.
    if (*n > kMaxU32) return fail(support::format("LIMIT {} exceeds the supported u32 range", *n));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

ParseResult<Levelled<Query>> finish_query_levelled(Parser& p, MatchChain chain, std::size_t above) {
    const std::size_t inner = above + 1;  // under the query node
    Query q;
    // `tallest` takes the maximum over the MATCH chain and every clause. The query node adds one
    // level at the end.
    std::size_t tallest = chain.levels;
    q.matches = std::move(chain.value);

    // The clauses are read only in this order: NEAREST, GROUP BY, RETURN with its items, GROUP BY,
    // ORDER BY, LIMIT. A clause out of order is left for the end rule to report.
    auto nearest = parse_optional_nearest(p, inner);
    if (!nearest) return pass(nearest);
    if (*nearest) {
        tallest = std::max(tallest, (*nearest)->levels);
        q.nearest = std::move((*nearest)->value);
    }
    // GROUP BY may come before RETURN or right after the RETURN items, but not in both places.
    auto group_before = parse_group_by_clause(p, inner);
    if (!group_before) return pass(group_before);
    std::optional<Levelled<std::vector<Expr>>> group_after;
    if (p.eat(TokenKind::Return)) {
        // DISTINCT is recognized only directly after RETURN.
        q.distinct = p.eat(TokenKind::Distinct);
        auto items = return_list_levelled(p, inner);
        if (!items) return pass(items);
        tallest = std::max(tallest, items->levels);
        q.returns = std::move(items->value);
        auto after = parse_group_by_clause(p, inner);
        if (!after) return pass(after);
        group_after = std::move(*after);
    }
    // `group_before` is the parsed optional itself, while `group_after` is set only when RETURN
    // was present. Each is tested for a clause.
    if (*group_before && group_after)
        return fail(
            "GROUP BY appears both before RETURN and inside the RETURN body — specify it only once (the canonical "
            "position is after the return items per ISO §14.11)");
    // The one GROUP BY that was given, from either position, becomes the query's keys.
    if (auto& keys = *group_before ? *group_before : group_after) {
        tallest = std::max(tallest, keys->levels);
        q.group_by = std::move(keys->value);
    }
    // Without RETURN the span is empty, so ORDER BY keys stay plain expressions and no alias or
    // column is resolved.
    std::span<const ReturnItem> items;
    if (q.returns) items = *q.returns;
    auto order = parse_optional_order_by(p, items, inner);
    if (!order) return pass(order);
    tallest = std::max(tallest, order->levels);
    q.order_by = std::move(order->value);
    auto limit = parse_optional_limit(p);
    if (!limit) return pass(limit);
    q.limit = *limit;
    // The query node is one level over its tallest part: a chain of 4 and items of 6 give 7.
    if (auto ok = check_levels(above, tallest + 1); !ok) return pass(ok);
    return Levelled<Query>{std::move(q), tallest + 1};
}

ParseResult<Levelled<Query>> full_query_levelled(Parser& p, std::size_t above) {
    // The statements sit under the query node, hence above + 1. finish_query_levelled adds its own
    // inner level.
    auto chain = first_match_statement(p, above + 1);
    if (!chain) return pass(chain);
    auto all = continue_match_chain_levelled(p, std::move(*chain), above + 1);
    if (!all) return pass(all);
    // The original `above` is passed on because finish_query_levelled adds the query's level
    // itself.
    return finish_query_levelled(p, std::move(*all), above);
}

ParseResult<Query> parse_query(std::string_view text) {
    // A lexer error is returned with its message unchanged.
    auto tokens = Lexer::tokenize(text);
    if (!tokens) return fail(std::move(tokens.error()));
    Parser p(std::move(*tokens));
    // Parsed with full_query's default `above`.
    auto q = full_query(p);
    if (!q) return q;
    // One optional ";" is accepted, and then the text must end. Otherwise the error names the
    // first extra token and its position.
    p.eat(TokenKind::Semicolon);
    if (!p.check(TokenKind::Eof))
        return fail(support::format("unexpected token {} at position {}", p.current(), p.pos()));
    return q;
}

ParseResult<Query> full_query(Parser& p, std::size_t above) {
    auto q = full_query_levelled(p, above);
    if (!q) return pass(q);
    // The levels are dropped once the whole query has passed its depth check.
    return std::move(q->value);
}

ParseResult<MatchStatement> match_statement(Parser& p, bool optional, std::size_t above) {
    auto statement = match_statement_levelled(p, optional, above);
    if (!statement) return pass(statement);
    return std::move(statement->value);
}

ParseResult<std::vector<MatchStatement>> continue_match_chain(Parser& p, std::vector<MatchStatement> matches,
                                                              std::size_t above) {
    // The given statements come without heights, so chain_of gives the chain its least possible
    // levels before more statements are added.
    auto chain = continue_match_chain_levelled(p, chain_of(std::move(matches)), above);
    if (!chain) return pass(chain);
    return std::move(chain->value);
}

ParseResult<Query> finish_query_after_matches(Parser& p, std::vector<MatchStatement> matches, std::size_t above) {
    // As in continue_match_chain, chain_of supplies the least levels for statements whose heights
    // are unknown.
    auto q = finish_query_levelled(p, chain_of(std::move(matches)), above);
    if (!q) return pass(q);
    return std::move(q->value);
}

ParseResult<std::vector<ReturnItem>> return_list(Parser& p, std::size_t above) {
    auto items = return_list_levelled(p, above);
    if (!items) return pass(items);
    return std::move(items->value);
}

}  // namespace kelvra::parser
