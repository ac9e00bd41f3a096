// The compile pipeline: parse, elaborate, type-check, optimize; and the text
// of a CompileError.
#include "compile.hpp"

#include <algorithm>

#include "elaborate/elaborate.hpp"
#include "optimizer/const_fold.hpp"
#include "optimizer/existential.hpp"
#include "optimizer/order_by_alias.hpp"
#include "optimizer/pushdown.hpp"
#include "optimizer/unroll_repeat.hpp"
#include "parser/grammar.hpp"
#include "support/error.hpp"
#include "typing/typechecker.hpp"

namespace kelvra {

using syntax::MatchStatement;
using syntax::PathPattern;
using syntax::Query;

// Valid only when the error came from the parser; the check fails on a type error.
const std::string& CompileError::parse_message() const {
    const auto* m = std::get_if<std::string>(&error_);
    KELVRA_CHECK(m != nullptr, "parse_message of a type error");
    return *m;
}

const std::vector<std::string>& CompileError::type_errors() const {
    const auto* e = std::get_if<std::vector<std::string>>(&error_);
    KELVRA_CHECK(e != nullptr, "type_errors of a parse error");
    return *e;
}

// A type error joins every checker message with "; ", so the errors "a" and "b" give "Type error:
// a; b".
std::string CompileError::message() const {
    if (const auto* m = std::get_if<std::string>(&error_)) return "Parse error: " + *m;
    std::string out = "Type error: ";
    const auto& errors = std::get<std::vector<std::string>>(error_);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) out.append("; ");
        out.append(errors[i]);
    }
    return out;
}

namespace {

// Whether a subquery body, checked alone, is free of type errors and proven
// empty: the condition under which EXISTS folds to a constant.
bool body_is_statically_empty(const Query& body, const types::Schema& schema) {
    // A fresh checker keeps the body's errors out of the enclosing query's checker; all three
    // tests must hold, so a body with any error never counts as empty.
    typing::Typechecker checker(schema);
    typing::TypecheckResult result = checker.check_query(body);
    return result.ok && checker.errors.empty() && result.statically_empty;
}

PathPattern rewrite_pattern(PathPattern pattern, const types::Schema& schema) {
    (void)schema;
    // Constants are folded before filters are pushed down and repetitions unrolled; the schema is
    // not used here.
    optimizer::const_fold::fold_pattern(pattern);
    return optimizer::unroll_repeat::optimize(optimizer::pushdown::rewrite(std::move(pattern)));
}

// Whether the query answers exactly one row whatever its pattern matches:
// without GROUP BY, RETURN items that all fold rows give one row over zero
// bindings too.
bool answers_one_row(const Query& query, const typing::Typechecker& checker) {
    // With GROUP BY, no RETURN or an empty one there is no such guarantee; RETURN count(n) alone
    // gives one row even when MATCH binds nothing.
    if (query.group_by || !query.returns || query.returns->empty()) return false;
    return std::all_of(query.returns->begin(), query.returns->end(),
                       [&](const syntax::ReturnItem& item) { return checker.item_has_row_aggregate(item.expr); });
}

}  // namespace

Query optimize_query(Query query, const types::Schema& schema) {
    KELVRA_CHECK(!query.matches.empty(), "optimize_query of a query without MATCH statements");
    // Without OPTIONAL or selected matches, every MATCH statement is merged into one pattern and
    // rewritten as a whole; otherwise each keeps its own pattern.
    if (!query.has_any_optional() && !query.has_any_selected()) {
        PathPattern collapsed = rewrite_pattern(query.collapsed_pattern(), schema);
        query.matches.clear();
        query.matches.push_back(MatchStatement::simple(std::move(collapsed)));
    } else {
        for (MatchStatement& statement : query.matches)
            statement.pattern = rewrite_pattern(std::move(statement.pattern), schema);
    }
    // EXISTS folding runs after the rewrites, over every pattern, every grouping key and every
    // RETURN expression, using the same body test as above.
    const optimizer::existential::EmptyBodyProof proves_empty = body_is_statically_empty;
    for (MatchStatement& statement : query.matches)
        optimizer::existential::fold_in_pattern(statement.pattern, schema, proves_empty);
    if (query.group_by)
        for (syntax::Expr& key : *query.group_by) optimizer::existential::fold_in_expr(key, schema, proves_empty);
    if (query.returns)
        for (syntax::ReturnItem& item : *query.returns)
            optimizer::existential::fold_in_expr(item.expr, schema, proves_empty);
    // Alias resolution for ORDER BY comes last, after every expression has been folded.
    optimizer::order_by_alias::optimize(query);
    return query;
}

CompileResult compile_parsed_query(Query query, const types::Schema& schema) {
    Query elaborated = elaborate::elaborate_query(std::move(query));
    typing::Typechecker checker(schema);
    typing::TypecheckResult result = checker.check_query(elaborated);
    // A failed check answers all the errors the checker collected, not just the first.
    if (!result.ok) return std::unexpected(CompileError::type(std::move(checker.errors)));
    // A one-row query is never marked empty, since the caller answers an empty list without
    // running a statically empty query.
    bool statically_empty = result.statically_empty && !answers_one_row(elaborated, checker);
    // Only the elaborated query is optimized, after it has passed checking; the checker's warnings
    // travel with it.
    return CompiledQuery{optimize_query(std::move(elaborated), schema), std::move(checker.warnings), statically_empty};
}

CompileResult compile_query_with_diagnostics_with(std::string_view text, const types::Schema& schema) {
    auto parsed = parser::parse_query(text);
    // A parse failure keeps the parser's message; everything after parsing is shared with
    // statements parsed elsewhere.
    if (!parsed) return std::unexpected(CompileError::parse(std::move(parsed.error())));
    return compile_parsed_query(std::move(*parsed), schema);
}

}  // namespace kelvra
