// What vector search needs of the runtime that hands it a NEAREST clause
// (`NearestHost`), implemented by the runtime for one evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/vector_set_fwd.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "runtime/vsearch/stats.hpp"
#include "runtime/vsearch/topk.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "vector/cursor.hpp"

namespace kelvra::runtime::vsearch {

// The NEAREST placement handed to the join engine with a pattern: the NEAREST
// variable's level, the anchor whose node supplies the query vector, and the
// vector context's inputs.
struct NearestPlacement {
    std::optional<std::size_t> level;  // none: the engine chooses
    std::string var;
    std::optional<std::string> anchor;
    vector::NnStream stream;  // over the fixed query, or empty when anchored or local
    DistThreshold threshold;
    bool localsort = false;  // rank candidate sets met in the search instead of streaming
    const vector::VectorSet* set = nullptr;
    std::vector<float> query;  // the fixed query; empty when anchored
    float tolerance = 0.0f;
    bool memo = false;
    bool hnsw = false;  // a retarget builds an HNSW cursor
    bool cuts = true;
    std::vector<std::optional<float>> distances;  // out: one distance per result row
};

// The vector context's counters after an in-search run.
struct NearestSearchCounters {
    std::uint64_t nn_pops = 0;
    std::uint64_t ltj_visits = 0;
    std::uint64_t candidates = 0;
    std::uint64_t resumes = 0;
    std::uint64_t replays = 0;  // served before plus served by the current stream
    std::uint64_t extends = 0;  // pulled before plus pulled by the current stream
    std::uint64_t nn_expanded = 0;
};

struct NearestSearchAnswer {
    IntermediateResult rows;
    NearestSearchCounters counters;
};

class NearestHost {
public:
    virtual ~NearestHost() = default;
    // The binding rows of the query's MATCH statements, at most `cap` (0: all).
    virtual IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) = 0;
    // The rows of `pattern` with the pins, at most `limit` (0: all); absent
    // when the join engine declines.
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const engine::Pin> pins,
                                                               std::size_t limit) = 0;
    // The join engine's search of `pattern` with a NEAREST placement; absent
    // when it declines.
    virtual std::optional<NearestSearchAnswer> search_nearest(const syntax::PathPattern& pattern,
                                                              NearestPlacement& placement) = 0;
    virtual engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) = 0;
    // The store's set of the attribute; null when it hands out none.
    virtual const vector::VectorSet* vectors(std::string_view attr) const = 0;
    virtual bool budget_expired() = 0;
    virtual VarTable& vars() = 0;
    virtual VecStats& stats() = 0;  // the statistics of the last evaluation
    // A one-node pattern's test for a walk that meets candidates one at a time:
    // whether `node` passes, how many nodes do, which (in any order), and a
    // bound below which every node passes and none above. None when the host
    // offers no such answer.
    virtual std::optional<bool> node_fits(const syntax::Descriptor&, std::uint32_t) { return std::nullopt; }
    virtual std::optional<std::size_t> fitting_nodes(const syntax::Descriptor&) { return std::nullopt; }
    virtual std::optional<std::vector<std::uint32_t>> fitting_node_list(const syntax::Descriptor&) { return std::nullopt; }
    virtual std::optional<std::uint32_t> fitting_bound(const syntax::Descriptor&) { return std::nullopt; }
};

}  // namespace kelvra::runtime::vsearch
