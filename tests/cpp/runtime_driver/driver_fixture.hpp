// A small database written by the storage writer and opened as
// LazyGraphStore, and queries compiled for the runtime.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "../lazy_store/lazy_fixture.hpp"
#include "elaborate/elaborate.hpp"
#include "parser/grammar.hpp"
#include "runtime/engine/runtime.hpp"
#include "store/lazy_graph_store.hpp"
#include "syntax/query.hpp"

namespace kelvra::testing {

using Runtime = runtime::engine::Runtime<store::LazyGraphStore>;
using runtime::engine::QueryOutput;

// The query as the runtime receives it.
inline syntax::Query compile(std::string_view text) {
    auto parsed = parser::parse_query(text);
    if (!parsed) throw std::runtime_error("parse failed: " + parsed.error());
    return elaborate::elaborate_query(std::move(*parsed));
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

    QueryOutput run(std::string_view text, std::size_t limit = 0) {
        Runtime rt(*store_);
        return rt.run_query(compile(text), limit);
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

}  // namespace kelvra::testing
