// The end of a data-manipulation statement: the caller's last work runs while
// the changes can still be taken back, and an interrupt found at the last
// check, or a failure of that work, takes the whole statement back.
#include <stdexcept>

#include "dm_fixture.hpp"
#include "support/interrupt.hpp"

namespace kelvra::testing {
namespace {

// A host interrupt check that answers true once armed.
struct ArmedHostCheck {
    static inline bool armed = false;
    static bool check() { return armed; }
    ArmedHostCheck() {
        armed = false;
        support::set_interrupt_check(&check);
    }
    ~ArmedHostCheck() { support::set_interrupt_check(nullptr); }
};

std::size_t with_prop(store::LazyGraphStore& store, std::string_view name, std::int64_t value) {
    std::size_t n = 0;
    for (const std::uint32_t node : store.nodes()) {
        const model::PropertyMap props = store.node_props(node);
        const auto it = props.find(std::string(name));
        n += it != props.end() && it->second.is_int() && it->second.as_int() == value;
    }
    return n;
}

TEST_F(DmTest, InterruptAtTheLastCheckTakesTheStatementBack) {
    const ArmedHostCheck host;
    const std::size_t nodes = store().nodes().size();
    ASSERT_GT(nodes, 0u);
    bool finished = false;
    auto arm = [&](DmExecution& done) {
        finished = true;
        EXPECT_EQ(done.nodes_deleted, nodes);
        ArmedHostCheck::armed = true;
    };
    EXPECT_THROW((void)runtime::dm::execute(store(), parse_dm("MATCH (n) DETACH DELETE n"), nullptr, nullptr, arm),
                 support::Interrupted);
    EXPECT_TRUE(finished);
    EXPECT_EQ(store().nodes().size(), nodes);

    ArmedHostCheck::armed = false;
    ASSERT_TRUE(runtime::dm::execute(store(), parse_dm("MATCH (n) DETACH DELETE n")));
    EXPECT_TRUE(store().nodes().empty());
}

TEST_F(DmTest, FailedLastWorkTakesOnlyItsStatementBack) {
    const std::size_t nodes = store().nodes().size();
    ASSERT_TRUE(runtime::dm::execute(store(), parse_dm("MATCH (n) SET n.k = 1")));
    ASSERT_EQ(with_prop(store(), "k", 1), nodes);
    // The next statement's changes go; the committed one's stay (what its
    // savepoint left behind is not replayed).
    auto fail = [](DmExecution&) { throw std::runtime_error("last work failed"); };
    EXPECT_THROW((void)runtime::dm::execute(store(), parse_dm("MATCH (n) SET n.k = 2"), nullptr, nullptr, fail),
                 std::runtime_error);
    EXPECT_EQ(with_prop(store(), "k", 1), nodes);
    EXPECT_EQ(with_prop(store(), "k", 2), 0u);
}

}  // namespace
}  // namespace kelvra::testing
