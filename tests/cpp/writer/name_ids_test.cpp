#include "store/name_ids.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using kelvra::store::NameIds;

// Ids as a map from name to id would give them: new names numbered in order of
// first occurrence over both lists, repeats answering the first one's id.
void expect_first_occurrence_ids(const std::vector<std::string>& nodes, const std::vector<std::string>& edges) {
    NameIds ids = NameIds::build(nodes, edges);
    std::map<std::string, std::uint32_t> seen;
    for (std::size_t k = 0; k < nodes.size() + edges.size(); ++k) {
        const std::string& name = k < nodes.size() ? nodes[k] : edges[k - nodes.size()];
        const auto [it, is_new] = seen.emplace(name, static_cast<std::uint32_t>(seen.size()));
        const NameIds::Next next = ids.next();
        ASSERT_EQ(next.is_new, is_new) << k;
        ASSERT_EQ(next.id, it->second) << k;
    }
}

TEST(NameIds, RepeatsTakeTheIdOfTheFirstOccurrence) {
    expect_first_occurrence_ids({}, {});
    expect_first_occurrence_ids({"a", "b", "a", ""}, {"", "b", "c", "c"});
    // Many partitions; names of every hashed length, repeats near and far, within and across the lists.
    std::vector<std::string> nodes, edges;
    for (int i = 0; i < 30000; ++i) nodes.push_back(i % 7 == 0 ? "r" + std::to_string(i % 100) : "node-" + std::to_string(i));
    for (int i = 0; i < 30000; ++i) {
        edges.push_back(i % 5 == 0   ? "node-" + std::to_string(i * 3)
                        : i % 11 == 0 ? std::string(20 + i % 7, 'x')
                                      : "e" + std::to_string(i));
    }
    expect_first_occurrence_ids(nodes, edges);
}

}  // namespace
