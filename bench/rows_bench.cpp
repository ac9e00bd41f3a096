// Row building, unification, sorting and grouping at the rates the matcher
// and the result shaping need them; prints nanoseconds per operation.
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/group_key.hpp"
#include "runtime/result_row.hpp"
#include "runtime/sort_keys.hpp"

using namespace kelvra;
using runtime::Assignment;
using runtime::ResultRow;
using PV = model::PathValue;

namespace {

// Times a single call of body, which loops n times itself and returns a check value. Printing that
// value keeps the work from being discarded as unused, and dividing by n gives the cost per
// operation. For example, 25 ms over 1,000,000 prints 25.0 ns/op.
template <class F>
void measure(const char* what, std::size_t n, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t sink = body();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %8.1f ns/op  (check %zu)\n", what, ns / static_cast<double>(n), sink);
}

}  // namespace

int main() {
    constexpr std::size_t n = 1'000'000;
    runtime::VarTable vars;
    const runtime::VarId a = vars.intern("a"), e = vars.intern("e"), b = vars.intern("b");
    // The starting row has node 0 as its path with a bound to node 0. Every edge step below
    // extends this same row rather than a growing one.
    ResultRow start(model::Path{{PV::node(0)}}, Assignment::from_optional(a, PV::node(0)));

    measure("edge step (unify + extend_path)", n, [&] {
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto id = static_cast<std::uint32_t>(i);
            Assignment step = Assignment::from_optional(e, PV::directed_edge(id));
            step.extend(b, PV::node(id + 1));
            if (!Assignment::can_unify(start.assignment, step)) continue;
            const PV segment[] = {PV::node(0), PV::directed_edge(id), PV::node(id + 1)};
            ResultRow next = start.extend_path(segment, Assignment::unify(start.assignment, step));
            // The check value sums the lengths of the extended paths.
            total += next.path().elements.size();
        }
        return total;
    });

    std::vector<runtime::SortCell> cells;
    // 7919 shares no factor with 1,000,000 (2^6·5^6), so i * 7919 mod n visits every value 0 to
    // n−1 exactly once, in scattered order.
    for (std::size_t i = 0; i < n; ++i) cells.emplace_back(model::Value(static_cast<std::int64_t>((i * 7919) % n)));
    const runtime::SortKeyOrder asc{};
    // A default SortKeyOrder is given for the single key column. The second measurement passes 10
    // as the limit, and each check prints one index of the returned order.
    measure("sort 1M integer keys (per row)", n, [&] { return runtime::sorted_row_order(cells, {&asc, 1}).front(); });
    measure("top 10 of 1M integer keys (per row)", n,
            [&] { return runtime::sorted_row_order(cells, {&asc, 1}, 10).back(); });

    // i % 1000 paired with a constant label gives 1000 distinct two-value keys. Lookups take a
    // span over the reused key vector.
    measure("group 1M rows into 1000 groups", n, [&] {
        runtime::GroupMap<std::size_t> groups;
        std::vector<model::Value> key(2);
        for (std::size_t i = 0; i < n; ++i) {
            key[0] = model::Value(static_cast<std::int64_t>(i % 1000));
            key[1] = model::Value("label");
            auto it = groups.find(std::span<const model::Value>(key));
            // A GroupKey is built only when a key is first seen.
            if (it == groups.end()) it = groups.emplace(runtime::GroupKey{key}, 0).first;
            ++it->second;
        }
        return groups.size();
    });
}
