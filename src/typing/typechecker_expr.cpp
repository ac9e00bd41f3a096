// The expression rules of the Typechecker: the value type of every expression
// variant, the built-in functions, aggregates and subquery bodies, and the
// free conversions from values and variable types to value types. A construct
// that can never give a sensible value is a warning and types as Zero; only
// undefined names and malformed calls or subqueries are errors.
#include <algorithm>
#include <string_view>

#include "support/format.hpp"
#include "typing/typechecker.hpp"

namespace kelvra::typing {

using syntax::Expr;
using SK = types::SimpleType::Kind;

namespace {

types::SimpleType st(SK k) { return types::SimpleType(k); }

// The default-constructed SimpleType is the Zero that every diagnosed case below returns, so a
// meet that yields it means the operand cannot take the required type.
bool is_zero(const types::SimpleType& t) noexcept { return t.is(SK::Zero); }

// Whether a value of type `t` can be a list: Star, a list, a group (a group
// variable's property is a list at runtime), or a union with such a branch.
bool can_be_list(const types::SimpleType& t) noexcept {
    // Recurses into both branches of a union, so a union counts as list-like as soon as either
    // side is, e.g. a union of S and List(Z).
    switch (t.kind()) {
        case SK::Star:
        case SK::List:
        case SK::Group: return true;
        case SK::Union: return can_be_list(t.first()) || can_be_list(t.second());
        default: return false;
    }
}

bool is_numeric_function(std::string_view name) {
    // The match is exact and case-sensitive, so check_call only recognises these functions by
    // their uppercase spelling.
    static constexpr std::string_view names[] = {"LN",   "ABS",  "SIN",   "COS",   "TAN",     "EXP",    "POW",   "LOG",
                                                 "CEIL", "SQRT", "SIGN",  "FLOOR", "ROUND",   "RADIANS", "DEGREES"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

// Elements and fields are not inspected: every list constant types as List(Star) and every record
// constant as Star, whatever it holds.
types::SimpleType simple_type_of_value(const model::Value& value) {
    using VK = model::Value::Kind;
    switch (value.kind()) {
        case VK::Null: return st(SK::Null);
        case VK::Int: return st(SK::Z);
        case VK::Float: return st(SK::F);
        case VK::Str: return st(SK::S);
        case VK::Bool: return st(SK::B);
        case VK::List: return types::SimpleType::list(st(SK::Star));
        case VK::Record: return st(SK::Star);
        case VK::Node: return st(SK::Node);
        case VK::Edge: return st(SK::Edge);
        case VK::Path: return st(SK::Path);
        case VK::Date: return st(SK::Date);
        case VK::LocalDatetime: return st(SK::LocalDatetime);
    }
    // Reached only for a kind value outside the enumerators; it falls back to Zero.
    return types::SimpleType();
}

// Both edge kinds collapse to Edge, and Group and Null to Star. A Zero variable type gives Zero,
// and a union maps branch by branch.
types::SimpleType variable_type_to_simple_type(const types::VariableType& t) {
    using VK = types::VariableType::Kind;
    switch (t.kind()) {
        case VK::Node: return st(SK::Node);
        case VK::EdgeDirectional:
        case VK::EdgeNonDirectional: return st(SK::Edge);
        case VK::Union:
            return types::SimpleType::union_(variable_type_to_simple_type(t.first()), variable_type_to_simple_type(t.second()));
        case VK::Group:
        case VK::Null: return st(SK::Star);
        case VK::Path: return st(SK::Path);
        case VK::Scalar: return t.scalar_type();
        case VK::Zero: return types::SimpleType();
    }
    return types::SimpleType();
}

// Zero counts as numeric, so a numeric function over an argument that was already diagnosed
// records no second error for it. Star counts too, because it may hold a number.
bool has_numeric_branch(const types::SimpleType& t) noexcept {
    switch (t.kind()) {
        case SK::Z:
        case SK::F:
        case SK::Star:
        case SK::Zero: return true;
        case SK::Union: return has_numeric_branch(t.first()) || has_numeric_branch(t.second());
        default: return false;
    }
}

// Only Star, Null and unions reaching them count. check_call uses this to decide whether a numeric
// function's result must also admit Null.
bool type_admits_null(const types::SimpleType& t) noexcept {
    switch (t.kind()) {
        case SK::Star:
        case SK::Null: return true;
        case SK::Union: return type_admits_null(t.first()) || type_admits_null(t.second());
        default: return false;
    }
}

// A linear scan. Since check_expr consults this before the environment, a comprehension variable
// shadows an environment variable of the same name.
bool Typechecker::is_comprehension_var(std::string_view name) const {
    return std::find(comprehension_vars.begin(), comprehension_vars.end(), name) != comprehension_vars.end();
}

types::SimpleType Typechecker::check_expr(const Expr& expr, const TypeEnvironment& env) {
    switch (expr.kind()) {
        case Expr::Kind::Const: return simple_type_of_value(expr.as<Expr::Const>().value);
        case Expr::Kind::Var: {
            const std::string& name = expr.as<Expr::Var>().name;
            // Comprehension variables are tested first and type as Star even when the environment
            // binds the same name.
            if (is_comprehension_var(name)) return st(SK::Star);
            if (const types::VariableType* vt = env.find(name)) return variable_type_to_simple_type(*vt);
            // An unbound name is one of the few errors here; the expression then types as Zero, so
            // enclosing operators stay quiet about it.
            errors.push_back(support::format("Variable {} not found in context", name));
            return types::SimpleType();
        }
        case Expr::Kind::AttrLookup: {
            const auto& a = expr.as<Expr::AttrLookup>();
            if (is_comprehension_var(a.var)) return st(SK::Star);
            const types::VariableType* vt = env.find(a.var);
            if (vt == nullptr) {
                errors.push_back(support::format("Variable {} not found in context", a.var));
                return types::SimpleType();
            }
            // A variable bound to Zero gives a warning rather than an error, and no attribute
            // lookup is made.
            if (vt->is(types::VariableType::Kind::Zero)) {
                warnings.push_back(support::format("Variable {} is bound to empty type", a.var));
                return types::SimpleType();
            }
            types::SimpleType t = types::VariableType::get_attribute(*vt, a.attr);
            // The warning fires when the attribute type is empty or exactly Null, but the
            // looked-up type is still returned, so a Null attribute keeps typing as Null.
            if (types::SimpleType::is_empty(t) || t.is(SK::Null))
                warnings.push_back(support::format("Attribute {} not found in {}", a.attr, *vt));
            return t;
        }
        case Expr::Kind::FieldAccess: {
            const auto& f = expr.as<Expr::FieldAccess>();
            types::SimpleType t = check_expr(*f.base, env);
            // Star and Zero bases pass through unchanged without a warning, since Star may be a
            // record and Zero was already diagnosed.
            if (t.is(SK::Star) || is_zero(t)) return t;
            if (t.is(SK::Record)) {
                // Fields are scanned in order and the first one with the name wins.
                for (const auto& [name, type] : t.fields())
                    if (name == f.field) return type;
                warnings.push_back(support::format("Field {} not found in record {}", f.field, t));
                return types::SimpleType();
            }
            warnings.push_back(support::format("Field access <expr>.{} on non-record type {}", f.field, t));
            return types::SimpleType();
        }
        case Expr::Kind::Binop: return check_binop(expr.as<Expr::Binop>(), env);
        case Expr::Kind::Unop: {
            const auto& u = expr.as<Expr::Unop>();
            types::SimpleType t = check_expr(*u.operand, env);
            const syntax::UnOpRule& rule = syntax::delta(u.op);
            // The operand only has to overlap the operator's operand type. The result is always
            // the rule's fixed result type, so a Star operand gets the precise result.
            if (is_zero(types::SimpleType::meet(t, rule.operand))) {
                warnings.push_back(support::format("Unop {} on type {} is not defined", syntax::op_name(u.op), t));
                return types::SimpleType();
            }
            return rule.result;
        }
        case Expr::Kind::IsNull:
            // The operand is typed only for its own diagnostics; IS NULL is Bool whatever it is.
            check_expr(*expr.as<Expr::IsNull>().operand, env);
            return st(SK::B);
        case Expr::Kind::Coalesce: {
            types::SimpleType acc;
            // Starts from Zero and unions in every argument's type, so an empty argument list
            // gives Zero.
            for (const Expr& arg : expr.as<Expr::Coalesce>().args) acc = types::SimpleType::union_(acc, check_expr(arg, env));
            return acc;
        }
        case Expr::Kind::Call: return check_call(expr.as<Expr::Call>(), env);
        case Expr::Kind::Record: {
            // Fields keep source order; duplicate names are not detected here.
            std::vector<types::SimpleType::Field> fields;
            for (const auto& [name, value] : expr.as<Expr::Record>().fields)
                fields.emplace_back(name, check_expr(value, env));
            return types::SimpleType::record(std::move(fields));
        }
        case Expr::Kind::ValueSubquery: {
            const syntax::Query& body = *expr.as<Expr::ValueSubquery>().body;
            TypecheckResult r = check_subquery_body(body, env);
            // The first RETURN item is typed over the body's environment, so variables bound only
            // inside the body are visible to it. Any further items are not checked.
            if (body.returns && !body.returns->empty()) return check_expr(body.returns->front().expr, r.env);
            errors.push_back("VALUE subquery has no RETURN item");
            return types::SimpleType();
        }
        case Expr::Kind::Case: {
            const auto& c = expr.as<Expr::Case>();
            types::SimpleType acc;
            // A condition only warns when its type cannot overlap B, so Star or a union containing
            // B passes. The result is the union of every branch value.
            for (const auto& [condition, value] : c.branches) {
                types::SimpleType ct = check_expr(condition, env);
                if (is_zero(types::SimpleType::meet(ct, st(SK::B))))
                    warnings.push_back(support::format("CASE WHEN condition has non-bool type {}", ct));
                acc = types::SimpleType::union_(acc, check_expr(value, env));
            }
            // Without ELSE nothing is added to the union, so no Null branch appears for the
            // missing default.
            if (c.else_expr) acc = types::SimpleType::union_(acc, check_expr(**c.else_expr, env));
            return acc;
        }
        case Expr::Kind::ListComprehension: {
            const auto& lc = expr.as<Expr::ListComprehension>();
            // The source is typed before the variable is pushed, so a source naming the same
            // variable sees the outer binding.
            types::SimpleType source = check_expr(*lc.source, env);
            if (!can_be_list(source))
                warnings.push_back(support::format("list comprehension source has non-list type {}", source));
            // The push makes the filter and body see the variable as Star. The pop below must stay
            // paired with it, because no step between them returns early.
            comprehension_vars.push_back(lc.var);
            if (lc.filter) {
                types::SimpleType f = check_expr(**lc.filter, env);
                if (is_zero(types::SimpleType::meet(f, st(SK::B))))
                    warnings.push_back(support::format("list comprehension WHERE has non-bool type {}", f));
            }
            types::SimpleType body = check_expr(*lc.body, env);
            comprehension_vars.pop_back();
            return types::SimpleType::list(std::move(body));
        }
        // A type literal types as the type it carries; check_binop and CAST read the same node
        // directly.
        case Expr::Kind::Type: return expr.as<Expr::Type>().type;
        case Expr::Kind::Exists:
        case Expr::Kind::NotExists:
            // The body is checked for its diagnostics and emptiness, but the result is discarded;
            // the predicate is always Bool.
            check_subquery_body(*expr.subquery()->body, env);
            return st(SK::B);
        case Expr::Kind::Agg: return check_aggregate(*expr.as<Expr::Agg>().agg, env);
    }
    return types::SimpleType();
}

types::SimpleType Typechecker::check_binop(const Expr::Binop& b, const TypeEnvironment& env) {
    // The left side is always typed first. A type literal on the right is never typed itself: IS
    // gives Bool and AS narrows the left type by meeting it with the target.
    types::SimpleType l = check_expr(*b.left, env);
    if (const auto* type = b.right->get_if<Expr::Type>()) {
        if (b.op == syntax::BinOp::Is) return st(SK::B);
        if (b.op == syntax::BinOp::As) return types::SimpleType::meet(type->type, l);
    }
    types::SimpleType r = check_expr(*b.right, env);
    // The rule is chosen from both operand types, so the expected side types can depend on the
    // actual ones.
    syntax::BinOpRule rule = syntax::delta(b.op, l, r);
    bool ml = is_zero(types::SimpleType::meet(l, rule.left));
    bool mr = is_zero(types::SimpleType::meet(r, rule.right));
    bool logical = b.op == syntax::BinOp::And || b.op == syntax::BinOp::Or;
    // AND and OR fail only when neither side can take its expected type; other operators fail when
    // either side cannot. An empty result type fails any operator.
    bool fails = (logical ? ml && mr : ml || mr) || types::SimpleType::is_empty(rule.result);
    if (fails) {
        warnings.push_back(
            support::format("Binop {} between types {} and {} is not defined", syntax::op_name(b.op), l, r));
        return types::SimpleType();
    }
    return rule.result;
}

types::SimpleType Typechecker::check_call(const Expr::Call& call, const TypeEnvironment& env) {
    std::vector<types::SimpleType> types;
    types.reserve(call.args.size());
    // Every argument is typed before the name is examined, so argument diagnostics always precede
    // the call's own, even for an unknown function.
    for (const Expr& arg : call.args) types.push_back(check_expr(arg, env));
    const std::string& name = call.name;

    // Arity is not checked for numeric functions; each argument that is neither Null nor numeric
    // records its own error.
    if (is_numeric_function(name)) {
        bool nullable = false;
        for (const types::SimpleType& t : types) {
            if (!t.is(SK::Null) && !has_numeric_branch(t))
                errors.push_back(support::format("{} expects a numeric argument, got {}", name, t));
            nullable = nullable || type_admits_null(t);
        }
        // Only ABS and SIGN keep an integer type, and only when the first argument is exactly Z.
        // So ABS(3) gives Z, while ROUND(3) gives F, and SQRT of a Star argument gives F or Null.
        if ((name == "ABS" || name == "SIGN") && !types.empty() && types.front().is(SK::Z)) return st(SK::Z);
        return nullable ? types::SimpleType::make_union(st(SK::F), st(SK::Null)) : st(SK::F);
    }
    bool list_of_path = name == "NODES" || name == "EDGES" || name == "ELEMENTS";
    if (list_of_path || name == "PATH_LENGTH" || name == "CARDINALITY") {
        // Only a missing argument is an error; extra arguments are ignored. The result type does
        // not depend on whether the argument checked.
        if (types.empty())
            errors.push_back(support::format("{} expects one PATH argument, got none", name));
        else if (types::SimpleType::is_empty(types::SimpleType::meet(types.front(), st(SK::Path))))
            errors.push_back(support::format("{} expects a PATH argument, got {}", name, types.front()));
        return list_of_path ? types::SimpleType::list(st(SK::Star)) : st(SK::Z);
    }
    if (name == "DATE" || name == "LOCAL_DATETIME") {
        // With no arguments nothing is checked; a Record argument is accepted without looking at
        // its fields.
        if (!types.empty()) {
            const types::SimpleType& first = types.front();
            if (!first.is(SK::Star) && !first.is(SK::Record) &&
                types::SimpleType::is_empty(types::SimpleType::meet(first, st(SK::S))))
                errors.push_back(support::format("{} expects a string or a field record, got {}", name, first));
        }
        return st(name == "DATE" ? SK::Date : SK::LocalDatetime);
    }
    if (name == "VECTOR") {
        if (types.size() != 2)
            errors.push_back(
                support::format("VECTOR expects two arguments (node id, attribute name), got {}", types.size()));
        // The attribute check runs whenever a second argument exists, even after the arity error;
        // the first argument is never checked.
        if (types.size() >= 2 && types::SimpleType::is_empty(types::SimpleType::meet(types[1], st(SK::S))))
            errors.push_back(support::format("VECTOR expects a string attribute name, got {}", types[1]));
        return types::SimpleType::list(st(SK::F));
    }
    if (name == "CAST") {
        // The target is read from the raw arguments, not the computed types, and must be a type
        // literal in second position.
        if (call.args.size() >= 2)
            if (const auto* target = call.args[1].get_if<Expr::Type>()) return target->type;
        errors.push_back("CAST is missing its target type");
        return types::SimpleType();
    }
    errors.push_back(support::format("unknown built-in function `{}`", name));
    return types::SimpleType();
}

types::SimpleType Typechecker::check_aggregate(const syntax::Aggregator& agg, const TypeEnvironment& env) {
    const auto* general = agg.general();
    // An aggregator that is not a general set function always types as Z.
    if (general == nullptr) return st(SK::Z);
    types::SimpleType t = check_expr(general->expr, env);
    // A group is unwrapped to its element, so MIN or MAX over a group variable's property gives
    // the element type.
    if (t.is(SK::Group)) t = t.element();
    switch (general->kind) {
        case syntax::GeneralSetKind::Count: return st(SK::Z);
        // SUM gives Z or F whatever its input type; only MIN, MAX and COLLECT_LIST carry the input
        // type into the result.
        case syntax::GeneralSetKind::Sum: return types::SimpleType::make_union(st(SK::Z), st(SK::F));
        case syntax::GeneralSetKind::Avg: return st(SK::F);
        case syntax::GeneralSetKind::Min:
        case syntax::GeneralSetKind::Max: return t;
        case syntax::GeneralSetKind::CollectList: return types::SimpleType::list(std::move(t));
    }
    return t;
}

TypecheckResult Typechecker::check_subquery_body(const syntax::Query& body, const TypeEnvironment& env) {
    // The outer environment seeds the fold, so the body's first statement joins with the variables
    // bound outside.
    TypeEnvironment current = env;
    // The pushed environment lets the body's patterns see outer variables through WHERE
    // conditions. The pop after the loop must stay balanced, because nothing in between returns
    // early.
    contexts.push_back(env);
    std::optional<types::PathType> first_path;
    for (const syntax::MatchStatement& statement : body.matches) {
        TypecheckResult r = check_path_pattern(statement.pattern);
        if (!first_path) first_path = r.path_type;
        if (statement.is_optional()) {
            // An optional statement is outer-joined and cannot fail; a required one is met, and a
            // failed meet records an error and leaves the environment as it was.
            current = TypeEnvironment::outer_join(schema, current, r.env);
            continue;
        }
        auto met = TypeEnvironment::meet(schema, current, r.env);
        if (met)
            current = std::move(*met);
        else
            errors.push_back(support::format("EXISTS body: concatenation of contexts failed: {}", met.error()));
    }
    contexts.pop_back();

    TypecheckResult result;
    // Only the first statement's path type is kept, so an unsatisfiable later statement marks the
    // result empty only through its variables. A body without MATCH gets the default path type.
    result.path_type = first_path ? std::move(*first_path) : types::PathType();
    result.env = std::move(current);
    // ok stays true here; statically_empty is set when the path type is unsatisfiable or any
    // variable type is empty.
    result.statically_empty = types::PathType::is_unsatisfiable(result.path_type) ||
                              std::any_of(result.env.begin(), result.env.end(),
                                          [](const auto& binding) { return types::VariableType::is_empty(binding.second); });
    return result;
}

}  // namespace kelvra::typing
