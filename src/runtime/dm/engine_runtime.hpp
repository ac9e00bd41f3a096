// EngineRuntime: the DmRuntime the connection layer's entry point uses, over
// the query runtime (`engine::Runtime`). The MATCH part runs as the runtime's
// MATCH chain (plain and OPTIONAL statements, WHERE conditions, joins,
// repetitions and path search prefixes) and expressions, subqueries included,
// through the runtime's evaluator.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "runtime/dm/dm_execution.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/engine/runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::dm {

class EngineRuntime final : public DmRuntime {
public:
    // `store` must outlive the runtime. The connection's triple index is
    // handed to the runtime (none: the runtime loads or builds one when it
    // needs it).
    explicit EngineRuntime(const store::LazyGraphStore& store, engine::IndexHandle index = nullptr)
        : rt_(store, store_runtime_parts(store, std::move(index))) {}

    VarTable& vars() override { return rt_.vars(); }
    std::expected<std::vector<Assignment>, std::string> match_rows(const syntax::Query& query,
                                                                  std::size_t cap) override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override {
        return rt_.run_expr(expr, row);
    }

private:
    engine::Runtime<store::LazyGraphStore> rt_;
};

}  // namespace kelvra::runtime::dm
