// The connection's triple indexes across data manipulation: the any-direction
// index a query or a data-manipulation statement built is kept beside the
// directed one, serves later statements of both kinds, follows it through
// every refresh without a rebuild, and is dropped wherever the directed one is.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../ltj/ltj_fixture.hpp"
#include "../pager/temp_dir.hpp"
#include "connection.hpp"
#include "python_fixture.hpp"
#include "statement.hpp"

namespace kelvra {
namespace {

using test::ScopedEnv;

constexpr std::string_view kTwoHops = "MATCH (a)-[]-(b)-[]-(c) RETURN count(*) AS n";
constexpr std::string_view kEdges = "MATCH (a)-[e]-(b) RETURN a.x AS a, b.x AS b, e";

class ConnectionIndexTest : public testing::PythonTest {
protected:
    void SetUp() override {
        auto opened = Connection::open(dir_.file("db"));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        conn_.emplace(std::move(*opened));
        run("INSERT (:P {x: 0})-[:R]->(:P {x: 1})-[:R]->(:Q {x: 2})");
        run("MATCH (a {x: 0}), (c {x: 2}) INSERT (c)~[:U]~(a), (a)-[:R]->(a)");
    }

    std::string run(std::string_view text) { return repr(execute_statement(*conn_, text, 0)); }
    // The rows of a query, each shown as text, sorted.
    std::vector<std::string> rows(std::string_view text) {
        const PyRef list = execute_statement(*conn_, text, 0);
        std::vector<std::string> out;
        if (!list || !PyList_Check(list.get())) {
            ADD_FAILURE() << text << ": " << repr(list);
            return out;
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            out.push_back(repr(PyRef::borrow(PyList_GET_ITEM(list.get(), i))));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The same from the matcher alone.
    std::vector<std::string> matched(std::string_view text) {
        ScopedEnv off("KELVRA_DISABLE_ANYDIR_LTJ", "");
        return rows(text);
    }
    std::shared_ptr<const runtime::ltj::TripleIndex> kept() const { return conn_->anydir_index(); }
    // The counters a data-manipulation statement answers, in the result's
    // order, separated by blanks.
    std::string changes(std::string_view text) {
        const PyRef result = execute_statement(*conn_, text, 0);
        if (!result || !PyDict_Check(result.get())) return repr(result);
        std::string out;
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(result.get(), &pos, &key, &value)) {
            if (!out.empty()) out += ' ';
            out += std::to_string(PyLong_AsLongLong(value));
        }
        return out;
    }

    ScopedEnv delta_{"KELVRA_DISABLE_LTJ_DELTA", nullptr};
    ScopedEnv anydir_{"KELVRA_DISABLE_ANYDIR_LTJ", nullptr};
    testing::TempDir dir_;
    std::optional<Connection> conn_;
};

TEST_F(ConnectionIndexTest, KeptAnyDirectionIndexIsRefreshedNotRebuilt) {
    run(kTwoHops);
    ASSERT_NE(kept(), nullptr);
    const std::shared_ptr<const runtime::ltj::IndexRepr> body = kept()->repr;
    const char* const changes[] = {
        "MATCH (a {x: 1}), (b {x: 2}) INSERT (a)-[:NEW]->(b)",
        "MATCH (b {x: 1}) INSERT (b)~[:U]~(b), (b)-[:R]->(b)",
        "MATCH (a {x: 0})-[e:R]->(b {x: 1}) DELETE e",
        "MATCH (a)-[e:NEW]->(b) SET e.w = 1",
        "MATCH (a)-[e]->(a) DELETE e",
        "MATCH (n {x: 2}) SET n.x = 5",
    };
    for (const char* change : changes) {
        run(change);
        const std::shared_ptr<const runtime::ltj::TripleIndex> refreshed = kept();
        ASSERT_NE(refreshed, nullptr) << change;
        EXPECT_TRUE(refreshed->any_direction);
        EXPECT_EQ(refreshed->repr, body) << change;  // the first build's body
        for (const std::string_view q : {kTwoHops, kEdges}) EXPECT_EQ(rows(q), matched(q)) << change << ": " << q;
        EXPECT_EQ(kept(), refreshed) << change;  // the queries used it as it is
    }
}

// The cache stays empty from open until a statement searches the index; a
// query that obtains the index leaves it there for the next ones.
TEST_F(ConnectionIndexTest, OpenLeavesTheIndexToTheFirstStatementThatSearchesIt) {
    ASSERT_TRUE(conn_->save().has_value());
    conn_.reset();
    auto opened = Connection::open(dir_.file("db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    conn_.emplace(std::move(*opened));
    EXPECT_EQ(conn_->triple_index(), nullptr);
    for (const std::string_view text : {"MATCH (n {x: 1}) RETURN n.x AS x", "MATCH (n) RETURN count(n) AS n",
                                        "INSERT (:P {x: 5})", "MATCH (n {x: 5}) SET n.y = 1"}) {
        run(text);
        EXPECT_EQ(conn_->triple_index(), nullptr) << text;
    }
    EXPECT_EQ(rows("MATCH (a)-[:R]->(b) RETURN a.x AS a, b.x AS b").size(), 3u);
    const std::shared_ptr<const runtime::ltj::TripleIndex> index = conn_->triple_index();
    ASSERT_NE(index, nullptr);
    run("MATCH (a)-[:R]->(b) RETURN count(*) AS n");
    EXPECT_EQ(conn_->triple_index(), index);
}

// A data-manipulation statement whose MATCH has an any-direction edge matches
// through the kept index as a query does: the first one keeps the index it
// builds, the later ones use it, and each refreshes it after its changes.
TEST_F(ConnectionIndexTest, DataManipulationMatchesThroughTheKeptAnyDirectionIndex) {
    ASSERT_NE(conn_->triple_index(), nullptr);
    ASSERT_EQ(kept(), nullptr);
    struct Case {
        const char* text;
        // nodes and edges inserted, deleted, modified; rows
        const char* changes;
    };
    // (x: 0)-[:R]->(x: 1)-[:R]->(x: 2), (x: 2)~[:U]~(x: 0), (x: 0)-[:R]->(x: 0)
    const Case cases[] = {
        {"MATCH (a {x: 1})-[]-(b) SET b.near = true", "0 0 0 0 2 0 2"},
        {"MATCH (a {x: 0})-[]-(b:Q) INSERT (b)-[:NEW]->(a)", "0 1 0 0 0 0 1"},
        {"MATCH (a)-[e:NEW]-(b) SET e.w = 1", "0 0 0 0 0 1 2"},
        {"MATCH (a {x: 1})-[e]-(b {x: 2}) DELETE e", "0 0 0 1 0 0 1"},
        {"MATCH (a)-[:U]-(b) WHERE a.x < b.x REMOVE b.near", "0 0 0 0 1 0 1"},
        {"MATCH (a {x: 2})-[]-(b) DETACH DELETE a", "0 0 1 2 0 0 2"},
    };
    std::shared_ptr<const runtime::ltj::IndexRepr> body;
    for (const Case& c : cases) {
        EXPECT_EQ(changes(c.text), c.changes) << c.text;
        const std::shared_ptr<const runtime::ltj::TripleIndex> refreshed = kept();
        ASSERT_NE(refreshed, nullptr) << c.text;
        if (!body) body = refreshed->repr;
        EXPECT_EQ(refreshed->repr, body) << c.text;  // the first statement's build
        for (const std::string_view q : {kTwoHops, kEdges}) EXPECT_EQ(rows(q), matched(q)) << c.text << ": " << q;
        EXPECT_EQ(kept(), refreshed) << c.text;
    }
}

// Where the directed index is dropped, so is the any-direction one, whether
// or not the statement matched through it; the next query builds both again
// from the graph.
TEST_F(ConnectionIndexTest, AnyDirectionIndexIsDroppedWithTheDirectedOne) {
    const auto build_both = [&] {
        run(kTwoHops);
        ASSERT_NE(conn_->triple_index(), nullptr);
        ASSERT_NE(kept(), nullptr);
    };
    const auto expect_none = [&](std::string_view after) {
        EXPECT_EQ(conn_->triple_index(), nullptr) << after;
        EXPECT_EQ(kept(), nullptr) << after;
    };
    struct Case {
        // Run with refreshing switched off.
        const char* unrefreshed;
        // A node with edges cannot be deleted alone: the statement fails and
        // the store takes its changes back.
        const char* failing;
    };
    const Case cases[] = {
        {"MATCH (a {x: 1}), (b {x: 2}) INSERT (a)-[:NEW]->(b)", "MATCH (a {x: 0}) DELETE a"},
        {"MATCH (a {x: 1})-[:R]-(b {x: 2}) INSERT (a)-[:NEW]->(b)", "MATCH (a {x: 0})-[]-(b {x: 1}) DELETE a"},
    };
    for (const Case& c : cases) {
        build_both();
        {
            ScopedEnv off("KELVRA_DISABLE_LTJ_DELTA", "1");
            EXPECT_EQ(changes(c.unrefreshed), "0 1 0 0 0 0 1");
        }
        expect_none(c.unrefreshed);
        build_both();
        EXPECT_FALSE(execute_statement(*conn_, c.failing, 0));
        EXPECT_NE(take_error(), "");
        expect_none(c.failing);
        build_both();
        for (const std::string_view q : {kTwoHops, kEdges}) EXPECT_EQ(rows(q), matched(q)) << c.failing << ": " << q;
    }
    // A statement of one node pattern leaves an emptied cache empty; one that
    // may search the index obtains the directed index for the connection
    // first, and keeps the any-direction index it builds beside it.
    {
        ScopedEnv off("KELVRA_DISABLE_LTJ_DELTA", "1");
        run("MATCH (n {x: 2}) SET n.y = 1");
    }
    expect_none("a statement of one node pattern");
    run("MATCH (n {x: 2}) SET n.y = 2");
    expect_none("a statement of one node pattern");
    EXPECT_EQ(changes("MATCH (a {x: 1})-[e:NEW]-(b {x: 2}) SET e.w = 1"), "0 0 0 0 0 2 2");
    EXPECT_NE(conn_->triple_index(), nullptr);
    EXPECT_NE(kept(), nullptr);
    for (const std::string_view q : {kTwoHops, kEdges}) EXPECT_EQ(rows(q), matched(q)) << q;
}

}  // namespace
}  // namespace kelvra
