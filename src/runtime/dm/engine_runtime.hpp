// EngineRuntime: the DmRuntime the connection layer's entry point uses, over
// the query runtime (`driver::Runtime`). The MATCH part runs as the runtime's
// MATCH chain, compiled once per statement, and expressions, subqueries
// included, through the runtime's evaluator. With KELVRA_DEBUG_PLAN the
// statement's plan is printed after it ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime/dm/dm_execution.hpp"
#include "runtime/engine/join_engine.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

class EngineRuntime final : public DmRuntime {
public:
    // `store` must outlive the runtime. The connection's triple indexes, the
    // directed one and the any-direction one kept beside it, are handed to
    // the runtime (none: the runtime loads or builds one when it needs it).
    explicit EngineRuntime(const store::LazyGraphStore& store, engine::IndexHandle index = nullptr,
                           engine::IndexHandle anydir = nullptr);
    ~EngineRuntime() override;

    VarTable& vars() override;
    std::expected<IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                              std::size_t cap) override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override;
    bool batch_updates() const override;
    std::optional<model::IdList> match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                             NodeReads& read_values) override;
    void begin_statement(const syntax::Query* match, const syntax::DmOp& op) override;
    // With KELVRA_DEBUG_PLAN, prints the statement's plan first.
    void end_statement() noexcept override;
    void note_batch(const BatchNote& note) override;
    // Chains run without compiled operators (`Runtime::uncompiled_chain_runs`).
    std::uint64_t uncompiled_chain_runs() const noexcept;

    // The any-direction index the runtime used: the one handed over, else
    // the one it built for the statement; null when none was needed.
    const engine::IndexHandle& anydir_index() const noexcept;

private:
    // The print of the running statement's plan on standard error.
    void print_plan() const;

    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kelvra::runtime::dm
