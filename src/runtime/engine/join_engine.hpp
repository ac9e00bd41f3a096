// What the runtime asks of a worst-case-optimal join engine (`JoinEngine`)
// and of vector search (`NearestSearch`). The runtime states these needs
// here and is handed the implementations when it is made; a runtime without
// a join engine declines every offer and answers with its own matcher, one
// without vector search answers NEAREST with no rows.
//
// The triple indexes the engine reads stay opaque to the runtime: it holds
// them in its slots and hands them back with each offer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/assignment.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/builtins.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::ltj {
struct TripleIndex;
}  // namespace kelvra::runtime::ltj

namespace kelvra::runtime::columns {
class ColumnCache;
class ColumnSource;
}  // namespace kelvra::runtime::columns

namespace kelvra::runtime::engine {

// A triple index as the runtime holds it: shared, and read only by the
// engine that made it.
using IndexHandle = std::shared_ptr<const ltj::TripleIndex>;

// A condition `left = right` (with `equal`) or `left <> right` on two node
// variables of an offered pattern, which the search checks as soon as both
// are bound.
struct NodeComparison {
    std::string_view left;
    std::string_view right;
    bool equal = false;
};

// A condition NOT EXISTS { MATCH <pattern> } on the rows of an offered
// pattern, whose own pattern is one edge pattern between two variables.
struct AbsentPattern {
    const syntax::PathPattern* pattern = nullptr;
};

// What one offer reads besides its pattern: the directed index, the
// any-direction index when the pattern needs it, the budget the search polls
// the variable table its rows are keyed by and the runtime's property columns.
struct OfferScope {
    IndexHandle index;
    IndexHandle anydir;
    Budget* budget = nullptr;
    VarTable* vars = nullptr;
    // The property columns of a label's nodes (of every node without a
    // label), kept by the runtime; empty when it keeps none.
    std::function<std::unique_ptr<columns::ColumnSource>(std::optional<std::string_view> label)> columns;
    // Where the offer's runs note the route each took (the count by
    // elimination, the search and its variable order, the sweep), distinct
    // routes apart, for the print of the plan that ran; null when nothing
    // reads it.
    std::shared_ptr<std::string> ran;
};

// One pattern made ready by the engine for offers that differ only in their
// pins. The answers never evaluate the pattern's `Filter` conditions.
class JoinOffer {
public:
    virtual ~JoinOffer() = default;
    // Whether the search binds `name` as one of its node variables.
    virtual bool binds_node(std::string_view name) const = 0;
    // The rows with each pinned variable fixed to its node, at most `limit`
    // (0: none); absent when the engine declines.
    virtual std::optional<IntermediateResult> rows(std::span<const Pin> pins, std::size_t limit) = 0;
    // The same rows handed to `consumer` as the search finds them, each on
    // which every comparison of `compared` holds, until it answers false;
    // false, with nothing handed over, when the engine declines.
    virtual bool stream(std::span<const Pin> pins, std::span<const NodeComparison> compared,
                        RowConsumer& consumer) = 0;
    // The number of those rows on which the one `absent` pattern finds no
    // edge, handed to `consumer` (which reads nothing) as one count; false,
    // with nothing handed over, when the engine cannot count it so.
    virtual bool count_without(std::span<const Pin> pins, std::span<const NodeComparison> compared,
                               std::span<const AbsentPattern> absent, RowConsumer& consumer) = 0;
};

// A pattern made ready for offers when the plan is made: what the engine
// takes from the pattern and the indexes alone (its triple patterns, each
// edge label's constant, the checks that decline the pattern whatever a run
// brings). It holds the indexes it was made over; a run over other indexes
// (the data changed since) makes the pattern ready again. A run without
// pins takes the search's variable order and a count's route (a tree count
// by elimination or the search) that the planned pattern holds: settled when
// the plan is printed, else by the second such run and kept for the rest of
// the statement. What depends on a run's inputs (pins, nodes an index lookup
// pins, range and node-set folds, and with them the order and the count's
// route) a run with them settles itself. The pattern must outlive it.
class PlannedOffer {
public:
    virtual ~PlannedOffer() = default;
    // False: the engine declines the pattern whatever a run brings.
    virtual bool accepted() const = 0;
    // What planning settled, for the print of a plan: the variables the
    // search binds and the order a run without pins takes, or why the
    // engine declines.
    virtual std::string describe() const = 0;
    // How a consumer that takes node batches of the variables `ends`
    // (engine/node_batches.hpp) is handed the rows of a run without pins,
    // for the print of its plan; empty when they come one at a time.
    virtual std::string describe_batches(std::span<const std::string> /*ends*/) const { return {}; }
};

class JoinEngine {
public:
    virtual ~JoinEngine() = default;
    // The directed triple index of the store, loaded or built now.
    virtual IndexHandle load_triple_index() = 0;
    // The any-direction triple index of the store, built now.
    virtual IndexHandle build_anydir_index() = 0;
    // The number of tuples `index` holds.
    virtual std::size_t tuple_count(const ltj::TripleIndex& index) const = 0;
    // Whether `pattern` holds an any-direction edge pattern, which the
    // any-direction index serves.
    virtual bool needs_anydir(const syntax::PathPattern& pattern) const = 0;
    // Whether patterns with any-direction edges are declined whatever else.
    virtual bool declines_anydir() const = 0;
    // A new statement begins: what the engine kept of the last one's
    // patterns is dropped.
    virtual void begin_statement() = 0;
    // `pattern` made ready for offers over the scope's indexes; null when
    // the engine declines it whatever the pins. The pattern need not outlive
    // the offer.
    virtual std::unique_ptr<JoinOffer> prepare(const syntax::PathPattern& pattern, OfferScope scope) = 0;
    // `pattern` made ready at planning over `index` and `anydir` (null when
    // the pattern has no any-direction edge); `describe` asks for the print's
    // text of what was settled. Never null.
    virtual std::shared_ptr<const PlannedOffer> plan(const syntax::PathPattern& pattern, IndexHandle index,
                                                     IndexHandle anydir, bool describe) = 0;
    // An offer of a pattern planned by `plan`, for one run over the scope;
    // null when the engine declines it. Over indexes other than those it
    // was planned over, the pattern is made ready again.
    virtual std::unique_ptr<JoinOffer> prepare(std::shared_ptr<const PlannedOffer> planned, OfferScope scope) = 0;
};

// What vector search may ask of the runtime while it answers one NEAREST
// clause.
class NearestCaller {
public:
    // The binding rows of the query's MATCH statements, at most `cap` (0: all).
    virtual IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) = 0;
    // The rows of `pattern` with the pins, at most `limit` (0: all); absent
    // when the join engine declines.
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) = 0;
    virtual ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) = 0;
    virtual Budget& budget() = 0;
    virtual VarTable& vars() = 0;
    // Whether the runtime makes offers to its join engine at all.
    virtual bool join_engine_on() const = 0;
    // The directed triple index of the runtime's slot, loaded on first use.
    virtual IndexHandle triple_index() = 0;

protected:
    ~NearestCaller() = default;
};

// It is also the VECTOR built-in's view of the store's vector attributes.
class NearestSearch : public VectorReader {
public:
    virtual ~NearestSearch() = default;
    // The rows of a query with a NEAREST clause.
    virtual IntermediateResult evaluate(NearestCaller& caller, const syntax::Query& query) = 0;
    // How the last `evaluate` answered (its strategy and any fallback), for
    // the debug print of a plan; empty when it says nothing.
    virtual std::string describe_last() const { return {}; }
    // The route the NEAREST clause of `query` takes, settled from the
    // switches and the query when the plan is made, with what a run may
    // still fall back on; empty when it says nothing.
    virtual std::string plan_route(const syntax::Query& query) const;
};

// The pieces a runtime is made with: the implementations of the seams above
// (either may be null) and the contents of its two index slots.
struct RuntimeParts {
    std::unique_ptr<JoinEngine> join;
    std::unique_ptr<NearestSearch> nearest;
    IndexHandle index;
    IndexHandle anydir;
    // The property columns kept beside the store (null: the runtime keeps
    // its own for its life).
    std::shared_ptr<columns::ColumnCache> columns = nullptr;
};

}  // namespace kelvra::runtime::engine
