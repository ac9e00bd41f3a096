/*
 * Checks that EdgeDirections, a packed sequence of directed flags, comes out the same whether each
 * flag is added with push_back or the flags arrive as bit pieces through append. Both containers
 * are built from one flag list, compared with each other, and then checked against that list. The
 * checks cover size, indexing, to_vector, count and directed_first.
 */
#include "store/edge_directions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kelvra::store::EdgeDirections;

// Builds n flags by asking the predicate about each index. With i % 3 != 0, indexes 0, 3, 6 and so
// on are undirected, so in 300 flags the undirected ones are spread through the list and
// directed_first must be false.
std::vector<bool> flags_of(std::size_t n, bool (*directed)(std::size_t)) {
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = directed(i);
    return out;
}

// Takes a by value so the copy can be extended and returned. Joining two lists puts the break
// between directed and undirected flags at a chosen position, for example exactly at bit 64 or
// beyond it.
std::vector<bool> joined(std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flags appended in pieces of every size at every offset within a word read
// back as pushed one by one, and the directed-first test agrees with a plain
// partition check.
TEST(EdgeDirections, PiecesOfAnySizeReadBackAsPushed) {
    const std::vector<bool> all(130, true);
    const std::vector<bool> none(130, false);
    const struct {
        std::string what;
        std::vector<bool> flags;
    } cases[] = {
        {"empty", {}},
        {"all directed", all},
        {"none directed", none},
        {"directed to a word's end, then one not", joined(std::vector<bool>(64, true), {false})},
        {"directed past a word, then not", joined(std::vector<bool>(70, true), std::vector<bool>(60, false))},
        {"one directed after the undirected", joined(none, {true})},
        {"one undirected among the directed", joined(joined(std::vector<bool>(100, true), {false}), all)},
        {"every third", flags_of(300, [](std::size_t i) { return i % 3 != 0; })},
    };
    // Piece sizes cycle through this list so appends start at different offsets within a word.
    // After pieces of 1 and 63, the third piece starts exactly at bit 64, and then 5, 17 and 40
    // move the start off the word boundary again.
    const std::size_t pieces[] = {1, 63, 64, 5, 17, 40};
    for (const auto& c : cases) {
        EdgeDirections pushed;
        for (const bool d : c.flags) pushed.push_back(d);
        EdgeDirections appended;
        for (std::size_t at = 0, p = 0; at < c.flags.size(); ++p) {
            // The last piece is cut to the flags that remain, so count never runs past the list.
            // For the empty case the loop never runs and appended stays empty.
            const std::size_t count = std::min(pieces[p % std::size(pieces)], c.flags.size() - at);
            std::uint64_t bits = 0;
            // Packs the flags least significant bit first: flag at + i goes into bit i of the
            // piece passed to append.
            for (std::size_t i = 0; i < count; ++i) bits |= std::uint64_t{c.flags[at + i]} << i;
            appended.append(bits, static_cast<unsigned>(count));
            at += count;
        }
        EXPECT_EQ(appended, pushed) << c.what;
        EXPECT_EQ(appended.size(), c.flags.size()) << c.what;
        EXPECT_EQ(appended.to_vector(), c.flags) << c.what;
        for (std::size_t i = 0; i < c.flags.size(); ++i) ASSERT_EQ(appended[i], c.flags[i]) << c.what << " " << i;
        EXPECT_EQ(appended.count(), static_cast<std::size_t>(std::count(c.flags.begin(), c.flags.end(), true)))
            << c.what;
        // directed_first must be true exactly when no directed flag comes after an undirected one,
        // which is what is_partitioned tests with the identity predicate. The empty, all-directed
        // and none-directed cases are all partitioned, so each expects true.
        EXPECT_EQ(appended.directed_first(), std::is_partitioned(c.flags.begin(), c.flags.end(), [](bool d) { return d; }))
            << c.what;
    }
}

}  // namespace
