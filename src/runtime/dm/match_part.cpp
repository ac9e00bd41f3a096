// Preparation of the MATCH part of data-manipulation statements: the
// statements copied into a query of their own, elaborated, held to the two
// repetition rules the matcher relies on to finish, and rewritten for
// matching. It is not type-checked against a graph type. The query has no
// NEAREST, grouping, RETURN, ordering or LIMIT. Without OPTIONAL MATCH and
// path search prefixes it holds one plain MATCH of the prepared pattern;
// otherwise the elaborated statements, so that OPTIONAL MATCH keeps its
// meaning.
#include "runtime/dm/dm_execution.hpp"

#include <utility>
#include <vector>

#include "elaborate/elaborate.hpp"
#include "optimizer/const_fold.hpp"
#include "optimizer/pushdown.hpp"
#include "optimizer/unroll_repeat.hpp"
#include "support/error.hpp"
#include "typing/typechecker.hpp"

namespace kelvra::runtime::dm {

namespace {

// The collapsed pattern of an elaborated query; unchanged when some statement
// is OPTIONAL or holds a path search prefix, else with its comparisons pushed
// into the descriptors and its bounded repetitions unrolled.
syntax::PathPattern prepare_match_pattern(const syntax::Query& query) {
    syntax::PathPattern pattern = query.collapsed_pattern();
    if (query.has_any_optional() || query.has_any_selected()) return pattern;
    optimizer::const_fold::fold_pattern(pattern);
    return optimizer::unroll_repeat::optimize(optimizer::pushdown::rewrite(std::move(pattern)));
}

}  // namespace

std::expected<syntax::Query, std::string> prepare_match_query(const syntax::DmStatement& statement) {
    KELVRA_CHECK(!statement.matches.empty(), "MATCH part prepared for a statement without MATCH");
    syntax::Query query;
    query.matches.reserve(statement.matches.size());
    for (const syntax::MatchStatement& match : statement.matches) query.matches.push_back(match.clone());
    query = elaborate::elaborate_query(std::move(query));

    // Checked before the rewrites, which may unroll a repetition the rules refuse.
    std::vector<std::string> errors;
    for (const syntax::MatchStatement& match : query.matches) {
        typing::check_repetition_rules(errors, match.pattern);
        if (!errors.empty()) return std::unexpected(std::move(errors.front()));
    }

    if (query.has_any_optional() || query.has_any_selected()) return query;
    syntax::PathPattern pattern = prepare_match_pattern(query);
    query.matches.clear();
    query.matches.push_back(syntax::MatchStatement::simple(std::move(pattern)));
    return query;
}

}  // namespace kelvra::runtime::dm
