/*
 * Classifies an item by its shape so it can be read straight from a binding row: a bare variable,
 * a property lookup on a variable, or `PATH_LENGTH` of one variable; anything else is General.
 */
#include "runtime/engine/row_consumer.hpp"

namespace kelvra::runtime::engine {

using syntax::Expr;

KeyRead key_read(const Expr& expr) {
    if (const auto* v = expr.get_if<Expr::Var>()) return KeyRead{KeyRead::Kind::Var, &expr, v->name, {}};
    if (const auto* a = expr.get_if<Expr::AttrLookup>()) {
        return KeyRead{KeyRead::Kind::Property, &expr, a->var, a->attr};
    }
    // Only a one-argument call whose argument is a bare variable qualifies; any other argument or
    // arity falls through to General.
    if (const auto* c = expr.get_if<Expr::Call>(); c != nullptr && c->name == "PATH_LENGTH" && c->args.size() == 1) {
        if (const auto* v = c->args.front().get_if<Expr::Var>()) {
            return KeyRead{KeyRead::Kind::PathLength, &expr, v->name, {}};
        }
    }
    return KeyRead{KeyRead::Kind::General, &expr, {}, {}};
}

}  // namespace kelvra::runtime::engine
