// Label expression grammar: recursive descent that reads the precedence
// levels in one loop per parenthesised group, tracking the levels of the tree
// being built so that deep input is refused before it can exhaust the stack or
// produce trees too deep to walk.
#include "parser/label_expr_grammar.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "support/format.hpp"

namespace kelvra::parser {

using types::LabelType;

std::string nesting_too_deep_message() {
    return support::format("statement nested too deeply (limit {} levels)", kMaxNestingLevels);
}

namespace {

using Built = Levelled<LabelType>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The four precedence levels are read by one loop per parenthesised group,
// so that a group costs two stack frames. Each rule takes `above` (see
// Levelled): the caller's levels, enclosing parentheses and negations, and
// the combining node over a right operand.
class LabelGrammar {
public:
    explicit LabelGrammar(Parser& p) : p_(p) {}

    // operands joined by "&" into terms, terms joined by "|"; both nest to
    // the left.
    ParseResult<Built> pattern(std::size_t above) {
        auto first = factor(above);
        if (!first) return first;
        Built term = std::move(*first);
        std::optional<Built> disjunction;  // the terms before the current one
        for (;;) {
            if (p_.eat(TokenKind::Amp)) {
                auto right = factor(above + 1);
                if (!right) return right;
                auto joined = combine(above, LabelType::and_, std::move(term), std::move(*right));
                if (!joined) return joined;
                term = std::move(*joined);
            } else {
                if (disjunction) {
                    auto joined = combine(above, LabelType::or_, std::move(*disjunction), std::move(term));
                    if (!joined) return joined;
                    term = std::move(*joined);
                }
                if (!p_.eat(TokenKind::Pipe)) return term;
                disjunction = std::move(term);
                auto next = factor(above + 1);
                if (!next) return next;
                term = std::move(*next);
            }
        }
    }

private:
    static ParseResult<Built> combine(std::size_t above, LabelType (*make)(LabelType, LabelType), Built left,
                                      Built right) {
        std::size_t levels = std::max(left.levels, right.levels) + 1;
        if (too_deep(above, levels)) return fail(nesting_too_deep_message());
        return Built{make(std::move(left.value), std::move(right.value)), levels};
    }

    // "!" primary | primary, where primary := Name | "*" | ANY | "(" pattern ")".
    // "!" applies to a primary only, so a second "!" is no label.
    ParseResult<Built> factor(std::size_t above) {
        bool negated = p_.eat(TokenKind::Bang);
        if (negated) ++above;
        // Every primary is at least one level.
        if (too_deep(above, 1)) return fail(nesting_too_deep_message());
        Built primary;
        const Token& t = p_.current();
        switch (t.kind()) {
            case TokenKind::Name:
                primary.value = LabelType::label(std::string(t.text()));
                p_.advance();
                break;
            case TokenKind::Star:
            case TokenKind::Any:
                p_.advance();
                break;  // the default value is Star
            case TokenKind::LParen: {
                p_.advance();
                auto inner = pattern(above + 1);
                if (!inner) return inner;
                if (auto closed = p_.expect(TokenKind::RParen); !closed) return fail(std::move(closed.error()));
                primary = Built{std::move(inner->value), inner->levels + 1};
                break;
            }
            default:
                return fail(support::format("expected label, got {}", t));
        }
        if (!negated) return primary;
        return Built{LabelType::neg(std::move(primary.value)), primary.levels + 1};
    }

    Parser& p_;
};

}  // namespace

ParseResult<LabelType> parse_label_expression(Parser& p, std::size_t outer_levels) {
    auto built = LabelGrammar(p).pattern(outer_levels);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::move(built->value);
}

}  // namespace kelvra::parser
