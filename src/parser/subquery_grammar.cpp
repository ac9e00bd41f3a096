// Subquery expressions: VALUE { MATCH part RETURN one item [ORDER BY]
// [LIMIT] } and the { MATCH part } bodies of EXISTS and NOT EXISTS, read with
// the rules of the query grammar.
#include <algorithm>
#include <utility>

#include "parser/grammar.hpp"
#include "parser/query_grammar_internal.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::Expr;
using syntax::Query;

namespace {

// "{" and the MATCH statements of a body (the first MATCH keyword optional);
// `above` lies above each statement.
ParseResult<MatchChain> body_statements(Parser& p, std::size_t above) {
    if (auto open = p.expect(TokenKind::LBrace); !open) return pass(open);
    auto first = first_match_statement(p, above);
    if (!first) return first;
    return continue_match_chain_levelled(p, std::move(*first), above);
}

// The VALUE body after its RETURN items: the item count, ORDER BY, LIMIT
// and "}".
ParseResult<LevelledExpr> finish_value_subquery(Parser& p, std::size_t above, MatchChain chain,
                                                Levelled<std::vector<syntax::ReturnItem>> items) {
    const std::size_t inner = above + 2;
    if (items.value.size() != 1)
        return fail(support::format("VALUE subquery must project exactly one item, got {}", items.value.size()));
    if (p.check(TokenKind::GroupBy)) return fail("VALUE subquery body cannot contain GROUP BY");
    auto order = parse_optional_order_by(p, items.value, inner);
    if (!order) return pass(order);
    auto limit = parse_optional_limit(p);
    if (!limit) return pass(limit);
    if (auto closed = p.expect(TokenKind::RBrace); !closed) return pass(closed);

    const std::size_t query_levels = std::max({chain.levels, items.levels, order->levels}) + 1;
    if (auto ok = check_levels(above, query_levels + 1); !ok) return pass(ok);
    Query body;
    body.matches = std::move(chain.value);
    body.returns = std::move(items.value);
    body.order_by = std::move(order->value);
    body.limit = *limit;
    return LevelledExpr{Expr::value_subquery(std::move(body)), query_levels + 1};
}

// The EXISTS body after its MATCH statements.
ParseResult<Levelled<Query>> finish_exists_body(Parser& p, std::size_t above, MatchChain chain) {
    switch (p.current().kind()) {
        case TokenKind::Return: return fail("EXISTS body cannot contain RETURN");
        case TokenKind::GroupBy: return fail("EXISTS body cannot contain GROUP BY");
        case TokenKind::OrderBy: return fail("EXISTS body cannot contain ORDER BY");
        case TokenKind::Limit: return fail("EXISTS body cannot contain LIMIT");
        default: break;
    }
    if (auto closed = p.expect(TokenKind::RBrace); !closed) return pass(closed);
    if (auto ok = check_levels(above, chain.levels + 1); !ok) return pass(ok);
    Query body;
    body.matches = std::move(chain.value);
    return Levelled<Query>{std::move(body), chain.levels + 1};
}

}  // namespace

ParseResult<LevelledExpr> value_subquery(Parser& p, std::size_t above) {
    p.advance();  // VALUE
    const std::size_t inner = above + 2;  // under the subquery node and its query
    auto chain = body_statements(p, inner);
    if (!chain) return pass(chain);
    if (p.check(TokenKind::GroupBy)) return fail("VALUE subquery body cannot contain GROUP BY");
    if (!p.eat(TokenKind::Return)) return fail("VALUE subquery body requires a RETURN clause");
    if (p.check(TokenKind::Distinct)) return fail("VALUE subquery body cannot use DISTINCT");
    auto items = return_list_levelled(p, inner);
    if (!items) return pass(items);
    return finish_value_subquery(p, above, std::move(*chain), std::move(*items));
}

ParseResult<Levelled<Query>> parse_exists_body(Parser& p, std::size_t above) {
    auto chain = body_statements(p, above + 1);
    if (!chain) return pass(chain);
    return finish_exists_body(p, above, std::move(*chain));
}

}  // namespace kelvra::parser
