// Result conversion: a projected table of 1,000,000 rows of three integer
// cells turned into a list of dicts inside an embedded interpreter; prints
// cells per second (the target is at least 5,000,000).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <span>
#include <cstdio>
#include <string>
#include <vector>

#include "convert.hpp"
#include "fake_graph.hpp"

using namespace kelvra;

int main() {
    constexpr std::size_t rows_n = 1'000'000;
    constexpr std::size_t cols = 3;
    Py_InitializeEx(0);
    {
        const test::FakeGraph store;
        const std::vector<std::string> names = {"a", "b", "c"};
        runtime::engine::Table rows(cols);
        for (std::size_t r = 0; r < rows_n; ++r) {
            const std::span<model::Value> row = rows.add_row();
            for (std::size_t c = 0; c < cols; ++c) row[c] = model::Value(static_cast<std::int64_t>(r * cols + c));
        }

        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            PyRef table = table_to_py(store, names, rows);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!table) {
                PyErr_Print();
                return 1;
            }
            std::printf("table of %zu x %zu ints: %.3f s, %.1f M cells/s\n", rows_n, cols, s,
                        static_cast<double>(rows_n * cols) / s / 1e6);
        }
    }
    return Py_FinalizeEx() < 0 ? 1 : 0;
}
