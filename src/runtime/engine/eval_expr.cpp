// The store-independent parts of expression evaluation: the static type of a
// value, field access and the shared messages. See eval_expr.hpp.
#include "runtime/engine/eval_expr.hpp"

#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

using model::Value;
using types::SimpleType;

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

EvalError not_bound(std::string_view var) { return EvalError{support::format("variable '{}' not bound", var)}; }

EvalError has_no_id(std::string_view var) { return EvalError{support::format("variable '{}' has no id", var)}; }

EvalError non_element_access(std::string_view attr, const Value& value) {
    return EvalError{support::format("attribute '{}' access on non-element value: {}", attr, value.to_string())};
}

ExprResult field_of(const Value& base, std::string_view field) {
    if (base.is_null()) return Value();
    if (!base.is_record()) {
        return eval_error(support::format("field access on non-record value: {}", base.to_string()));
    }
    const Value* found = base.as_record().find(field);
    return found != nullptr ? *found : Value();
}

}  // namespace kelvra::runtime::engine
