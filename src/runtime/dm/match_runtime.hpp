// MatcherRuntime: the DmRuntime the connection layer's entry point uses. The
// MATCH part is matched by the runtime's path pattern matcher and MATCH chain
// (plain and OPTIONAL statements, WHERE conditions, joins, bounded
// repetitions); the join engine is not consulted. Path search prefixes, the
// only way to an unbounded repetition, are refused with an error.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "runtime/dm/eval_runtime.hpp"

namespace kelvra::runtime::dm {

class MatcherRuntime final : public EvalRuntime {
public:
    explicit MatcherRuntime(const store::LazyGraphStore& store) : EvalRuntime(store) {}

    std::expected<std::vector<Assignment>, std::string> match_rows(const syntax::Query& query,
                                                                  std::size_t cap) override;
};

}  // namespace kelvra::runtime::dm
