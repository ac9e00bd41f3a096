#include "runtime/small_vector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::runtime {
namespace {

using Vec = SmallVector<std::string, 2>;

// Long enough to live on the heap, so a shallow copy would show under the sanitizers.
std::string item(int i) { return "a string long enough to allocate #" + std::to_string(i); }

std::vector<std::string> contents(const Vec& v) { return {v.begin(), v.end()}; }

TEST(SmallVector, CopiesAndMovesAcrossTheInlineLimit) {
    for (int n : {0, 1, 2, 3, 9}) {
        Vec v;
        std::vector<std::string> expected;
        for (int i = 0; i < n; ++i) {
            v.push_back(item(i));
            expected.push_back(item(i));
        }
        ASSERT_EQ(contents(v), expected) << n;

        Vec copy = v;
        copy.push_back(item(100));
        EXPECT_EQ(contents(v), expected) << n;

        Vec moved = std::move(copy);
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(n + 1));
        EXPECT_EQ(moved.back(), item(100));

        Vec assigned{item(-1), item(-2), item(-3)};
        assigned = v;
        EXPECT_EQ(assigned, v);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.back(), item(100));
        copy = assigned;  // a moved-from vector takes new contents
        EXPECT_EQ(copy, assigned);
    }
}

TEST(SmallVector, InsertKeepsOrderAndSelfReferencesSurviveGrowth) {
    Vec v;
    v.insert(v.end(), item(3));
    v.insert(v.begin(), item(1));
    v.insert(v.begin() + 1, item(2));  // grows past the inline block
    EXPECT_EQ(contents(v), (std::vector<std::string>{item(1), item(2), item(3)}));

    Vec w{item(0), item(1)};
    w.push_back(w.front());  // the argument is an element that growing moves
    EXPECT_EQ(w.back(), item(0));
    w.pop_back();
    w.clear();
    EXPECT_TRUE(w.empty());
}

}  // namespace
}  // namespace kelvra::runtime
