// Expression evaluation over one row (`ExprEvaluator`), the static type of a
// value and field access. The store is read through the context's
// `GraphView`; subqueries may change the runtime's caches and push and pop
// correlation frames.
#include "runtime/engine/eval_context.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "model/property_map.hpp"
#include "runtime/engine/builtins.hpp"
#include "runtime/engine/projection.hpp"
#include "syntax/query.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

namespace {

// The evaluator; every member reads the context given at construction.
struct ExprEvaluator {
    EvalContext& ctx;

    // The value of `expr` for the row `row`, or its evaluation error. The
    // comprehension scope is left as it was found; subqueries may change the
    // runtime's caches and push and pop correlation frames.
    ExprResult run_expr(const Assignment& row, const syntax::Expr& expr);

    // Property `attr` of the element that `binding` (the binding of `var`)
    // names: null when the element lacks it; a group binding gives the list of
    // its elements' properties, a failing element giving null; a null or path
    // binding gives "variable '{}' has no id".
    ExprResult attr_of_pathvalue(const model::PathValue& binding, std::string_view var, std::string_view attr) const;

    // Property `attr` of the node `id`, or of the edge `id` when `edge`; null when absent.
    model::Value property(bool edge, std::uint32_t id, std::string_view attr) const;
};

}  // namespace

using model::Value;
using types::SimpleType;

// By kind; a list is the list of the union of its elements' types (of `Star`
// when empty); a record the record of its fields' types.
SimpleType value_type(const Value& value) {
    using K = Value::Kind;
    using TK = SimpleType::Kind;
    switch (value.kind()) {
        case K::Null: return SimpleType(TK::Zero);
        case K::Int: return SimpleType(TK::Z);
        case K::Float: return SimpleType(TK::F);
        case K::Str: return SimpleType(TK::S);
        case K::Bool: return SimpleType(TK::B);
        case K::List: {
            const model::List& items = value.as_list();
            if (items.empty()) return SimpleType::list(SimpleType(TK::Star));
            SimpleType element(TK::Zero);
            for (const Value& item : items) element = SimpleType::union_(element, value_type(item));
            return SimpleType::list(std::move(element));
        }
        case K::Record: {
            std::vector<SimpleType::Field> fields;
            fields.reserve(value.as_record().size());
            for (const auto& [name, field] : value.as_record()) fields.emplace_back(name, value_type(field));
            return SimpleType::record(std::move(fields));
        }
        case K::Node: return SimpleType(TK::Node);
        case K::Edge: return SimpleType(TK::Edge);
        case K::Path: return SimpleType(TK::Path);
        case K::Date: return SimpleType(TK::Date);
        case K::LocalDatetime: return SimpleType(TK::LocalDatetime);
    }
    support::internal_error("value of an unknown kind");
}

namespace {

EvalError not_bound(std::string_view var) { return EvalError{support::format("variable '{}' not bound", var)}; }

EvalError has_no_id(std::string_view var) { return EvalError{support::format("variable '{}' has no id", var)}; }


EvalError non_element_access(std::string_view attr, const Value& value) {
    return EvalError{support::format("attribute '{}' access on non-element value: {}", attr, value.to_string())};
}


// FieldAccess over an evaluated base: null gives null, a record its field
// (null when absent), any other value "field access on non-record value: {}".
ExprResult field_of(const Value& base, std::string_view field) {
    if (base.is_null()) return Value();
    if (!base.is_record()) {
        return eval_error(support::format("field access on non-record value: {}", base.to_string()));
    }
    const Value* found = base.as_record().find(field);
    return found != nullptr ? *found : Value();
}

}  // namespace



model::Value ExprEvaluator::property(bool edge, std::uint32_t id, std::string_view attr) const {
    return ctx.store.property(edge, id, attr);
}

ExprResult ExprEvaluator::attr_of_pathvalue(const model::PathValue& binding, std::string_view var,
                                               std::string_view attr) const {
    using PK = model::PathValue::Kind;
    switch (binding.kind()) {
        case PK::Node: return property(false, binding.id(), attr);
        case PK::DirectedEdge:
        case PK::UndirectedEdge: return property(true, binding.id(), attr);
        case PK::List: {
            model::List out;
            out.reserve(binding.items().size());
            for (const model::PathValue& item : binding.items()) {
                ExprResult value = attr_of_pathvalue(item, var, attr);
                out.push_back(value ? std::move(*value) : model::Value());
            }
            return model::Value(std::move(out));
        }
        case PK::Null:
        case PK::Path: break;
    }
    return std::unexpected(has_no_id(var));
}

namespace detail {

using syntax::BinOp;
using syntax::Expr;

// One evaluation over one row; each member evaluates one variant.
class ExprRun {
public:
    ExprRun(ExprEvaluator& ev, const Assignment& row) noexcept : ev_(ev), ctx_(ev.ctx), row_(row) {}

    ExprResult eval(const Expr& expr) {
        using K = Expr::Kind;
        switch (expr.kind()) {
            case K::Const: return expr.as<Expr::Const>().value;
            case K::Var: return var(expr.as<Expr::Var>().name);
            case K::AttrLookup: return attr_lookup(expr.as<Expr::AttrLookup>());
            case K::FieldAccess: {
                const auto& n = expr.as<Expr::FieldAccess>();
                ExprResult base = eval(*n.base);
                if (!base) return base;
                return field_of(*base, n.field);
            }
            case K::Binop: return binop(expr.as<Expr::Binop>());
            case K::Unop: return unop(expr.as<Expr::Unop>());
            case K::IsNull: {
                const auto& n = expr.as<Expr::IsNull>();
                Operand value;
                operand(*n.operand, value);
                return model::Value((value.value == nullptr || value.value->is_null()) != n.negated);
            }
            case K::Coalesce: {
                for (const Expr& arg : expr.as<Expr::Coalesce>().args) {
                    ExprResult value = eval(arg);
                    if (value && !value->is_null()) return value;
                }
                return model::Value();
            }
            case K::Call: return call(expr.as<Expr::Call>());
            case K::Record: return record(expr.as<Expr::Record>());
            case K::ValueSubquery: {
                const auto& n = expr.as<Expr::ValueSubquery>();
                return subqueries().value_subquery(row_, *n.body, n.id);
            }
            case K::Case: return case_(expr.as<Expr::Case>());
            case K::ListComprehension: return comprehension(expr.as<Expr::ListComprehension>());
            case K::Type: return eval_error("bare type in expression");
            case K::Exists: {
                const auto& n = expr.as<Expr::Exists>();
                return subqueries().exists(row_, *n.body, n.id, false);
            }
            case K::NotExists: {
                const auto& n = expr.as<Expr::NotExists>();
                return subqueries().exists(row_, *n.body, n.id, true);
            }
            case K::Agg: return aggregate(*expr.as<Expr::Agg>().agg);
        }
        support::internal_error("expression of an unknown variant");
    }

private:
    // The runner of the subqueries met; a context without one never meets any.
    SubqueryRunner& subqueries() const {
        KELVRA_CHECK(ctx_.subqueries != nullptr, "subquery met by an evaluator without a subquery runner");
        return *ctx_.subqueries;
    }

    // The comprehension scope, then the row's scalars, then its elements,
    // then the outer rows.
    ExprResult var(const std::string& name) {
        ExprResult converted;
        const model::Value* value = var_ref(name, converted);
        if (value == nullptr || (converted && value == &*converted)) return converted;
        return *value;
    }

    // The binding of `name`, borrowed when it is held as a value (in the
    // comprehension scope or the row's scalars), else converted from an
    // element binding into `converted`; null with the error in `converted`
    // when nothing binds it.
    const model::Value* var_ref(const std::string& name, ExprResult& converted) {
        if (const model::Value* bound = ctx_.scope.find(name)) return bound;
        if (const std::optional<VarId> id = ctx_.vars.find(name)) {
            if (const model::Value* scalar = row_.get_scalar(*id)) return scalar;
            const model::PathValue* element = row_.get(*id);
            if (element == nullptr) element = ctx_.correlation.lookup(*id);
            if (element != nullptr) {
                converted = path_value_to_value(*element);
                return &*converted;
            }
        }
        converted = std::unexpected(not_bound(name));
        return nullptr;
    }

    // An operand of an operator: constants and value bindings are read in
    // place, anything else is evaluated into `owned`. `value` is null when
    // `owned` holds the operand's error.
    struct Operand {
        ExprResult owned;
        const model::Value* value = nullptr;
    };
    void operand(const Expr& expr, Operand& out) {
        if (const auto* c = expr.get_if<Expr::Const>()) {
            out.value = &c->value;
        } else if (const auto* v = expr.get_if<Expr::Var>()) {
            out.value = var_ref(v->name, out.owned);
        } else {
            out.owned = eval(expr);
            out.value = out.owned ? &*out.owned : nullptr;
        }
    }

    // The comprehension scope, then the row's elements, then the outer rows;
    // the row's scalars are not read.
    ExprResult attr_lookup(const Expr::AttrLookup& n) {
        if (const model::Value* bound = ctx_.scope.find(n.var)) {
            switch (bound->kind()) {
                case model::Value::Kind::Record: {
                    const model::Value* field = bound->as_record().find(n.attr);
                    return field != nullptr ? *field : model::Value();
                }
                case model::Value::Kind::Node: return ev_.property(false, bound->as_node(), n.attr);
                case model::Value::Kind::Edge: return ev_.property(true, bound->as_edge(), n.attr);
                default: return std::unexpected(non_element_access(n.attr, *bound));
            }
        }
        if (const std::optional<VarId> id = ctx_.vars.find(n.var)) {
            if (const model::PathValue* element = row_.get(*id)) return ev_.attr_of_pathvalue(*element, n.var, n.attr);
            if (const model::PathValue* outer = ctx_.correlation.lookup(*id)) {
                return ev_.attr_of_pathvalue(*outer, n.var, n.attr);
            }
        }
        return std::unexpected(not_bound(n.var));
    }

    ExprResult binop(const Expr::Binop& n) {
        Operand left;
        operand(*n.left, left);
        if (n.op == BinOp::Is || n.op == BinOp::As) {
            if (left.value == nullptr) return std::move(left.owned);
            const auto* type = n.right->get_if<Expr::Type>();
            if (type == nullptr) return eval_error(n.op == BinOp::Is ? "invalid 'is' operands" : "invalid 'as' operands");
            if (n.op == BinOp::Is) return model::Value(Expr::value_is_type(*left.value, type->type));
            if (left.value->is_null() || Expr::value_is_type(*left.value, type->type)) return *left.value;
            return std::unexpected(cannot_cast(*left.value, type->type));
        }
        // Both sides always, AND and OR included; the left error wins.
        Operand right;
        operand(*n.right, right);
        if (left.value == nullptr) return std::move(left.owned);
        if (right.value == nullptr) return std::move(right.owned);
        const model::Value& l = *left.value;
        const model::Value& r = *right.value;
        if (!temporal_binop_applies(n.op, l.kind(), r.kind())) {
            if (!binop_accepts(n.op, l)) return std::unexpected(cannot_cast(l, syntax::delta_any(n.op).left));
            if (!binop_accepts(n.op, r)) return std::unexpected(cannot_cast(r, syntax::delta_any(n.op).left));
        }
        return eval_binop(n.op, l, r);
    }

    // The operand as if cast to the operator's operand type, then the operator.
    ExprResult unop(const Expr::Unop& n) {
        ExprResult operand = eval(*n.operand);
        if (!operand) return operand;
        if (!operand->is_null() && !unop_accepts(n.op, *operand)) {
            return std::unexpected(cannot_cast(*operand, syntax::delta(n.op).operand));
        }
        return eval_unop(n.op, *operand);
    }

    ExprResult call(const Expr::Call& n) {
        CallContext context;
        context.vectors = ctx_.vectors;
        if (n.args.size() >= 2) {
            if (const auto* type = n.args[1].get_if<Expr::Type>()) context.cast_target = &type->type;
        }
        return eval_call(
            n.name, n.args.size(), [&](std::size_t i) { return eval(n.args[i]); }, context);
    }

    // Fields in order, a failing one null; a repeated name keeps the later value.
    ExprResult record(const Expr::Record& n) {
        std::vector<model::Record::Entry> entries;
        entries.reserve(n.fields.size());
        for (const auto& [name, field] : n.fields) {
            ExprResult value = eval(field);
            entries.emplace_back(name, value ? std::move(*value) : model::Value());
        }
        return model::Value(model::Record::from_entries(std::move(entries)));
    }

    ExprResult case_(const Expr::Case& n) {
        for (const auto& [condition, result] : n.branches) {
            const ExprResult test = eval(condition);
            if (!test || test->is_null()) continue;
            if (!test->is_bool()) {
                return eval_error(support::format("CASE WHEN condition must be bool, got {}", test->to_string()));
            }
            if (test->as_bool()) return eval(result);
        }
        if (n.else_expr) return eval(**n.else_expr);
        return model::Value();
    }

    ExprResult comprehension(const Expr::ListComprehension& n) {
        const ExprResult source = eval(*n.source);
        if (!source || source->is_null()) return model::Value(model::List{});
        if (!source->is_list()) {
            return eval_error(support::format("list comprehension source is not a list: {}", source->to_string()));
        }
        const model::List& items = source->as_list();
        model::List out;
        out.reserve(items.size());
        for (const model::Value& item : items) {
            const ComprehensionScope::Binding binding = ctx_.scope.push(n.var, item);
            if (n.filter) {
                const ExprResult keep = eval(**n.filter);
                if (!keep || !keep->is_bool() || !keep->as_bool()) continue;
            }
            ExprResult value = eval(*n.body);
            out.push_back(value ? std::move(*value) : model::Value());
        }
        return model::Value(std::move(out));
    }

    ExprResult aggregate(const syntax::Aggregator& agg) {
        const bool elementwise = ctx_.group_vars != nullptr && agg_is_elementwise(agg, *ctx_.group_vars);
        return eval_agg_in_row(agg, elementwise, [&](const Expr& arg) { return eval(arg); });
    }

    ExprEvaluator& ev_;
    EvalContext& ctx_;
    const Assignment& row_;
};

}  // namespace detail

ExprResult ExprEvaluator::run_expr(const Assignment& row, const syntax::Expr& expr) {
    return detail::ExprRun(*this, row).eval(expr);
}

// `ExprEvaluator{ctx}.run_expr(row, expr)`.
ExprResult run_expr(EvalContext& ctx, const Assignment& row, const syntax::Expr& expr) {
    return ExprEvaluator{ctx}.run_expr(row, expr);
}

}  // namespace kelvra::runtime::engine
