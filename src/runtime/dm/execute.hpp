// The connection layer's entry point for data-manipulation statements
// (`execute`) and the runtime it runs them with (`EngineRuntime`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime/dm/dm_execution.hpp"
#include "syntax/dm.hpp"

namespace kelvra::runtime::ltj { struct TripleIndex; }
namespace kelvra::store { class LazyGraphStore; }

namespace kelvra::runtime::dm {
using TripleIndexHandle = std::shared_ptr<const ltj::TripleIndex>;

// The DmRuntime over the query runtime (`driver::Runtime`). With
// KELVRA_DEBUG_PLAN the statement's plan is printed after it ran.
class EngineRuntime final : public DmRuntime {
public:
    // `store` must outlive the runtime. The connection's directed and
    // any-direction triple indexes, when given, are used instead of loading or building one.
    explicit EngineRuntime(const store::LazyGraphStore& store, TripleIndexHandle index = nullptr,
                           TripleIndexHandle anydir = nullptr);
    ~EngineRuntime() override;

    VarTable& vars() override;
    std::expected<IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                              std::size_t cap) override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override;
    bool batch_updates() const override;
    std::optional<model::IdList> match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                             NodeReads& read_values) override;
    void begin_statement(const syntax::Query* match, const syntax::DmOp& op) override;
    void end_statement() noexcept override;
    void note_batch(const BatchNote& note) override;
    // Chains run without compiled operators (`Runtime::uncompiled_chain_runs`).
    std::uint64_t uncompiled_chain_runs() const noexcept;
    // The any-direction index used: the one handed over, else the one built; null when none was needed.
    const TripleIndexHandle& anydir_index() const noexcept;

private:
    void print_plan() const;

    struct State;
    std::unique_ptr<State> s_;
};

// Runs one data-manipulation statement (`run_dm` against the active graph
// type) and, on success, marks DEFAULT stale in the catalog. On error the
// store holds none of the statement's changes and the catalog is untouched.
// `triple_index` and `*anydir` are the connection's indexes (null: none);
// afterwards `*anydir` holds the any-direction index the runtime used.
std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const syntax::DmStatement& statement,
                                                TripleIndexHandle triple_index = nullptr,
                                                TripleIndexHandle* anydir = nullptr,
                                                const BeforeCommit& before_commit = {});
std::expected<DmExecution, std::string> execute(store::LazyGraphStore& store, const PreparedDm& prepared,
                                                TripleIndexHandle triple_index = nullptr,
                                                TripleIndexHandle* anydir = nullptr,
                                                const BeforeCommit& before_commit = {});
}  // namespace kelvra::runtime::dm
