// Variable elimination orders: the fixed order from weights, moving a
// variable to a level, the adaptive order's choices and the KELVRA_VEO switch.
#include <gtest/gtest.h>

#include <vector>

#include "ltj_fixture.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"

namespace kelvra::test {
namespace {

using namespace runtime::ltj;
using Order = std::vector<std::uint8_t>;

// Both expected orders follow ascending weight, so 1, 7, 9, 9, 50 gives 1, 2, 3, 4, 0, and the tie
// at 9 keeps entry order. Variable 2's false flag does not move it behind the heavier 3 and 4.
TEST(SimpleOrderTest, JoinedAndEqualityFixedVariablesFirstCheapestFirst) {
    const std::vector<OrderEntry> entries{{0, 50, true}, {1, 1, true}, {2, 7, false}, {3, 9, true}, {4, 9, true}};
    EXPECT_EQ(simple_order(entries), (Order{1, 2, 3, 4, 0}));
    const std::vector<OrderEntry> three{{0, 50, true}, {1, 1, true}, {2, 7, false}};
    EXPECT_EQ(simple_order(three), (Order{1, 2, 0}));
}

TEST(PlacedOrderTest, PinAtAndPinAtAfter) {
    const Order abc{0, 1, 2};
    // A level past the end (10 of 3) puts the variable last, and level 0 puts it first with the
    // rest shifted up.
    EXPECT_EQ(*pin_at(abc, 0, 10), (Order{1, 2, 0}));
    EXPECT_EQ(*pin_at(abc, 2, 0), (Order{2, 0, 1}));
    EXPECT_FALSE(pin_at(abc, 7, 0));
    EXPECT_FALSE(pin_at(Order{}, 0, 0));
    // a = 0, b = 1, c = 2.
    EXPECT_EQ(*pin_at_after(abc, 2, 0, 0), (Order{0, 2, 1}));
    // Variable 2 already sits right after 0 here, so the order comes back unchanged. Above, asking
    // level 0 still put 2 just after 0.
    EXPECT_EQ(*pin_at_after(Order{1, 0, 2}, 2, 2, 0), (Order{1, 0, 2}));
    // A last argument that is absent (9), or that is the moved variable itself, gives no order.
    EXPECT_FALSE(pin_at_after(abc, 2, 0, 9));
    EXPECT_FALSE(pin_at_after(Order{2}, 2, 0, 2));
    EXPECT_EQ(level_of(Order{4, 5}, 5), 1u);
    const std::vector<OrderEntry> entries{{0, 5, true}, {1, 5, false}, {2, 5, false}};
    EXPECT_EQ(max_level(entries), 2u);
}

// Eight variables, each with no iterators and no positions, and no iterators passed to IterSizes,
// so no trie can report a size below.
struct NoIterators {
    std::vector<std::vector<std::uint32_t>> var_iters = std::vector<std::vector<std::uint32_t>>(8);
    std::vector<std::vector<SpoPos>> var_positions = std::vector<std::vector<SpoPos>>(8);
    IterSizes sizes() { return IterSizes({}, var_iters, var_positions); }
};

TEST(AdaptiveVeoTest, CheapestFirstLonelyLastAndReturningVariablesLoseTies) {
    NoIterators none;
    // Variable 2 weighs 3, less than 0 and 1, yet comes only at the last level. Variable 3 has no
    // neighbours and still comes first at weight 1.
    const std::vector<OrderEntry> entries{{0, 5, false}, {1, 5, false}, {2, 3, true}, {3, 1, false}};
    const std::vector<std::vector<std::uint8_t>> neighbours{{1}, {0, 2}, {1}, {}};
    const std::unique_ptr<Veo> order = adaptive_veo(entries, neighbours, 4, VeoConstraint{}, none.sizes());
    Veo& veo = *order;
    EXPECT_EQ(veo.size(), 4u);
    EXPECT_EQ(veo.next(0), 3);
    EXPECT_EQ(veo.next(1), 0);  // tie with 1: the earlier candidate wins
    veo.done();
    EXPECT_EQ(veo.next(1), 1);  // 0 came back at the end of the candidates
    EXPECT_EQ(veo.next(2), 0);
    EXPECT_EQ(veo.next(3), 2);  // the lonely tail
    EXPECT_EQ(veo.var_at(3), 2);
    EXPECT_EQ(veo.var_at(9), 0);
    for (int i = 0; i < 4; ++i) veo.done();
    EXPECT_THROW(veo.done(), support::InternalError);
}

TEST(AdaptiveVeoTest, NearestVariableWaitsForItsAnchor) {
    NoIterators none;
    // 0 is the NEAREST variable (cheapest), 2 its anchor (dearest).
    const std::vector<OrderEntry> entries{{0, 1, false}, {1, 4, false}, {2, 9, false}};
    // Without the constraint, 0 would come first at weight 1. Instead it waits for its anchor 2,
    // giving 1, 2, 0.
    const std::unique_ptr<Veo> order = adaptive_veo(entries, {}, 3, VeoConstraint{true, 0, 2}, none.sizes());
    Veo& veo = *order;
    EXPECT_EQ(veo.next(0), 1);
    EXPECT_EQ(veo.next(1), 2);
    EXPECT_EQ(veo.next(2), 0);
    // An anchor that is not placed by choice never holds the variable back.
    const std::vector<OrderEntry> lonely_anchor{{0, 1, false}, {2, 9, true}};
    const std::unique_ptr<Veo> alone = adaptive_veo(lonely_anchor, {}, 3, VeoConstraint{true, 0, 2}, none.sizes());
    EXPECT_EQ(alone->next(0), 0);
}

TEST(AdaptiveVeoTest, UnmatchedUpIsAnInternalError) {
    NoIterators none;
    const std::vector<OrderEntry> one{{0, 2, false}};
    const std::unique_ptr<Veo> veo = adaptive_veo(one, {}, 1, VeoConstraint{}, none.sizes());
    // Calling up() before any level has been entered leaves nothing to undo, so it throws.
    EXPECT_THROW(veo->up(), support::InternalError);
}

TEST(VeoSwitch, SimpleInAnyLetterCaseSelectsTheFixedOrder) {
    const struct {
        const char* value;
        bool adaptive;
    } cases[] = {{nullptr, true}, {"simple", false}, {"SIMPLE", false}, {"SiMpLe", false},
                 {"simple ", true}, {"adaptive", true}, {"", true}};
    // Only the exact word simple, in any letter case, selects the fixed order. A trailing space,
    // an empty value, another word or an unset variable all keep the adaptive order.
    for (const auto& c : cases) {
        ScopedEnv veo("KELVRA_VEO", c.value);
        EXPECT_EQ(adaptive_veo_requested(), c.adaptive) << (c.value ? c.value : "unset");
    }
}

}  // namespace
}  // namespace kelvra::test
