// A store opened over the shared small graph, and helpers that run
// data-manipulation statements from their text, with the binding rows of the
// MATCH part either scripted by the test or matched by the query runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/dm_execution.hpp"
#include "runtime/dm/eval_runtime.hpp"
#include "runtime/dm/insert_pattern.hpp"
#include "runtime/dm/execute.hpp"
#include "typing/validate.hpp"

namespace kelvra::testing {

using model::PathValue;
using runtime::dm::DmExecution;

// One scripted binding row: variable name to binding.
using Row = std::vector<std::pair<std::string, PathValue>>;

inline syntax::DmStatement parse_dm(std::string_view text) {
    auto parsed = parser::parse_statement(text);
    if (!parsed) throw std::runtime_error("parse failed: " + parsed.error());
    auto* dm = parsed->get_if<syntax::DmStatement>();
    if (dm == nullptr) throw std::runtime_error("not a data-manipulation statement");
    return std::move(*dm);
}

// The six counters and the row count, for one comparison.
struct Counts {
    std::size_t nodes_inserted = 0, edges_inserted = 0, nodes_deleted = 0, edges_deleted = 0, nodes_modified = 0,
                edges_modified = 0, rows = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
        return os << "{ins " << c.nodes_inserted << "/" << c.edges_inserted << ", del " << c.nodes_deleted << "/"
                  << c.edges_deleted << ", mod " << c.nodes_modified << "/" << c.edges_modified << ", rows " << c.rows
                  << "}";
    }
};

// Every live node's labels and properties, in id order: equal for two
// stores whose nodes read alike.
inline std::string node_snapshot(const store::LazyGraphStore& store) {
    std::string out;
    for (const std::uint32_t v : store.nodes()) {
        out += std::to_string(v) + "(";
        for (const std::string& label : typing::sorted_label_strings(store.node_labels(v))) out += label + ",";
        out += "){";
        std::map<std::string, std::string> props;
        for (const auto& [key, value] : store.node_props(v)) props[key] = value.debug_string();
        for (const auto& [key, value] : props) out += key + ":" + value + ",";
        out += "}\n";
    }
    return out;
}

inline Counts counts(const DmExecution& e) {
    return {e.nodes_inserted, e.edges_inserted, e.nodes_deleted, e.edges_deleted,
            e.nodes_modified, e.edges_modified, e.rows()};
}

class DmTest : public LazyStoreTest {
protected:
    void SetUp() override { store_.emplace(open_small()); }

    store::LazyGraphStore& store() { return *store_; }

    // Runs `text` with the scripted rows as its MATCH part's binding rows,
    // validating against `schema` when given.
    std::expected<DmExecution, std::string> run(std::string_view text, std::vector<Row> rows = {},
                                                const types::Schema* schema = nullptr) {
        syntax::DmStatement statement = parse_dm(text);
        runtime::dm::EvalRuntime rt(store(), [rows = std::move(rows)](const syntax::Query&, std::size_t cap,
                                                                      runtime::VarTable& vars) {
            std::vector<runtime::Assignment> out;
            for (const Row& row : rows) {
                if (cap != 0 && out.size() == cap) break;
                runtime::Assignment a;
                for (const auto& [name, value] : row) a.extend(vars.intern(name), value);
                out.push_back(std::move(a));
            }
            return out;
        });
        return runtime::dm::run_dm(store(), statement, schema, rt);
    }

    // Runs `text` through the connection layer's entry point.
    std::expected<DmExecution, std::string> execute(std::string_view text) {
        return runtime::dm::execute(store(), parse_dm(text));
    }

    // The node's labels sorted, joined by ",".
    std::string labels_of(std::uint32_t node) {
        std::string out;
        for (const std::string& l : typing::sorted_label_strings(store().node_labels(node))) {
            if (!out.empty()) out += ",";
            out += l;
        }
        return out;
    }

    model::Value prop(std::uint32_t node, std::string_view name) {
        model::PropertyMap props = store().node_props(node);
        auto it = props.find(std::string(name));
        return it == props.end() ? model::Value() : it->second;
    }

    static Row node_row(std::string name, std::uint32_t id) { return {{std::move(name), PathValue::node(id)}}; }

private:
    std::optional<store::LazyGraphStore> store_;
};

}  // namespace kelvra::testing
