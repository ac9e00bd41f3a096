// Expression grammar: the binary precedence levels (AND/OR, comparisons with
// the type tests and IS [NOT] NULL, sums, products), prefix operators, primary
// expressions with names, property access and built-in calls, aggregates,
// scalar types and the composite forms (CASE, lists, records, COALESCE, CAST,
// DURATION) with the constant folding of list literals.
//
// The binary levels are read by one loop with a stack of at most one pending
// operator per level, so a parenthesised group costs three stack frames
// (expression, unary, primary); every rule tracks the levels of the tree it
// builds (expr_grammar_internal.hpp) and refuses trees deeper than the limit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "parser/expr_grammar_internal.hpp"
#include "parser/grammar.hpp"
#include "parser/query_grammar_internal.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::Aggregator;
using syntax::BinOp;
using syntax::Expr;
using syntax::UnOp;
using types::SimpleType;

namespace {

// Pairs a spelling accepted in queries with the function it calls and that function's arity, so
// aliases such as CEILING and POWER resolve to the same entry as CEIL and POW.
struct MathEntry {
    std::string_view written;  // upper case; matched ignoring ASCII case
    MathFunction function;
};
// Searched linearly by math_function_name, and each spelling appears once. Aliases map to the
// canonical name: CEILING gives CEIL with one argument, and POWER gives POW with two. LOG is the
// only other two-argument entry.
constexpr std::array<MathEntry, 16> kMathFunctions{{
    {"LN", {"LN", 1}},           {"ABS", {"ABS", 1}},         {"SIN", {"SIN", 1}},   {"COS", {"COS", 1}},
    {"TAN", {"TAN", 1}},         {"EXP", {"EXP", 1}},         {"SQRT", {"SQRT", 1}}, {"CEIL", {"CEIL", 1}},
    {"CEILING", {"CEIL", 1}},    {"SIGN", {"SIGN", 1}},       {"ROUND", {"ROUND", 1}},
    {"RADIANS", {"RADIANS", 1}}, {"DEGREES", {"DEGREES", 1}}, {"POW", {"POW", 2}},   {"POWER", {"POW", 2}},
    {"LOG", {"LOG", 2}},
}};

// math_function_name and its siblings return the entry from these tables, not the text as typed. A
// call node therefore carries this upper-case spelling whatever case the query used.
constexpr std::array<std::string_view, 5> kPathFunctions{"NODES", "EDGES", "ELEMENTS", "PATH_LENGTH", "CARDINALITY"};
// Read by temporal_call, which accepts no argument or one.
constexpr std::array<std::string_view, 2> kTemporalFunctions{"DATE", "LOCAL_DATETIME"};

// A unit word accepted inside DURATION({...}), with its length in milliseconds.
struct DurationUnit {
    std::string_view name;
    std::int64_t millis;
};
// Holds lower-case spellings only, because duration() lowers the unit name and then compares with
// ==. For example, "Hours" becomes "hours" and yields 3600000. A unit not listed here, such as
// months, is rejected with an error.
constexpr std::array<DurationUnit, 13> kDurationUnits{{
    {"week", 604800000},  {"weeks", 604800000}, {"day", 86400000},     {"days", 86400000},
    {"hour", 3600000},    {"hours", 3600000},   {"minute", 60000},     {"minutes", 60000},
    {"second", 1000},     {"seconds", 1000},    {"millis", 1},         {"millisecond", 1},
    {"milliseconds", 1},
}};

// Only A–Z are changed. Other bytes, including non-ASCII UTF-8, pass through unchanged, so a unit
// name containing them matches no table entry.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Binary precedence, loosest first.
enum Prec : std::uint8_t { kLogical = 1, kComparison = 2, kTerm = 3, kFactor = 4 };

// What infix_at reports for a token: the node's operator, its precedence level, and whether the
// token itself belongs to the operator.
struct Infix {
    BinOp op;
    std::uint8_t prec;
    bool consumes;  // false for the implicit type test
};

// Maps a token to a binary operator allowed in `form`, and gives nullopt for tokens that end the
// chain. ReturnComparison drops AND and OR, so in that form "a = b AND c" stops at AND with the
// tree a = b. Only Logical accepts AS and IN. Typed is always the IS operator.
std::optional<Infix> infix_at(TokenKind k, ExprForm form) noexcept {
    const bool logical = form != ExprForm::ReturnComparison;
    const bool as_in = form == ExprForm::Logical;
    switch (k) {
        case TokenKind::And: return logical ? std::optional<Infix>({BinOp::And, kLogical, true}) : std::nullopt;
        case TokenKind::Or: return logical ? std::optional<Infix>({BinOp::Or, kLogical, true}) : std::nullopt;
        case TokenKind::Eq: return Infix{BinOp::Eq, kComparison, true};
        case TokenKind::Ne: return Infix{BinOp::Ne, kComparison, true};
        case TokenKind::Lt: return Infix{BinOp::Lt, kComparison, true};
        case TokenKind::Gt: return Infix{BinOp::Gt, kComparison, true};
        case TokenKind::Le: return Infix{BinOp::Le, kComparison, true};
        case TokenKind::Ge: return Infix{BinOp::Ge, kComparison, true};
        case TokenKind::Typed: return Infix{BinOp::Is, kComparison, true};
        case TokenKind::As: return as_in ? std::optional<Infix>({BinOp::As, kComparison, true}) : std::nullopt;
        case TokenKind::In: return as_in ? std::optional<Infix>({BinOp::In, kComparison, true}) : std::nullopt;
        case TokenKind::Plus: return Infix{BinOp::Add, kTerm, true};
        case TokenKind::Minus: return Infix{BinOp::Sub, kTerm, true};
        case TokenKind::Star: return Infix{BinOp::Mul, kFactor, true};
        case TokenKind::Slash: return Infix{BinOp::Div, kFactor, true};
        default:
            // A type after an operand is an implicit IS ("*" stays Mul).
            if (starts_simple_type(k) && k != TokenKind::Star) return Infix{BinOp::Is, kComparison, false};
            return std::nullopt;
    }
}

// A node over children whose tallest has `child_levels` levels.
ParseResult<LevelledExpr> node_over(std::size_t above, std::size_t child_levels, Expr e) {
    // A node is one level taller than its tallest child. For example, a binop over children of 2
    // and 3 levels has 4.
    std::size_t levels = child_levels + 1;
    // The height is checked against the limit together with `above`, the levels above this node.
    // On failure the error is passed back and the subtree built so far is dropped.
    if (auto ok = check_levels(above, levels); !ok) return pass(ok);
    return LevelledExpr{std::move(e), levels};
}

// The fields of a record type after its "{" (which is not followed by "}"):
// name [:: | TYPED] type, separated by commas, up to the closing "}". A later
// field with the same name replaces an earlier one.
ParseResult<Levelled<SimpleType>> record_type_fields(Parser& p, std::size_t above) {
    std::vector<SimpleType::Field> fields;
    std::size_t tallest = 0;
    for (;;) {
        // The caller has already seen a token other than "}", so this first read always meets a
        // field. After a comma, though, a trailing one as in "{a INT,}" fails here on the "}".
        Token key = p.advance();
        if (!key.is(TokenKind::Name)) return fail(support::format("expected field name, got {}", key));
        // The separator is optional: "a INT", "a :: INT" and "a TYPED INT" all read the same
        // field.
        if (p.check(TokenKind::DoubleColon) || p.check(TokenKind::Typed)) p.advance();
        // Each field type sits one level below the record type, hence above + 1.
        auto type = simple_type(p, above + 1);
        if (!type) return pass(type);
        tallest = std::max(tallest, type->levels);
        fields.emplace_back(key.text(), std::move(type->value));
        if (p.eat(TokenKind::Comma)) continue;
        if (auto closed = p.expect(TokenKind::RBrace); !closed) return pass(closed);
        // The record type is one level above its tallest field type. For example, {a [INT]} has 3
        // levels: the element 1, the list 2 and the record 3.
        return Levelled<SimpleType>{SimpleType::record(std::move(fields)), tallest + 1};
    }
}

// Recursive descent over the parser's shared cursor. The path runs expression, then
// operator_chain, then unary or prefixed, then primary and its per-form functions, which call
// expression again for nested operands. Every rule takes `above`, the number of levels already
// above it, and returns the height of the subtree it built, so the depth limit is enforced while
// reading. The object holds only the cursor reference and the list route, so the free functions
// below build a fresh one for each call.
class ExprGrammar {
public:
    // lists_ decides whether list_form tries the number_list shortcut first. aggregate_function
    // always uses the default route.
    explicit ExprGrammar(Parser& p, ListRoute lists = ListRoute::NumbersDirect) : p_(p), lists_(lists) {}

    // The binary levels down to `form`'s loosest one. The entry reads the
    // first operand and hands over to the operator loop only when an operator
    // follows, so that nesting without operators keeps small stack frames.
    ParseResult<LevelledExpr> expression(std::size_t above, ExprForm form) {
        // Without an operator after the first operand the chain is skipped entirely. Typed is
        // tested on its own because it can also start IS [NOT] NULL, which the chain handles
        // before consulting infix_at.
        auto first = unary(above);
        if (!first || !(p_.check(TokenKind::Typed) || infix_at(p_.current().kind(), form))) return first;
        return operator_chain(above, form, std::move(*first));
    }

    // Reads KEYWORD "(" [DISTINCT | ALL] expr ")" or COUNT(*). The current token must be one of
    // the keywords set_kind accepts, which peek_aggregate_kind checks, since any other kind raises
    // an internal error in set_kind.
    ParseResult<Levelled<Aggregator>> aggregate(std::size_t above) {
        Token keyword = p_.advance();
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        // Only COUNT takes the star form. For the other keywords a "*" goes on to expression(),
        // where primary reads it as a type literal.
        if (keyword.is(TokenKind::Count) && p_.eat(TokenKind::Star)) {
            if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
            // COUNT(*) is a one-level leaf that no node_over builds, so its level is checked here.
            if (auto ok = check_levels(above, 1); !ok) return pass(ok);
            return Levelled<Aggregator>{Aggregator::count_star(), 1};
        }
        auto quantifier = syntax::SetQuantifier::All;
        // ALL is the default, so an explicit ALL is consumed and changes nothing.
        if (p_.eat(TokenKind::Distinct))
            quantifier = syntax::SetQuantifier::Distinct;
        else
            p_.eat(TokenKind::All);
        // The argument is a full Logical expression one level down. For example, in SUM(a + b) the
        // argument has 2 levels, giving the aggregator 3.
        auto arg = expression(above + 1, ExprForm::Logical);
        if (!arg) return pass(arg);
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        return Levelled<Aggregator>{
            Aggregator::general_set(set_kind(keyword.kind()), quantifier, std::move(arg->value)), arg->levels + 1};
    }

private:
    // Only the six keywords that peek_aggregate_kind accepts are expected here.
    static syntax::GeneralSetKind set_kind(TokenKind k) {
        switch (k) {
            case TokenKind::Count: return syntax::GeneralSetKind::Count;
            case TokenKind::Sum: return syntax::GeneralSetKind::Sum;
            case TokenKind::Avg: return syntax::GeneralSetKind::Avg;
            case TokenKind::Min: return syntax::GeneralSetKind::Min;
            case TokenKind::Max: return syntax::GeneralSetKind::Max;
            case TokenKind::CollectList: return syntax::GeneralSetKind::CollectList;
            default: support::internal_error("aggregate keyword expected");
        }
    }

    // The operator loop after the first operand `cur`. Pending operators are
    // kept one per precedence level, loosest at the bottom; each of them will
    // be an ancestor of the operand being read, which is why that operand's
    // `above` counts them.
    ParseResult<LevelledExpr> operator_chain(std::size_t above, ExprForm form, LevelledExpr cur) {
        // An operator waiting for its right operand, together with its left operand and that
        // operand's height.
        struct Pending {
            LevelledExpr left;
            BinOp op = BinOp::Add;
            std::uint8_t prec = 0;
        };
        // Four slots are enough. reduce(prec) runs before each push and pops every entry of equal
        // or tighter precedence, so precedences rise strictly from bottom to top, and there are
        // only four levels.
        std::array<Pending, 4> stack;
        std::size_t pending = 0;
        // Folds the pending operators of precedence `min_prec` or tighter
        // into `cur`, innermost first.
        auto reduce = [&](std::uint8_t min_prec) -> ParseResult<void> {
            // For a + b * c followed by "-": the stack is [a +, b *] and cur is c. reduce(kTerm)
            // first builds b*c and then a + (b*c), leaving the stack empty.
            while (pending > 0 && stack[pending - 1].prec >= min_prec) {
                Pending& top = stack[--pending];
                std::size_t levels = std::max(top.left.levels, cur.levels) + 1;
                // `above + pending` counts the operators still beneath this one, which become the
                // new node's ancestors. The entry just popped is not counted because it becomes
                // this node.
                if (auto ok = check_levels(above + pending, levels); !ok) return ok;
                cur.value = Expr::binop(top.op, std::move(top.left.value), std::move(cur.value));
                cur.levels = levels;
            }
            return {};
        };
        for (;;) {
            // Postfix IS [NOT] NULL applies to the comparison so far.
            if (auto negated = eat_null_test()) {
                // Pending comparisons and tighter operators fold first, so "a = b IS NULL" becomes
                // IS NULL over (a = b). A pending AND stays outside, so "x AND y IS NULL" gives x
                // AND (y IS NULL).
                if (auto ok = reduce(kComparison); !ok) return pass(ok);
                auto wrapped = node_over(above + pending, cur.levels, Expr::is_null(std::move(cur.value), *negated));
                if (!wrapped) return wrapped;
                cur = std::move(*wrapped);
                continue;
            }
            auto infix = infix_at(p_.current().kind(), form);
            if (!infix) {
                // No further operator: everything pending folds, innermost first, and the tree is
                // returned with the cursor on the token that ended it.
                if (auto ok = reduce(0); !ok) return pass(ok);
                return cur;
            }
            // An implicit IS leaves the type token in place, so the operand read below starts at
            // it.
            if (infix->consumes) p_.advance();
            // Left associative: equal precedence folds first.
            if (auto ok = reduce(infix->prec); !ok) return pass(ok);
            // The left operand moves onto the stack. The next operand is read `pending` levels
            // further down, one level per operator waiting above it.
            stack[pending++] = Pending{std::move(cur), infix->op, infix->prec};
            auto operand = unary(above + pending);
            if (!operand) return operand;
            cur = std::move(*operand);
        }
    }

    // IS NULL / IS NOT NULL (IS and TYPED are one token kind): consumes the
    // tokens and gives `negated`, or consumes nothing.
    std::optional<bool> eat_null_test() noexcept {
        // Without TYPED nothing is consumed. TYPED followed by anything other than NULL or NOT
        // NULL is left for infix_at, which reads it as a type test.
        if (!p_.check(TokenKind::Typed)) return std::nullopt;
        // The following tokens are inspected before any is consumed, so "IS NOT" followed by
        // something other than NULL leaves the cursor unmoved.
        if (p_.peek().is(TokenKind::Null)) {
            p_.advance();
            p_.advance();
            return false;
        }
        if (p_.peek().is(TokenKind::Not) && p_.peek(2).is(TokenKind::Null)) {
            p_.advance();
            p_.advance();
            p_.advance();
            return true;
        }
        return std::nullopt;
    }

    // Only "-", NOT and EXISTS start a prefix form. Anything else, "+" included, goes to primary,
    // which rejects a leading "+" with its default error.
    ParseResult<LevelledExpr> unary(std::size_t above) {
        switch (p_.current().kind()) {
            case TokenKind::Minus:
            case TokenKind::Not:
            case TokenKind::Exists: return prefixed(above);
            default: return primary(above);
        }
    }

    // Prefix "-" and NOT (nesting to the right), EXISTS and NOT EXISTS.
    ParseResult<LevelledExpr> prefixed(std::size_t above) {
        // Prefixes are collected in a loop rather than by recursion, so "- - - x" costs one frame.
        // They are applied afterwards, working outwards from the operand.
        std::vector<UnOp> prefixes;
        ParseResult<LevelledExpr> operand;
        for (;;) {
            // Each prefix puts the operand one level deeper. The check here stops a long run of
            // prefixes before any node is built.
            const std::size_t depth = above + prefixes.size();
            if (auto ok = check_levels(depth, 1); !ok) return pass(ok);
            if (p_.eat(TokenKind::Minus)) {
                prefixes.push_back(UnOp::Neg);
            } else if (p_.check(TokenKind::Not) && p_.peek().is(TokenKind::Exists)) {
                p_.advance();
                p_.advance();
                operand = subquery_test(depth, /*negated=*/true);
                break;
            } else if (p_.eat(TokenKind::Not)) {
                prefixes.push_back(UnOp::Not);
            } else if (p_.eat(TokenKind::Exists)) {
                operand = subquery_test(depth, /*negated=*/false);
                break;
            } else {
                operand = primary(depth);
                break;
            }
        }
        if (!operand) return operand;
        LevelledExpr cur = std::move(*operand);
        // The last prefix read is nearest the operand, so wrapping runs from the back. For "- NOT
        // x" the prefixes are [Neg, Not] and the tree is Neg(Not(x)), with Not checked at above +
        // 1 and Neg at above.
        for (std::size_t i = prefixes.size(); i-- > 0;) {
            auto wrapped = node_over(above + i, cur.levels, Expr::unop(prefixes[i], std::move(cur.value)));
            if (!wrapped) return wrapped;
            cur = std::move(*wrapped);
        }
        return cur;
    }

    // The subquery body is read one level down by parse_exists_body, and the EXISTS node sits
    // above it.
    ParseResult<LevelledExpr> subquery_test(std::size_t above, bool negated) {
        auto body = parse_exists_body(p_, above + 1);
        if (!body) return pass(body);
        Expr e = negated ? Expr::not_exists(std::move(body->value)) : Expr::exists(std::move(body->value));
        return node_over(above, body->levels, std::move(e));
    }

    // A one-token literal or type keyword.
    ParseResult<LevelledExpr> literal() {
        // primary calls this only for the token kinds it lists, so the default branch is reached
        // only by ANY and "*".
        Token t = p_.advance();
        switch (t.kind()) {
            // Number gives an integer value and FloatLit a float. Every literal is a one-level
            // leaf, already cleared by primary's depth check.
            case TokenKind::Number: return LevelledExpr{Expr::constant(model::Value(t.int_value())), 1};
            case TokenKind::FloatLit: return LevelledExpr{Expr::constant(model::Value(t.float_value())), 1};
            case TokenKind::StringLit: return LevelledExpr{Expr::constant(model::Value(t.text())), 1};
            case TokenKind::True: return LevelledExpr{Expr::constant(model::Value(true)), 1};
            case TokenKind::False: return LevelledExpr{Expr::constant(model::Value(false)), 1};
            // NULL becomes the default-constructed value.
            case TokenKind::Null: return LevelledExpr{Expr::constant(model::Value()), 1};
            case TokenKind::Int: return LevelledExpr{Expr::type(SimpleType(SimpleType::Kind::Z)), 1};
            case TokenKind::Float: return LevelledExpr{Expr::type(SimpleType(SimpleType::Kind::F)), 1};
            case TokenKind::Bool: return LevelledExpr{Expr::type(SimpleType(SimpleType::Kind::B)), 1};
            case TokenKind::Str: return LevelledExpr{Expr::type(SimpleType(SimpleType::Kind::S)), 1};
            default: return LevelledExpr{Expr::type(SimpleType(SimpleType::Kind::Star)), 1};  // ANY, "*"
        }
    }

    // One primary expression. Each form has its own function, so that the
    // frames on the path of nested forms stay small.
    ParseResult<LevelledExpr> primary(std::size_t above) {
        // The check runs before any token is read, so even a bare literal at the limit fails here.
        if (too_deep(above, 1)) return fail(nesting_too_deep_message());
        // An aggregate keyword counts only with "(" after it. Otherwise it falls to the switch
        // below and reaches the default error.
        if (peek_aggregate_kind(p_)) return aggregate_expr(above);
        switch (p_.current().kind()) {
            case TokenKind::Number:
            case TokenKind::FloatLit:
            case TokenKind::StringLit:
            case TokenKind::True:
            case TokenKind::False:
            case TokenKind::Null:
            case TokenKind::Int:
            case TokenKind::Float:
            case TokenKind::Bool:
            case TokenKind::Str:
            case TokenKind::Any:
            // At the start of an operand "*" is the type literal. After an operand, infix_at has
            // already taken it as Mul.
            case TokenKind::Star: return literal();
            case TokenKind::Name: return name_expr(above);
            case TokenKind::LParen: return parenthesized(above);
            case TokenKind::LBracket: return list_form(above);
            case TokenKind::LBrace:
            case TokenKind::Record: return record_form(above);
            case TokenKind::Coalesce: return coalesce(above);
            case TokenKind::Duration: return duration(above);
            case TokenKind::Floor: return floor_call(above);
            case TokenKind::Cast: return cast(above);
            case TokenKind::Value: return value_subquery(p_, above);
            default: return fail(support::format("expected expression, got {}", p_.current()));
        }
    }

    ParseResult<LevelledExpr> aggregate_expr(std::size_t above) {
        // The aggregator sits one level below the Agg node that wraps it.
        auto agg = aggregate(above + 1);
        if (!agg) return pass(agg);
        return node_over(above, agg->levels, Expr::agg(std::move(agg->value)));
    }

    // "(" expression ")": the inner expression itself.
    ParseResult<LevelledExpr> parenthesized(std::size_t above) {
        p_.advance();
        // Inside parentheses the full Logical form applies whatever the outer form, so "(a AND b)"
        // is allowed inside a ReturnComparison.
        auto inner = expression(above + 1, ExprForm::Logical);
        if (!inner) return inner;
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        // The parentheses are a level of their own though they build no node.
        inner->levels += 1;
        return inner;
    }

    // After "(": the arguments separated by commas and the ")";
    // `optional_single` reads one optional argument instead.
    ParseResult<Levelled<std::vector<Expr>>> call_args(std::size_t above, bool optional_single) {
        // levels stays 0 for an empty argument list, so a call with no arguments gets height 1
        // from node_over.
        Levelled<std::vector<Expr>> args{{}, 0};
        // With optional_single, an immediate ")" means no argument. Without it, even "f()" tries
        // to read an expression and fails at the ")".
        if (!(optional_single && p_.check(TokenKind::RParen))) {
            for (;;) {
                // Arguments are read at `above` as given, because callers already pass their own
                // above + 1.
                auto arg = expression(above, ExprForm::Logical);
                if (!arg) return pass(arg);
                args.levels = std::max(args.levels, arg->levels);
                args.value.push_back(std::move(arg->value));
                // optional_single stops after one argument. A comma there is left in place, and
                // expect(RParen) reports it.
                if (optional_single || !p_.eat(TokenKind::Comma)) break;
            }
        }
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        return args;
    }

    // A name: MOD(...), CASE ..., a built-in call, a variable or a property
    // access chain.
    ParseResult<LevelledExpr> name_expr(std::size_t above) {
        const std::string_view word = p_.current().text();
        // MOD and CASE are recognised by spelling rather than token kind, and only when the token
        // that starts their form follows. Otherwise a variable named mod or case reads as a plain
        // name.
        if (equals_ignore_ascii_case(word, "mod") && p_.peek().is(TokenKind::LParen)) return mod_expr(above);
        if (equals_ignore_ascii_case(word, "case") && p_.peek_name_keyword("when")) return case_expr(above);
        // Built-ins need "(" next, so a built-in name without one, such as a variable called sqrt,
        // reads as a variable.
        if (p_.peek().is(TokenKind::LParen) && is_builtin(word)) return builtin_call(above);
        // A name that is no built-in is a variable, and a "(" after it is
        // left to the caller.
        if (!p_.peek().is(TokenKind::Dot)) return LevelledExpr{Expr::var(std::string(p_.advance().text())), 1};
        // The dot starts a property access. property_chain consumes the base name itself.
        return property_chain(above);
    }

    // Uses the same case-insensitive lookups as builtin_call, so a name passes here exactly when
    // builtin_call has a branch for it.
    static bool is_builtin(std::string_view name) noexcept {
        return path_function_name(name) || temporal_function_name(name) || math_function_name(name) ||
               equals_ignore_ascii_case(name, "vector");
    }

    // name "(" ... ")" for a name of the built-in tables or VECTOR.
    ParseResult<LevelledExpr> builtin_call(std::size_t above) {
        const std::string_view name = p_.current().text();
        // The tables share no spelling, so the order of the tests only decides which lookup runs
        // first. The final branch is VECTOR, the only other name is_builtin accepts.
        if (auto fn = path_function_name(name)) return path_call(above, *fn);
        if (auto fn = temporal_function_name(name)) return temporal_call(above, *fn);
        if (auto fn = math_function_name(name)) return math_call(above, *fn);
        return vector_call(above);
    }

    // One argument.
    ParseResult<LevelledExpr> path_call(std::size_t above, std::string_view name) {
        // Skips the name and the "(" that name_expr already checked.
        p_.advance();
        p_.advance();  // "("
        auto arg = expression(above + 1, ExprForm::Logical);
        if (!arg) return arg;
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        std::vector<Expr> args;
        args.push_back(std::move(arg->value));
        // The node is named with the table's canonical spelling, not the text as typed.
        return node_over(above, arg->levels, Expr::call(std::string(name), std::move(args)));
    }

    // No argument or one.
    ParseResult<LevelledExpr> temporal_call(std::size_t above, std::string_view name) {
        p_.advance();
        p_.advance();  // "("
        // Accepts one argument or none, so DATE() builds a call with an empty argument list.
        auto args = call_args(above + 1, /*optional_single=*/true);
        if (!args) return pass(args);
        return node_over(above, args->levels, Expr::call(std::string(name), std::move(args->value)));
    }

    // Any number of arguments, checked against the arity after ")".
    ParseResult<LevelledExpr> math_call(std::size_t above, MathFunction fn) {
        p_.advance();
        p_.advance();  // "("
        auto args = call_args(above + 1, /*optional_single=*/false);
        if (!args) return pass(args);
        // The whole list is read before the arity is checked. POW(2), for example, fails with "POW
        // takes 2 arguments, got 1".
        if (args->value.size() != fn.arity)
            return fail(support::format("{} takes {} argument{}, got {}", fn.name, fn.arity, fn.arity == 1 ? "" : "s",
                                        args->value.size()));
        // fn.name is canonical, so CEILING(x) builds a CEIL call.
        return node_over(above, args->levels, Expr::call(std::string(fn.name), std::move(args->value)));
    }

    // name "." name ("." name)*: AttrLookup, then FieldAccess per further dot.
    ParseResult<LevelledExpr> property_chain(std::size_t above) {
        // Reads the base name. name_expr has already seen the "." that follows it.
        std::string name(p_.advance().text());
        p_.advance();  // "."
        Token attr = p_.advance();
        if (!attr.is(TokenKind::Name))
            return fail(support::format("expected attribute name after '.', got {}", attr));
        // The first dot makes a single attr node of one level. Each further dot adds a field node
        // one level taller, so a.b.c is field(attr(a, b), c) with 2 levels.
        LevelledExpr cur{Expr::attr(std::move(name), std::string(attr.text())), 1};
        while (p_.eat(TokenKind::Dot)) {
            Token field = p_.advance();
            if (!field.is(TokenKind::Name))
                return fail(support::format("expected field name after '.', got {}", field));
            // Every new field node becomes the root, so it is checked at the chain's own `above`.
            auto wrapped = node_over(above, cur.levels, Expr::field(std::move(cur.value), std::string(field.text())));
            if (!wrapped) return wrapped;
            cur = std::move(*wrapped);
        }
        return cur;
    }

    ParseResult<LevelledExpr> vector_call(std::size_t above) {
        p_.advance();
        p_.advance();  // "("
        // VECTOR takes exactly two arguments. A missing comma gets the fixed message below, and a
        // third argument fails at expect(RParen).
        auto node = expression(above + 1, ExprForm::Logical);
        if (!node) return node;
        if (!p_.eat(TokenKind::Comma)) return fail("VECTOR expects two arguments: VECTOR(<node id>, '<attribute>')");
        auto attr = expression(above + 1, ExprForm::Logical);
        if (!attr) return attr;
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        std::size_t tallest = std::max(node->levels, attr->levels);
        std::vector<Expr> args;
        args.push_back(std::move(node->value));
        args.push_back(std::move(attr->value));
        return node_over(above, tallest, Expr::call("VECTOR", std::move(args)));
    }

    ParseResult<LevelledExpr> mod_expr(std::size_t above) {
        // name_expr matched this spelling ignoring case; this call consumes that name token.
        if (auto ok = p_.expect_name_keyword("MOD"); !ok) return pass(ok);
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        auto left = expression(above + 1, ExprForm::Logical);
        if (!left) return left;
        if (auto comma = p_.expect(TokenKind::Comma); !comma) return pass(comma);
        auto right = expression(above + 1, ExprForm::Logical);
        if (!right) return right;
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        std::size_t tallest = std::max(left->levels, right->levels);
        // MOD builds the same binary node shape as the infix operators, with both operands one
        // level below it.
        return node_over(above, tallest, Expr::binop(BinOp::Mod, std::move(left->value), std::move(right->value)));
    }

    // CASE (WHEN cond THEN result)* [ELSE e] END; the words are names.
    ParseResult<LevelledExpr> case_expr(std::size_t above) {
        // CASE, WHEN, THEN, ELSE and END are names rather than keywords, so they are matched by
        // spelling.
        if (auto ok = p_.expect_name_keyword("CASE"); !ok) return pass(ok);
        std::vector<std::pair<Expr, Expr>> branches;
        std::size_t tallest = 0;
        // name_expr calls this only when WHEN follows CASE, so at least one branch is always read.
        while (p_.eat_name_keyword("when")) {
            auto cond = expression(above + 1, ExprForm::Logical);
            if (!cond) return cond;
            if (auto ok = p_.expect_name_keyword("THEN"); !ok) return pass(ok);
            auto result = expression(above + 1, ExprForm::Logical);
            if (!result) return result;
            // The node's height comes from the tallest condition, result or ELSE expression.
            tallest = std::max({tallest, cond->levels, result->levels});
            branches.emplace_back(std::move(cond->value), std::move(result->value));
        }
        // Without ELSE the node carries no else expression.
        std::optional<Expr> else_expr;
        if (p_.eat_name_keyword("else")) {
            auto e = expression(above + 1, ExprForm::Logical);
            if (!e) return e;
            tallest = std::max(tallest, e->levels);
            else_expr = std::move(e->value);
        }
        if (auto ok = p_.expect_name_keyword("END"); !ok) return pass(ok);
        return node_over(above, tallest, Expr::case_(std::move(branches), std::move(else_expr)));
    }

    // After "[": a comprehension, a list type or a constant list literal,
    // tried in this order; the first two return to the token after "[" when
    // the form is not there.
    ParseResult<LevelledExpr> list_form(std::size_t above) {
        p_.advance();  // "["
        // [] is the empty list constant at one level, returned before either route is tried.
        if (p_.eat(TokenKind::RBracket)) return LevelledExpr{Expr::constant(model::Value(model::List{})), 1};
        if (lists_ == ListRoute::NumbersDirect) {
            // When it declines, the shortcut leaves the cursor just after "[", so the routes below
            // read the same tokens.
            if (std::optional<LevelledExpr> numbers = number_list(above)) return std::move(*numbers);
        }
        auto tried = try_list_comprehension_or_type(above);
        // An error from the comprehension or type attempt ends the parse. An empty optional means
        // neither form was there.
        if (!tried) return pass(tried);
        if (*tried) return std::move(**tried);
        // Anything else is a list literal, which must fold to a constant.
        return list_literal(above);
    }

    // After "[": a list of number literals, each with at most one "-" before
    // it, up to "]", read straight into the constant that the general route
    // (list_literal) folds the same tokens into, with the same levels. Absent,
    // with the cursor back after "[", for anything else, and for a list that
    // could reach the nesting limit, so that the general route gives every
    // message.
    std::optional<LevelledExpr> number_list(std::size_t above) {
        // The tallest such literal is a list over a negated number.
        if (too_deep(above, 3)) return std::nullopt;
        // Saved so a decline can rewind the cursor.
        const std::size_t start = p_.pos();
        const std::vector<Token>& tokens = p_.tokens();
        model::List values;
        // Each element takes a number and a "," or "]", so the tokens left
        // bound the element count: a list up to the cap never moves its
        // values, and room a short list does not use is given back below.
        values.reserve(std::min((tokens.size() - start) / 2, kReservedElements));
        // Records whether any "-" was seen, which decides the height returned below.
        bool negated_any = false;
        // The tokens end with Eof, so every token read below, which follows
        // one that is not Eof, is inside the list.
        const Token* t = tokens.data() + start;
        for (;;) {
            // The bool converts to 0 or 1, so the pointer steps over a "-" only when one is there.
            const bool negated = t->is(TokenKind::Minus);
            t += negated;
            if (t->is(TokenKind::FloatLit)) {
                values.emplace_back(negated ? -t->float_value() : t->float_value());
            } else if (t->is(TokenKind::Number) && t->int_value() != std::numeric_limits<std::int64_t>::min()) {
                values.emplace_back(negated ? -t->int_value() : t->int_value());
            } else {
                // Any other element, such as a name or a nested list, declines the shortcut.
                break;
            }
            negated_any = negated_any || negated;
            ++t;
            // After a comma another element must follow. "[1,]" meets "]" in the element position
            // and declines.
            if (t->is(TokenKind::Comma)) {
                ++t;
                continue;
            }
            // Anything other than "," or "]" after a number declines; [1 + 2] does so at the "+".
            if (!t->is(TokenKind::RBracket)) break;
            // The cursor moves past "]" only on success.
            p_.set_pos(static_cast<std::size_t>(t - tokens.data()) + 1);
            // Spare room beyond the count plus 16 is given back. With 10 values, a capacity of
            // 4096 shrinks, but a capacity of 30 does not (20 spare is not more than 26).
            if (values.capacity() - values.size() > values.size() + 16) values.shrink_to_fit();
            // The heights match what list_literal's folding gives: 2 for a list over plain
            // numbers, and 3 when a Neg node would sit under the list.
            return LevelledExpr{Expr::constant(model::Value(std::move(values))), negated_any ? 3u : 2u};
        }
        p_.set_pos(start);
        return std::nullopt;
    }

    // The most elements room is reserved for ahead of a number list.
    static constexpr std::size_t kReservedElements = 4096;

    // After "[": a comprehension or a list type; absent, with the cursor
    // back after "[", when neither is there.
    ParseResult<std::optional<LevelledExpr>> try_list_comprehension_or_type(std::size_t above) {
        // Saved so each failed attempt can rewind to just after "[".
        const std::size_t start = p_.pos();
        // A comprehension is tried only when a name is followed by IN.
        if (p_.check(TokenKind::Name) && p_.peek().is(TokenKind::In)) {
            auto comprehension = try_list_comprehension(above);
            // An error, or a comprehension found, is returned as is. An empty result means neither
            // WHERE nor "|" followed the source, so the cursor rewinds.
            if (!comprehension || *comprehension) return comprehension;
            p_.set_pos(start);
        }
        // A type counts only when "]" follows it. An error from simple_type is dropped, since the
        // tokens may still form a literal; for "[INT, FLOAT]" the comma after INT makes this
        // rewind.
        if (auto element = simple_type(p_, above + 1); element && p_.check(TokenKind::RBracket)) {
            p_.advance();
            // The list type node is one level above its element type.
            auto built = node_over(above, element->levels, Expr::type(SimpleType::list(std::move(element->value))));
            if (!built) return pass(built);
            return std::optional<LevelledExpr>(std::move(*built));
        }
        p_.set_pos(start);
        return std::optional<LevelledExpr>();
    }

    // The elements after "[" up to "]", each folded to a constant.
    ParseResult<LevelledExpr> list_literal(std::size_t above) {
        Levelled<std::vector<Expr>> elements{{}, 0};
        for (;;) {
            // Each element is a full expression one level below the list.
            auto element = expression(above + 1, ExprForm::Logical);
            if (!element) return element;
            elements.levels = std::max(elements.levels, element->levels);
            elements.value.push_back(std::move(element->value));
            // A comma always requires another element after it.
            if (!p_.eat(TokenKind::Comma)) break;
        }
        if (auto closed = p_.expect(TokenKind::RBracket); !closed) return pass(closed);
        // Folding runs only after "]", so syntax errors are reported before the constant check.
        return fold_list(above, elements);
    }

    static ParseResult<LevelledExpr> fold_list(std::size_t above, const Levelled<std::vector<Expr>>& elements) {
        model::List values;
        values.reserve(elements.value.size());
        for (const Expr& element : elements.value) {
            // Only constants and negated constants fold, through const_of. [1, -2] becomes the
            // list constant [1, -2], while [x] fails here.
            auto value = const_of(element);
            if (!value) return fail("non-constant list literal elements are not supported yet");
            values.push_back(std::move(*value));
        }
        // The constant keeps the elements' height plus one even though the element nodes are
        // dropped, so the levels agree with number_list's.
        return node_over(above, elements.levels, Expr::constant(model::Value(std::move(values))));
    }

    // name IN source [WHERE filter] | body ]; absent when neither WHERE nor
    // the bar follows the source.
    ParseResult<std::optional<LevelledExpr>> try_list_comprehension(std::size_t above) {
        // The caller has checked that this name is followed by IN.
        std::string var(p_.advance().text());
        p_.advance();  // IN
        // If neither WHERE nor "|" follows the source, everything read so far is discarded and the
        // caller rewinds.
        auto source = expression(above + 1, ExprForm::Logical);
        if (!source) return pass(source);
        std::optional<LevelledExpr> filter;
        // After WHERE the "|" is required, so a failed expect here is an error rather than a
        // decline.
        if (p_.eat(TokenKind::Where)) {
            auto cond = expression(above + 1, ExprForm::Logical);
            if (!cond) return pass(cond);
            filter = std::move(*cond);
            if (auto bar = p_.expect(TokenKind::Pipe); !bar) return pass(bar);
        } else if (!p_.eat(TokenKind::Pipe)) {
            return std::optional<LevelledExpr>();
        }
        auto body = expression(above + 1, ExprForm::Logical);
        if (!body) return pass(body);
        if (auto closed = p_.expect(TokenKind::RBracket); !closed) return pass(closed);
        // The height comes from the tallest of source, filter and body, with an absent filter
        // counting as 0.
        std::size_t tallest = std::max({source->levels, body->levels, filter ? filter->levels : 0});
        std::optional<Expr> filter_expr;
        if (filter) filter_expr = std::move(filter->value);
        auto built = node_over(above, tallest,
                               Expr::list_comprehension(std::move(var), std::move(source->value),
                                                        std::move(filter_expr), std::move(body->value)));
        if (!built) return pass(built);
        return std::optional<LevelledExpr>(std::move(*built));
    }

    // At "{" or RECORD "{": the empty record value, a record literal (a name
    // and ":" first) or a record type.
    ParseResult<LevelledExpr> record_form(std::size_t above) {
        // RECORD before "{" is optional and changes nothing.
        p_.eat(TokenKind::Record);
        if (auto open = p_.expect(TokenKind::LBrace); !open) return pass(open);
        // Here {} is the empty record value, whereas simple_type reads the same tokens as the
        // empty record type.
        if (p_.eat(TokenKind::RBrace)) return LevelledExpr{Expr::constant(model::Value(model::Record{})), 1};
        // A name followed by ":" means a literal. Otherwise the braces hold field types, read from
        // the first field name by record_type_fields.
        if (p_.check(TokenKind::Name) && p_.peek().is(TokenKind::Colon)) return record_literal(above);
        auto type = record_type_fields(p_, above);
        if (!type) return pass(type);
        // record_type_fields has already counted the record's own level in its height.
        return LevelledExpr{Expr::type(std::move(type->value)), type->levels};
    }

    using Fields = std::vector<std::pair<std::string, Expr>>;

    // name ":" value ("," name ":" value)* "}": a constant when every value
    // is one, else a Record node.
    ParseResult<LevelledExpr> record_literal(std::size_t above) {
        // Collects the fields in source order, together with the height of the tallest value.
        Levelled<Fields> fields{{}, 0};
        for (;;) {
            Token key = p_.advance();
            if (!key.is(TokenKind::Name)) return fail(support::format("expected field name, got {}", key));
            if (auto colon = p_.expect(TokenKind::Colon); !colon) return pass(colon);
            auto value = expression(above + 1, ExprForm::Logical);
            if (!value) return value;
            fields.levels = std::max(fields.levels, value->levels);
            fields.value.emplace_back(key.text(), std::move(value->value));
            if (p_.eat(TokenKind::Comma)) continue;
            if (auto closed = p_.expect(TokenKind::RBrace); !closed) return pass(closed);
            return fold_record(above, std::move(fields));
        }
    }

    static ParseResult<LevelledExpr> fold_record(std::size_t above, Levelled<Fields> fields) {
        // The literal folds only when every value is already a Const node. Unlike list elements, a
        // negated number such as {a: -1} stays a Unop, so that record stays a Record node.
        const bool all_const = std::all_of(fields.value.begin(), fields.value.end(),
                                           [](const auto& field) { return field.second.template is<Expr::Const>(); });
        if (!all_const) return node_over(above, fields.levels, Expr::record(std::move(fields.value)));
        std::vector<model::Record::Entry> entries;
        entries.reserve(fields.value.size());
        for (auto& [name, value] : fields.value)
            entries.emplace_back(std::move(name), std::move(value.as<Expr::Const>().value));
        // Whether folded or not, the height is the tallest value's plus one.
        return node_over(above, fields.levels,
                         Expr::constant(model::Value(model::Record::from_entries(std::move(entries)))));
    }

    ParseResult<LevelledExpr> coalesce(std::size_t above) {
        p_.advance();
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        auto args = call_args(above + 1, /*optional_single=*/false);
        if (!args) return pass(args);
        // At least two arguments are required, checked after the ")" is read, so COALESCE(x) fails
        // here.
        if (args->value.size() < 2) return fail("COALESCE requires at least two arguments per ISO §20.7");
        return node_over(above, args->levels, Expr::coalesce(std::move(args->value)));
    }

    // FLOOR has its own token kind, so it is not in kMathFunctions. It takes exactly one argument,
    // read the same way path_call reads its argument.
    ParseResult<LevelledExpr> floor_call(std::size_t above) {
        p_.advance();
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        auto arg = expression(above + 1, ExprForm::Logical);
        if (!arg) return arg;
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        std::vector<Expr> args;
        args.push_back(std::move(arg->value));
        return node_over(above, arg->levels, Expr::call("FLOOR", std::move(args)));
    }

    // CAST(operand AS INT|FLOAT): Call("CAST", [operand, Type(target)]).
    ParseResult<LevelledExpr> cast(std::size_t above) {
        p_.advance();
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        // The operand is read in ReturnComparison form, in which AND, OR and AS are not operators,
        // so the AS that follows ends it.
        auto operand = expression(above + 1, ExprForm::ReturnComparison);
        if (!operand) return operand;
        if (auto as = p_.expect(TokenKind::As); !as) return pass(as);
        // simple_type accepts any type, and the kind is checked afterwards.
        auto target = simple_type(p_, above + 1);
        if (!target) return pass(target);
        // Only Kind::Z and Kind::F are accepted. Any other type, such as a list type, fails with
        // its to_string in the message.
        if (!target->value.is(SimpleType::Kind::Z) && !target->value.is(SimpleType::Kind::F))
            return fail(support::format("CAST target must be INTEGER or FLOAT, got {}", target->value.to_string()));
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        // The target type becomes a Type node as the second argument. The height comes from the
        // taller of the operand and the type.
        std::size_t tallest = std::max(operand->levels, target->levels);
        std::vector<Expr> args;
        args.push_back(std::move(operand->value));
        args.push_back(Expr::type(std::move(target->value)));
        return node_over(above, tallest, Expr::call("CAST", std::move(args)));
    }

    // DURATION({unit: amount, ...}): the sum, nested to the left, of
    // amount * milliseconds-per-unit.
    ParseResult<LevelledExpr> duration(std::size_t above) {
        p_.advance();
        if (auto open = p_.expect(TokenKind::LParen); !open) return pass(open);
        // The units sit in braces inside the parentheses, as in DURATION({hours: 2, minutes: 30}).
        if (auto open = p_.expect(TokenKind::LBrace); !open) return pass(open);
        std::optional<LevelledExpr> sum;
        for (;;) {
            Token unit = p_.advance();
            if (!unit.is(TokenKind::Name))
                return fail(support::format("expected duration unit name, got {}", unit));
            // The unit name is lowered before matching the lower-case table, so matching ignores
            // ASCII case.
            std::string lower = ascii_lower(unit.text());
            auto found = std::find_if(kDurationUnits.begin(), kDurationUnits.end(),
                                      [&](const DurationUnit& u) { return u.name == lower; });
            if (found == kDurationUnits.end())
                return fail(support::format(
                    "unsupported DURATION unit '{}' (use weeks/days/hours/minutes/seconds/milliseconds)", lower));
            if (auto colon = p_.expect(TokenKind::Colon); !colon) return pass(colon);
            // After the first unit, each product becomes the right child of an Add node, so it
            // sits one level deeper.
            const std::size_t product_above = above + (sum ? 1 : 0);
            // The amount may be any expression. {hours: 2, minutes: 30} builds Add(Mul(2,
            // 3600000), Mul(30, 60000)).
            auto amount = expression(product_above + 1, ExprForm::Logical);
            if (!amount) return amount;
            // The product is a Mul node over the amount and the unit's constant. It is not folded
            // here, even when the amount is a literal.
            auto product = node_over(product_above, amount->levels,
                                     Expr::binop(BinOp::Mul, std::move(amount->value),
                                                 Expr::constant(model::Value(found->millis))));
            if (!product) return product;
            if (!sum) {
                sum = std::move(*product);
            } else {
                // The sum nests to the left: a third unit adds another Add whose left child is the
                // previous sum.
                auto added = node_over(above, std::max(sum->levels, product->levels),
                                       Expr::binop(BinOp::Add, std::move(sum->value), std::move(product->value)));
                if (!added) return added;
                sum = std::move(*added);
            }
            if (p_.eat(TokenKind::Comma)) continue;
            if (auto closed = p_.expect(TokenKind::RBrace); !closed) return pass(closed);
            if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
            // At least one unit is always read, since "{}" fails at the unit name, so sum is set
            // here. A repeated unit simply adds its amount again.
            return std::move(*sum);
        }
    }

    Parser& p_;
    ListRoute lists_;
};

}  // namespace

// Returns the canonical entry for any listed spelling; "power" gives POW with arity 2.
std::optional<MathFunction> math_function_name(std::string_view name) noexcept {
    for (const MathEntry& f : kMathFunctions)
        if (equals_ignore_ascii_case(name, f.written)) return f.function;
    return std::nullopt;
}

// Returns the table's spelling rather than `name`. That view points at a static literal, so it
// stays valid after the token's text is gone.
std::optional<std::string_view> path_function_name(std::string_view name) noexcept {
    for (std::string_view f : kPathFunctions)
        if (equals_ignore_ascii_case(name, f)) return f;
    return std::nullopt;
}

// As with path functions, the result views the table's upper-case literal.
std::optional<std::string_view> temporal_function_name(std::string_view name) noexcept {
    for (std::string_view f : kTemporalFunctions)
        if (equals_ignore_ascii_case(name, f)) return f;
    return std::nullopt;
}

// Lists the tokens a type can start with. infix_at also uses this list to spot an implicit IS, so
// a kind added here also becomes a type-test operator after any operand.
bool starts_simple_type(TokenKind k) noexcept {
    switch (k) {
        case TokenKind::Int:
        case TokenKind::Float:
        case TokenKind::Bool:
        case TokenKind::Str:
        case TokenKind::Any:
        case TokenKind::Star:
        case TokenKind::LBracket:
        case TokenKind::LBrace:
            return true;
        default:
            return false;
    }
}

// Recurses through nested negations, so "- - 3" folds to 3 and "-2.5" to -2.5. Any other node, or
// a negated constant that is neither int nor float, gives no value.
std::optional<model::Value> const_of(const Expr& e) {
    if (const auto* c = e.get_if<Expr::Const>()) return c->value;
    const auto* u = e.get_if<Expr::Unop>();
    if (u == nullptr || u->op != UnOp::Neg) return std::nullopt;
    auto inner = const_of(*u->operand);
    if (!inner) return std::nullopt;
    if (inner->is_int()) {
        // Literals are never negative, so the negation of one never overflows.
        if (inner->as_int() == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        return model::Value(-inner->as_int());
    }
    if (inner->is_float()) return model::Value(-inner->as_float());
    return std::nullopt;
}

// Requires "(" next, so an aggregate keyword standing alone is not taken as a call.
bool peek_aggregate_kind(const Parser& p) noexcept {
    switch (p.current().kind()) {
        case TokenKind::Count:
        case TokenKind::Sum:
        case TokenKind::Avg:
        case TokenKind::Min:
        case TokenKind::Max:
        case TokenKind::CollectList:
            return p.peek().is(TokenKind::LParen);
        default:
            return false;
    }
}

// Builds a grammar with the default list route over the same parser. The grammar keeps nothing
// between calls.
ParseResult<Levelled<Aggregator>> aggregate_function(Parser& p, std::size_t above) {
    return ExprGrammar(p).aggregate(above);
}

ParseResult<Levelled<SimpleType>> simple_type(Parser& p, std::size_t above) {
    // Every type node, nested ones included, is checked at its own depth before its token is read.
    if (auto ok = check_levels(above, 1); !ok) return pass(ok);
    // The first token is consumed even on failure, so try_list_comprehension_or_type rewinds the
    // cursor itself.
    Token t = p.advance();
    switch (t.kind()) {
        case TokenKind::Int: return Levelled<SimpleType>{SimpleType(SimpleType::Kind::Z), 1};
        case TokenKind::Float: return Levelled<SimpleType>{SimpleType(SimpleType::Kind::F), 1};
        case TokenKind::Bool: return Levelled<SimpleType>{SimpleType(SimpleType::Kind::B), 1};
        case TokenKind::Str: return Levelled<SimpleType>{SimpleType(SimpleType::Kind::S), 1};
        case TokenKind::Any:
        case TokenKind::Star: return Levelled<SimpleType>{SimpleType(SimpleType::Kind::Star), 1};
        case TokenKind::LBracket: {
            auto element = simple_type(p, above + 1);
            if (!element) return element;
            if (auto closed = p.expect(TokenKind::RBracket); !closed) return pass(closed);
            // A nested list adds one level per bracket, so [[INT]] has 3 levels.
            return Levelled<SimpleType>{SimpleType::list(std::move(element->value)), element->levels + 1};
        }
        case TokenKind::LBrace:
            // Here {} is the empty record type, unlike in record_form, where it is a value.
            if (p.eat(TokenKind::RBrace)) return Levelled<SimpleType>{SimpleType::record({}), 1};
            // The "{" is already consumed, so record_type_fields starts at the first field name.
            return record_type_fields(p, above);
        default:
            return fail(support::format("expected type (int/float/bool/str/*/[T]/{k T}), got {}", t));
    }
}

// Builds a fresh grammar per call. `lists` decides whether the number-list shortcut is tried
// first.
ParseResult<LevelledExpr> parse_expression(Parser& p, std::size_t above, ExprForm form, ListRoute lists) {
    return ExprGrammar(p, lists).expression(above, form);
}

// Reads a Logical expression and drops its height, keeping only the tree.
ParseResult<Expr> logical_op(Parser& p, std::size_t above) {
    auto e = parse_expression(p, above, ExprForm::Logical);
    if (!e) return pass(e);
    return std::move(e->value);
}

// The same for ReturnComparison, in which AND, OR, AS and IN end the expression and are left at
// the cursor for the caller.
ParseResult<Expr> return_comparison(Parser& p, std::size_t above) {
    auto e = parse_expression(p, above, ExprForm::ReturnComparison);
    if (!e) return pass(e);
    return std::move(e->value);
}

}  // namespace kelvra::parser
