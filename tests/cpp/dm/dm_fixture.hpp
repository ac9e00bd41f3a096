// A store opened over the shared small graph, and helpers that run
// data-manipulation statements from their text, with the binding rows of the
// MATCH part either scripted by the test or matched by the query runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/dm_execution.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/engine/builtins.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/graph_view.hpp"
#include "typing/validate.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::testing {

using model::PathValue;
using runtime::dm::DmExecution;

// Produces the binding rows of a prepared MATCH query, at most `cap` (0: all),
// keyed by ids of the given VarTable.
using MatchSource =
    std::function<std::vector<runtime::Assignment>(const syntax::Query& query, std::size_t cap, runtime::VarTable& vars)>;

// A DmRuntime that evaluates expressions with the expression evaluator over
// the store and takes the binding rows of the MATCH part from a row source
// (tests script their rows this way). Subqueries are not evaluated here: one
// met in an expression gives an evaluation error. Without a source, a MATCH
// part has no rows.
class EvalRuntime final : public runtime::dm::DmRuntime, public runtime::engine::SubqueryRunner {
public:
    explicit EvalRuntime(const store::LazyGraphStore& store, MatchSource source = {})
        : store_(store), source_(std::move(source)) {}

    runtime::VarTable& vars() override { return vars_; }

    std::expected<runtime::IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                                       std::size_t cap) override {
        runtime::IntermediateResult rows;
        if (!source_) return rows;
        std::vector<runtime::Assignment> bindings = source_(query, cap, vars_);
        rows.reserve(bindings.size());
        for (runtime::Assignment& a : bindings) {
            rows.emplace_back();
            rows.back().assignment = std::move(a);
        }
        return rows;
    }

    runtime::engine::ExprResult eval(const syntax::Expr& expr, const runtime::Assignment& row) override {
        const StoreVectors vectors{store_};
        const runtime::engine::GraphViewOf<store::LazyGraphStore> view(store_);
        runtime::engine::EvalContext ctx{view, vars_, scope_, correlation_, this};
        ctx.vectors = &vectors;
        return runtime::engine::run_expr(ctx, row, expr);
    }

    runtime::engine::ExprResult exists(const runtime::Assignment&, const syntax::Query&, syntax::SubqueryId,
                                       bool) override {
        return runtime::engine::eval_error("subqueries are not evaluated in data manipulation here");
    }
    runtime::engine::ExprResult value_subquery(const runtime::Assignment&, const syntax::Query&,
                                               syntax::SubqueryId) override {
        return runtime::engine::eval_error("subqueries are not evaluated in data manipulation here");
    }

private:
    // The reader through which the VECTOR built-in sees a store's vector
    // attributes: the attribute's set, then the node's row in it.
    struct StoreVectors final : runtime::engine::VectorReader {
        explicit StoreVectors(const store::LazyGraphStore& store) noexcept : store(store) {}
        const store::LazyGraphStore& store;

        runtime::engine::VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const override {
            const vector::VectorSet* set = store.vectors(attribute);
            if (set == nullptr) return {};
            return runtime::engine::VectorLookup{.attribute_loaded = true, .row = set->row(node)};
        }
    };

    const store::LazyGraphStore& store_;
    runtime::engine::CorrelationStack correlation_;
    MatchSource source_;
    runtime::VarTable vars_;
    runtime::engine::ComprehensionScope scope_;
};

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
        EvalRuntime rt(store(), [rows = std::move(rows)](const syntax::Query&, std::size_t cap,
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
