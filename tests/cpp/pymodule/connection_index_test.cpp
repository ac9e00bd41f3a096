// The connection's triple indexes across data manipulation: the any-direction
// index a query built is kept beside the directed one, follows it through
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

// Where the directed index is dropped, so is the any-direction one; the next
// query builds both again from the graph.
TEST_F(ConnectionIndexTest, AnyDirectionIndexIsDroppedWithTheDirectedOne) {
    const auto build_both = [&] {
        run(kTwoHops);
        ASSERT_NE(conn_->triple_index(), nullptr);
        ASSERT_NE(kept(), nullptr);
    };
    build_both();
    {
        ScopedEnv off("KELVRA_DISABLE_LTJ_DELTA", "1");
        run("MATCH (a {x: 1}), (b {x: 2}) INSERT (a)-[:NEW]->(b)");
    }
    EXPECT_EQ(conn_->triple_index(), nullptr);
    EXPECT_EQ(kept(), nullptr);
    build_both();
    // A node with edges cannot be deleted alone: the statement fails and the
    // store takes its changes back.
    EXPECT_FALSE(execute_statement(*conn_, "MATCH (a {x: 0}) DELETE a", 0));
    EXPECT_NE(take_error(), "");
    EXPECT_EQ(conn_->triple_index(), nullptr);
    EXPECT_EQ(kept(), nullptr);
    build_both();
    EXPECT_EQ(rows(kTwoHops), matched(kTwoHops));
}

}  // namespace
}  // namespace kelvra
