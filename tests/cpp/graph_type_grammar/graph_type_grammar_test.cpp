/*
 * Checks the graph type body grammar by tokenizing text with Lexer, wrapping the tokens in a
 * Parser cursor and calling type_body, which reads a braced, comma-separated list of node and edge
 * type elements. The body helper renders each element's text form with a node or edge tag and
 * appends any token left before Eof, so a parse that stops early cannot pass as a match. Error
 * cases pin the message for the first token the grammar refuses, and debug strings pin the shape
 * of each element. schema_simple_type is checked on its own for its unions. Nesting of value types
 * and labels is bounded at 1000 levels.
 */
#include "parser/graph_type_grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parser/lexer.hpp"

namespace {

using namespace kelvra::parser;

// A lexing failure is recorded as a non-fatal failure with the lexer's message.
Parser cursor(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    EXPECT_TRUE(tokens) << tokens.error();
    return Parser(std::move(*tokens));
}

// The text forms of the body's elements joined by "; ", or the message.
std::string body(std::string_view text) {
    Parser p = cursor(text);
    auto r = type_body(p);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const TypeElement& e : *r) {
        if (!out.empty()) out.append("; ");
        out.append(e.is(TypeElement::Kind::NodeType) ? "node " : "edge ");
        out.append(e.to_string());
    }
    // Tokens left over after a successful body are shown, so an expected string must also account
    // for where parsing stopped.
    if (!p.check(TokenKind::Eof)) out.append(" | left: " + p.current().debug());
    return out;
}

struct Case {
    std::string_view text;
    std::string_view expected;
};

// Renderings show property names sorted, with the later of two duplicates kept. A node with no
// descriptor prints ⸨*⸩, (:{}) gives an empty closed list, and a label without a list gets {*}. A
// left-pointing edge is stored as pointing right, so B<-A prints as A->B, and ~[]~ prints with
// plain dashes. LIST<T> and [T] both print as [T]. Record fields accept ::, TYPED or nothing
// before the type, and Limit in capitals is an ordinary name.
TEST(GraphTypeBody, ProducesElements) {
    const Case cases[] = {
        {"{}", ""},
        {"{ (:Person) }", "node ⸨Person {*}⸩"},
        {"{ (), (:), (:{}) }", "node ⸨*⸩; node ⸨*⸩; node ⸨* {}⸩"},
        {"{ ({age INT}) }", "node ⸨* {age:int}⸩"},
        {"{ (:Person {name STRING, age INT}) }", "node ⸨Person {age:int,name:str}⸩"},
        {"{ (:P {a INT, a STRING}) }", "node ⸨P {a:str}⸩"},
        {"{ (:P {Limit INT}) }", "node ⸨P {Limit:int}⸩"},
        {"{ (:P {b BOOL, f FLOAT, x ANY, y *}) }", "node ⸨P {b:bool,f:float,x:*,y:*}⸩"},
        {"{ (:P {tags LIST<STRING>, t2 [STRING], m [LIST<INT>]}) }", "node ⸨P {m:[[int]],t2:[str],tags:[str]}⸩"},
        {"{ (:P {addr {city :: STRING, zip TYPED INT, n FLOAT, city BOOL}, e {}}) }",
         "node ⸨P {addr:{city bool, n float, zip int},e:{}}⸩"},
        {"{ (:A|B&!C) }", "node ⸨(A | (B & !(C))) {*}⸩"},
        {"{ (:A)-[:R]->(:B) }", "edge ⸨A {*}⸩-[R {*}]->⸨B {*}⸩"},
        {"{ (:B)<-[:R]-(:A) }", "edge ⸨A {*}⸩-[R {*}]->⸨B {*}⸩"},
        {"{ (:A)~[:R]~(:B) }", "edge ⸨A {*}⸩-[R {*}]-⸨B {*}⸩"},
        {"{ (:A)-[]->(:B) }", "edge ⸨A {*}⸩-[*]->⸨B {*}⸩"},
        {"{ ()-[{w FLOAT}]->(), (:X)<-[:*]-(:Y {k INT}) }",
         "edge ⸨*⸩-[* {w:float}]->⸨*⸩; edge ⸨Y {k:int}⸩-[*]->⸨X {*}⸩"},
        {"{ (:A), (:B)-[:R {since INT}]->(:A), (:A)~[:S|T]~(:A) }",
         "node ⸨A {*}⸩; edge ⸨B {*}⸩-[R {since:int}]->⸨A {*}⸩; edge ⸨A {*}⸩-[(S | T) {*}]-⸨A {*}⸩"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.text), c.expected) << c.text;
}

// Messages name the expected token and the one found. Node and edge variables are refused, :: is
// accepted only inside records, and trailing commas fail. A chain of two edges stops at the second
// DashLB, and -[...]- is refused as a schema edge body.
TEST(GraphTypeBody, ReportsTheFirstFault) {
    const Case cases[] = {
        {"", "error: expected LBrace, got Eof"},
        {"{ (:A), }", "error: expected LParen, got RBrace"},
        {"{ (:A) (:B) }", "error: expected RBrace, got LParen"},
        {"{ (:A)->(:B) }", "error: expected RBrace, got RightArrow"},
        {"{ (:A)-(:B) }", "error: expected RBrace, got Minus"},
        {"{ (p:Person) }", R"(error: expected RParen, got Name("p"))"},
        {"{ (:A:B) }", "error: expected RParen, got Colon"},
        {"{ (:A", "error: expected RParen, got Eof"},
        {"{ (:P {name :: STRING}) }",
         "error: expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got DoubleColon"},
        {"{ (:P {d DATE}) }",
         R"(error: expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got Name("DATE"))"},
        {"{ (:P {limit INT}) }", "error: expected property name, got Limit"},
        {"{ (:P {a INT,}) }", "error: expected property name, got RBrace"},
        {"{ (:P {'a' INT}) }", R"(error: expected property name, got StringLit("a"))"},
        {"{ (:P {a INT b INT}) }", R"(error: expected RBrace, got Name("b"))"},
        {"{ (:P {a {1 INT}}) }", "error: expected field name, got Number(1)"},
        {"{ (:P {a {x INT,}}) }", "error: expected field name, got RBrace"},
        {"{ (:P {a {x : INT}}) }",
         "error: expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got Colon"},
        {"{ (:P {a LIST[INT]}) }", "error: expected Lt, got LBracket"},
        {"{ (:P {a LIST<INT]}) }", "error: expected Gt, got RBracket"},
        {"{ (:P {a [INT>}) }", "error: expected RBracket, got Gt"},
        {"{ (:P {a INT|}) }",
         "error: expected schema type (INT/FLOAT/BOOL/STRING/ANY/LIST<T>/[T]/{...}), got RBrace"},
        {"{ (:A)-[:R]-(:B) }",
         "error: schema edge body must be `-[...]->` (right) or `~[...]~` (undirected); got `-[...]-`"},
        {"{ (:A)-[:R]~(:B) }", "error: expected `]->` or `]-` to close edge bracket, got RBTilde"},
        {"{ (:A)-[:R(:B) }", "error: expected `]->` or `]-` to close edge bracket, got LParen"},
        {"{ (:A)<-[:R]->(:B) }", "error: expected RBDash, got RBDashGt"},
        {"{ (:A)~[:R]->(:B) }", "error: expected RBTilde, got RBDashGt"},
        {"{ (:A)-[:]->(:B) }", "error: expected label, got RBDashGt"},
        {"{ (:A)-[:{w INT}]->(:B) }", "error: expected label, got LBrace"},
        {"{ (:A)-[e:R]->(:B) }", R"(error: expected `]->` or `]-` to close edge bracket, got Name("e"))"},
        {"{ (:A)-[:R]->(:B)-[:S]->(:C) }", "error: expected RBrace, got DashLB"},
        {"{ (:A)-[:R]-> }", "error: expected LParen, got RBrace"},
        {"{ (:!!A) }", "error: expected label, got Bang"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.text), c.expected) << c.text;
}

// A written property list gives Closed props and an absent one gives Open({}). INT shows as Z, and
// a left-pointing edge's source A sits in left.
TEST(GraphTypeBody, DebugFormShowsTheElementShape) {
    Parser p = cursor("{ (:A {n INT}), (:B)<-[:R]-(:A), ()~[]~() }");
    auto r = type_body(p);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].debug_string(),
              R"(NodeType(Node(DescriptorType { label: Label("A"), props: Closed({"n": Z}) })))");
    EXPECT_EQ((*r)[1].debug_string(),
              R"(EdgeType(EdgeDirectional { desc: DescriptorType { label: Label("R"), props: Open({}) }, )"
              R"(left: Node(DescriptorType { label: Label("A"), props: Open({}) }), )"
              R"(right: Node(DescriptorType { label: Label("B"), props: Open({}) }) }))");
    EXPECT_EQ((*r)[2].debug_string(),
              R"(EdgeType(EdgeNonDirectional { desc: DescriptorType { label: Star, props: Open({}) }, )"
              R"(left: Node(DescriptorType { label: Star, props: Open({}) }), )"
              R"(right: Node(DescriptorType { label: Star, props: Open({}) }) }))");
}

// Unions keep every operand, duplicates included, and nest to the left; record fields print sorted
// by name.
TEST(SchemaSimpleType, UnionsStayAsWrittenAndNestLeft) {
    const Case cases[] = {
        {"INT | FLOAT | STRING", "Union(Union(Z, F), S)"},
        {"INT|INT", "Union(Z, Z)"},
        {"[INT|BOOL]|*", "Union(List(Union(Z, B)), Star)"},
        {"{b INT|FLOAT, a [ANY]}", R"(Record({"a": List(Star), "b": Union(Z, F)}))"},
    };
    for (const Case& c : cases) {
        Parser p = cursor(c.text);
        auto r = schema_simple_type(p);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(r->debug_string(), c.expected) << c.text;
        EXPECT_TRUE(p.check(TokenKind::Eof)) << c.text;
    }
    // The atom stops before a top-level bar.
    Parser p = cursor("INT | FLOAT");
    auto atom = schema_simple_type_atom(p);
    ASSERT_TRUE(atom);
    EXPECT_EQ(atom->debug_string(), "Z");
    EXPECT_TRUE(p.check(TokenKind::Pipe));
}

// Concatenates n copies of s; reserving up front keeps the 100000-copy inputs from reallocating
// repeatedly.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// Value types and labels of up to 1000 levels parse; one more is refused,
// and input far deeper is refused without exhausting the stack.
TEST(GraphTypeBody, BoundsNestingDepth) {
    // Each builder takes the level count n. list(n) wraps INT in n-1 brackets and record(n) in n-1
    // records, while union_chain and label_chain join n operands. So n of 1000 must parse and 1001
    // must fail.
    const std::string too_deep = "error: statement nested too deeply (limit 1000 levels)";
    auto list = [](std::size_t n) { return "{ (:P {a " + repeat("[", n - 1) + "INT" + repeat("]", n - 1) + "}) }"; };
    auto union_chain = [](std::size_t n) { return "{ (:P {a INT" + repeat("|INT", n - 1) + "}) }"; };
    auto record = [](std::size_t n) { return "{ (:P {a " + repeat("{x ", n - 1) + "INT" + repeat("}", n - 1) + "}) }"; };
    auto label_chain = [](std::size_t n) { return "{ (:A" + repeat("&A", n - 1) + ") }"; };

    EXPECT_NE(body(list(1000)).substr(0, 6), "error:");
    EXPECT_EQ(body(list(1001)), too_deep);
    EXPECT_EQ(body(list(100000)), too_deep);
    EXPECT_NE(body(union_chain(1000)).substr(0, 6), "error:");
    EXPECT_EQ(body(union_chain(1001)), too_deep);
    EXPECT_EQ(body(union_chain(100000)), too_deep);
    EXPECT_NE(body(record(1000)).substr(0, 6), "error:");
    EXPECT_EQ(body(record(1001)), too_deep);
    EXPECT_NE(body(label_chain(1000)).substr(0, 6), "error:");
    EXPECT_EQ(body(label_chain(1001)), too_deep);
    // Parentheses around a label count toward the same limit as value types.
    EXPECT_EQ(body("{ (:" + repeat("(", 100000) + "A" + repeat(")", 100000) + ") }"), too_deep);
}

}  // namespace
