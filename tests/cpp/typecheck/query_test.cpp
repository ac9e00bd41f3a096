// Query-wide rules: combining MATCH statements, the statically-empty verdict,
// unbounded repetitions, selective isolation, NEAREST, RETURN against GROUP
// BY, ORDER BY and the deduplication of warnings.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace typecheck_test;
using Strings = std::vector<std::string>;

// Walk mode with shortest_paths(1), written ANY SHORTEST in the query comments; this prefix
// accepts * and + repetitions.
const PathPrefix kAnyShortest{PathMode::Walk, PathSearch::shortest_paths(1)};

// (a:Person)-[e:KNOWS]->(b:Person) with caller-chosen names, matching the people schema's only
// Person-to-Person edge.
PathPattern knows(const std::string& a, const std::string& e, const std::string& b) {
    return chain(n(a, "Person"), er(e, "KNOWS"), n(b, "Person"));
}

// A union whose last branch is Null.
bool is_nullable(const VariableType& t) { return t.is(VK::Union) && t.second() == VariableType::null(); }

TEST(QueryCheck, PlainStatementsCollapseOptionalOnesGoOneByOne) {
    Typechecker checker(people_schema());
    // MATCH (a)-[e]->(b) MATCH (a)
    TypecheckResult r = checker.check_query(query_of(plain(knows("a", "e", "b")), plain(n("a"))));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.env.find("a")->kind(), VK::Node);
    EXPECT_EQ(r.env.find("e")->kind(), VK::EdgeDirectional);

    // MATCH (a:Person) OPTIONAL MATCH (a)-[e]->(b) WHERE b.age > a.age
    r = checker.check_query(query_of(
        plain(n("a", "Person")),
        optional(where(chain(n("a"), er("e", "KNOWS"), n("b")), B(BinOp::Gt, A("b", "age"), A("a", "age"))))));
    EXPECT_TRUE(r.ok) << checker.errors[0];
    EXPECT_TRUE(checker.warnings.empty());
    EXPECT_EQ(r.env.find("a")->kind(), VK::Union);  // join of Person and its refined meet
    EXPECT_TRUE(is_nullable(*r.env.find("e")));
    EXPECT_EQ(r.env.find("e")->first().kind(), VK::EdgeDirectional);
    EXPECT_TRUE(is_nullable(*r.env.find("b")));
    EXPECT_EQ(r.path_type, checker.check_path_pattern(n("a", "Person")).path_type);

    // OPTIONAL MATCH (a): every variable of a first optional statement is nullable.
    r = checker.check_query(query_of(optional(n("a", "Person"))));
    // Even with no earlier statement, an optional statement's variables get the null branch.
    EXPECT_TRUE(is_nullable(*r.env.find("a")));
    EXPECT_EQ(r.env.find("a")->first().kind(), VK::Node);
}

TEST(QueryCheck, PlainStatementAfterOptionalThatCannotMeetIsAnError) {
    Typechecker checker(Schema::star());
    // MATCH (x) OPTIONAL MATCH (y) MATCH ()-[x]->() RETURN x
    Query q = query_of(plain(n("x")), optional(n("y")), plain(chain(n(), er("x"), n())));
    returns(q, list(V("x")));
    TypecheckResult r = checker.check_query(q);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(checker.errors.size(), 1u);
    EXPECT_EQ(checker.errors[0], "Concatenation of contexts failed: Cannot reconcile types for variable x: " + nt("*") +
                                     " and " + nt("*") + "-[*]->" + nt("*"));
    EXPECT_EQ(r.env.find("x")->kind(), VK::Node);

    // A later check starts afresh.
    EXPECT_TRUE(checker.check_query(query_of(plain(n("x")))).ok);
    EXPECT_TRUE(checker.errors.empty());
}

TEST(QueryCheck, StaticallyEmptyVerdictAndWarningsInNameOrderOnce) {
    Typechecker checker(people_schema());
    // An unknown label makes the query statically empty but still ok, since this yields warnings
    // only.
    TypecheckResult r = checker.check_query(query_of(plain(n("n", "Nope"))));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.statically_empty);
    EXPECT_FALSE(checker.check_query(query_of(plain(knows("a", "e", "b")))).statically_empty);

    // MATCH (b:Person), (a:Person) MATCH (b:City), (a:City): both collapse;
    // the warnings come in name order.
    r = checker.check_query(query_of(plain(PathPattern::join(n("b", "Person"), n("a", "Person"))),
                                     plain(PathPattern::join(n("b", "City"), n("a", "City")))));
    EXPECT_TRUE(r.statically_empty);
    EXPECT_EQ(checker.warnings, (Strings{"variable a cannot be both (:Person) and (:City) under the active schema",
                                         "variable b cannot be both (:Person) and (:City) under the active schema"}));

    // Two statements collapsing x the same way give one warning.
    PathPattern clash = PathPattern::join(n("x", "Person"), n("x", "City"));
    // The same collapse in a plain and an optional statement produces one warning. The earlier
    // warnings are also gone, so check_query resets them.
    r = checker.check_query(query_of(plain(clash.clone()), optional(clash.clone())));
    EXPECT_EQ(checker.warnings, Strings{"variable x cannot be both (:Person) and (:City) under the active schema"});
}

TEST(QueryCheck, QuestionedEdgeComparisonKeepsTheQuerySatisfiable) {
    Typechecker checker(people_schema());
    // MATCH (a:Person)-[e:KNOWS]->?(b) WHERE e.since > 1 RETURN a ORDER BY e.since
    Query q = query_of(plain(where(chain(n("a", "Person"), PathPattern::questioned(er("e", "KNOWS")), n("b")),
                                   B(BinOp::Gt, A("e", "since"), C(1)))));
    returns(q, list(V("a")));
    q.order_by.emplace();
    q.order_by->push_back(SortSpec{SortKey{A("e", "since")}, SortDir::Asc, std::nullopt});
    TypecheckResult r = checker.check_query(q);
    EXPECT_TRUE(r.ok) << checker.errors[0];
    EXPECT_FALSE(r.statically_empty);
    EXPECT_TRUE(checker.warnings.empty()) << checker.warnings[0];
    // A questioned element is not a repetition, so no group variables are recorded.
    EXPECT_TRUE(checker.group_vars.empty());
}

TEST(QueryCheck, UnboundedRepetitionNeedsAPrefix) {
    const std::string unbounded =
        "Unbounded repetition (`*`, `+`, `{n,}`) is only supported under a SHORTEST-family path search prefix "
        "(`ANY SHORTEST`, `ALL SHORTEST`, `SHORTEST n [PATHS]`, `SHORTEST n GROUPS`) or a restrictive path mode "
        "(`ACYCLIC`, `SIMPLE`, `TRAIL`). Bounded repetition `{n,m}` works without any prefix.";
    const std::string shortest =
        "SHORTEST over unbounded repetition supports `*` and `+` only; `{n,}` with n >= 2 needs a restrictive path "
        "mode (`ACYCLIC` / `SIMPLE` / `TRAIL`) instead.";
    // (a) then an anonymous edge repeated lb to ub times, then (b); ub std::nullopt means
    // unbounded.
    auto path = [](std::size_t lb, std::optional<std::size_t> ub) {
        return chain(n("a"), PathPattern::repeat(er(), lb, ub), n("b"));
    };
    auto under = [](PathPrefix prefix, PathPattern p) { return PathPattern::selected(prefix, std::move(p)); };
    struct Case {
        PathPattern pattern;
        Strings errors;
    } cases[] = {
        {path(0, std::nullopt), {unbounded}},
        {path(1, 5), {}},
        {under({PathMode::Walk, PathSearch::any(3)}, path(1, std::nullopt)), {unbounded}},
        {under({PathMode::Walk, PathSearch::all()}, path(0, std::nullopt)), {unbounded}},
        {under(kAnyShortest, path(0, std::nullopt)), {}},
        {under({PathMode::Walk, PathSearch::shortest_groups(2)}, path(1, std::nullopt)), {}},
        {under(kAnyShortest, path(2, std::nullopt)), {shortest}},
        {under({PathMode::Trail, PathSearch::all()}, path(3, std::nullopt)), {}},
        {under({PathMode::Acyclic, PathSearch::any(1)}, path(0, std::nullopt)), {}},
        // The innermost prefix decides; nested repetitions give one error each.
        {under({PathMode::Simple, PathSearch::all()}, under(kAnyShortest, path(2, std::nullopt))), {shortest}},
        {PathPattern::repeat(chain(n(), PathPattern::repeat(er(), 1, std::nullopt), n()), 0, std::nullopt),
         {unbounded, unbounded}},
    };
    for (Case& c : cases) {
        Typechecker checker(Schema::star());
        // The text is taken before c.pattern is moved into the query, for use as the failure
        // label.
        std::string text = c.pattern.to_string();
        checker.check_query(query_of(plain(std::move(c.pattern))));
        EXPECT_EQ(checker.errors, c.errors) << text;
    }
}

TEST(QueryCheck, SelectivePatternsMustBeEvaluableInIsolation) {
    const std::string message =
        "Selective path pattern (a SHORTEST/ANY pattern) shares interior variable(s) `e`, `m` with the rest of the "
        "query. ISO \xC2\xA7"
        "16.6 SR 7 requires a selective pattern to be evaluable in isolation: only its boundary (endpoint) variables "
        "may join other patterns. Rename the interior variable(s), or restructure so the shared variable is an "
        "endpoint.";
    auto selective = [](PathSearch search) {
        // The interior variables are e, m and f; a and b are the boundary variables.
        return PathPattern::selected({PathMode::Walk, search},
                                     chain(n("a"), er("e"), n("m"), er("f"), n("b")));
    };
    Typechecker checker(Schema::star());
    // MATCH ANY SHORTEST (a)-[e]->(m)-[f]->(b) MATCH (m)-[e]->(a), (b)
    checker.check_query(query_of(plain(selective(PathSearch::shortest_paths(1))),
                                 plain(PathPattern::join(chain(n("m"), er("e"), n("a")), n("b")))));
    EXPECT_EQ(checker.errors, Strings{message});

    // Boundary variables and variables read only by expressions are free; ALL
    // is never checked.
    Query q = query_of(plain(selective(PathSearch::any(1))), plain(chain(n("a"), er(), n("b"))));
    returns(q, list(V("m"), A("e", "w")));
    checker.check_query(q);
    EXPECT_TRUE(checker.errors.empty()) << checker.errors[0];
    checker.check_query(query_of(plain(selective(PathSearch::all())), plain(n("m"))));
    EXPECT_TRUE(checker.errors.empty());
}

TEST(QueryCheck, NearestClause) {
    Typechecker checker(people_schema());
    // Builds NEAREST k over attribute emb of var with the given target, the optional alias as the
    // last argument, and the KNOWS pattern binding a, e and b.
    auto nearest_query = [](std::uint32_t k, std::string var, Expr target, std::optional<std::string> dist) {
        Query q = query_of(plain(knows("a", "e", "b")));
        q.nearest = NearestClause{k, KMode::DistinctVar, std::move(var), "emb", std::move(target), std::move(dist)};
        return q;
    };
    Expr vector = C(Value(kelvra::model::List{Value(1.0), Value(2.0)}));

    // NEAREST 3 a.emb TO [1.0, 2.0] AS d RETURN a, d ORDER BY d
    Query good = nearest_query(3, "a", vector.clone(), "d");
    returns(good, list(V("a"), V("d")));
    good.order_by.emplace();
    good.order_by->push_back(SortSpec{SortKey{V("d")}, SortDir::Asc, std::nullopt});
    // The alias d is added to the environment as a float scalar and may be returned and sorted on.
    TypecheckResult r = checker.check_query(good);
    EXPECT_TRUE(r.ok) << checker.errors[0];
    EXPECT_EQ(*r.env.find("d"), VariableType::scalar(st(SK::F)));

    struct Case {
        Query query;
        Strings errors;
        Strings warnings;
    } cases[] = {
        {nearest_query(3, "x", vector.clone(), std::nullopt),
         {"NEAREST refers to `x`, which is not bound by the pattern"}, {}},
        {nearest_query(3, "e", vector.clone(), std::nullopt),
         {"NEAREST expects `e` to be a node variable, but it is " + nt("(Person & *) {age:int,name:str}") +
          "-[KNOWS {since:int}]->" + nt("(Person & *) {age:int,name:str}")},
         {}},
        {nearest_query(3, "a", C("v"), std::nullopt), {"NEAREST ... TO expects a vector (a list of numbers), got str"},
         {}},
        {nearest_query(0, "a", vector.clone(), "b"),
         {"NEAREST ... AS b would shadow `b`, which the pattern already binds"},
         {"NEAREST 0 always produces an empty result"}},
    };
    // The checker is shared, so each check must reset errors and warnings for the per-case
    // comparisons to hold.
    for (Case& c : cases) {
        checker.check_query(c.query);
        EXPECT_EQ(checker.errors, c.errors);
        EXPECT_EQ(checker.warnings, c.warnings);
    }
}

TEST(QueryCheck, ReturnAgainstGroupBy) {
    const std::string mixed =
        "RETURN mixes aggregate and non-aggregate items but no GROUP BY clause is present. Add `GROUP BY <variable or "
        "expression>` after the RETURN list, e.g. `RETURN p.name, COUNT(*) GROUP BY p`.";
    auto undetermined = [](const std::string& item) {
        return "RETURN item `" + item +
               "` is not functionally determined by the GROUP BY keys; a non-aggregate projection must match a "
               "grouping key or depend only on grouped binding variables.";
    };
    auto with_group_by = [](std::vector<Expr> keys) { return std::optional<std::vector<Expr>>(std::move(keys)); };
    // MATCH (a)-[e]->(b), and a variant where e is a group variable.
    struct Case {
        bool repeated;
        std::optional<std::vector<Expr>> group_by;
        std::vector<Expr> items;
        Strings errors;
    } cases[] = {
        {false, std::nullopt, list(A("a", "name"), count_star()), {mixed}},
        {false, std::nullopt, list(count_star(), agg(GeneralSetKind::Sum, A("e", "since"))), {}},
        {true, std::nullopt, list(V("a"), agg(GeneralSetKind::Sum, A("e", "since"))), {}},
        {true, std::nullopt, list(V("a"), count_star()), {mixed}},
        {false, with_group_by(list(V("a"))), list(A("a", "name"), count_star()), {}},
        {false, with_group_by(list(V("a"))), list(A("b", "name")), {undetermined("b.name")}},
        {false, with_group_by(list(V("a"))), list(C(1)), {undetermined("1")}},
        {false, with_group_by(list(A("b", "age"))), list(A("b", "age"), A("b", "name")), {undetermined("b.name")}},
        {false, with_group_by(list(V("a"))),
         list(Expr::exists(query_of(plain(chain(n("b"), er(), n("c")))))), {}},
    };
    for (Case& c : cases) {
        // The 1..3 repetition makes e a group variable for the repeated cases.
        PathPattern edge = c.repeated ? PathPattern::repeat(er("e", "KNOWS"), 1, 3) : er("e", "KNOWS");
        Query q = query_of(plain(chain(n("a", "Person"), std::move(edge), n("b", "Person"))));
        q.group_by = std::move(c.group_by);
        returns(q, std::move(c.items));
        Typechecker checker(people_schema());
        checker.check_query(q);
        // The query itself is streamed as the failure label.
        EXPECT_EQ(checker.errors, c.errors) << q;
    }
}

TEST(QueryCheck, OrderByKeys) {
    auto not_comparable = [](const std::string& key, const std::string& type) {
        return "ORDER BY sort key `" + key + "` has type " + type +
               " which is not a comparable value type per ISO \xC2\xA7"
               "22.14 Conformance Rule 1; expected a scalar (Int, Float, Bool, Str) \xE2\x80\x94 tamsel does not "
               "implement Feature GA04 'Universal comparison'.";
    };
    const std::string mixes =
        "ORDER BY mixes RETURN-alias references and free expressions; either use only aliases (each sort target with "
        "`AS <name>` in RETURN) or only free expressions over the binding table.";
    // Every key sorts ascending with std::nullopt as its third field; only the key varies.
    auto key = [](auto k) { return SortSpec{SortKey{std::move(k)}, SortDir::Asc, std::nullopt}; };
    struct Case {
        std::vector<SortSpec> keys;
        Strings errors;
    };
    std::vector<Case> cases;
    // Each call adds one case: the expected errors, then any number of sort keys in order.
    auto add = [&](Strings errors, auto... keys) {
        Case c{{}, std::move(errors)};
        (c.keys.push_back(key(std::move(keys))), ...);
        cases.push_back(std::move(c));
    };
    // RETURN a.age, a, {x: 1} over MATCH (a:Person)-[e:KNOWS]->{1,2}(b:Person).
    add({}, A("a", "age"), A("a", "name"), C(Value(kelvra::model::Date{3})));
    // Columns are zero-based indices into RETURN a.age, a, {x: 1}. Column 0 is a.age; column 1 is
    // the node a, accepted here because of the cast to float.
    add({}, SortKey::Column{0}, SortKey::ColumnCast{1, st(SK::F)});
    add({not_comparable("a", "node")}, V("a"));
    add({not_comparable("e", "group<*>")}, V("e"));
    add({not_comparable("[1]", "[*]")}, C(Value(kelvra::model::List{Value(1)})));
    add({not_comparable("{x: 1}", "{x int}")}, C(Value(kelvra::model::Record{{"x", Value(1)}})));
    add({not_comparable("#1", "node")}, SortKey::Column{1});
    // Column 0 is an int, so .f gives a field error and its type becomes the bottom type, which
    // then fails comparability too: two errors.
    add({"ORDER BY field `.f` accesses a non-record type int", not_comparable("#0.f", kBottom)},
        SortKey::ColumnField{0, {"f"}});
    add({}, SortKey::ColumnField{2, {"x"}});
    // The record column has only x, so .y gives the bottom type with a single comparability error
    // and no field error.
    add({not_comparable("#2.y", kBottom)}, SortKey::ColumnField{2, {"y"}});
    // With three items the valid columns are 0 to 2, so #3 is out of bounds.
    add({"ORDER BY column reference #3 is out of bounds for the RETURN clause (only 3 item(s) projected)"},
        SortKey::Column{3});
    // A column reference and a free expression in one ORDER BY trigger the mixing error.
    add({mixes}, SortKey::Column{0}, A("a", "age"));

    for (Case& c : cases) {
        // The query is rebuilt for each case because the RETURN items and keys are moved into it.
        Query q = query_of(plain(chain(n("a", "Person"), PathPattern::repeat(er("e", "KNOWS"), 1, 2), n("b", "Person"))));
        std::vector<std::pair<std::string, Expr>> fields;
        fields.emplace_back("x", C(1));
        returns(q, list(A("a", "age"), V("a"), Expr::record(std::move(fields))));
        std::string keys;
        // Key texts are gathered before c.keys is moved, to label a failure.
        for (const SortSpec& s : c.keys) keys += s.key.to_string() + " ";
        q.order_by = std::move(c.keys);
        Typechecker checker(people_schema());
        checker.check_query(q);
        EXPECT_EQ(checker.errors, c.errors) << keys;
    }
}

}  // namespace

namespace {

using namespace typecheck_test;

// The repetition rules on their own, as a MATCH part that is not type-checked
// is held to them: inner repetitions first, then the prefix rule.
TEST(RepetitionRules, OnAPatternAlone) {
    // ((a)-[]->(b)){1,2} then ((x){0,1})+: only the outer repetition of the
    // node breaks the rules, the least-length one and the prefix one.
    PathPattern p = chain(PathPattern::repeat(chain(n("a"), er(), n("b")), 1, 2),
                          PathPattern::repeat(PathPattern::repeat(n("x"), 0, 1), 1, std::nullopt));
    std::vector<std::string> errors;
    // check_repetition_rules is a free function that appends messages to the given vector without
    // a Typechecker.
    check_repetition_rules(errors, p);
    ASSERT_EQ(errors.size(), 2u);
    // The inner node repetition {0,1} is accepted; both errors come from the outer + over it. The
    // least-length message precedes the prefix message.
    EXPECT_EQ(errors[0].rfind("Repetition with a lower bound of 1 or more", 0), 0u);
    EXPECT_EQ(errors[1].rfind("Unbounded repetition (`*`, `+`, `{n,}`) is only supported", 0), 0u);
}

}  // namespace
