#include "optimizer/order_by_alias.hpp"

#include <gtest/gtest.h>

#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
using kelvra::optimizer::order_by_alias::optimize;

SortSpec by(SortKey key, SortDir dir = SortDir::Asc) { return SortSpec{std::move(key), dir, std::nullopt}; }
SortKey col(std::size_t i) { return SortKey{SortKey::Column{i}}; }

// MATCH (n) RETURN <items> ORDER BY <keys>
Query ordered(std::vector<ReturnItem> returned, std::vector<SortSpec> keys) {
    Query q = with_returns(query_of(simple(n("n"))), std::move(returned));
    q.order_by = std::move(keys);
    return q;
}

template <class... S>
std::vector<SortSpec> keys(S... s) {
    std::vector<SortSpec> v;
    (v.push_back(std::move(s)), ...);
    return v;
}

TEST(OrderByAlias, ColumnsOfPropertyLookupsBecomeLookups) {
    // RETURN n.age AS a ORDER BY a DESC
    Query q = ordered(items(item(A("n", "age"), "a")), keys(by(col(0), SortDir::Desc)));
    optimize(q);
    EXPECT_EQ(*q.order_by, keys(by(SortKey{A("n", "age")}, SortDir::Desc)));

    // RETURN n.age AS a, n.name AS b ORDER BY b, a
    Query two = ordered(items(item(A("n", "age"), "a"), item(A("n", "name"), "b")), keys(by(col(1)), by(col(0))));
    optimize(two);
    EXPECT_EQ(*two.order_by, keys(by(SortKey{A("n", "name")}), by(SortKey{A("n", "age")})));
}

TEST(OrderByAlias, AnyBlockingKeyOrClauseLeavesEveryKey) {
    std::vector<Query> kept;
    // RETURN n.age + 1 AS a ORDER BY a
    kept.push_back(ordered(items(item(B(BinOp::Add, A("n", "age"), C(1)), "a")), keys(by(col(0)))));
    // RETURN count(*) AS c, n.age AS a ORDER BY a
    kept.push_back(ordered(items(item(count_star(), "c"), item(A("n", "age"), "a")), keys(by(col(1)))));
    // RETURN n.age AS a, n.name AS b ORDER BY a, n.name
    kept.push_back(ordered(items(item(A("n", "age"), "a"), item(A("n", "name"), "b")),
                           keys(by(col(0)), by(SortKey{A("n", "name")}))));
    // A cast or field column key, or a column beyond the items.
    kept.push_back(ordered(items(item(A("n", "age"), "a")),
                           keys(by(col(0)), by(SortKey{SortKey::ColumnCast{0, SimpleType(SK::Z)}}))));
    kept.push_back(ordered(items(item(A("n", "age"), "a")), keys(by(SortKey{SortKey::ColumnField{0, {"f"}}}))));
    kept.push_back(ordered(items(item(A("n", "age"), "a")), keys(by(col(1)))));
    // GROUP BY present.
    Query grouped = ordered(items(item(A("n", "age"), "a")), keys(by(col(0))));
    grouped.group_by.emplace();
    grouped.group_by->push_back(A("n", "age"));
    kept.push_back(std::move(grouped));
    for (Query& q : kept) {
        SCOPED_TRACE(q.debug_string());
        Query want = q.clone();
        optimize(q);
        EXPECT_EQ(q, want);
    }
}

}  // namespace
