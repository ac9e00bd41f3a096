// What vector search needs of the runtime that hands it a NEAREST clause
// (`NearestHost`): the MATCH part and pinned runs, expression evaluation, the
// store's vector sets, the budget, the variable table, the statistics cell
// and the join engine's search with a NEAREST placement. The runtime
// implements it for the duration of one evaluation.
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

// The NEAREST placement handed to the join engine with a pattern: where the
// NEAREST variable goes in the elimination order, the anchor whose node
// supplies the query vector, and what the engine's vector context is built
// from. The engine refills `distances` with one distance per result row.
struct NearestPlacement {
    std::optional<std::size_t> level;  // none: the engine chooses
    std::string var;
    std::optional<std::string> anchor;
    // The vector context's inputs.
    vector::NnStream stream;  // over the fixed query, or empty when anchored or local
    DistThreshold threshold;
    bool localsort = false;  // rank candidate sets met in the search instead of streaming
    const vector::VectorSet* set = nullptr;
    std::vector<float> query;  // the fixed query; empty when anchored
    float tolerance = 0.0f;
    bool memo = false;
    bool hnsw = false;  // a retarget builds an HNSW cursor
    bool cuts = true;
    // Out: one distance per result row, in row order.
    std::vector<std::optional<float>> distances;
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
    // The runtime's statistics of the last evaluation.
    virtual VecStats& stats() = 0;

    // The test a one-node pattern applies to each node, for a walk that meets
    // candidates one at a time: whether `node` passes the descriptor, and how
    // many nodes of the graph pass it. None when the host offers no such test;
    // the NEAREST part is then matched in full.
    virtual std::optional<bool> node_fits(const syntax::Descriptor&, std::uint32_t) { return std::nullopt; }
    virtual std::optional<std::size_t> fitting_nodes(const syntax::Descriptor&) { return std::nullopt; }
    // The nodes that pass, in any order; none when the host offers no list.
    virtual std::optional<std::vector<std::uint32_t>> fitting_node_list(const syntax::Descriptor&) { return std::nullopt; }
    // A bound below which every node passes the descriptor and none above,
    // so that a walk compares ids instead of reading each node; none when
    // the host knows of no such bound.
    virtual std::optional<std::uint32_t> fitting_bound(const syntax::Descriptor&) { return std::nullopt; }
};

}  // namespace kelvra::runtime::vsearch
