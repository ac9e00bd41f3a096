// A small database written by the storage writer and opened as
// LazyGraphStore, and queries compiled for the runtime.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/plan/query_plan.hpp"
#include "store/lazy_graph_store.hpp"
#include "syntax/query.hpp"

namespace kelvra::testing {

using Runtime = runtime::driver::Runtime;
using runtime::driver::QueryOutput;

// The query as the runtime receives it: through the whole compile pipeline.
inline syntax::Query compile(store::LazyGraphStore& store, std::string_view text) {
    auto compiled = compile_query_with_diagnostics_with(text, store.active_schema());
    if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message());
    return std::move(compiled->query);
}

// Each table row as its cells' text forms joined by ", ".
inline std::vector<std::string> show(const QueryOutput& out) {
    std::vector<std::string> lines;
    const auto* table = out.table();
    if (table == nullptr) throw std::runtime_error("not a table");
    for (const auto& row : *table) {
        std::string line;
        for (const Value& cell : row) line += (line.empty() ? "" : ", ") + cell.to_string();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Each binding row as "name=binding" pairs in name order, a null as "null".
inline std::vector<std::string> show_rows(const QueryOutput& out, const runtime::VarTable& vars) {
    std::vector<std::string> lines;
    const auto* rows = out.rows();
    if (rows == nullptr) throw std::runtime_error("not rows");
    for (const auto& row : *rows) {
        std::vector<std::string> parts;
        for (const auto& b : row.assignment.elements()) {
            const Value v = runtime::path_value_to_value(b.value);
            parts.push_back(vars.name(b.var) + "=" + (v.is_null() ? std::string("null") : v.to_string()));
        }
        std::sort(parts.begin(), parts.end());
        std::string line;
        for (const std::string& p : parts) line += (line.empty() ? "" : " ") + p;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Chain graph of people:
//   nodes 0 a :P {x: 1}  1 b :P {x: 2}  2 c :P {x: 3}  3 d :P {x: 4}  4 z :Q
//   edges 0 a->b :K   1 b->c :K   2 c->a :K   3 a->c :L
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        g.node("a", label_set({"P"}), PropertyMap{{"x", Value(1)}});
        g.node("b", label_set({"P"}), PropertyMap{{"x", Value(2)}});
        g.node("c", label_set({"P"}), PropertyMap{{"x", Value(3)}});
        g.node("d", label_set({"P"}), PropertyMap{{"x", Value(4)}});
        g.node("z", label_set({"Q"}));
        g.edge("e0", 0, 1, true, label_set({"K"}));
        g.edge("e1", 1, 2, true, label_set({"K"}));
        g.edge("e2", 2, 0, true, label_set({"K"}));
        g.edge("e3", 0, 2, true, label_set({"L"}));
        g.write(dir_.file("db"));
        auto opened = store::LazyGraphStore::open(dir_.file("db"));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    syntax::Query compile(std::string_view text) const { return testing::compile(*store_, text); }

    QueryOutput run(std::string_view text, std::size_t limit = 0) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        return rt.run_query(compile(text), limit);
    }
    std::vector<std::string> table(std::string_view text, std::size_t limit = 0) { return show(run(text, limit)); }
    std::vector<std::string> rows(std::string_view text, std::size_t limit = 0) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        return show_rows(rt.run_query(compile(text), limit), rt.vars());
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

}  // namespace kelvra::testing
