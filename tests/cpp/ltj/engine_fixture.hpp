// A small stored graph for the join engine's end-to-end tests, with the
// queries compiled as the runtime receives them and rows shown as text.
//
//   nodes 0 a :P {x: 1}   1 b :P:Q {x: 2}   2 c :Q {x: 3}   3 d {x: 2}
//   edges 0 a->b :K {w: 1}     1 a->b :K {w: 2}   (parallel)
//         2 b->c :K:L          3 c->c :L          (directed self-loop)
//         4 a~c :U             5 d~d :U           (undirected, self-loop)
//         6 c->a (no label)    7 b->d :L
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../runtime_driver/driver_fixture.hpp"

namespace kelvra::testing {

// One binding row as text: its bindings in name order, then its paths.
inline std::string row_text(const runtime::ResultRow& row, const runtime::VarTable& vars) {
    std::vector<std::string> parts;
    for (const auto& b : row.assignment.elements()) {
        const Value v = runtime::path_value_to_value(b.value);
        parts.push_back(vars.name(b.var) + "=" + (v.is_null() ? std::string("null") : v.to_string()));
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& p : parts) out += p + " ";
    for (const model::Path& path : row.paths) {
        out += "[";
        for (const model::PathValue& e : path.elements) out += runtime::path_value_to_value(e).to_string() + " ";
        out += "]";
    }
    return out;
}

// Writes the graph to `file` and opens it; null (with a test failure) when
// it does not open.
inline std::unique_ptr<store::LazyGraphStore> write_and_open(GraphBuilder& g, const std::string& file) {
    g.write(file);
    auto opened = store::LazyGraphStore::open(file);
    if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return nullptr;
    }
    return std::make_unique<store::LazyGraphStore>(std::move(*opened));
}

// The rows of a query as `show` gives them, with or without the join engine.
inline std::vector<std::string> shown_rows(store::LazyGraphStore& store, std::string_view text, bool engine) {
    Runtime rt(store, runtime::dm::store_runtime_parts(store));
    rt.set_join_engine_enabled(engine);
    return show(rt.run_query(testing::compile(store, text), 0));
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        g.node("a", label_set({"P"}), PropertyMap{{"x", Value(1)}});
        g.node("b", label_set({"P", "Q"}), PropertyMap{{"x", Value(2)}});
        g.node("c", label_set({"Q"}), PropertyMap{{"x", Value(3)}});
        g.node("d", label_set({}), PropertyMap{{"x", Value(2)}});
        g.edge("e0", 0, 1, true, label_set({"K"}), PropertyMap{{"w", Value(1)}});
        g.edge("e1", 0, 1, true, label_set({"K"}), PropertyMap{{"w", Value(2)}});
        g.edge("e2", 1, 2, true, label_set({"K", "L"}));
        g.edge("e3", 2, 2, true, label_set({"L"}));
        g.edge("e4", 0, 2, false, label_set({"U"}));
        g.edge("e5", 3, 3, false, label_set({"U"}));
        g.edge("e6", 2, 0, true, label_set({}));
        g.edge("e7", 1, 3, true, label_set({"L"}));
        g.write(dir_.file("db"));
        auto opened = store::LazyGraphStore::open(dir_.file("db"));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    // The engine's own answer for the query's collapsed pattern; absent when
    // it declines.
    std::optional<std::vector<std::string>> offer(std::string_view text, std::size_t limit = 0) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = testing::compile(*store_, text);
        const std::optional<runtime::IntermediateResult> out = rt.offer_to_engine(q.collapsed_pattern(), limit, {});
        if (!out) return std::nullopt;
        std::vector<std::string> lines;
        for (const auto& row : *out) lines.push_back(row_text(row, rt.vars()));
        return lines;
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

}  // namespace kelvra::testing
