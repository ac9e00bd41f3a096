// The compile pipeline: parse, elaborate, type-check, optimize; and the text
// of a CompileError.
#include "compile.hpp"

#include <algorithm>

#include "parser/grammar.hpp"
#include "support/error.hpp"
#include "typing/typechecker.hpp"

namespace kelvra {

using syntax::MatchStatement;
using syntax::PathPattern;
using syntax::Query;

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

// Stage seams for the rewrites that are not built yet; each keeps the meaning
// of the query, so the identity is a correct (unoptimized) stand-in.

// Property maps to WHERE conditions, then filter hoisting. Until it is built,
// a query with a property map fails the check with the "(elaboration bug)"
// error.
Query elaborate_stage(Query query) { return query; }
// Moves comparisons of a property with a constant into element descriptors.
PathPattern pushdown_stage(PathPattern pattern, const typing::Schema&) { return pattern; }
// Unrolls bounded repetitions of a single edge pattern.
PathPattern unroll_repeat_stage(PathPattern pattern) { return pattern; }
// Folds EXISTS subqueries whose body is statically empty into constants.
void fold_existential_in_pattern_stage(PathPattern&, const typing::Schema&) {}
void fold_existential_in_expr_stage(syntax::Expr&, const typing::Schema&) {}
// Resolves ORDER BY keys that name RETURN aliases.
Query order_by_alias_stage(Query query) { return query; }

PathPattern rewrite_pattern(PathPattern pattern, const typing::Schema& schema) {
    return unroll_repeat_stage(pushdown_stage(std::move(pattern), schema));
}

// Whether the query answers exactly one row whatever its pattern matches:
// without GROUP BY, RETURN items that all fold rows give one row over zero
// bindings too.
bool answers_one_row(const Query& query, const typing::Typechecker& checker) {
    if (query.group_by || !query.returns || query.returns->empty()) return false;
    return std::all_of(query.returns->begin(), query.returns->end(),
                       [&](const syntax::ReturnItem& item) { return checker.item_has_row_aggregate(item.expr); });
}

}  // namespace

Query optimize_query(Query query, const typing::Schema& schema) {
    KELVRA_CHECK(!query.matches.empty(), "optimize_query of a query without MATCH statements");
    if (!query.has_any_optional() && !query.has_any_selected()) {
        PathPattern collapsed = rewrite_pattern(query.collapsed_pattern(), schema);
        query.matches.clear();
        query.matches.push_back(MatchStatement::simple(std::move(collapsed)));
    } else {
        for (MatchStatement& statement : query.matches)
            statement.pattern = rewrite_pattern(std::move(statement.pattern), schema);
    }
    for (MatchStatement& statement : query.matches) fold_existential_in_pattern_stage(statement.pattern, schema);
    if (query.group_by)
        for (syntax::Expr& key : *query.group_by) fold_existential_in_expr_stage(key, schema);
    if (query.returns)
        for (syntax::ReturnItem& item : *query.returns) fold_existential_in_expr_stage(item.expr, schema);
    return order_by_alias_stage(std::move(query));
}

CompileResult compile_parsed_query(Query query, const typing::Schema& schema) {
    Query elaborated = elaborate_stage(std::move(query));
    typing::Typechecker checker(schema);
    typing::TypecheckResult result = checker.check_query(elaborated);
    if (!result.ok) return std::unexpected(CompileError::type(std::move(checker.errors)));
    bool statically_empty = result.statically_empty && !answers_one_row(elaborated, checker);
    return CompiledQuery{optimize_query(std::move(elaborated), schema), std::move(checker.warnings), statically_empty};
}

CompileResult compile_query_with_diagnostics_with(std::string_view text, const typing::Schema& schema) {
    auto parsed = parser::parse_query(text);
    if (!parsed) return std::unexpected(CompileError::parse(std::move(parsed.error())));
    return compile_parsed_query(std::move(*parsed), schema);
}

}  // namespace kelvra
