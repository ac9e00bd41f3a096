// Execution of one data-manipulation statement against an opened store
// (`run_dm`): the rows of its MATCH part, its operation applied to each,
// validation and the counts of what changed (`DmExecution`); and INSERT
// patterns flattened into their elements (`FlatEl`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/column_match.hpp"
#include "runtime/engine/expr_result.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/dm.hpp"
#include "syntax/path_pattern.hpp"
#include "types/label_type.hpp"

namespace kelvra::store { class LazyGraphStore; }
namespace kelvra::types { struct Schema; }

namespace kelvra::runtime::dm {
// The outcome of a successful statement; each element is counted once.
struct DmExecution {
    // Every processed row in row order, its bindings as after the operation
    // (keyed by the runtime's VarTable); empty for rows applied as a batch.
    IntermediateResult bindings;
    std::size_t batch_rows = 0;  // rows applied as a batch over nodes
    std::size_t nodes_inserted = 0;
    std::size_t edges_inserted = 0;
    std::size_t nodes_deleted = 0;
    std::size_t edges_deleted = 0;  // with the edges of DETACH-deleted nodes
    std::size_t nodes_modified = 0;
    std::size_t edges_modified = 0;

    // The number of binding rows the operation was applied to.
    std::size_t rows() const noexcept { return bindings.size() + batch_rows; }
};

// How a statement's SET or REMOVE met its rows, for the plan print: whether
// it could go as a batch (`planned`, else `why`), and what ran.
struct BatchNote {
    enum class Ran : std::uint8_t { NotPlanned, Batch, Rows };
    bool planned = false;
    Ran ran = Ran::NotPlanned;
    std::size_t nodes = 0;
    std::string_view why;  // a fixed text
};

// What the executor uses of the query runtime. Rows and expressions share one
// VarTable, into which the executor interns the variables INSERT binds.
class DmRuntime {
public:
    virtual ~DmRuntime() = default;
    virtual VarTable& vars() = 0;
    // The rows of a prepared MATCH part in order, at most `cap` (0: all); or
    // why the query cannot be matched.
    virtual std::expected<IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                                      std::size_t cap) = 0;
    virtual engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    // Whether a SET or REMOVE may go as a batch over nodes.
    virtual bool batch_updates() const { return false; }
    // The nodes of the rows of `query` when selected without rows, reading
    // `reads` as column_match_nodes does; absent otherwise.
    virtual std::optional<model::IdList> match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                                     NodeReads& read_values);
    // Bracket one statement: `match` (null: none) and `op` outlive `end_statement`.
    virtual void begin_statement(const syntax::Query* match, const syntax::DmOp& op);
    virtual void end_statement() noexcept {}
    // How the statement's SET or REMOVE met its rows (ignored by default).
    virtual void note_batch(const BatchNote& note);
};

// Called once every row is applied, while the changes can still be taken
// back; it may release parts of the result. An exception takes the changes back.
using BeforeCommit = std::function<void(DmExecution&)>;

// A statement with its MATCH part made ready, from its text alone: a caller
// may keep it and run it any number of times.
struct PreparedDm {
    syntax::DmStatement statement;
    std::optional<syntax::Query> match;  // absent without MATCH
};

// Prepares `statement`; fails with the message run_dm would give for it.
std::expected<PreparedDm, std::string> prepare_dm(syntax::DmStatement statement);

// The query yielding the rows of the MATCH part of `statement` (which has
// one); fails with the first broken repetition rule's message.
std::expected<syntax::Query, std::string> prepare_match_query(const syntax::DmStatement& statement);

// Runs `statement` through `runtime`, validating against `schema` when not
// null. All or nothing: on failure (the message) or an exception, including
// support::Interrupted, the store holds no change of this statement.
std::expected<DmExecution, std::string> run_dm(store::LazyGraphStore& store, const syntax::DmStatement& statement,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit = {});
std::expected<DmExecution, std::string> run_dm(store::LazyGraphStore& store, const PreparedDm& prepared,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit = {});

// One element of a flattened INSERT pattern; `desc` borrows the pattern's
// descriptor (null for an element written without one).
struct FlatEl {
    enum class Kind : std::uint8_t { Node, Edge };
    static constexpr std::uint8_t kRight = 0;  // edge directions
    static constexpr std::uint8_t kLeft = 1;
    static constexpr std::uint8_t kUndirected = 2;
    Kind kind = Kind::Node;
    const syntax::Descriptor* desc = nullptr;
    std::uint8_t direction = kRight;  // edges only
    bool is_node() const noexcept { return kind == Kind::Node; }
};

// The elements of one INSERT pattern, left to right, or why it cannot be inserted.
std::expected<std::vector<FlatEl>, std::string> flatten_insert_pattern(const syntax::PathPattern& pattern);

// The label set of a created element: none for `Star` and `Top`, else the
// distinct labels of a label or a conjunction of labels; anything else is refused.
std::expected<types::LabelType, std::string> labels_from_dtype(const types::LabelType& expr);
}  // namespace kelvra::runtime::dm
