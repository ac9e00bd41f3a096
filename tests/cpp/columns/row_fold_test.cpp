// The typed row fold: groups in the order of their first row over keys of
// one string or integer column and of several columns, rows counted by their
// weight and their matches, and the set functions over typed and mixed
// columns as the general aggregation folds them (wrapping integer sums,
// floats from the first float on, no order between kinds, NaN kept first).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/columns/fold_parts.hpp"

namespace kelvra::runtime::columns::row_fold_test {
namespace {

using model::Value;
using K = RowFoldSpec::AggKind;

std::shared_ptr<const PropertyColumn> column_of(const std::vector<Value>& values) {
    std::vector<std::uint32_t> nodes(values.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    return std::make_shared<const PropertyColumn>(
        PropertyColumn::build(nodes, [&](std::span<const std::uint32_t> ids, std::span<Value> out) {
            for (std::size_t i = 0; i < ids.size(); ++i) out[i] = values[ids[i]];
        }));
}

std::vector<std::string> rows_of(const engine::Table& t) {
    std::vector<std::string> out;
    for (const auto& row : t) {
        std::string line;
        for (const Value& v : row) line += v.to_string() + " ";
        out.push_back(line);
    }
    return out;
}

TEST(RowFold, GroupsInFirstRowOrderCountingWeightsAndMatches) {
    const std::vector<Value> names = {Value("b"), Value(), Value("a"), Value("b")};
    const std::vector<Value> numbers = {Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{3}),
                                        Value(std::int64_t{4})};
    const std::vector<std::uint32_t> positions = {0, 1, 2, 3, 0};
    const std::vector<std::uint64_t> weight = {1, 2, 1, 1, 3};
    const std::vector<std::uint64_t> matches = {0, 2, 1, 1, 3};
    // The string key by dictionary id, then the same key as a mixed column
    // (the general key path): the same groups.
    std::vector<Value> mixed_names = names;
    mixed_names[2] = Value(std::int64_t{7});
    for (const auto& key : {column_of(names), column_of(mixed_names)}) {
        RowFoldSpec spec;
        spec.columns = {{0, key}, {0, column_of(numbers)}};
        spec.keys = {0};
        spec.aggs = {{K::CountStar, 0}, {K::CountMatches, 0}, {K::Sum, 1}, {K::Count, 1}};
        spec.items = {{false, 0}, {true, 0}, {true, 1}, {true, 2}, {true, 3}};
        RowFold fold(std::move(spec));
        const std::uint32_t* at = positions.data();
        fold.add(std::span<const std::uint32_t* const>(&at, 1), positions.size(), weight.data(), matches.data());
        const std::string third = key->kind() == PropertyColumn::Kind::Str ? "\"a\"" : "7";
        EXPECT_EQ(rows_of(fold.finish()),
                  (std::vector<std::string>{"\"b\" 5 4 8 5 ", "NULL 2 2 4 2 ", third + " 1 1 3 1 "}));
    }
}

// Past a few thousand groups of integer keys the fold may look groups up by
// the key's offset in the column's range: groups, their order and counts stay
// those of the keys' values, for a narrow range, a range too wide for it and
// one reaching both ends of the integers.
TEST(RowFold, ManyIntegerGroupsKeepFirstRowOrder) {
    constexpr std::size_t kRows = 9000;
    const auto keyed = [](auto key_of) {
        std::vector<Value> keys(kRows);
        for (std::size_t i = 0; i < kRows; ++i) keys[i] = i % 97 == 5 ? Value() : Value(key_of(i));
        return keys;
    };
    const std::vector<std::vector<Value>> columns = {
        keyed([](std::size_t i) { return static_cast<std::int64_t>(i % 7000) * 3 - 5000; }),
        keyed([](std::size_t i) { return static_cast<std::int64_t>(i % 7000) << 40; }),
        keyed([](std::size_t i) {
            const std::int64_t k = static_cast<std::int64_t>(i % 7000);
            return k == 1 ? std::numeric_limits<std::int64_t>::min() : k == 2 ? std::numeric_limits<std::int64_t>::max() : k;
        }),
    };
    // Every row once in a scrambled order, then every row again.
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < 2 * kRows; ++i) positions.push_back(static_cast<std::uint32_t>((i * 7919) % kRows));
    for (const std::vector<Value>& keys : columns) {
        std::vector<std::string> expected;
        std::vector<std::int64_t> counts;
        std::unordered_map<std::string, std::size_t> group_of;
        for (const std::uint32_t p : positions) {
            const std::string k = keys[p].to_string();
            const auto [it, fresh] = group_of.try_emplace(k, expected.size());
            if (fresh) {
                expected.push_back(k);
                counts.push_back(0);
            }
            ++counts[it->second];
        }
        for (std::size_t g = 0; g < expected.size(); ++g) expected[g] += " " + std::to_string(counts[g]) + " ";

        RowFoldSpec spec;
        spec.columns = {{0, column_of(keys)}};
        spec.keys = {0};
        spec.aggs = {{K::CountStar, 0}};
        spec.items = {{false, 0}, {true, 0}};
        RowFold fold(std::move(spec));
        // In uneven pieces, so that the switch falls inside a piece.
        for (std::size_t begin = 0; begin < positions.size(); begin += 1500) {
            const std::uint32_t* at = positions.data() + begin;
            fold.add(std::span<const std::uint32_t* const>(&at, 1), std::min<std::size_t>(1500, positions.size() - begin),
                     nullptr, nullptr);
        }
        EXPECT_EQ(rows_of(fold.finish()), expected);
    }
}

TEST(RowFold, SetFunctionsFoldAsTheGeneralAggregation) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const double nan = std::nan("");
    struct Case {
        std::vector<Value> values;
        std::vector<std::uint64_t> weight;
        // SUM, AVG, MIN, MAX, COUNT.
        std::vector<Value> expected;
    };
    const std::vector<Case> cases = {
        {{Value(kMax), Value(std::int64_t{1})}, {1, 1},
         {Value(std::numeric_limits<std::int64_t>::min()), Value((static_cast<double>(kMax) + 1.0) / 2),
          Value(std::int64_t{1}), Value(kMax), Value(std::int64_t{2})}},
        {{Value(std::int64_t{1}), Value(2.5), Value(std::int64_t{3})}, {1, 1, 1},
         {Value(6.5), Value(6.5 / 3), Value(std::int64_t{1}), Value(std::int64_t{3}), Value(std::int64_t{3})}},
        // Equal rows fold one after another.
        {{Value(std::int64_t{1}), Value(2.5)}, {2, 2},
         {Value(7.0), Value(1.75), Value(std::int64_t{1}), Value(2.5), Value(std::int64_t{4})}},
        {{Value("b"), Value(), Value("a")}, {1, 1, 1}, {Value(), Value(), Value("a"), Value("b"), Value(std::int64_t{2})}},
        {{Value(std::int64_t{3}), Value("a")}, {1, 1},
         {Value(std::int64_t{3}), Value(3.0), Value(std::int64_t{3}), Value(std::int64_t{3}), Value(std::int64_t{2})}},
        {{Value(nan), Value(1.0)}, {1, 1}, {Value(nan), Value(nan), Value(nan), Value(nan), Value(std::int64_t{2})}},
        {{}, {}, {Value(), Value(), Value(), Value(), Value(std::int64_t{0})}},
    };
    for (const Case& c : cases) {
        RowFoldSpec spec;
        spec.columns = {{0, column_of(c.values)}};
        spec.aggs = {{K::Sum, 0}, {K::Avg, 0}, {K::Min, 0}, {K::Max, 0}, {K::Count, 0}};
        spec.items = {{true, 0}, {true, 1}, {true, 2}, {true, 3}, {true, 4}};
        RowFold fold(std::move(spec));
        std::vector<std::uint32_t> positions(c.values.size());
        for (std::uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
        const std::uint32_t* at = positions.data();
        fold.add(std::span<const std::uint32_t* const>(&at, 1), positions.size(), c.weight.data(), nullptr);
        std::string expected;
        for (const Value& v : c.expected) expected += v.to_string() + " ";
        EXPECT_EQ(rows_of(fold.finish()), std::vector<std::string>{expected}) << c.values.size();
    }
}

TEST(RowFold, ReadsEachColumnThroughItsVariable) {
    // Rows of two variables: the key from the second's column, the sum
    // from the first's, over several batches.
    const auto ages = column_of({Value(std::int64_t{10}), Value(std::int64_t{20})});
    const auto cities = column_of({Value("x"), Value("y"), Value("x")});
    RowFoldSpec spec;
    spec.columns = {{1, cities}, {0, ages}};
    spec.keys = {0};
    spec.aggs = {{K::Sum, 1}, {K::Min, 1}};
    spec.items = {{false, 0}, {true, 0}, {true, 1}};
    RowFold fold(std::move(spec));
    std::vector<std::uint32_t> a, b;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        a.push_back(i % 2);
        b.push_back(1 + i % 2);
    }
    const std::uint32_t* at[] = {a.data(), b.data()};
    fold.add(std::span<const std::uint32_t* const>(at, 2), a.size(), nullptr, nullptr);
    EXPECT_EQ(rows_of(fold.finish()), (std::vector<std::string>{"\"y\" 15000 10 ", "\"x\" 30000 20 "}));
}

// A program's rows read one set of columns, then another (`reread`): a
// string key and the DISTINCT values are found by their text across the two
// dictionaries, the groups in the order of their first rows.
TEST(RowFold, RereadColumnsKeepTheGroupsAndDistinctValues) {
    auto program = std::make_shared<Program>(Program::over({"a"}));
    const std::size_t key = program->add(syntax::Expr::attr("a", "k"));
    const std::size_t val = program->add(syntax::Expr::attr("a", "v"));
    const auto columns = [&](const std::vector<Value>& k, const std::vector<Value>& v) {
        std::vector<std::shared_ptr<const PropertyColumn>> out;
        for (const std::string& attr : program->attrs()) out.push_back(column_of(attr == "k" ? k : v));
        return out;
    };
    RowFoldSpec spec;
    spec.program = program;
    spec.program_columns = columns({Value("x"), Value("y")}, {Value("p"), Value("q")});
    spec.keys = {key};
    spec.aggs = {{K::CountStar, 0}, {K::Count, val, true}};
    spec.items = {{false, key}, {true, 0}, {true, 1}};
    RowFold fold(std::move(spec));
    const std::vector<std::uint32_t> first = {0, 1, 0};
    const std::uint32_t* at = first.data();
    fold.add(std::span<const std::uint32_t* const>(&at, 1), first.size(), nullptr, nullptr);
    fold.reread(columns({Value("y"), Value("z"), Value("x")}, {Value("q"), Value("r"), Value("s")}));
    const std::vector<std::uint32_t> second = {0, 1, 2, 2};
    at = second.data();
    fold.add(std::span<const std::uint32_t* const>(&at, 1), second.size(), nullptr, nullptr);
    EXPECT_EQ(rows_of(fold.finish()),
              (std::vector<std::string>{"\"x\" 4 2 ", "\"y\" 2 1 ", "\"z\" 1 1 "}));
}

}  // namespace
}  // namespace kelvra::runtime::columns::row_fold_test
