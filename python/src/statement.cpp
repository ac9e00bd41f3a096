// Statement dispatch and the query path.
#include "statement.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "compile.hpp"
#include "convert.hpp"
#include "graph_type_statements.hpp"
#include "host_warnings.hpp"
#include "index_statements.hpp"
#include "interrupt.hpp"
#include "parser/statement_grammar.hpp"
#include "py_build.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "support/format.hpp"
#include "syntax/statement.hpp"

namespace kelvra {
namespace {

using syntax::Statement;

// Leaves engine code that called back into Python when the callback failed
// with the Python error set; caught where the call began.
struct PythonErrorSet {};

// Passes the compiled query's warnings to the host, answers [] for a query
// proven empty, and otherwise runs it and converts its rows.
PyRef run_compiled_query(Connection& conn, const CompiledQuery& compiled, std::size_t limit) {
    // Nothing of the store is held across the host's warnings hooks, which
    // may call back into this connection.
    if (!warn_all(compiled.warnings)) return {};
    if (compiled.statically_empty) return PyRef::steal(PyList_New(0));

    // Without a cached index the runtime loads one only if the query searches it.
    const store::LazyGraphStore& store = conn.store();
    const auto run = [&] {
        runtime::engine::RuntimeParts parts =
            runtime::dm::store_runtime_parts(store, conn.triple_index(), conn.anydir_index());
        parts.columns = conn.columns();
        runtime::driver::Runtime runtime(store, std::move(parts));
        const runtime::driver::QueryOutput output = runtime.run_query(compiled.query, limit);
        conn.keep_triple_index(runtime.held_triple_index());
        conn.keep_anydir_index(runtime.built_anydir_index(), runtime.held_triple_index());
        if (const runtime::engine::Table* table = output.table())
            return table_to_py_with_keys(store,
                                         conn.column_keys().keys(column_names(compiled.query), table->width()),
                                         *table);
        return binding_rows_to_py(store, runtime.vars(), *output.rows());
    };
    try {
        return run();
    } catch (const runtime::ltj::DamagedIndexFile& damaged) {
        // A part of the index read from its file broke its checks when the
        // query first used it: the query runs again over a fresh index.
        conn.rebuild_triple_index(damaged);
        return run();
    }
}

// Compiles the parsed query against the active graph type, keeps it for
// `text` and runs it.
PyRef exec_query(Connection& conn, std::string_view text, syntax::Query parsed, std::size_t limit) {
    types::Schema schema = conn.store().active_schema();
    auto compiled = compile_parsed_query(std::move(parsed), schema);
    if (!compiled) return fail(Failure::Statement, compiled.error().message());
    auto kept = std::make_shared<const CachedStatement>(CachedQuery{std::move(schema), std::move(*compiled)});
    conn.statements().put(text, kept);
    return run_compiled_query(conn, std::get<CachedQuery>(*kept).compiled, limit);
}

// Whether the MATCH part of `statement` may search the triple index: any
// but none or one lone node pattern, which is answered from the store.
bool may_search_triple_index(const runtime::dm::PreparedDm& statement) {
    if (!statement.match) return false;
    const std::vector<syntax::MatchStatement>& matches = statement.match->matches;
    if (matches.empty()) return false;
    if (matches.size() > 1) return true;
    const syntax::PathPattern* pattern = &matches.front().pattern;
    while (const auto* filter = pattern->get_if<syntax::PathPattern::Filter>()) pattern = &*filter->pattern;
    return pattern->kind() != syntax::PathPattern::Kind::Node;
}

// Runs a data-manipulation statement through the store's overlay and answers
// its counters; a refused or interrupted statement leaves none of its own
// changes behind. Its MATCH part uses the connection's indexes as a query
// does: an any-direction index it builds is kept, and both are refreshed.
// All or nothing under Ctrl-C: the refreshed indexes and the answer are
// made before the changes become final, after the last interrupt check;
// what follows it only installs them.
PyRef exec_dm(Connection& conn, const runtime::dm::PreparedDm& statement) {
    // The index a statement's runtime would obtain for itself goes with the
    // runtime; obtained here, the connection keeps it and refreshes it by
    // the statement's changes, so the statements after it do not read it again.
    if (!conn.triple_index() && may_search_triple_index(statement)) conn.warm_triple_index();
    const std::shared_ptr<const runtime::ltj::TripleIndex> index = conn.triple_index();
    std::shared_ptr<const runtime::ltj::TripleIndex> anydir = conn.anydir_index();
    Connection::RefreshedIndexes refreshed;
    PyRef answer;
    auto before_commit = [&](runtime::dm::DmExecution& done) {
        // The any-direction index the statement used goes along when it was
        // built beside the cached directed one.
        std::shared_ptr<const runtime::ltj::TripleIndex> beside =
            anydir && index && index == conn.triple_index() ? anydir : conn.anydir_index();
        refreshed = conn.refreshed_indexes(std::move(beside));
        answer = DictBuilder()
                     .add("nodes_inserted", py_int(done.nodes_inserted))
                     .add("edges_inserted", py_int(done.edges_inserted))
                     .add("nodes_deleted", py_int(done.nodes_deleted))
                     .add("edges_deleted", py_int(done.edges_deleted))
                     .add("nodes_modified", py_int(done.nodes_modified))
                     .add("edges_modified", py_int(done.edges_modified))
                     .add("rows", py_int(done.rows()))
                     .finish();
        if (!answer) throw PythonErrorSet();
        // The bindings are no part of the answer: released before the
        // commit rather than after it.
        done.bindings = {};
    };
    std::expected<runtime::dm::DmExecution, std::string> executed;
    try {
        executed = runtime::dm::execute(conn.store(), statement, index, &anydir, before_commit);
    } catch (const PythonErrorSet&) {
        conn.drop_triple_index();
        return {};
    } catch (const runtime::ltj::DamagedIndexFile& damaged) {
        // A part of the index read from its file broke its checks when the
        // statement first used it; the store has taken the changes back, and
        // the statement runs again over a fresh index.
        conn.rebuild_triple_index(damaged);
        return exec_dm(conn, statement);
    } catch (...) {
        // The store has taken the changes back (Ctrl-C, a failed read).
        conn.drop_triple_index();
        throw;
    }
    if (!executed) {
        conn.drop_triple_index();
        return fail(Failure::Statement, executed.error());
    }
    conn.install_indexes(std::move(refreshed));
    if (executed->nodes_inserted != 0 || executed->nodes_deleted != 0 || executed->nodes_modified != 0) {
        conn.drop_columns();
    }
    return answer;
}

}  // namespace

std::vector<std::string> column_names(const syntax::Query& query) {
    std::vector<std::string> names;
    if (!query.returns) return names;
    names.reserve(query.returns->size());
    for (std::size_t i = 0; i < query.returns->size(); ++i) {
        const syntax::ReturnItem& item = (*query.returns)[i];
        if (item.alias)
            names.push_back(*item.alias);
        else if (const auto* var = item.expr.get_if<syntax::Expr::Var>())
            names.push_back(var->name);
        else
            names.push_back(support::format("col{}", i));
    }
    return names;
}

PyRef execute_statement(Connection& conn, std::string_view text, std::size_t limit) {
    if (interrupt_handlers_running()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "kelvra.Connection.execute cannot run in a signal handler while a statement is running");
        return {};
    }
    if (const std::shared_ptr<const CachedStatement> cached = conn.statements().find(text)) {
        if (const auto* dm = std::get_if<runtime::dm::PreparedDm>(cached.get())) return exec_dm(conn, *dm);
        // A query compiled under another graph type is compiled anew.
        const auto& query = std::get<CachedQuery>(*cached);
        if (query.schema == conn.store().active_schema()) return run_compiled_query(conn, query.compiled, limit);
    }
    auto parsed = parser::parse_statement(text);
    if (!parsed) return fail(Failure::Statement, parsed.error());
    // Statements that change the catalog or the indexes change what queries
    // compile to or how they run: every kept statement is dropped after them.
    auto changing = [&](PyRef result) {
        conn.statements().clear();
        return result;
    };
    return std::visit(
        [&](auto& node) -> PyRef {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, syntax::Query>) return exec_query(conn, text, std::move(node), limit);
            else if constexpr (std::is_same_v<T, syntax::DmStatement>) {
                auto prepared = runtime::dm::prepare_dm(std::move(node));
                if (!prepared) return fail(Failure::Statement, prepared.error());
                auto kept = std::make_shared<const CachedStatement>(std::move(*prepared));
                conn.statements().put(text, kept);
                return exec_dm(conn, std::get<runtime::dm::PreparedDm>(*kept));
            }
            else if constexpr (std::is_same_v<T, Statement::CreateGraphType>)
                return changing(create_graph_type(conn, node));
            else if constexpr (std::is_same_v<T, Statement::UseGraphType>)
                return changing(use_graph_type(conn, node));
            else if constexpr (std::is_same_v<T, Statement::DropGraphType>)
                return changing(drop_graph_type(conn, node));
            else if constexpr (std::is_same_v<T, Statement::ShowGraphTypes>) return graph_types_to_py(conn);
            else if constexpr (std::is_same_v<T, Statement::ShowGraphType>) return show_graph_type(conn, node);
            else if constexpr (std::is_same_v<T, Statement::ShowCurrentGraphType>) return show_current_graph_type(conn);
            else if constexpr (std::is_same_v<T, Statement::ValidateGraphType>) return validate_graph_type(conn, node);
            else if constexpr (std::is_same_v<T, Statement::CreateIndex>) return changing(create_index(conn, node));
            else if constexpr (std::is_same_v<T, Statement::DropIndex>) return changing(drop_index(conn, node));
            else {
                static_assert(std::is_same_v<T, Statement::ShowIndexes>, "a statement kind without a branch");
                return show_indexes(conn);
            }
        },
        parsed->node());
}

}  // namespace kelvra
