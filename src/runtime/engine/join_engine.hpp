// What the runtime asks of a worst-case-optimal join engine and of vector search,
// and the filter of the engine's rows by the offered pattern's conditions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "runtime/assignment.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/builtins.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/var_table.hpp"

namespace kelvra::runtime::ltj {
struct TripleIndex;
}  // namespace kelvra::runtime::ltj
namespace kelvra::runtime::columns {
class ColumnCache;
class ColumnSource;
}  // namespace kelvra::runtime::columns

namespace kelvra::runtime::engine {
// A triple index, opaque to the runtime, read only by the engine that made it.
using IndexHandle = std::shared_ptr<const ltj::TripleIndex>;

// `left = right` (with `equal`) or `left <> right` on two node variables.
struct NodeComparison {
    std::string_view left;
    std::string_view right;
    bool equal = false;
};
// NOT EXISTS { MATCH <pattern> } over one edge pattern between two variables.
struct AbsentPattern {
    const syntax::PathPattern* pattern = nullptr;
};
// What one offer reads besides its pattern.
struct OfferScope {
    IndexHandle index;
    IndexHandle anydir;  // when the pattern needs it
    Budget* budget = nullptr;
    VarTable* vars = nullptr;
    std::function<std::unique_ptr<columns::ColumnSource>(std::optional<std::string_view> label)> columns;
    std::shared_ptr<std::string> ran;  // the routes runs took, for the print (null: unread)
};

// A pattern ready for offers that differ in their pins; Filter conditions are not applied.
class JoinOffer {
public:
    virtual ~JoinOffer() = default;
    virtual bool binds_node(std::string_view name) const = 0;
    virtual std::optional<IntermediateResult> rows(std::span<const Pin> pins, std::size_t limit) = 0;
    // The rows on which every comparison holds, handed to `consumer` until it answers false.
    virtual bool stream(std::span<const Pin> pins, std::span<const NodeComparison> compared,
                        RowConsumer& consumer) = 0;
    // The number of those rows on which `absent` finds no edge, handed to `consumer` as one count.
    virtual bool count_without(std::span<const Pin> pins, std::span<const NodeComparison> compared,
                               std::span<const AbsentPattern> absent, RowConsumer& consumer) = 0;
};

// A pattern made ready for offers when the plan is made; the pattern must outlive it.
class PlannedOffer {
public:
    virtual ~PlannedOffer() = default;
    virtual bool accepted() const = 0;  // false: declined whatever a run brings
    virtual std::string describe() const = 0;  // what planning settled, for the print
    virtual std::string describe_batches(std::span<const std::string> /*ends*/) const { return {}; }
};

class JoinEngine {
public:
    virtual ~JoinEngine() = default;
    virtual IndexHandle load_triple_index() = 0;
    virtual IndexHandle build_anydir_index() = 0;
    virtual std::size_t tuple_count(const ltj::TripleIndex& index) const = 0;
    virtual bool needs_anydir(const syntax::PathPattern& pattern) const = 0;
    virtual bool declines_anydir() const = 0;
    virtual void begin_statement() = 0;  // drops what was kept of the last statement
    // `pattern` ready for offers over the scope; null when declined whatever the pins.
    virtual std::unique_ptr<JoinOffer> prepare(const syntax::PathPattern& pattern, OfferScope scope) = 0;
    // `pattern` made ready at planning; never null.
    virtual std::shared_ptr<const PlannedOffer> plan(const syntax::PathPattern& pattern, IndexHandle index,
                                                     IndexHandle anydir, bool describe) = 0;
    // An offer of a planned pattern for one run over the scope; null when declined.
    virtual std::unique_ptr<JoinOffer> prepare(std::shared_ptr<const PlannedOffer> planned, OfferScope scope) = 0;
};

// What vector search may ask of the runtime while it answers one NEAREST clause.
class NearestCaller {
public:
    virtual IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) = 0;
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) = 0;
    virtual ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) = 0;
    virtual Budget& budget() = 0;
    virtual VarTable& vars() = 0;
    virtual bool join_engine_on() const = 0;
    virtual IndexHandle triple_index() = 0;  // loaded on first use
protected:
    ~NearestCaller() = default;
};

// Vector search; also the VECTOR built-in's view of the store's vector attributes.
class NearestSearch : public VectorReader {
public:
    virtual ~NearestSearch() = default;
    virtual IntermediateResult evaluate(NearestCaller& caller, const syntax::Query& query) = 0;
    virtual std::string describe_last() const { return {}; }  // for the print (empty: nothing)
    virtual std::string plan_route(const syntax::Query& query) const;
};

// What a runtime is made with; either seam may be null, `columns` null: its own.
struct RuntimeParts {
    std::unique_ptr<JoinEngine> join;
    std::unique_ptr<NearestSearch> nearest;
    IndexHandle index;
    IndexHandle anydir;
    std::shared_ptr<columns::ColumnCache> columns = nullptr;
};

class ComprehensionScope;

// How `OfferFilter` evaluates a condition on a row.
class ConditionEval {
public:
    virtual ExprResult eval(const syntax::Expr& cond, const Assignment& row) = 0;

protected:
    ~ConditionEval() = default;
};

// Passes on only the join engine's rows on which every condition of the offered
// pattern holds, with the parts the engine can take over set apart for it.
class OfferFilter final : public RowConsumer {
public:
    // `conds`, `scope` and the offer's pattern must outlive the filter.
    OfferFilter(std::span<const syntax::Expr* const> conds, const JoinOffer& offer, VarTable& vars,
                const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next);
    ~OfferFilter();

    // Comparisons of two node variables the engine's search binds and checks.
    std::span<const NodeComparison> compared() const noexcept;
    // The NOT EXISTS parts whose body is one edge pattern, which a count may take apart.
    std::span<const AbsentPattern> absent() const noexcept;
    // Whether every part left to test is one of `absent`.
    bool only_absent() const noexcept;
    bool nothing_to_test() const noexcept;

    Content content() const override;
    std::optional<std::set<std::string>> read_vars() const override;
    bool accept(ResultRow& row) override;
    bool accept_count(ResultRow& row, std::uint64_t n) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::engine
