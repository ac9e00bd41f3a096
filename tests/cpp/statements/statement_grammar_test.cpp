/*
 * Checks that parse_statement turns each graph-type catalog, index and CREATE GRAPH TYPE statement
 * into the expected debug form or error message, and that it refuses trailing tokens and clauses
 * that cannot start a statement. Most tests are tables of input text and expected outcome.
 * outcome() folds success and failure into one string, so run() can compare either case with a
 * single EXPECT_EQ. The CREATE GRAPH TYPE test also inspects the parsed structure directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parser/statement_grammar.hpp"

namespace {

using kelvra::parser::parse_statement;
using kelvra::syntax::Statement;

// The statement's debug form, or "error: " and the message.
std::string outcome(std::string_view text) {
    // The result converts to bool for success. On success the statement is reached through -> and
    // printed with debug_string(). On failure error() gives the bare message, which gets the
    // "error: " prefix.
    auto r = parse_statement(text);
    return r ? r->debug_string() : "error: " + r.error();
}

// The fields are views of string literals, so they stay valid for the whole test.
struct Case {
    std::string_view text;
    std::string_view expected;
};

// Walks the half-open range [begin, end). Each mismatch is reported with its input text, and
// EXPECT_EQ lets the loop go on, so one run reports every failing case.
void run(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) EXPECT_EQ(outcome(c->text), c->expected) << c->text;
}

// A trailing semicolon is accepted. USE GRAPH TYPE gives default: true only for the all-capitals
// keyword DEFAULT, while "Default" is an ordinary name. Errors name tokens by kind, e.g. TypeKw
// and Eof.
TEST(StatementGrammar, GraphTypeCatalogStatements) {
    const Case cases[] = {
        {"SHOW GRAPH TYPES", "ShowGraphTypes"},
        {"SHOW GRAPH TYPES;", "ShowGraphTypes"},
        {"SHOW GRAPH TYPE g", "ShowGraphType(\"g\")"},
        {"SHOW GRAPH TYPE DEFAULT", "ShowGraphType(\"DEFAULT\")"},
        {"SHOW CURRENT GRAPH TYPE", "ShowCurrentGraphType"},
        {"USE GRAPH TYPE DEFAULT", "UseGraphType { name: \"DEFAULT\", default: true }"},
        {"USE GRAPH TYPE Default", "UseGraphType { name: \"Default\", default: false }"},
        {"USE GRAPH TYPE social;", "UseGraphType { name: \"social\", default: false }"},
        {"VALIDATE GRAPH TYPE DEFAULT", "ValidateGraphType(\"DEFAULT\")"},
        {"VALIDATE GRAPH TYPE g", "ValidateGraphType(\"g\")"},
        {"DROP GRAPH TYPE g", "DropGraphType { name: \"g\" }"},
        // Only the keyword is refused; the catalog refuses other spellings.
        {"DROP GRAPH TYPE default", "DropGraphType { name: \"default\" }"},
        {"DROP GRAPH TYPE DEFAULT", "error: DEFAULT is a reserved graph type and cannot be dropped"},
        {"SHOW INDEX", "error: expected Graph, got Index"},
        {"SHOW CURRENT GRAPH", "error: expected TypeKw, got Eof"},
        {"SHOW GRAPH TYPE", "error: expected graph type name, got Eof"},
        {"USE GRAPH x", "error: expected TypeKw, got Name(\"x\")"},
        {"USE TYPE x", "error: expected Graph, got TypeKw"},
        {"USE GRAPH TYPE 'g'", "error: expected graph type name, got StringLit(\"g\")"},
        {"VALIDATE GRAPH TYPE", "error: expected graph type name, got Eof"},
        {"DROP GRAPH g", "error: expected TypeKw, got Name(\"g\")"},
        {"DROP x", "error: after DROP, expected GRAPH or INDEX, got Name(\"x\")"},
    };
    run(std::begin(cases), std::end(cases));
}

// The HASH/BTREE prefix and the USING suffix each set the index kind, so either one alone is
// enough. HASH gives btree: false, the same as giving no kind. A prefix and a suffix that disagree
// are an error, not a case where the later one wins.
TEST(StatementGrammar, IndexStatements) {
    const Case cases[] = {
        {"CREATE INDEX ON :Person(name)", "CreateIndex { label: \"Person\", prop: \"name\", name: None, btree: false }"},
        {"CREATE BTREE INDEX by_age ON :Person(age) USING BTREE",
         "CreateIndex { label: \"Person\", prop: \"age\", name: Some(\"by_age\"), btree: true }"},
        {"CREATE INDEX ON :P(a) USING BTREE", "CreateIndex { label: \"P\", prop: \"a\", name: None, btree: true }"},
        {"CREATE BTREE INDEX ON :P(a)", "CreateIndex { label: \"P\", prop: \"a\", name: None, btree: true }"},
        {"CREATE HASH INDEX h ON :P(a) USING HASH;",
         "CreateIndex { label: \"P\", prop: \"a\", name: Some(\"h\"), btree: false }"},
        {"CREATE INDEX ON :P(a) USING HASH", "CreateIndex { label: \"P\", prop: \"a\", name: None, btree: false }"},
        {"DROP INDEX by_age", "DropIndex { name: \"by_age\" }"},
        {"SHOW INDEXES", "ShowIndexes"},
        {"CREATE HASH INDEX ON :P(a) USING BTREE", "error: conflicting index kinds: prefix says one, USING says another"},
        {"CREATE BTREE INDEX ON :P(a) USING HASH", "error: conflicting index kinds: prefix says one, USING says another"},
        {"CREATE INDEX ON :P(a) USING LIST", "error: expected HASH or BTREE after USING, got List"},
        {"CREATE INDEX ON :P(a) USING", "error: expected HASH or BTREE after USING, got Eof"},
        {"CREATE TABLE t", "error: after CREATE, expected GRAPH or INDEX (with optional HASH/BTREE), got Name(\"TABLE\")"},
        {"CREATE HASH GRAPH", "error: expected Index, got Graph"},
        {"CREATE INDEX i :P(a)", "error: expected On, got Colon"},
        {"CREATE INDEX ON P(a)", "error: expected Colon, got Name(\"P\")"},
        {"CREATE INDEX ON :1(a)", "error: expected label name, got Number(1)"},
        {"CREATE INDEX ON :P a", "error: expected LParen, got Name(\"a\")"},
        {"CREATE INDEX ON :P()", "error: expected property name, got RParen"},
        {"CREATE INDEX ON :P(a", "error: expected RParen, got Eof"},
        {"DROP INDEX", "error: expected index name, got Eof"},
        {"DROP INDEX 'i'", "error: expected index name, got StringLit(\"i\")"},
    };
    run(std::begin(cases), std::end(cases));
}

TEST(StatementGrammar, CreateGraphType) {
    // The body lists one node type and one right-directed edge type between node types.
    auto r = parse_statement("CREATE GRAPH TYPE social AS { (:Person {name STRING}), (:Person)-[:KNOWS]->(:Person) };");
    ASSERT_TRUE(r) << r.error();
    // The kind is asserted before as<>, so the cast below is only reached for a CreateGraphType.
    ASSERT_TRUE(r->is(Statement::Kind::CreateGraphType));
    const auto& create = r->as<Statement::CreateGraphType>();
    EXPECT_EQ(create.name, "social");
    ASSERT_EQ(create.elements.size(), 2u);
    EXPECT_EQ(create.elements[0].to_string(), "⸨Person {name:str}⸩");
    // A node or edge written without a property block prints its properties as {*}, the open form;
    // the debug form below shows this as Open({}).
    EXPECT_EQ(create.elements[1].to_string(), "⸨Person {*}⸩-[KNOWS {*}]->⸨Person {*}⸩");

    EXPECT_EQ(outcome("CREATE GRAPH TYPE g AS {}"), "CreateGraphType { name: \"g\", elements: [] }");
    EXPECT_EQ(outcome("CREATE GRAPH TYPE g AS { (:A) }"),
              "CreateGraphType { name: \"g\", elements: [NodeType(Node(DescriptorType { label: Label(\"A\"), props: "
              "Open({}) }))] }");

    // Unlike DROP, CREATE refuses the reserved name in any letter case ("dEfAuLt"). Because the
    // check comes first, the unclosed brace in the first case is never reported. The
    // trailing-token position counts tokens from 0: CREATE GRAPH TYPE g AS { } x puts x at
    // position 7.
    const Case cases[] = {
        // The reserved name is refused before the body is read.
        {"CREATE GRAPH TYPE DEFAULT AS {", "error: DEFAULT is a reserved graph type name"},
        {"CREATE GRAPH TYPE default AS { (:A) }", "error: DEFAULT is a reserved graph type name"},
        {"CREATE GRAPH TYPE dEfAuLt", "error: DEFAULT is a reserved graph type name"},
        {"CREATE GRAPH TYPE 1 AS {}", "error: expected graph type name, got Number(1)"},
        {"CREATE GRAPH TYPE", "error: expected graph type name, got Eof"},
        {"CREATE GRAPH g", "error: expected TypeKw, got Name(\"g\")"},
        {"CREATE GRAPH TYPE g {}", "error: expected As, got LBrace"},
        {"CREATE GRAPH TYPE g AS { (:A)-[:R]-(:B) }",
         "error: schema edge body must be `-[...]->` (right) or `~[...]~` (undirected); got `-[...]-`"},
        {"CREATE GRAPH TYPE g AS { (:A {name :: STRING}) }",
         "error: expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got DoubleColon"},
        {"CREATE GRAPH TYPE g AS {} x", "error: unexpected token Name(\"x\") at position 7"},
    };
    run(std::begin(cases), std::end(cases));
}

// Trailing-token positions count tokens: in "SHOW GRAPH TYPES;;" the first semicolon ends the
// statement and the second is token 4. The lexer's position is a character offset instead: '#' in
// "SHOW INDEXES #" is at offset 13. DELETE, DETACH and NODETACH are refused as first words because
// they need a MATCH before them.
TEST(StatementGrammar, EndRuleAndFirstTokenRefusals) {
    const Case cases[] = {
        {"SHOW GRAPH TYPES;;", "error: unexpected token Semicolon at position 4"},
        {"SHOW INDEXES extra", "error: unexpected token Name(\"extra\") at position 2"},
        // A two-word keyword is one token.
        {"SHOW GRAPH TYPES GROUP BY", "error: unexpected token GroupBy at position 3"},
        {"DELETE n", "error: Delete requires a preceding MATCH clause (§13.5)"},
        {"DETACH DELETE n", "error: Detach requires a preceding MATCH clause (§13.5)"},
        {"NODETACH DELETE n", "error: NoDetach requires a preceding MATCH clause (§13.5)"},
        {"OPTIONAL (n)", "error: expected Match, got LParen"},
        // Lexer messages pass unchanged.
        {"SHOW INDEXES #", "error: unexpected character: '#' at position 13"},
    };
    run(std::begin(cases), std::end(cases));
}

}  // namespace
