// Label expression grammar: recursive descent over the four precedence levels,
// tracking the levels of the tree being built so that deep input is refused
// before it can exhaust the stack or produce trees too deep to walk.
#include "parser/label_expr_grammar.hpp"

#include <algorithm>
#include <utility>

#include "support/format.hpp"

namespace kelvra::parser {

using typing::LabelType;

std::string nesting_too_deep_message() {
    return support::format("statement nested too deeply (limit {} levels)", kMaxNestingLevels);
}

namespace {

using Built = Levelled<LabelType>;

// Each rule takes `above` (see Levelled): the caller's levels, enclosing
// parentheses and negations, and the combining node over a right operand.
class LabelGrammar {
public:
    explicit LabelGrammar(Parser& p) : p_(p) {}

    ParseResult<Built> pattern(std::size_t above) {
        return chain(above, TokenKind::Pipe, &LabelGrammar::term, &LabelType::or_);
    }

private:
    ParseResult<Built> term(std::size_t above) {
        return chain(above, TokenKind::Amp, &LabelGrammar::factor, &LabelType::and_);
    }

    // operand (separator operand)*, combined to the left.
    ParseResult<Built> chain(std::size_t above, TokenKind separator, ParseResult<Built> (LabelGrammar::*operand)(std::size_t),
                             LabelType (*combine)(LabelType, LabelType)) {
        auto left = (this->*operand)(above);
        if (!left) return left;
        Built result = std::move(*left);
        while (p_.eat(separator)) {
            auto right = (this->*operand)(above + 1);
            if (!right) return right;
            std::size_t levels = std::max(result.levels, right->levels) + 1;
            if (too_deep(above, levels)) return std::unexpected(nesting_too_deep_message());
            result = Built{combine(std::move(result.value), std::move(right->value)), levels};
        }
        return result;
    }

    ParseResult<Built> factor(std::size_t above) {
        if (!p_.eat(TokenKind::Bang)) return primary(above);
        auto operand = primary(above + 1);
        if (!operand) return operand;
        return Built{LabelType::neg(std::move(operand->value)), operand->levels + 1};
    }

    ParseResult<Built> primary(std::size_t above) {
        // Every primary is at least one level.
        if (too_deep(above, 1)) return std::unexpected(nesting_too_deep_message());
        const Token& t = p_.current();
        switch (t.kind()) {
            case TokenKind::Name: {
                LabelType label = LabelType::label(t.text());
                p_.advance();
                return Built{std::move(label), 1};
            }
            case TokenKind::Star:
            case TokenKind::Any:
                p_.advance();
                return Built{LabelType::star(), 1};
            case TokenKind::LParen: {
                p_.advance();
                auto inner = pattern(above + 1);
                if (!inner) return inner;
                if (auto closed = p_.expect(TokenKind::RParen); !closed) return std::unexpected(std::move(closed.error()));
                inner->levels += 1;
                return inner;
            }
            default:
                return std::unexpected(support::format("expected label, got {}", t));
        }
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
