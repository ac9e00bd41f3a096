// SET and REMOVE over many stored elements: one statement gives what the
// same change made one element per statement gives, over an overlay that
// already holds edits and inserts; a statement failing on its last row
// leaves the overlay as it found it; and the id map the overlay keeps the
// edits in behaves as a map.
#include <map>
#include <random>

#include "dm_fixture.hpp"

namespace kelvra::testing {
namespace {

constexpr std::uint32_t kPeople = 600;

class UpdateManyTest : public LazyStoreTest {
protected:
    // kPeople stored Person nodes (k = id; age = id for two in three), two
    // Pair nodes, and edits and inserts already in the overlay.
    store::LazyGraphStore open_people(const std::string& name) {
        GraphBuilder g;
        for (std::uint32_t i = 0; i < kPeople; ++i) {
            PropertyMap props;
            props.insert_or_assign("k", Value(std::int64_t{i}));
            props.insert_or_assign("pin", Value(std::int64_t{i}));
            if (i % 3 != 0) props.insert_or_assign("age", Value(std::int64_t{i}));
            g.node("p" + std::to_string(i), label_set({"Person"}), std::move(props));
        }
        g.node("pair0", label_set({"Pair"}));
        g.node("pair1", label_set({"Pair"}));
        g.write(path(name));
        store::LazyGraphStore store = open_ok(path(name));
        for (const char* earlier : {"MATCH (n:Person) WHERE MOD(n.k, 7) = 0 SET n.age = 1000, n.old = true",
                                    "MATCH (n:Person) WHERE MOD(n.k, 11) = 0 REMOVE n.k",
                                    "INSERT (:Person {k: 900, pin: 900, age: 5}), (:Person {pin: 901})"}) {
            auto done = runtime::dm::execute(store, parse_dm(earlier));
            EXPECT_TRUE(done) << done.error();
        }
        return store;
    }

};

TEST_F(UpdateManyTest, OneStatementEqualsOneStatementPerNode) {
    // `%s` stands for the node's pattern: the whole label once, or one node.
    const char* const cases[] = {
        "MATCH (n:Person%s) SET n.age = n.age + 1, n.seen = true",
        "MATCH (n:Person%s) WHERE MOD(n.age, 2) = 0 SET n.age = NULL, n.old = false",
        "MATCH (n:Person%s) REMOVE n.age, n.old",
        "MATCH (n:Person%s) REMOVE n:Person",
        "MATCH (n:Person%s) SET n:Staff, n.x = n.age * 2, n.x = n.x + 1",
        "MATCH (n:Person%s) SET n = {k: n.k, y: n.age}",
        // Each person is matched twice, so its second row reads the first's change.
        "MATCH (n:Person%s), (m:Pair) SET n.c = coalesce(n.c, n.age, 0) + 1",
    };
    int round = 0;
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string pattern(text);
        const std::size_t at = pattern.find("%s");
        auto with = [&](const std::string& filler) { return pattern.substr(0, at) + filler + pattern.substr(at + 2); };
        const std::string tag = std::to_string(round++);

        store::LazyGraphStore whole = open_people("whole" + tag);
        const std::vector<std::uint32_t> people = whole.nodes();
        auto all = runtime::dm::execute(whole, parse_dm(with("")));
        ASSERT_TRUE(all) << all.error();

        store::LazyGraphStore one_by_one = open_people("each" + tag);
        std::size_t modified = 0;
        for (const std::uint32_t v : people) {
            // Each node's own pin, which no case changes before the node's
            // last row, picks it out.
            const std::uint32_t pin = v < kPeople + 2 ? v : v - (kPeople + 2) + 900;
            const std::string one = with(" WHERE n.pin = " + std::to_string(pin));
            auto done = runtime::dm::execute(one_by_one, parse_dm(one));
            ASSERT_TRUE(done) << one << ": " << done.error();
            modified += done->nodes_modified;
        }
        EXPECT_EQ(all->nodes_modified, modified);
        EXPECT_EQ(node_snapshot(whole), node_snapshot(one_by_one));
    }
}

TEST_F(UpdateManyTest, FailureOnTheLastRowLeavesTheOverlayAsItWas) {
    store::LazyGraphStore store = open_people("fail");
    const std::string before = node_snapshot(store);
    // Person 599 is matched last and divides by zero; the items before
    // the failing one edit every element again, whole or key by key.
    const char* const failing[] = {
        "MATCH (n:Person) WHERE n.k < 900 SET n.age = 1, n:Seen, n.z = 1 / (599 - n.k)",
        "MATCH (n:Person) WHERE n.k < 900 SET n = {q: 1, k: n.k}, n.q = 2, n.z = 1 / (599 - n.k)",
        "MATCH (n:Person) WHERE n.k < 900 SET n.q = 2, n = {q: 1, k: n.k}, n.z = 1 / (599 - n.k)",
    };
    for (const char* text : failing) {
        SCOPED_TRACE(text);
        auto failed = runtime::dm::execute(store, parse_dm(text));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "division by zero");
        EXPECT_EQ(node_snapshot(store), before);
    }
    // The overlay still works: the same change without the failing row stands.
    auto done = runtime::dm::execute(store, parse_dm("MATCH (n:Person) WHERE n.k < 599 SET n.age = 1"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(store.node_props(1).at("age"), Value(std::int64_t{1}));
}

TEST(IdMapTest, AgreesWithAnOrderedMapUnderInsertsAndErases) {
    store::IdMap<int> map;
    std::map<std::uint32_t, int> expected;
    std::mt19937 rng(7);
    map.reserve(50);
    // Ids from a narrow range collide often, so erasing shifts probe runs.
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t id = rng() % 3000 * (step % 2 == 0 ? 1 : 1024);
        switch (rng() % 4) {
            case 0:
            case 1: {
                auto [it, made] = map.try_emplace(id);
                EXPECT_EQ(made, !expected.contains(id));
                it->second = step;
                expected[id] = step;
                break;
            }
            case 2: EXPECT_EQ(map.erase(id), expected.erase(id)); break;
            default: {
                const auto it = map.find(id);
                ASSERT_EQ(it != map.end(), expected.contains(id));
                if (it != map.end()) {
                    EXPECT_EQ(it->second, expected.at(id));
                }
            }
        }
    }
    ASSERT_EQ(map.size(), expected.size());
    std::map<std::uint32_t, int> listed;
    for (const auto& [id, value] : map) listed.emplace(id, value);
    EXPECT_EQ(listed, expected);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains(0));
}

}  // namespace
}  // namespace kelvra::testing
