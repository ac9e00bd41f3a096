// Elaboration: the first rewrite of a parsed query. Property maps of element
// patterns become filter conditions over the element's variable (a variable
// is invented for an anonymous element that needs one) and narrow the
// element's property type by the literal values; subquery bodies, aggregate
// arguments and property-map values are elaborated too; GROUP BY keys naming
// a RETURN alias become the aliased expression. The result is then hoisted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "types/simple_type.hpp"

namespace kelvra::elaborate {

// The generator of invented variable names for one whole query tree: the
// query and every subquery body share it, so an invented name never equals
// another invented name nor any variable the tree mentions.
struct FreshVars {
    // Names never handed out.
    syntax::NameSet used;
    // The number of the next candidate name.
    std::size_t counter = 0;

    // "_tamsel_elab_{n}" for the next n whose name is not in `used`.
    std::string next();
};

// Elaborates a whole query (the entry point): builds one FreshVars over every
// variable the query tree mentions, elaborates, then hoists filters. Never
// fails; the number of MATCH statements may shrink but never reaches zero.
syntax::Query elaborate_query(syntax::Query query);
// The same for a query inside a tree whose generator is `fresh`.
syntax::Query elaborate_query(syntax::Query query, FreshVars& fresh);

syntax::PathPattern elaborate_pattern(syntax::PathPattern pattern, FreshVars& fresh);
syntax::Expr elaborate_expr(syntax::Expr expr, FreshVars& fresh);

// ((var.k1 = e1 AND var.k2 = e2) AND ...), nested to the left. `filters`
// must not be empty.
syntax::Expr filters_to_expr(std::string_view var, std::vector<std::pair<std::string, syntax::Expr>> filters);
// The type a property-map value fixes: Int and Float constants give
// Union(Z, F), strings S, booleans B; anything else none.
std::optional<types::SimpleType> literal_property_type(const syntax::Expr& expr);
// var.key = value.
syntax::Expr eq(std::string_view var, std::string_view key, syntax::Expr value);
// Adds every variable `pattern` binds: element variables and path variables.
void visit(const syntax::PathPattern& pattern, syntax::NameSet& names);

}  // namespace kelvra::elaborate
