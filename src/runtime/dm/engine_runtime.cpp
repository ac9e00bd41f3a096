// The query runtime as the runtime of data-manipulation statements.
#include "runtime/dm/engine_runtime.hpp"

#include <utility>

namespace kelvra::runtime::dm {

std::expected<std::vector<Assignment>, std::string> EngineRuntime::match_rows(const syntax::Query& query,
                                                                             std::size_t cap) {
    IntermediateResult rows = rt_.run_compiled_chain(query, cap);
    std::vector<Assignment> out;
    out.reserve(rows.size());
    for (ResultRow& row : rows) out.push_back(std::move(row.assignment));
    return out;
}

}  // namespace kelvra::runtime::dm
