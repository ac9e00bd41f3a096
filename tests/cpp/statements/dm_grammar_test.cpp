/*
 * Tests the statement parser by reducing each parse result to one comparable line of text. A
 * failed parse becomes "error: " plus the parser's message, a statement of another kind becomes
 * its kind name, and a data manipulation statement is summarized by match count, optional flags,
 * operation, RETURN items and LIMIT. Tables of Case pairs go through run, which compares each
 * outcome with its expected text. Further tests check that the MATCH and RETURN parts equal what
 * parse_query builds from the same text, that clones compare equal, that deep nesting is refused
 * everywhere, and that plain queries go to the query grammar.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parser/grammar.hpp"
#include "parser/statement_grammar.hpp"

namespace {

using kelvra::parser::parse_query;
using kelvra::parser::parse_statement;
using kelvra::syntax::DmOp;
using kelvra::syntax::DmStatement;
using kelvra::syntax::Expr;
using kelvra::syntax::RemoveItem;
using kelvra::syntax::SetItem;
using kelvra::syntax::Statement;

// Appends each item through the callback, with ", " before every item but the first; an empty
// vector appends nothing, so three items give "a, b, c".
template <class T, class F>
void join(std::string& out, const std::vector<T>& items, F&& item) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(", ");
        item(out, items[i]);
    }
}

// Handles the three SetItem alternatives; the last branch uses std::get, which throws
// std::bad_variant_access if node holds any other alternative. Labels set with "IS Admin" or
// "TYPED Tag" print in the colon form, e.g. "n:Admin".
void summarize(std::string& out, const SetItem& item) {
    if (const auto* p = std::get_if<SetItem::Property>(&item.node)) {
        out += p->var + "." + p->prop + " = " + p->value.to_string();
    } else if (const auto* a = std::get_if<SetItem::AllProperties>(&item.node)) {
        // Fields print in their stored order, and an empty map prints as "n = {}".
        out += a->var + " = {";
        join(out, a->fields, [](std::string& o, const auto& f) { o += f.first + ": " + f.second.to_string(); });
        out += "}";
    } else {
        const auto& l = std::get<SetItem::Label>(item.node);
        out += l.var + ":" + l.label;
    }
}

// RemoveItem has only the property and label forms, so anything that is not a Property is read as
// a Label.
void summarize(std::string& out, const RemoveItem& item) {
    if (const auto* p = std::get_if<RemoveItem::Property>(&item.node))
        out += p->var + "." + p->prop;
    else
        out += std::get<RemoveItem::Label>(item.node).var + ":" + std::get<RemoveItem::Label>(item.node).label;
}

// "<n> matches, <first optional?>; <OP> <parts> [; RETURN ...] [; LIMIT n]".
std::string summarize(const DmStatement& dm) {
    // The count is the size of dm.matches, so "MATCH (n), (m)" counts as 1 and "OPTIONAL MATCH (n)
    // MATCH (m)" counts as 2.
    std::string out = std::to_string(dm.matches.size()) + " matches; ";
    // One "optional; " is added per optional match, so two optional matches give "optional;
    // optional; ".
    for (const auto& m : dm.matches)
        if (m.is_optional()) out += "optional; ";
    if (const auto* i = std::get_if<DmOp::Insert>(&dm.op.node)) {
        out += "INSERT ";
        join(out, i->patterns, [](std::string& o, const auto& p) { o += p.to_string(); });
    } else if (const auto* d = std::get_if<DmOp::Delete>(&dm.op.node)) {
        // Only the detach flag is printed, so NODETACH DELETE and plain DELETE summarize the same
        // way.
        out += d->detach ? "DETACH DELETE " : "DELETE ";
        join(out, d->targets, [](std::string& o, const Expr& e) { o += e.to_string(); });
    } else if (const auto* s = std::get_if<DmOp::Set>(&dm.op.node)) {
        out += "SET ";
        join(out, s->items, [](std::string& o, const SetItem& x) { summarize(o, x); });
    } else {
        out += "REMOVE ";
        join(out, std::get<DmOp::Remove>(dm.op.node).items, [](std::string& o, const RemoveItem& x) { summarize(o, x); });
    }
    // Only each item's expression is printed, so "RETURN DISTINCT n, n.x" summarizes as "RETURN n,
    // n.x".
    if (dm.returns) {
        out += "; RETURN ";
        join(out, *dm.returns, [](std::string& o, const auto& r) { o += r.expr.to_string(); });
    }
    if (dm.limit) out += "; LIMIT " + std::to_string(*dm.limit);
    return out;
}

// parse_statement returns a value-or-error result; errors are prefixed with "error: " so they
// compare as plain strings beside the summaries.
std::string outcome(std::string_view text) {
    auto r = parse_statement(text);
    if (!r) return "error: " + r.error();
    if (const auto* dm = r->get_if<DmStatement>()) return summarize(*dm);
    return std::string("not data manipulation: ") + std::string(Statement::kind_name(r->kind()));
}

struct Case {
    std::string_view text;
    std::string_view expected;
};

// EXPECT_EQ keeps going after a mismatch, and streaming the input text labels which case failed.
void run(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) EXPECT_EQ(outcome(c->text), c->expected) << c->text;
}

// Shared by every case refused for an any-direction edge, whether the edge is written -[e]- or -.
constexpr std::string_view kAnyDirection =
    "error: INSERT patterns cannot use any-direction edges (-[]-); pick a direction (§16.5)";

TEST(DmGrammar, Insert) {
    // INSERT needs no MATCH, and the expected pattern text is whatever the pattern's to_string
    // renders.
    const Case cases[] = {
        {"INSERT (a:Person {name: 'Ann'})", "0 matches; INSERT (a: Person {*})"},
        {"INSERT (a), (b);", "0 matches; INSERT (a: *), (b: *)"},
        {"MATCH (a), (b) INSERT (a)-[:KNOWS]->(b)", "1 matches; INSERT (a: *) -[KNOWS {*}]-> (b: *)"},
        {"INSERT (a)<-[e]-(b)", "0 matches; INSERT (a: *) <-[e: *]- (b: *)"},
        {"INSERT (a)~[e]~(b)", "0 matches; INSERT (a: *) ~[e: *]~ (b: *)"},
        {"INSERT (a)-[e]-(b)", kAnyDirection},
        {"INSERT (a)-(b)", kAnyDirection},
        // The second pattern is checked; a failing check ends the parse before
        // later patterns are read.
        {"INSERT (a), (b)-[e]-(c)", kAnyDirection},
        {"INSERT (a)-[e]-(b), (c", kAnyDirection},
        {"INSERT (a)|(b)", "error: INSERT patterns cannot use | union (§16.5)"},
        {"INSERT (a WHERE a.x = 1)", "error: INSERT patterns cannot have WHERE filters (§16.5)"},
        {"INSERT (a)-[e]->{1,3}(b)", "error: INSERT patterns cannot use {n,m} repetition (§16.5)"},
        {"INSERT (a)->?(b)", "error: INSERT patterns cannot use ? optional (§16.5)"},
        // The leftmost refusal along the chain is reported.
        {"INSERT (a)-[e]-(b)->?(c)", kAnyDirection},
        {"INSERT (a)->?(b)-[e]-(c)", "error: INSERT patterns cannot use ? optional (§16.5)"},
        // Neither a path variable nor a prefix is read before an INSERT pattern.
        {"INSERT p = (a)", "error: expected path pattern, got Name(\"p\")"},
        {"INSERT", "error: expected path pattern, got Eof"},
    };
    run(std::begin(cases), std::end(cases));
}

// In "unexpected token" errors, positions count tokens from zero: in "MATCH (n) SET n:A:B" the
// second Colon is token 8, and in the SET-then-REMOVE case REMOVE is token 10.
TEST(DmGrammar, SetAndRemove) {
    // SET takes four forms (property assignment, whole map, label with a colon, and IS or TYPED
    // label), and each malformed form has its own message.
    const Case cases[] = {
        {"MATCH (n) SET n.age = 3, n:Person, n IS Admin, n = {name: 'x'}",
         "1 matches; SET n.age = 3, n:Person, n:Admin, n = {name: \"x\"}"},
        {"MATCH (n) SET n = {}", "1 matches; SET n = {}"},
        {"MATCH (n) SET n = {a: 1, b: n.a + 1}", "1 matches; SET n = {a: 1, b: (n.a + 1)}"},
        {"MATCH (n) SET n TYPED Tag", "1 matches; SET n:Tag"},
        {"SET n.x = 1", "0 matches; SET n.x = 1"},
        {"REMOVE n:Tmp", "0 matches; REMOVE n:Tmp"},
        {"MATCH (n) REMOVE n.age, n:Person, n IS Admin", "1 matches; REMOVE n.age, n:Person, n:Admin"},
        {"MATCH (n) SET n.age", "error: expected Eq, got Eof"},
        {"MATCH (n) SET n", "error: SET: expected '=', '.<prop> = value', ':Label', or 'IS Label' after 'n'"},
        {"MATCH (n) SET n = {a: 1,}", "error: expected property name, got RBrace"},
        {"MATCH (n) SET n = {1: 2}", "error: expected property name, got Number(1)"},
        {"MATCH (n) SET n = {a 1}", "error: expected Colon, got Number(1)"},
        {"MATCH (n) SET n = {a: 1", "error: expected RBrace, got Eof"},
        {"MATCH (n) SET n = a", "error: expected LBrace, got Name(\"a\")"},
        {"MATCH (n) SET n.1 = 2", "error: SET: expected property name after '.', got Number(1)"},
        {"MATCH (n) SET n:1", "error: SET: expected label name, got Number(1)"},
        {"MATCH (n) SET n IS", "error: SET: expected label name, got Eof"},
        {"MATCH (n) SET 1 = 2",
         "error: SET: expected variable name, got Number(1) (Feature GD04 'simple expression support' is not enabled "
         "in this MVP)"},
        // One label per item; one operation per statement.
        {"MATCH (n) SET n:A:B", "error: unexpected token Colon at position 8"},
        {"MATCH (n) SET n.x = 1 REMOVE n.y", "error: unexpected token Remove at position 10"},
        {"MATCH (n) REMOVE n", "error: REMOVE: expected '.<prop>', ':Label', or 'IS Label' after 'n'"},
        {"MATCH (n) REMOVE n:1", "error: REMOVE: expected label name, got Number(1)"},
        {"MATCH (n) REMOVE n.'a'", "error: REMOVE: expected property name after '.', got StringLit(\"a\")"},
        {"MATCH (n) REMOVE",
         "error: REMOVE: expected variable name, got Eof (Feature GD04 'simple expression support' is not enabled in "
         "this MVP)"},
    };
    run(std::begin(cases), std::end(cases));
}

TEST(DmGrammar, DeleteReturnAndLimit) {
    // DETACH or NODETACH must be followed directly by DELETE. RETURN and LIMIT may follow any
    // operation, but ORDER BY is refused, and ORDER BY counts as one token at position 6. One
    // trailing semicolon is accepted, but a second one at position 7 is not.
    const Case cases[] = {
        {"MATCH (n) DETACH DELETE n", "1 matches; DETACH DELETE n"},
        {"MATCH (n) NODETACH DELETE n", "1 matches; DELETE n"},
        {"MATCH (n) DELETE n", "1 matches; DELETE n"},
        {"MATCH (n), (m) DELETE n, m", "1 matches; DELETE n, m"},
        {"OPTIONAL MATCH (n) MATCH (m) DELETE m", "2 matches; optional; DELETE m"},
        {"MATCH (n) DETACH n", "error: expected Delete, got Name(\"n\")"},
        {"MATCH (n) DETACH NODETACH DELETE n", "error: expected Delete, got NoDetach"},
        {"MATCH (n) DELETE", "error: expected expression, got Eof"},
        {"MATCH (n) SET n.x = 1 RETURN n LIMIT 5", "1 matches; SET n.x = 1; RETURN n; LIMIT 5"},
        {"MATCH (n) DELETE n RETURN DISTINCT n, n.x", "1 matches; DELETE n; RETURN n, n.x"},
        {"MATCH (n) DELETE n LIMIT 3", "1 matches; DELETE n; LIMIT 3"},
        {"MATCH (n) DELETE n ORDER BY n", "error: unexpected token OrderBy at position 6"},
        {"MATCH (n) DELETE n LIMIT x", "error: LIMIT requires a non-negative integer: expected number, got Name(\"x\")"},
        {"MATCH (n) DELETE n;;", "error: unexpected token Semicolon at position 7"},
    };
    run(std::begin(cases), std::end(cases));
}

// The same text, with SET swapped out, goes to both grammars, so equal matches and returns show
// that the MATCH and RETURN parts are parsed the same way.
TEST(DmGrammar, KeepsTheMatchPartAsTheQueryGrammarParsesIt) {
    auto dm = parse_statement("OPTIONAL MATCH (a:P WHERE a.x > 1), (b) MATCH (a)-[e]->(b) SET e.w = 2 RETURN e");
    auto query = parse_query("OPTIONAL MATCH (a:P WHERE a.x > 1), (b) MATCH (a)-[e]->(b) RETURN e");
    ASSERT_TRUE(dm) << dm.error();
    ASSERT_TRUE(query) << query.error();
    const auto& statement = dm->as<DmStatement>();
    EXPECT_EQ(statement.matches, query->matches);
    EXPECT_EQ(statement.returns, query->returns);

    // Copies are deep and equal; the debug form names every part.
    Statement copy = dm->clone();
    EXPECT_EQ(copy, *dm);
    EXPECT_EQ(copy.debug_string(), dm->debug_string());
    auto remove = parse_statement("MATCH (n) REMOVE n.age, n:Person");
    ASSERT_TRUE(remove) << remove.error();
    const std::string debug = remove->debug_string();
    // Only the prefix and suffix of the debug form are checked, so the rendering of the pattern in
    // between may change without breaking this test.
    EXPECT_TRUE(debug.starts_with("Dm(DmStatement { matches: [Simple { pattern: ")) << debug;
    EXPECT_TRUE(debug.ends_with("op: Remove([Property { var: \"n\", prop: \"age\" }, Label { var: \"n\", label: "
                                "\"Person\" }]), returns: None, limit: None })"))
        << debug;
}

// Each statement part holds either 3000 nested parentheses or a chain of 3000 hops, and every one
// must stop with the same nesting message. The failure label is cut to 40 characters to keep the
// output short.
TEST(DmGrammar, RefusesDeepNestingInEveryPart) {
    std::string deep_value(3000, '(');
    deep_value += '1';
    deep_value.append(3000, ')');
    std::string long_chain = "(a)";
    for (int i = 0; i < 3000; ++i) long_chain += "->()";
    const std::string nesting = "error: " + kelvra::parser::nesting_too_deep_message();
    for (const std::string& text : {"MATCH (n) SET n.x = " + deep_value, "MATCH (n) SET n = {a: " + deep_value + "}",
                                    "MATCH (n) DELETE " + deep_value, "MATCH (n) DELETE n RETURN " + deep_value,
                                    "INSERT " + long_chain})
        EXPECT_EQ(outcome(text), nesting) << text.substr(0, 40);
}

// Plain queries, with or without MATCH, a trailing semicolon, LIMIT or OPTIONAL MATCH, must
// produce a Query statement equal to what parse_query returns, and its clone must compare equal
// too.
TEST(StatementGrammar, QueriesGoToTheQueryGrammar) {
    for (std::string_view text : {"MATCH (a) RETURN a", "MATCH (a) RETURN a;", "(a)-->(b) RETURN b LIMIT 2",
                                  "OPTIONAL MATCH (a) MATCH (b) RETURN a, b"}) {
        auto statement = parse_statement(text);
        auto query = parse_query(text);
        ASSERT_TRUE(statement) << text << ": " << statement.error();
        ASSERT_TRUE(query) << text << ": " << query.error();
        ASSERT_TRUE(statement->is(Statement::Kind::Query)) << text;
        EXPECT_EQ(statement->as<kelvra::syntax::Query>(), *query) << text;
        EXPECT_EQ(statement->clone(), *statement) << text;
    }
    // Empty input and unknown words fail where a path pattern is expected, and a bare pattern
    // followed by SET stops at token 3.
    const Case cases[] = {
        {"MATCH (a) RETURN a;;", "error: unexpected token Semicolon at position 7"},
        {"show graph types", "error: expected path pattern, got Name(\"show\")"},
        {"", "error: expected path pattern, got Eof"},
        // Data manipulation needs the MATCH keyword.
        {"(a) SET a.x = 1", "error: unexpected token Set at position 3"},
        {"OPTIONAL MATCH", "error: expected path pattern, got Eof"},
    };
    run(std::begin(cases), std::end(cases));
}

}  // namespace
