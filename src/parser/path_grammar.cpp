// Path pattern grammar: operands with their path variable and search prefix,
// unions and concatenations of factors, node and edge element patterns in full
// and abbreviated forms with their fillers (variable, label expression,
// property record type and filters, WHERE), parenthesised patterns and
// quantifiers.
//
// A node pattern's filler is read speculatively: when the try fails, the text
// after "(" is read again as a parenthesised pattern and the try's message is
// dropped. Only the nesting message survives the try, since a tree too deep
// one way is refused the other way too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/expr_grammar_internal.hpp"
#include "parser/grammar.hpp"
#include "parser/path_grammar_internal.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::Descriptor;
using syntax::Expr;
using syntax::PathMode;
using syntax::PathPattern;
using syntax::PathPrefix;
using syntax::PathSearch;
using types::LabelType;
using Kind = syntax::PathPattern::Kind;

namespace {

// The height of a label expression tree, which the label grammar has already
// kept within the limit.
std::size_t label_height(const LabelType& t) {
    // Each binary node (And, Or) or negation adds one level above its tallest child; any other
    // kind is a leaf of height 1, so A&(B|C) has height 3.
    switch (t.kind()) {
        case LabelType::Kind::And:
        case LabelType::Kind::Or: return 1 + std::max(label_height(t.first()), label_height(t.second()));
        case LabelType::Kind::Neg: return 1 + label_height(t.operand());
        default: return 1;
    }
}

// These are the tokens that can begin a node, edge or parenthesised pattern; the chain loop treats
// any of them as the start of a concatenated factor.
bool starts_path_factor(TokenKind k) noexcept {
    switch (k) {
        case TokenKind::LParen:
        case TokenKind::Minus:
        case TokenKind::Tilde:
        case TokenKind::RightArrow:
        case TokenKind::LeftArrow:
        case TokenKind::DashLB:
        case TokenKind::LtDashLB:
        case TokenKind::TildeLB:
            return true;
        default:
            return false;
    }
}

bool at_word(const Parser& p, std::string_view word) noexcept {
    // A word keyword spelled in any case matches only when the lexer left it as a Name; a word
    // that was lexed as its own keyword kind never matches here.
    return p.current().is(TokenKind::Name) && equals_ignore_ascii_case(p.current().text(), word);
}

std::optional<PathMode> eat_path_mode(Parser& p) noexcept {
    // The words are compared ignoring case, in this order, and at most one mode is read.
    static constexpr std::pair<std::string_view, PathMode> kModes[] = {
        {"walk", PathMode::Walk}, {"trail", PathMode::Trail}, {"simple", PathMode::Simple}, {"acyclic", PathMode::Acyclic}};
    for (const auto& [word, mode] : kModes) {
        if (at_word(p, word)) {
            p.advance();
            return mode;
        }
    }
    return std::nullopt;
}

ParseResult<std::optional<std::size_t>> eat_path_count(Parser& p) {
    if (!p.check(TokenKind::Number)) return std::optional<std::size_t>();
    std::int64_t count = p.advance().int_value();
    // Zero and negative counts are refused, so "ANY 0" fails with "got 0"; when no Number follows,
    // the result is empty and the caller picks its own default.
    if (count < 1) return fail(support::format("path search count must be a positive integer, got {}", count));
    return std::optional<std::size_t>(static_cast<std::size_t>(count));
}

void eat_path_or_paths(Parser& p) noexcept {
    // This reads an optional PATH or PATHS, and nothing follows from it; the prefix is the same
    // either way.
    if (at_word(p, "path") || at_word(p, "paths")) p.advance();
}

// What a filler puts into an element's descriptor, and its WHERE condition.
struct Filler {
    // The element's variable, label and property types and its property value filters, moved into
    // the built element.
    Descriptor desc;
    std::size_t desc_levels = 0;  // the tallest of its label, types and filters
    // Present only after WHERE; element() then places the element under a Filter node with this
    // condition.
    std::optional<LevelledExpr> cond;
};

// The label and property part of a filler: a label expression and an
// optional record, or a record alone.
struct TypeSchema {
    // The label expression when one was read, and the open or closed property record when one
    // follows.
    types::DescriptorType dtype;
    // Key ":" value pairs, kept apart from the typed record entries; they become the descriptor's
    // value filters.
    std::vector<std::pair<std::string, Expr>> filters;
    // The tallest of the label height, the record's types and the filter values.
    std::size_t levels = 0;
};

// Holds nothing but the parser reference, so all of its state is the Parser cursor; every method
// reads on from the current token and passes on the first failure. `above` is the number of tree
// levels that will sit above the node being read, and each height is checked against it.
class PathGrammar {
public:
    explicit PathGrammar(Parser& p) : p_(p) {}

    // The entry reads the first factor and hands over to the loop only when
    // a union or concatenation follows, so that nesting keeps small frames.
    ParseResult<LevelledPattern> pattern(std::size_t above) {
        // A lone factor returns here without entering the loop; a trailing quantifier that factor
        // did not take is left for the caller.
        auto first = factor(above);
        if (!first || !(p_.check(TokenKind::Pipe) || starts_path_factor(p_.current().kind()))) return first;
        return pattern_chain(above, std::move(*first));
    }

    // Concatenation binds tighter than "|", and both group to the left: "a b | c" gives
    // union(concat(a, b), c), and "a | b | c" gives union(union(a, b), c). The later factors are
    // read at above + 1, because each of them lands under a binary node.
    ParseResult<LevelledPattern> pattern_chain(std::size_t above, LevelledPattern term) {
        std::optional<LevelledPattern> alternatives;  // the terms before the current one
        for (;;) {
            if (starts_path_factor(p_.current().kind())) {
                auto next = factor(above + 1);
                if (!next) return next;
                auto joined = combine(above, PathPattern::concat, std::move(term), std::move(*next));
                if (!joined) return joined;
                term = std::move(*joined);
                continue;
            }
            // The union is built only once the run of factors after "|" has ended, so that the
            // concatenation of that run becomes its right operand.
            if (alternatives) {
                auto joined = combine(above, PathPattern::union_, std::move(*alternatives), std::move(term));
                if (!joined) return joined;
                term = std::move(*joined);
            }
            if (!p_.eat(TokenKind::Pipe)) return term;
            alternatives = std::move(term);
            auto next = factor(above + 1);
            if (!next) return next;
            term = std::move(*next);
        }
    }

    ParseResult<LevelledPattern> operand(std::size_t above) {
        std::optional<std::string> var;
        // A Name followed by "=" is a path variable; the two tokens are read before the search
        // prefix.
        if (p_.check(TokenKind::Name) && p_.peek().is(TokenKind::Eq)) {
            var = p_.advance().text();
            p_.advance();
        }
        auto prefix = parse_path_prefix(p_);
        if (!prefix) return pass(prefix);
        // Each wrapper (the named node and the selected node) adds one level, so the inner pattern
        // is read with those levels already counted above it.
        const std::size_t wraps = (var ? 1 : 0) + (*prefix ? 1 : 0);
        auto inner = pattern(above + wraps);
        if (!inner) return inner;
        LevelledPattern result{std::move(inner->value), inner->levels + wraps};
        if (auto ok = check_levels(above, result.levels); !ok) return pass(ok);
        // The selected node is built first and the named node last, giving named(var,
        // selected(prefix, inner)).
        if (*prefix) result.value = PathPattern::selected(**prefix, std::move(result.value));
        if (var) result.value = PathPattern::named(std::move(*var), std::move(result.value));
        return result;
    }

private:
    static ParseResult<LevelledPattern> combine(std::size_t above, PathPattern (*make)(PathPattern, PathPattern),
                                                LevelledPattern left, LevelledPattern right) {
        // The joined node stands one level above the taller operand: heights 2 and 3 give 4.
        std::size_t levels = std::max(left.levels, right.levels) + 1;
        if (auto ok = check_levels(above, levels); !ok) return pass(ok);
        return LevelledPattern{make(std::move(left.value), std::move(right.value)), levels};
    }

    static ParseResult<LevelledPattern> wrap(std::size_t above, LevelledPattern inner,
                                             PathPattern (*make)(PathPattern)) {
        if (auto ok = check_levels(above, inner.levels + 1); !ok) return pass(ok);
        return LevelledPattern{make(std::move(inner.value)), inner.levels + 1};
    }

    // One element or parenthesised pattern and at most one quantifier.
    ParseResult<LevelledPattern> factor(std::size_t above) {
        // Depth is checked before descending, so that recursion through nested parentheses stops
        // even before any node is built.
        if (too_deep(above, 1)) return fail(nesting_too_deep_message());
        auto base = element_or_group(above);
        if (!base) return base;
        switch (p_.current().kind()) {
            case TokenKind::LBrace:
            case TokenKind::Star:
            case TokenKind::Plus:
            case TokenKind::Question: return quantified(above, std::move(*base));
            default: return base;
        }
    }

    ParseResult<LevelledPattern> quantified(std::size_t above, LevelledPattern base) {
        // advance() returns the token it moved past, so the switch acts on the quantifier that was
        // just read; the default case can only be "?".
        switch (p_.advance().kind()) {
            case TokenKind::LBrace: {
                auto lb = p_.expect_number();
                if (!lb) return pass(lb);
                // "{n}" means exactly n; a comma makes the upper bound open ("{n,}") unless a
                // Number follows it ("{n,m}").
                std::optional<std::size_t> ub = static_cast<std::size_t>(*lb);
                if (p_.eat(TokenKind::Comma)) {
                    ub.reset();
                    if (p_.check(TokenKind::Number)) ub = static_cast<std::size_t>(p_.advance().int_value());
                }
                if (auto closed = p_.expect(TokenKind::RBrace); !closed) return pass(closed);
                return repeat(above, std::move(base), static_cast<std::size_t>(*lb), ub);
            }
            // "*" repeats zero or more times and "+" one or more, both without an upper bound.
            case TokenKind::Star: return repeat(above, std::move(base), 0, std::nullopt);
            case TokenKind::Plus: return repeat(above, std::move(base), 1, std::nullopt);
            default: return wrap(above, std::move(base), PathPattern::questioned);
        }
    }

    static ParseResult<LevelledPattern> repeat(std::size_t above, LevelledPattern base, std::size_t lb,
                                               std::optional<std::size_t> ub) {
        // The repetition adds one level above its base.
        if (auto ok = check_levels(above, base.levels + 1); !ok) return pass(ok);
        return LevelledPattern{PathPattern::repeat(std::move(base.value), lb, ub), base.levels + 1};
    }

    ParseResult<LevelledPattern> element_or_group(std::size_t above) {
        // The reference stays valid while the token list is unchanged, so `t` can still be used in
        // the failure message.
        const Token& t = p_.current();
        switch (t.kind()) {
            case TokenKind::LParen: return node_or_group(above);
            case TokenKind::DashLB: return dash_edge(above);
            case TokenKind::LtDashLB: return bracketed_edge(above, Kind::EdgeLeft, TokenKind::RBDash);
            case TokenKind::TildeLB: return bracketed_edge(above, Kind::EdgeUndirected, TokenKind::RBTilde);
            // The bare arrows map to directions like this: "->" right, "<-" left, "-" either
            // direction and "~" undirected, each with an empty descriptor.
            case TokenKind::RightArrow: p_.advance(); return bare(Kind::EdgeRight);
            case TokenKind::LeftArrow: p_.advance(); return bare(Kind::EdgeLeft);
            case TokenKind::Minus: p_.advance(); return bare(Kind::EdgeAnyDirection);
            case TokenKind::Tilde: p_.advance(); return bare(Kind::EdgeUndirected);
            default: return fail(support::format("expected path pattern, got {}", t));
        }
    }

    // "-[" [filler] then "]->" (right) or "]-" (either direction).
    ParseResult<LevelledPattern> dash_edge(std::size_t above) {
        // This moves past "-["; the closers "]->" and "]-" right after it give an empty edge.
        p_.advance();
        if (p_.eat(TokenKind::RBDashGt)) return bare(Kind::EdgeRight);
        if (p_.eat(TokenKind::RBDash)) return bare(Kind::EdgeAnyDirection);
        auto filler = edge_filler(above);
        if (!filler) return pass(filler);
        if (p_.eat(TokenKind::RBDashGt)) return element(above, Kind::EdgeRight, std::move(*filler));
        if (p_.eat(TokenKind::RBDash)) return element(above, Kind::EdgeAnyDirection, std::move(*filler));
        return fail(support::format("expected ]-> or ]-, got {}", p_.current()));
    }

    // An element with the default descriptor; the caller checked its level.
    static ParseResult<LevelledPattern> bare(Kind kind) {
        // This is a leaf, so its height is 1.
        return LevelledPattern{PathPattern::element(kind, Descriptor{}), 1};
    }

    // "<-[" or "~[" (current): an empty edge, or a filler and `close`.
    ParseResult<LevelledPattern> bracketed_edge(std::size_t above, Kind kind, TokenKind close) {
        p_.advance();
        // An immediate `close` gives an empty edge of the given kind.
        if (p_.eat(close)) return bare(kind);
        auto filler = edge_filler(above);
        if (!filler) return pass(filler);
        if (auto closed = p_.expect(close); !closed) return pass(closed);
        return element(above, kind, std::move(*filler));
    }

    // The element with its filler's descriptor, inside Filter(element, cond)
    // when the filler has a condition.
    static ParseResult<LevelledPattern> element(std::size_t above, Kind kind, Filler filler) {
        // The element stands one level above its descriptor contents. When there is a WHERE, it
        // also sits under the Filter node, hence the extra level above it. For example, descriptor
        // 2 and condition 3 give an element of height 3 and a Filter of height 4.
        const std::size_t element_levels = filler.desc_levels + 1;
        const std::size_t over = filler.cond ? 1 : 0;
        if (auto ok = check_levels(above + over, element_levels); !ok) return pass(ok);
        LevelledPattern built{PathPattern::element(kind, std::move(filler.desc)), element_levels};
        if (!filler.cond) return built;
        std::size_t levels = std::max(built.levels, filler.cond->levels) + 1;
        if (auto ok = check_levels(above, levels); !ok) return pass(ok);
        return LevelledPattern{PathPattern::filter(std::move(built.value), std::move(filler.cond->value)), levels};
    }

    // [name] [":" type_schema | type_schema at "{"] [WHERE cond].
    ParseResult<Filler> edge_filler(std::size_t above) {
        std::optional<std::string> var;
        // On an edge, any Name right after the bracket is taken as the variable.
        if (p_.check(TokenKind::Name)) var = p_.advance().text();
        return filler_rest(above, std::move(var));
    }

    // The filler after its variable; `above` lies above the element.
    ParseResult<Filler> filler_rest(std::size_t above, std::optional<std::string> var) {
        Filler f;
        f.desc.var = std::move(var);
        // A record may follow the variable directly with "{" or after ":"; the colon is optional
        // before a record.
        if (p_.check(TokenKind::Colon) || p_.check(TokenKind::LBrace)) {
            p_.eat(TokenKind::Colon);
            // The descriptor contents and the WHERE condition are each read one level lower,
            // because the element sits above them.
            auto schema = type_schema(above + 1);
            if (!schema) return pass(schema);
            f.desc.dtype = std::move(schema->dtype);
            f.desc.value_filters = std::move(schema->filters);
            f.desc_levels = schema->levels;
        }
        if (p_.eat(TokenKind::Where)) {
            auto cond = logical_op_levelled(p_, above + 1);
            if (!cond) return pass(cond);
            f.cond = std::move(*cond);
        }
        return f;
    }

    // After "(": "()" , a node filler and ")", or a parenthesised pattern
    // with an optional WHERE.
    ParseResult<LevelledPattern> node_or_group(std::size_t above) {
        p_.advance();
        // "()" is the empty node.
        if (p_.eat(TokenKind::RParen)) return bare(Kind::Node);
        const std::size_t start = p_.pos();
        // Only the nesting failure comes back as an error; when try_node gives nothing, the cursor
        // is rewound to just after "(" and the same text is read again as a group. For example, in
        // "((a)-(b))" no filler is found and ")" is not next, so the group path takes over.
        auto node = try_node(above);
        if (!node) return pass(node);
        if (*node) return std::move(**node);
        p_.set_pos(start);
        return group(above);
    }

    // pattern [WHERE cond] ")": the pattern itself, or Filter over it.
    ParseResult<LevelledPattern> group(std::size_t above) {
        // The pattern sits inside the parentheses, so it is read one level lower.
        auto inner = pattern(above + 1);
        if (!inner) return inner;
        if (p_.check(TokenKind::Where)) return filtered_group(above, std::move(*inner));
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        // The parentheses are a level of their own though they build no node.
        inner->levels += 1;
        return inner;
    }

    ParseResult<LevelledPattern> filtered_group(std::size_t above, LevelledPattern inner) {
        p_.advance();  // WHERE
        // The condition sits under both the Filter node and the parentheses, hence above + 2.
        auto cond = logical_op_levelled(p_, above + 2);
        if (!cond) return pass(cond);
        if (auto closed = p_.expect(TokenKind::RParen); !closed) return pass(closed);
        // Filter, and the parentheses around it.
        const std::size_t levels = std::max(inner.levels, cond->levels) + 2;
        if (auto ok = check_levels(above, levels); !ok) return pass(ok);
        return LevelledPattern{PathPattern::filter(std::move(inner.value), std::move(cond->value)), levels};
    }

    // The speculative node filler: absent when the text is no node filler
    // (the cursor position is then meaningless); fails only with the nesting
    // message.
    ParseResult<std::optional<LevelledPattern>> try_node(std::size_t above) {
        std::optional<std::string> var;
        if (p_.check(TokenKind::Name)) {
            // After a Name, only ")", "{", ":" or WHERE can continue a node filler; anything else,
            // such as "=" or an arrow, means the text is read as a group.
            var = p_.advance().text();
            switch (p_.current().kind()) {
                case TokenKind::RParen:
                case TokenKind::LBrace:
                case TokenKind::Colon:
                case TokenKind::Where:
                    break;
                default:
                    return std::optional<LevelledPattern>();
            }
        }
        auto filler = filler_rest(above, std::move(var));
        if (!filler) {
            // Errors are compared by their text, so that only the nesting failure survives the
            // try.
            if (filler.error() == nesting_too_deep_message()) return pass(filler);
            return std::optional<LevelledPattern>();
        }
        // A valid filler that is not followed by ")" is also no node.
        if (!p_.eat(TokenKind::RParen)) return std::optional<LevelledPattern>();
        auto built = element(above, Kind::Node, std::move(*filler));
        if (!built) return pass(built);
        return std::optional<LevelledPattern>(std::move(*built));
    }

    // A record alone, or a label expression and an optional record; `above`
    // lies above the descriptor's contents.
    ParseResult<TypeSchema> type_schema(std::size_t above) {
        TypeSchema schema;
        // The label comes first unless the text opens with "{"; after the label, a record is
        // optional.
        if (!p_.check(TokenKind::LBrace)) {
            auto label = parse_label_expression(p_, above);
            if (!label) return pass(label);
            // The label grammar kept the label within the limit, so its height is only measured
            // here.
            schema.levels = label_height(*label);
            schema.dtype.label = std::move(*label);
            if (!p_.check(TokenKind::LBrace)) return schema;
        }
        if (auto ok = record_type(above, schema); !ok) return pass(ok);
        return schema;
    }

    // "{" ["{"] [record_element ("," record_element)*] "}" ["}"]: an open
    // record, or a closed one with double braces.
    ParseResult<void> record_type(std::size_t above, TypeSchema& schema) {
        if (auto open = p_.expect(TokenKind::LBrace); !open) return open;
        // A second "{" right away makes the record closed and demands a second "}" at the end:
        // "{}" is an empty open record and "{{}}" an empty closed one.
        const bool closed = p_.eat(TokenKind::LBrace);
        std::vector<types::PropertyType::Entry> entries;
        if (!p_.eat(TokenKind::RBrace)) {
            for (;;) {
                if (auto ok = record_element(above, entries, schema); !ok) return ok;
                if (!p_.eat(TokenKind::Comma)) break;
            }
            if (auto end = p_.expect(TokenKind::RBrace); !end) return end;
        }
        if (closed) {
            if (auto end = p_.expect(TokenKind::RBrace); !end) return end;
        }
        schema.dtype.props = closed ? types::PropertyType::closed(std::move(entries))
                                    : types::PropertyType::open(std::move(entries));
        return {};
    }

    // key [:: | TYPED] type, or key ":" value.
    ParseResult<void> record_element(std::size_t above, std::vector<types::PropertyType::Entry>& entries,
                                     TypeSchema& schema) {
        // The key is moved past before its kind is checked, so the failure message names the token
        // that was read.
        Token key = p_.advance();
        if (!key.is(TokenKind::Name)) return fail(support::format("expected attribute name, got {}", key));
        const TokenKind k = p_.current().kind();
        if (k == TokenKind::Colon) {
            p_.advance();
            // "key: value" becomes a property value filter, not a record entry.
            auto value = logical_op_levelled(p_, above);
            if (!value) return pass(value);
            schema.levels = std::max(schema.levels, value->levels);
            schema.filters.emplace_back(key.text(), std::move(value->value));
            return {};
        }
        if (k == TokenKind::Typed || k == TokenKind::DoubleColon) {
            p_.advance();
        } else if (!starts_simple_type(k)) {
            return fail(
                support::format("expected '::', 'TYPED', type, or ':' after record key, got {}", p_.current()));
        }
        auto type = simple_type(p_, above);
        if (!type) return pass(type);
        schema.levels = std::max(schema.levels, type->levels);
        entries.emplace_back(key.text(), std::move(type->value));
        return {};
    }

    Parser& p_;
};

}  // namespace

ParseResult<std::optional<PathPrefix>> parse_path_prefix(Parser& p) {
    using Prefix = std::optional<PathPrefix>;
    // ALL [SHORTEST] [mode] [PATH|PATHS]
    if (p.eat(TokenKind::All)) {
        if (at_word(p, "shortest")) {
            p.advance();
            PathMode mode = eat_path_mode(p).value_or(PathMode::Walk);
            eat_path_or_paths(p);
            return Prefix(PathPrefix{mode, PathSearch::shortest_groups(1)});
        }
        auto mode = eat_path_mode(p);
        eat_path_or_paths(p);
        if (mode && *mode != PathMode::Walk) return Prefix(PathPrefix{*mode, PathSearch::all()});
        return Prefix();
    }
    // ANY SHORTEST [mode] [PATH|PATHS], or ANY [count] [mode] [PATH|PATHS]
    if (p.check(TokenKind::Any) || at_word(p, "any")) {
        p.advance();
        if (at_word(p, "shortest")) {
            p.advance();
            PathMode mode = eat_path_mode(p).value_or(PathMode::Walk);
            eat_path_or_paths(p);
            // ANY SHORTEST gives shortest_paths(1); ANY without a count gives any(1).
            return Prefix(PathPrefix{mode, PathSearch::shortest_paths(1)});
        }
        auto count = eat_path_count(p);
        if (!count) return pass(count);
        PathMode mode = eat_path_mode(p).value_or(PathMode::Walk);
        eat_path_or_paths(p);
        return Prefix(PathPrefix{mode, PathSearch::any(count->value_or(1))});
    }
    // SHORTEST [count] [mode] [PATH|PATHS] [GROUP|GROUPS]
    if (at_word(p, "shortest")) {
        p.advance();
        auto count = eat_path_count(p);
        if (!count) return pass(count);
        PathMode mode = eat_path_mode(p).value_or(PathMode::Walk);
        eat_path_or_paths(p);
        // With GROUP or GROUPS the count defaults to 1. Without them a count is required:
        // "SHORTEST 2" gives shortest_paths(2), and a bare "SHORTEST" fails.
        if (at_word(p, "group") || at_word(p, "groups")) {
            p.advance();
            return Prefix(PathPrefix{mode, PathSearch::shortest_groups(count->value_or(1))});
        }
        if (*count) return Prefix(PathPrefix{mode, PathSearch::shortest_paths(**count)});
        return fail("SHORTEST requires a positive path count (e.g. `SHORTEST 1`) or the GROUP / GROUPS keyword");
    }
    // [mode [PATH|PATHS]]
    auto mode = eat_path_mode(p);
    if (!mode) return Prefix();
    eat_path_or_paths(p);
    // A lone WALK, like no mode at all, yields no prefix; any other mode gives an all() search.
    if (*mode != PathMode::Walk) return Prefix(PathPrefix{*mode, PathSearch::all()});
    return Prefix();
}

ParseResult<LevelledPattern> path_pattern_levelled(Parser& p, std::size_t above) {
    // Each call builds a fresh grammar over the shared cursor; the levelled forms keep the height
    // for callers that nest the result further.
    return PathGrammar(p).pattern(above);
}

ParseResult<LevelledPattern> path_pattern_operand_levelled(Parser& p, std::size_t above) {
    return PathGrammar(p).operand(above);
}

ParseResult<PathPattern> path_pattern(Parser& p, std::size_t above) {
    // This is the same as the levelled form, with the height dropped once the caller no longer
    // needs it.
    auto built = path_pattern_levelled(p, above);
    if (!built) return pass(built);
    return std::move(built->value);
}

ParseResult<PathPattern> path_pattern_operand(Parser& p, std::size_t above) {
    auto built = path_pattern_operand_levelled(p, above);
    if (!built) return pass(built);
    return std::move(built->value);
}

}  // namespace kelvra::parser
