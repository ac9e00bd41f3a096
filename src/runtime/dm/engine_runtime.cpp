// The query runtime (`driver::Runtime`) as the runtime of data-manipulation
// statements; expressions, subqueries included, go through the runtime's
// evaluator. The connection's triple indexes, the directed one and the
// any-direction one kept beside it, are handed to the runtime (none: the
// runtime loads or builds one when it needs it); `anydir_index` answers the
// one handed over, else the one built for the statement. The
// MATCH part runs as the runtime's MATCH chain, compiled once per statement
// (plain and OPTIONAL statements, WHERE conditions, joins, repetitions and
// path search prefixes); the bodies of the subqueries in the operation's
// values are compiled with the chain.
//
// A MATCH part of one labelled node pattern whose filters compile to column
// programs selects its rows over property columns instead
// (column_match.hpp), unless KELVRA_DISABLE_COLUMN_SCAN is set. SET and
// REMOVE over such a part go as batches over nodes (batch_update.hpp)
// unless KELVRA_DISABLE_BATCH_SET is set. The switches are the runtime's,
// read once when it is made. The printed plan holds the operation with how
// its SET or REMOVE met the rows (a batch, or row by row and why), the MATCH
// part's route and the compiled chain's operators.
#include "runtime/dm/execute.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/dm/column_match.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::dm {

namespace {

// The expressions and INSERT patterns of an operation, for the subquery
// bodies they hold.
void operation_syntax(const syntax::DmOp& op, std::vector<const syntax::Expr*>& exprs,
                      std::vector<const syntax::PathPattern*>& patterns) {
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, syntax::DmOp::Insert>) {
                for (const syntax::PathPattern& p : node.patterns) patterns.push_back(&p);
            } else if constexpr (std::is_same_v<T, syntax::DmOp::Delete>) {
                for (const syntax::Expr& e : node.targets) exprs.push_back(&e);
            } else if constexpr (std::is_same_v<T, syntax::DmOp::Set>) {
                for (const syntax::SetItem& item : node.items) {
                    if (const auto* prop = std::get_if<syntax::SetItem::Property>(&item.node)) {
                        exprs.push_back(&prop->value);
                    } else if (const auto* all = std::get_if<syntax::SetItem::AllProperties>(&item.node)) {
                        for (const auto& field : all->fields) exprs.push_back(&field.second);
                    }
                }
            }
        },
        op.node);
}

bool read_debug_plan() { return support::env_text("KELVRA_DEBUG_PLAN").has_value(); }

// KELVRA_DEBUG_PLAN, as the runtime reads it, for a statement that made no runtime.
bool debug_plan_set() { return support::env_cached<&read_debug_plan>(); }

}  // namespace

// The query runtime and the running statement.
struct EngineRuntime::State {
    State(const store::LazyGraphStore& store, engine::IndexHandle index, engine::IndexHandle anydir)
        : store_(store), index_(std::move(index)), anydir_(std::move(anydir)) {}

    // The query runtime, made when first needed: an INSERT without a MATCH
    // part whose values are constants needs none. Made while a statement
    // runs, it compiles the statement first, as `begin_statement` would have.
    driver::Runtime& rt() {
        if (!rt_) {
            rt_.emplace(store_, store_runtime_parts(store_, index_, anydir_));
            if (op_ != nullptr) compile(*rt_);
        }
        return *rt_;
    }
    void compile(driver::Runtime& rt) const {
        std::vector<const syntax::Expr*> exprs;
        std::vector<const syntax::PathPattern*> patterns;
        operation_syntax(*op_, exprs, patterns);
        rt.compile_statement(match_, exprs, patterns);
    }

    const store::LazyGraphStore& store_;
    engine::IndexHandle index_;
    engine::IndexHandle anydir_;
    // Holds what the running statement compiled, between `begin_statement`
    // and `end_statement` (`Runtime::compile_statement`).
    std::optional<driver::Runtime> rt_;
    // The running statement, and what its rows took, for the print.
    const syntax::DmOp* op_ = nullptr;
    const syntax::Query* match_ = nullptr;
    std::optional<BatchNote> batch_;
    std::uint64_t column_runs_ = 0;
    std::uint64_t chain_runs_ = 0;
    std::uint64_t matched_rows_ = 0;
};

EngineRuntime::EngineRuntime(const store::LazyGraphStore& store, engine::IndexHandle index, engine::IndexHandle anydir)
    : s_(std::make_unique<State>(store, std::move(index), std::move(anydir))) {}

EngineRuntime::~EngineRuntime() = default;

VarTable& EngineRuntime::vars() { return s_->rt().vars(); }

void EngineRuntime::note_batch(const BatchNote& note) { s_->batch_ = note; }

std::uint64_t EngineRuntime::uncompiled_chain_runs() const noexcept {
    return s_->rt_ ? s_->rt_->uncompiled_chain_runs() : 0;
}

const engine::IndexHandle& EngineRuntime::anydir_index() const noexcept {
    return s_->rt_ ? s_->rt_->built_anydir_index() : s_->anydir_;
}

engine::ExprResult EngineRuntime::eval(const syntax::Expr& expr, const Assignment& row) {
    // A constant is its value (as the evaluator answers it), with no runtime made.
    if (const auto* c = expr.get_if<syntax::Expr::Const>()) return c->value;
    return s_->rt().run_expr(expr, row);
}

bool EngineRuntime::batch_updates() const { return !s_->rt().batch_set_disabled(); }

std::optional<model::IdList> EngineRuntime::match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                                        NodeReads& read_values) {
    driver::Runtime& rt = s_->rt();
    if (rt.column_scan_disabled()) return std::nullopt;
    std::optional<model::IdList> nodes = column_match_nodes(rt.store(), query, true, reads, &read_values);
    if (nodes) {
        ++s_->column_runs_;
        s_->matched_rows_ += nodes->size();
    }
    return nodes;
}

void EngineRuntime::begin_statement(const syntax::Query* match, const syntax::DmOp& op) {
    s_->op_ = &op;
    s_->match_ = match;
    s_->batch_.reset();
    s_->column_runs_ = s_->chain_runs_ = s_->matched_rows_ = 0;
    // An INSERT alone makes the runtime only when a value asks for it.
    if (s_->rt_) {
        s_->compile(*s_->rt_);
    } else if (match != nullptr || !std::holds_alternative<syntax::DmOp::Insert>(op.node)) {
        s_->rt();  // made, and the statement compiled
    }
}

std::expected<IntermediateResult, std::string> EngineRuntime::match_rows(const syntax::Query& query,
                                                                         std::size_t cap) {
    // Property columns answer a MATCH part of one labelled node pattern
    // whose filters compile, without a cut: what the statement says settles
    // it, so a part either always or never takes them.
    driver::Runtime& rt = s_->rt();
    if (!rt.column_scan_disabled()) {
        if (auto rows = column_match_rows(rt.store(), query, rt.vars(), cap)) {
            ++s_->column_runs_;
            s_->matched_rows_ += rows->size();
            return std::move(*rows);
        }
    }
    // Inside a statement its chain is compiled already.
    IntermediateResult rows =
        rt.statement_compiled() ? rt.run_match_chain(query, cap) : rt.run_compiled_chain(query, cap);
    ++s_->chain_runs_;
    s_->matched_rows_ += rows.size();
    return rows;
}

void EngineRuntime::end_statement() noexcept {
    if (s_->op_ != nullptr && (s_->rt_ ? s_->rt_->debug_plan() : debug_plan_set())) {
        // A diagnostic only: nothing it meets may leave.
        try {
            print_plan();
        } catch (...) {
            std::fputs("plan: not printed\n", stderr);
        }
    }
    s_->op_ = nullptr;
    s_->match_ = nullptr;
    if (s_->rt_) s_->rt_->drop_statement();
}

void EngineRuntime::print_plan() const {
    const State& s = *s_;
    static constexpr const char* kOps[] = {"INSERT", "DELETE", "SET", "REMOVE"};
    engine::Operator root = engine::node(engine::OpKind::DataManipulation, kOps[s.op_->node.index()]);
    if (s.batch_) {
        using Ran = BatchNote::Ran;
        root.route = s.batch_->planned ? "set batch: yes, over the nodes of the MATCH part, else rows one by one when "
                                         "the data declines it"
                                       : "set batch: no (" + std::string(s.batch_->why) + "), rows one by one";
        if (s.batch_->ran == Ran::Batch) root.ran = support::format("batch over {} nodes", s.batch_->nodes);
        if (s.batch_->ran == Ran::Rows) root.ran = "rows one by one (" + std::string(s.batch_->why) + ")";
        if (s.batch_->ran == Ran::NotPlanned) root.ran = "rows one by one";
    }
    std::optional<engine::Operator> chain = s.rt_ ? s.rt_->describe_statement() : std::nullopt;
    if (chain) {
        engine::Operator match = engine::node(engine::OpKind::MatchChain, "MATCH part", {std::move(*chain)});
        if (s.rt_->column_scan_disabled()) {
            match.route = "the compiled chain (property columns switched off)";
        } else if (s.match_ == nullptr || !node_pattern_var(*s.match_)) {
            match.route = "the compiled chain (the MATCH part is not one node pattern)";
        } else {
            match.route = "property columns when its label and filters allow, else the compiled chain (settled by "
                          "the statement)";
        }
        std::string ran;
        if (s.column_runs_ != 0) ran = "property columns";
        if (s.chain_runs_ != 0) ran += std::string(ran.empty() ? "" : ", ") + "the compiled chain";
        match.ran = std::move(ran);
        if (s.column_runs_ + s.chain_runs_ != 0) match.rows = s.matched_rows_;
        root.inputs.push_back(std::move(match));
    }
    const std::string text = "plan:\n" + engine::print_plan(root);
    std::fputs(text.c_str(), stderr);
}

}  // namespace kelvra::runtime::dm
