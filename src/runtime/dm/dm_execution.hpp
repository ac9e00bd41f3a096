// Execution of one data-manipulation statement against an opened store: the
// binding rows of its MATCH part, its one operation (INSERT, SET, REMOVE,
// DETACH or NODETACH DELETE) applied row by row through the store's write
// interface, each inserted or changed element validated against the graph
// type given, and the counts of what changed (`DmExecution`). A SET or
// REMOVE whose rows bind one node each goes as batches over the nodes
// instead when the runtime allows it (batch_update.hpp), with the same
// outcome.
//
// Atomicity: a statement's changes stand or fall together. On the first
// error, or when the store throws, the store is taken back to where it was
// before the statement, so changes of earlier statements stay.
//
// Counting: each element is counted once however many rows or items reach
// it: an inserted node or edge when it is created, a changed element when the
// first SET or REMOVE item is applied to it, a deleted element when it stops
// being live (a directed self-loop of a DETACH-deleted node is one edge; a
// node matched in several rows is deleted once).
//
// Evaluation: an evaluation error in a value of INSERT or SET fails the
// statement with the error's message; a DELETE target that fails to evaluate
// deletes nothing, as a null does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/assignment.hpp"
#include "runtime/dm/column_match.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/dm.hpp"
#include "syntax/expr.hpp"
#include "syntax/query.hpp"
#include "types/variable_type.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

// The outcome of a successful statement.
struct DmExecution {
    // Every processed row, in row order, its bindings as they are after the
    // operation; for INSERT they include the variables of the created
    // elements. Keyed by the ids of the runtime's VarTable. The matched rows
    // themselves, handed over whole: none is built for the purpose. Empty
    // when the operation was applied as a batch over nodes
    // (batch_update.hpp), whose rows were never built.
    IntermediateResult bindings;
    // The rows applied as a batch over nodes.
    std::size_t batch_rows = 0;
    std::size_t nodes_inserted = 0;
    std::size_t edges_inserted = 0;
    std::size_t nodes_deleted = 0;
    // Edges removed with a DETACH-deleted node included.
    std::size_t edges_deleted = 0;
    std::size_t nodes_modified = 0;
    std::size_t edges_modified = 0;

    // The number of binding rows the operation was applied to.
    std::size_t rows() const noexcept { return bindings.size() + batch_rows; }
};

// How a statement's SET or REMOVE met its rows, for the print of its plan:
// whether its shape and the switches let it go as a batch over nodes
// (`planned`, else `why` not), and what ran: the batch over `nodes` nodes,
// or the rows one by one (`why`: what in the data declined the batch).
struct BatchNote {
    enum class Ran : std::uint8_t { NotPlanned, Batch, Rows };
    bool planned = false;
    Ran ran = Ran::NotPlanned;
    std::size_t nodes = 0;
    // A fixed text, never built per statement.
    std::string_view why;
};

// What the executor uses of the query runtime: the rows of the MATCH part and
// the evaluation of expressions against a row. Rows and expressions share
// one VarTable, into which the executor interns the variables INSERT binds.
class DmRuntime {
public:
    virtual ~DmRuntime() = default;
    virtual VarTable& vars() = 0;
    // The binding rows of a query built by prepare_match_query, in order, at
    // most `cap` of them (0: all); or why the query cannot be matched.
    virtual std::expected<IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                                      std::size_t cap) = 0;
    virtual engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    // Whether a SET or REMOVE whose rows each bind one node may be applied
    // as a batch over the nodes (batch_update.hpp).
    virtual bool batch_updates() const { return false; }
    // The nodes of the rows of `query`, a MATCH part of one node pattern
    // (column_match.hpp), in row order, when the runtime selects them
    // without making rows; absent otherwise. It may read the properties
    // `reads` of those nodes on the way, into `read_values` as
    // column_match_nodes does.
    virtual std::optional<model::IdList> match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                                     NodeReads& read_values);
    // Called before the statement's rows are asked for, with its MATCH part
    // (null when it has none) and its operation, and `end_statement` after
    // the last row: what the runtime prepares once for the statement lives
    // between the two and refers to both, which outlive the call of
    // `end_statement`.
    virtual void begin_statement(const syntax::Query* match, const syntax::DmOp& op);
    virtual void end_statement() noexcept {}
    // How the statement's SET or REMOVE met its rows, once per statement
    // that has one (ignored by default).
    virtual void note_batch(const BatchNote& note);
};

// What the caller finishes while a statement's changes can still be taken
// back: called once every row is applied, with the result, of which it may
// release what it does not need (what it leaves is returned). An exception
// it throws takes the changes back and leaves run_dm.
using BeforeCommit = std::function<void(DmExecution&)>;

// A statement with its MATCH part made ready for the runtime
// (`prepare_match_query`): all of it depends on the statement's text alone,
// so a caller may keep it and run it any number of times.
struct PreparedDm {
    syntax::DmStatement statement;
    // Absent for a statement without MATCH.
    std::optional<syntax::Query> match;
};

// Prepares `statement`; fails with the message run_dm would give for it.
std::expected<PreparedDm, std::string> prepare_dm(syntax::DmStatement statement);

// Runs `statement` through `runtime`, validating against `schema` when it is
// not null. Without MATCH statements the operation runs once, on an empty
// row. A LIMIT without RETURN bounds the rows the operation is applied to;
// RETURN, with its DISTINCT and LIMIT, has no effect. On failure the store
// holds no change of this statement and the result is the message.
// Interrupts: the host's check (support/interrupt.hpp) is asked while rows
// are applied and once more after `before_commit`, last before the changes
// become final; support::Interrupted leaves with the changes taken back.
// After that last check nothing polls.
std::expected<DmExecution, std::string> run_dm(store::LazyGraphStore& store, const syntax::DmStatement& statement,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit = {});
// The same for a prepared statement.
std::expected<DmExecution, std::string> run_dm(store::LazyGraphStore& store, const PreparedDm& prepared,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit = {});

}  // namespace kelvra::runtime::dm
