/*
 * Checks how rows of optional values are ordered by sort keys. Rows are laid out row-major, with
 * one cell per key and one SortKeyOrder per key. compare_sort_keys ranks a pair of rows and lets
 * incomparable values tie, while sort_keys_total_order also ranks values of different kinds.
 * sorted_row_order returns row indices, keeps ties in input order and can stop at a limit. Rows
 * whose keys all convert through value_key_cell are ranked again by compare_key_cells,
 * sorted_key_cell_order and KeyCellTopK, and each result must match the general order.
 */
#include "runtime/sort_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "support/error.hpp"

namespace kelvra::runtime {
namespace {

using model::Value;

// NaN sorts after every other number in both directions, but under compare_sort_keys it ties with
// other numbers.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One key per row; nullopt stands for an absent key.
std::vector<SortCell> column(std::initializer_list<std::optional<Value>> cells) { return cells; }

// The column's values in the order `sorted_row_order` puts them, written as text.
std::vector<std::string> sorted(const std::vector<SortCell>& cells, SortKeyOrder order, std::size_t limit = 0) {
    std::vector<std::string> out;
    // A single order is wrapped in a one-element span, so each row holds one key and the returned
    // indices point straight into cells; a limit of 0 keeps every row.
    for (std::size_t i : sorted_row_order(cells, std::span<const SortKeyOrder>(&order, 1), limit)) {
        // Absent keys print as "-", and the expected texts below rely on that.
        out.push_back(cells[i] ? cells[i]->to_string() : "-");
    }
    return out;
}

using Texts = std::vector<std::string>;

// Descending reverses only the present values. Absent keys stay last unless nulls_first is set,
// which puts them first in either direction.
TEST(SortKeys, AbsentKeysGoLastInBothDirectionsUnlessNullsFirst) {
    const auto keys = column({3, std::nullopt, 1});
    EXPECT_EQ(sorted(keys, {.descending = false}), (Texts{"1", "3", "-"}));
    EXPECT_EQ(sorted(keys, {.descending = true}), (Texts{"3", "1", "-"}));
    EXPECT_EQ(sorted(keys, {.descending = false, .nulls_first = true}), (Texts{"-", "1", "3"}));
    EXPECT_EQ(sorted(keys, {.descending = true, .nulls_first = true}), (Texts{"-", "3", "1"}));

    // A default SortKeyOrder is ascending with nulls last, so an absent key ranks greater than 3,
    // and two absent keys are equivalent.
    const SortKeyOrder asc{};
    const SortCell three = Value(3);
    const SortCell absent;
    EXPECT_EQ(compare_sort_keys({&absent, 1}, {&three, 1}, {&asc, 1}), std::weak_ordering::greater);
    EXPECT_EQ(compare_sort_keys({&absent, 1}, {&absent, 1}, {&asc, 1}), std::weak_ordering::equivalent);
}

TEST(SortKeys, LaterKeysBreakTiesAndIncomparablePairsTie) {
    // The first key sorts descending and the second ascending, so the second key decides only when
    // the first ties.
    const SortKeyOrder orders[] = {{.descending = true}, {}};
    const auto row = [](Value a, Value b) { return std::vector<SortCell>{std::move(a), std::move(b)}; };
    // 1 and 1.0 tie on the first key, so "b" against "a" on the ascending second key makes the
    // left row greater.
    EXPECT_EQ(compare_sort_keys(row(1, "b"), row(1.0, "a"), orders), std::weak_ordering::greater);
    // With the first key descending, 2 ranks before 1, so the left row is less whatever its second
    // key holds.
    EXPECT_EQ(compare_sort_keys(row(2, "b"), row(1, "a"), orders), std::weak_ordering::less);
    // A string and a number cannot be compared here, so the first key ties and "a" before "b"
    // decides.
    EXPECT_EQ(compare_sort_keys(row("x", "a"), row(5, "b"), orders), std::weak_ordering::less);
    // NaN against 5 ties as well, and equal second keys leave the rows equivalent; two different
    // nodes also tie.
    EXPECT_EQ(compare_sort_keys(row(nan, "a"), row(5, "a"), orders), std::weak_ordering::equivalent);
    EXPECT_EQ(compare_sort_keys(row(Value::node(1), 1), row(Value::node(2), 1), orders),
              std::weak_ordering::equivalent);
}

TEST(SortKeys, MixedColumnsSortByATotalOrderAndKeepInputOrderForTies) {
    const auto keys = column({"b", 2, Value::node(9), nan, 1.5, "a", true, std::nullopt, Value::node(1),
                              Value::date(0), 1, Value(model::List{})});
    // Unlike compare_sort_keys, the total order ranks kinds: numbers with NaN after them, then
    // strings, booleans, dates, nodes and lists, then absent keys. Nodes tie with each other, so
    // n9 keeps its place before n1.
    EXPECT_EQ(sorted(keys, {}), (Texts{"1", "1.5", "2", "NaN", "\"a\"", "\"b\"", "true", "1970-01-01", "n9", "n1",
                                       "[]", "-"}));
    // Descending reverses values only inside a kind: NaN stays after the numbers and the order of
    // kinds is unchanged.
    EXPECT_EQ(sorted(keys, {.descending = true}),
              (Texts{"2", "1.5", "1", "NaN", "\"b\"", "\"a\"", "true", "1970-01-01", "n9", "n1", "[]", "-"}));
    // A limit of 3 keeps the first three rows of the full ascending order.
    EXPECT_EQ(sorted(keys, {}, 3), (Texts{"1", "1.5", "2"}));

    // A large column of mixed kinds still sorts (std::sort needs a strict weak ordering).
    std::vector<SortCell> many;
    // Five kinds take turns: integers, digit strings, halves or NaN (i = 7 gives 3.5, i = 12 gives
    // NaN), nodes, and absent keys.
    for (int i = 0; i < 2000; ++i) {
        switch (i % 5) {
            case 0: many.emplace_back(Value(i)); break;
            case 1: many.emplace_back(Value(std::to_string(i))); break;
            case 2: many.emplace_back(Value(i % 3 == 0 ? nan : i * 0.5)); break;
            case 3: many.emplace_back(Value::node(static_cast<std::uint32_t>(i))); break;
            default: many.emplace_back(std::nullopt);
        }
    }
    const SortKeyOrder desc{.descending = true};
    const auto order = sorted_row_order(many, {&desc, 1});
    ASSERT_EQ(order.size(), many.size());
    // Each neighbouring pair must be strictly ordered, or must tie with the earlier input row
    // first, which shows that ties stay stable.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const auto ord = sort_keys_total_order({&many[order[i - 1]], 1}, {&many[order[i]], 1}, {&desc, 1});
        ASSERT_TRUE(ord < 0 || (ord == 0 && order[i - 1] < order[i])) << i;
    }
}

// Numbers compare by exact value, so 2^53 + 1 ranks above the double 2^53 even though the two are
// equal as doubles, and 9.3e18 ranks above the largest int64. Equal integer and double values tie,
// so input order puts the double 2^53 (row 1) before the integer 2^53 (row 2).
TEST(SortKeys, IntegersAndFloatsCompareExactlyInTheTotalOrder) {
    const std::int64_t two53 = std::int64_t{1} << 53;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const auto keys = column({two53 + 1, static_cast<double>(two53), two53, max, 9.3e18, -inf,
                              std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, 2.5, 3});
    EXPECT_EQ(sorted(keys, {}), (Texts{"-inf", "-9223372036854775808", "-9223372036854775808.0", "2.5", "3",
                                       "9007199254740992.0", "9007199254740992", "9007199254740993",
                                       "9223372036854775807", "9300000000000000000.0"}));
}

// Every pair and triple of awkward values, among them signed zeros, both NaNs, neighbours of 2^53
// and one cell of each kind, goes through two opposite SortKeyOrders.
TEST(SortKeys, TotalOrderIsAStrictWeakOrderingOverAwkwardValues) {
    const std::int64_t two53 = std::int64_t{1} << 53;
    const std::vector<SortCell> cells{
        std::nullopt, 0, -0.0, 0.0, nan, -nan, two53, two53 + 1, static_cast<double>(two53), 1, 1.0, 0.5,
        std::numeric_limits<double>::infinity(), "", "a", "B", false, true, Value::date(1),
        Value::local_datetime(1), Value(), Value::node(1), Value::edge(1), Value(model::List{1}),
    };
    for (const SortKeyOrder order : {SortKeyOrder{}, SortKeyOrder{.descending = true, .nulls_first = true}}) {
        const auto less = [&](std::size_t a, std::size_t b) {
            return sort_keys_total_order({&cells[a], 1}, {&cells[b], 1}, {&order, 1}) < 0;
        };
        const auto same = [&](std::size_t a, std::size_t b) { return !less(a, b) && !less(b, a); };
        for (std::size_t a = 0; a < cells.size(); ++a) {
            // First irreflexivity, then transitivity of both less and tie over every triple, as
            // std::sort requires.
            ASSERT_FALSE(less(a, a)) << a;
            for (std::size_t b = 0; b < cells.size(); ++b) {
                for (std::size_t c = 0; c < cells.size(); ++c) {
                    ASSERT_TRUE(!(less(a, b) && less(b, c)) || less(a, c)) << a << " " << b << " " << c;
                    ASSERT_TRUE(!(same(a, b) && same(b, c)) || same(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

// Typed key cells order every pair of values that have one as the total
// order does, in all four orders: integers against floats beyond 2^53, NaN,
// -0.0, strings that share their first eight bytes or end in a zero byte.
TEST(SortKeys, KeyCellsCompareAsTheTotalOrder) {
    const std::int64_t two53 = std::int64_t{1} << 53;
    const std::vector<SortCell> cells{
        std::nullopt, 0, -0.0, 0.0, nan, two53, two53 + 1, static_cast<double>(two53), 1, 1.0, 0.5, -1,
        std::numeric_limits<std::int64_t>::min(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), 9.3e18, "", "a", "B", "abcdefgh", "abcdefgh1", "abcdefgh10",
        std::string("abcdefgh\0", 9), "abcdefgi", false, true,
    };
    // Absent cells keep a default KeyCell, which compare_key_cells must rank as absent, and every
    // present cell here must convert.
    std::vector<KeyCell> keys(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_TRUE(!cells[i] || value_key_cell(*cells[i], keys[i])) << i;
    }
    for (const bool descending : {false, true}) {
        for (const bool nulls_first : {false, true}) {
            const SortKeyOrder order{.descending = descending, .nulls_first = nulls_first};
            for (std::size_t a = 0; a < cells.size(); ++a) {
                for (std::size_t b = 0; b < cells.size(); ++b) {
                    const std::weak_ordering want = sort_keys_total_order({&cells[a], 1}, {&cells[b], 1}, {&order, 1});
                    // Only the signs are compared, because compare_key_cells returns an int rather
                    // than an ordering.
                    const int got = compare_key_cells(keys[a], keys[b], order);
                    EXPECT_EQ(want < 0, got < 0) << a << " " << b;
                    EXPECT_EQ(want > 0, got > 0) << a << " " << b;
                }
            }
        }
    }
    // Dates and lists have no KeyCell form, so value_key_cell reports false for them.
    KeyCell none;
    EXPECT_FALSE(value_key_cell(Value::date(1), none));
    EXPECT_FALSE(value_key_cell(Value(model::List{1}), none));
}

// The typed top-k and the typed full sort keep the rows `sorted_row_order`
// keeps, in its order, ties in input order, over rows of two keys with many
// ties and cuts of every size.
TEST(SortKeys, KeyCellSortsAgreeWithTheRowOrder) {
    // The 60 rows each have two keys. The first key is (r * 7) % 5, where 4 becomes absent and 3
    // becomes the float 1.0, which ties with the integer 1; for example, r = 2 gives 14 % 5 = 4,
    // an absent key. The second key is "x" on every fourth row and (r * 13) % 3 otherwise, so many
    // rows tie on both keys.
    std::vector<SortCell> cells;
    for (int r = 0; r < 60; ++r) {
        const int a = (r * 7) % 5;
        cells.push_back(a == 4 ? SortCell{} : a == 3 ? SortCell{Value(1.0)} : SortCell{Value(std::int64_t{a})});
        cells.push_back(r % 4 == 0 ? SortCell{Value("x")} : SortCell{Value(std::int64_t{(r * 13) % 3})});
    }
    const std::size_t rows = cells.size() / 2;
    std::vector<KeyCell> keys(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i]) {
            ASSERT_TRUE(value_key_cell(*cells[i], keys[i]));
        }
    }
    for (const bool descending : {false, true}) {
        for (const bool nulls_first : {false, true}) {
            // The second key runs opposite to the first with nulls last, so one sort mixes both
            // directions.
            const std::vector<SortKeyOrder> orders{{.descending = descending, .nulls_first = nulls_first},
                                                   {.descending = !descending}};
            const std::vector<std::size_t> want = sorted_row_order(cells, orders);
            // Key j of row r sits at index r * 2 + j in the flat layout that both sorts share.
            const auto cell = [&](std::size_t j, std::size_t r, KeyCell& out) { out = keys[r * 2 + j]; };
            EXPECT_EQ(sorted_key_cell_order(rows, orders, cell), want);
            // The cuts are 1, 7, every row, and more rows than exist; the expected prefix is
            // clamped, so k = 65 keeps all 60 rows.
            for (const std::size_t k : {std::size_t{1}, std::size_t{7}, rows, rows + 5}) {
                KeyCellTopK<std::size_t> top(orders, k);
                for (std::size_t r = 0; r < rows; ++r) {
                    // offer takes one callback that fills key j and another that yields the row's
                    // payload, here its index.
                    top.offer([&](std::size_t j, KeyCell& out) { cell(j, r, out); }, [&] { return r; });
                }
                const std::vector<std::size_t> first(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min(k, rows)));
                EXPECT_EQ(std::move(top).take(), first) << k;
            }
        }
    }
}

TEST(SortKeys, IntegerColumnsSortLikeTheGeneralOrder) {
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::vector<SortCell> single;
    for (int i = 0; i < 200; ++i) {
        if (i % 7 == 0) {
            single.emplace_back(std::nullopt);
        } else {
            // Every seventh row is absent. Otherwise multiples of 11 take the int64 minimum,
            // multiples of 13 the maximum, and the rest fall in -11..11; for example, i = 1 gives
            // 37 % 23 - 11 = 3.
            const std::int64_t v = i % 11 == 0 ? min : i % 13 == 0 ? max : (i * 37) % 23 - 11;
            single.emplace_back(Value(v));
        }
    }
    // The same keys with a second, always absent key take the general comparison.
    std::vector<SortCell> padded;
    for (const SortCell& c : single) {
        padded.push_back(c);
        padded.emplace_back(std::nullopt);
    }
    for (const bool descending : {false, true}) {
        for (const bool nulls_first : {false, true}) {
            // Positional initializers set descending and then nulls_first; the padding key takes
            // the default order.
            const SortKeyOrder one[] = {{descending, nulls_first}};
            const SortKeyOrder two[] = {{descending, nulls_first}, {}};
            for (const std::size_t limit : {std::size_t{0}, std::size_t{5}, std::size_t{199}}) {
                EXPECT_EQ(sorted_row_order(single, one, limit), sorted_row_order(padded, two, limit))
                    << descending << nulls_first << limit;
            }
        }
    }
}

TEST(SortKeys, SpecificationsConvertByTheirCodes) {
    enum class Dir { Asc, Desc };
    enum class Nulls { First, Last };
    struct Spec {
        Dir dir;
        std::optional<Nulls> nulls;
    };
    // sort_key_order reads a direction and an optional nulls choice from the spec, and an absent
    // choice leaves nulls last.
    const SortKeyOrder a = sort_key_order(Spec{Dir::Desc, Nulls::First});
    EXPECT_TRUE(a.descending && a.nulls_first);
    const SortKeyOrder b = sort_key_order(Spec{Dir::Asc, std::nullopt});
    EXPECT_FALSE(b.descending || b.nulls_first);
    EXPECT_FALSE(sort_key_order(Spec{Dir::Asc, Nulls::Last}).nulls_first);
}

TEST(SortKeys, ShortRowsAreAnInternalError) {
    const SortKeyOrder two[] = {{}, {}};
    const SortCell one = Value(1);
    // A row holding fewer cells than there are key orders throws InternalError, as do three cells
    // that cannot form whole rows of two keys.
    EXPECT_THROW((void)compare_sort_keys({&one, 1}, {&one, 1}, two), support::InternalError);
    EXPECT_THROW((void)sorted_row_order(std::vector<SortCell>(3), two), support::InternalError);
}

}  // namespace
}  // namespace kelvra::runtime
