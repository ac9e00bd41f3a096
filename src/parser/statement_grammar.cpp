// Statement grammar: tokenizes a statement, chooses its form by the first
// token, parses the graph-type, index, SHOW, USE and VALIDATE forms itself,
// hands queries, data manipulation and graph-type bodies to their grammars,
// and applies the end rule (one optional ";", then the end of the text).
#include "parser/statement_grammar.hpp"

#include <utility>

#include "parser/grammar.hpp"
#include "parser/graph_type_grammar.hpp"
#include "parser/lexer.hpp"
#include "support/format.hpp"

namespace kelvra::parser {

using syntax::MatchStatement;
using syntax::Statement;

namespace {

// Wraps a message as std::unexpected, which converts to a ParseResult of any value type. This lets
// each rule pass on errors from results of other types.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The levels above a statement's query or DmStatement: the Statement.
constexpr std::size_t kBodyLevel = 1;

// Consumes GRAPH and then TYPE, and returns the first expectation that fails.
ParseResult<void> expect_graph_type(Parser& p) {
    if (auto r = p.expect(TokenKind::Graph); !r) return r;
    return p.expect(TokenKind::TypeKw);
}

// Tokens that begin a data-manipulation operation after a MATCH part. match_chain uses them to
// choose the data-manipulation grammar over the query tail.
bool starts_dm(const Token& t) {
    switch (t.kind()) {
        case TokenKind::Insert:
        case TokenKind::Set:
        case TokenKind::Remove:
        case TokenKind::Delete:
        case TokenKind::Detach:
        case TokenKind::NoDetach: return true;
        default: return false;
    }
}

// [OPTIONAL] MATCH ... then a data-manipulation part or a query tail.
ParseResult<Statement> match_chain(Parser& p) {
    // On this path the MATCH keyword is required, unlike the default branch of statement_form,
    // where it may be left out.
    const bool optional = p.eat(TokenKind::Optional);
    if (auto r = p.expect(TokenKind::Match); !r) return fail(std::move(r.error()));
    // The statements sit under both the Statement and the Query or DmStatement node, hence
    // kBodyLevel + 1.
    auto first = match_statement(p, optional, kBodyLevel + 1);
    if (!first) return fail(std::move(first.error()));
    std::vector<MatchStatement> matches;
    matches.push_back(std::move(*first));
    auto chain = continue_match_chain(p, std::move(matches), kBodyLevel + 1);
    if (!chain) return fail(std::move(chain.error()));
    // The token after the chain decides the statement's kind. Both follow-on grammars receive
    // kBodyLevel and add their own node.
    if (starts_dm(p.current())) {
        auto dm = parse_dm_after_matches(p, std::move(*chain), kBodyLevel);
        if (!dm) return fail(std::move(dm.error()));
        return Statement(std::move(*dm));
    }
    auto query = finish_query_after_matches(p, std::move(*chain), kBodyLevel);
    if (!query) return fail(std::move(query.error()));
    return Statement(std::move(*query));
}

// CREATE GRAPH TYPE name AS { ... }; the cursor stands on GRAPH.
ParseResult<Statement> create_graph_type(Parser& p) {
    if (auto r = expect_graph_type(p); !r) return fail(std::move(r.error()));
    // The name token is consumed before it is checked. DEFAULT is refused both as its keyword
    // token and as a name spelled in any ASCII case.
    Token t = p.advance();
    const bool reserved =
        t.is(TokenKind::Default) || (t.is(TokenKind::Name) && equals_ignore_ascii_case(t.text(), "default"));
    if (reserved) return fail("DEFAULT is a reserved graph type name");
    // Any other token that is not a name is reported by its own text.
    if (!t.is(TokenKind::Name)) return fail(support::format("expected graph type name, got {}", t));
    if (auto r = p.expect(TokenKind::As); !r) return fail(std::move(r.error()));
    auto elements = type_body(p);
    if (!elements) return fail(std::move(elements.error()));
    return Statement(Statement::CreateGraphType{std::string(t.text()), std::move(*elements)});
}

// Moves past the next token, which must be a Name: its text, or the message
// "expected <what>, got <token>".
ParseResult<std::string> expect_name(Parser& p, std::string_view what) {
    // The token is consumed even when it is not a name.
    Token t = p.advance();
    if (t.is(TokenKind::Name)) return std::string(t.text());
    return fail(support::format("expected {}, got {}", what, t));
}

// [HASH|BTREE] INDEX [name] ON :label(prop) [USING HASH|BTREE]; the cursor
// stands on the optional kind or on INDEX.
ParseResult<Statement> create_index(Parser& p) {
    enum class IndexKind { None, Hash, BTree };
    // The kind written before INDEX and the kind after USING are kept apart so that they can be
    // compared.
    IndexKind prefix = IndexKind::None;
    if (p.eat(TokenKind::BTree))
        prefix = IndexKind::BTree;
    else if (p.eat(TokenKind::Hash))
        prefix = IndexKind::Hash;
    if (auto r = p.expect(TokenKind::Index); !r) return fail(std::move(r.error()));
    Statement::CreateIndex index;
    // The index name is optional. A name before ON becomes the name; otherwise it is left unset.
    if (p.check(TokenKind::Name)) index.name = p.advance().text();
    if (auto r = p.expect(TokenKind::On); !r) return fail(std::move(r.error()));
    if (auto r = p.expect(TokenKind::Colon); !r) return fail(std::move(r.error()));
    auto label = expect_name(p, "label name");
    if (!label) return fail(std::move(label.error()));
    index.label = std::move(*label);
    if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
    auto prop = expect_name(p, "property name");
    if (!prop) return fail(std::move(prop.error()));
    index.prop = std::move(*prop);
    if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
    IndexKind using_kind = IndexKind::None;
    if (p.eat(TokenKind::Using)) {
        Token t = p.advance();
        if (t.is(TokenKind::Hash))
            using_kind = IndexKind::Hash;
        else if (t.is(TokenKind::BTree))
            using_kind = IndexKind::BTree;
        else
            return fail(support::format("expected HASH or BTREE after USING, got {}", t));
    }
    // Only two different given kinds conflict. The same kind written in both places is accepted.
    if (prefix != IndexKind::None && using_kind != IndexKind::None && prefix != using_kind)
        return fail("conflicting index kinds: prefix says one, USING says another");
    // The index is a B-tree when either place says BTREE. With no kind, or HASH, `btree` is false.
    index.btree = prefix == IndexKind::BTree || using_kind == IndexKind::BTree;
    return Statement(std::move(index));
}

ParseResult<Statement> create(Parser& p) {
    // Skips CREATE and chooses by the next token, which the chosen rule then consumes itself.
    p.advance();
    switch (p.current().kind()) {
        case TokenKind::Graph: return create_graph_type(p);
        case TokenKind::Hash:
        case TokenKind::BTree:
        case TokenKind::Index: return create_index(p);
        default:
            return fail(support::format("after CREATE, expected GRAPH or INDEX (with optional HASH/BTREE), got {}",
                                        p.current()));
    }
}

ParseResult<Statement> use(Parser& p) {
    p.advance();
    if (auto r = expect_graph_type(p); !r) return fail(std::move(r.error()));
    // The name comes with a flag. UseGraphType receives both the name and the flag.
    auto name = p.graph_type_name_or_default();
    if (!name) return fail(std::move(name.error()));
    return Statement(Statement::UseGraphType{std::move(name->first), name->second});
}

ParseResult<Statement> drop(Parser& p) {
    // Skips DROP. GRAPH is left for expect_graph_type, while INDEX is skipped inside its case.
    p.advance();
    switch (p.current().kind()) {
        case TokenKind::Graph: {
            if (auto r = expect_graph_type(p); !r) return fail(std::move(r.error()));
            auto name = p.graph_type_name_or_default();
            if (!name) return fail(std::move(name.error()));
            // Only the keyword is refused here; the catalog refuses the name
            // "default" in other spellings when the statement runs.
            if (name->second) return fail("DEFAULT is a reserved graph type and cannot be dropped");
            return Statement(Statement::DropGraphType{std::move(name->first)});
        }
        case TokenKind::Index: {
            p.advance();
            auto name = expect_name(p, "index name");
            if (!name) return fail(std::move(name.error()));
            return Statement(Statement::DropIndex{std::move(*name)});
        }
        default: return fail(support::format("after DROP, expected GRAPH or INDEX, got {}", p.current()));
    }
}

ParseResult<Statement> show(Parser& p) {
    p.advance();
    // The forms are tried in this order: SHOW INDEXES, SHOW CURRENT GRAPH TYPE, SHOW GRAPH TYPES,
    // then SHOW GRAPH TYPE followed by a name.
    if (p.eat(TokenKind::Indexes)) return Statement(Statement::ShowIndexes{});
    if (p.eat(TokenKind::Current)) {
        if (auto r = expect_graph_type(p); !r) return fail(std::move(r.error()));
        return Statement(Statement::ShowCurrentGraphType{});
    }
    if (auto r = p.expect(TokenKind::Graph); !r) return fail(std::move(r.error()));
    if (p.eat(TokenKind::Types)) return Statement(Statement::ShowGraphTypes{});
    if (auto r = p.expect(TokenKind::TypeKw); !r) return fail(std::move(r.error()));
    auto name = p.graph_type_name_or_default();
    if (!name) return fail(std::move(name.error()));
    // The flag from graph_type_name_or_default is dropped here, and only the name is kept.
    return Statement(Statement::ShowGraphType{std::move(name->first)});
}

ParseResult<Statement> validate(Parser& p) {
    p.advance();
    if (auto r = expect_graph_type(p); !r) return fail(std::move(r.error()));
    auto name = p.graph_type_name_or_default();
    if (!name) return fail(std::move(name.error()));
    // As with SHOW GRAPH TYPE, only the name reaches the statement.
    return Statement(Statement::ValidateGraphType{std::move(name->first)});
}

ParseResult<Statement> statement_form(Parser& p) {
    // The first token is inspected without being consumed. Each form then consumes its own
    // keywords.
    const Token& first = p.current();
    switch (first.kind()) {
        case TokenKind::Match:
        case TokenKind::Optional: return match_chain(p);
        case TokenKind::Insert:
        case TokenKind::Set:
        case TokenKind::Remove: {
            // INSERT, SET and REMOVE with no MATCH get an empty MATCH part.
            auto dm = parse_dm_after_matches(p, {}, kBodyLevel);
            if (!dm) return fail(std::move(dm.error()));
            return Statement(std::move(*dm));
        }
        case TokenKind::Delete:
        case TokenKind::Detach:
        case TokenKind::NoDetach:
            // DELETE, DETACH and NODETACH without MATCH are refused before anything is parsed.
            return fail(support::format("{} requires a preceding MATCH clause (§13.5)", first));
        case TokenKind::Create: return create(p);
        case TokenKind::Use: return use(p);
        case TokenKind::Drop: return drop(p);
        case TokenKind::Show: return show(p);
        case TokenKind::Validate: return validate(p);
        default: {
            // A query whose first MATCH keyword is left out.
            auto query = full_query(p, kBodyLevel);
            // The query's error is passed on unchanged.
            if (!query) return fail(std::move(query.error()));
            return Statement(std::move(*query));
        }
    }
}

}  // namespace

ParseResult<Statement> parse_statement(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    if (!tokens) return fail(std::move(tokens.error()));
    Parser p(std::move(*tokens));
    auto statement = statement_form(p);
    if (!statement) return statement;
    // The same end rule as parse_query: one optional ";" and then the end of the text.
    p.eat(TokenKind::Semicolon);
    if (!p.check(TokenKind::Eof))
        return fail(support::format("unexpected token {} at position {}", p.current(), p.pos()));
    return statement;
}

}  // namespace kelvra::parser
