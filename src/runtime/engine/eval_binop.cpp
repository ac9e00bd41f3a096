// The binary and unary operators of expressions over evaluated operands: the
// operand checks, three-valued comparison and logic, wrapping integer and IEEE
// float arithmetic, membership (IN) and the temporal moves and comparisons of
// dates and local date-times.
#include "runtime/engine/builtins.hpp"

#include <limits>
#include <string>

#include "runtime/value_compare.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

namespace {

// Two numbers brought to one representation: two Ints stay integers, any
// pair with a Float becomes two doubles (the Int converted).
struct NumPair {
    bool integral = false;
    std::int64_t left_int = 0;
    std::int64_t right_int = 0;
    double left_float = 0.0;
    double right_float = 0.0;
};


// The numeric pair of two values; absent unless both are Int or Float.
std::optional<NumPair> as_num_pair(const model::Value& left, const model::Value& right) noexcept;


using model::Value;
using syntax::BinOp;
using syntax::UnOp;
using K = Value::Kind;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Two's-complement arithmetic without overflow: done on the unsigned images.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// A date-time moved by a count of milliseconds, held at the 64-bit bounds.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
    return out;
}

bool is_temporal(K kind) noexcept { return kind == K::Date || kind == K::LocalDatetime; }

// Whether both values belong to one family that the ordering operators order.
bool same_ordered_family(const Value& left, const Value& right) noexcept {
    const K l = left.kind();
    const K r = right.kind();
    const bool l_num = l == K::Int || l == K::Float;
    const bool r_num = r == K::Int || r == K::Float;
    if (l_num || r_num) return l_num && r_num;
    return l == r && (l == K::Str || l == K::Bool || l == K::Date || l == K::LocalDatetime);
}

// The operand that fails the operator's check, for the cast error of an
// operator whose operands were not checked.
ExprResult operand_error(BinOp op, const Value& left, const Value& right) {
    const Value& bad = binop_accepts(op, left) ? right : left;
    return std::unexpected(cannot_cast(bad, syntax::delta_any(op).left));
}

ExprResult arithmetic(BinOp op, const Value& left, const Value& right) {
    if (left.is_null() || right.is_null()) return Value();
    const K l = left.kind();
    const K r = right.kind();
    if (op == BinOp::Add && l == K::LocalDatetime && r == K::Int) {
        return Value::local_datetime(saturating_add(left.as_local_datetime(), right.as_int()));
    }
    if (op == BinOp::Add && l == K::Int && r == K::LocalDatetime) {
        return Value::local_datetime(saturating_add(right.as_local_datetime(), left.as_int()));
    }
    if (op == BinOp::Sub && l == K::LocalDatetime && r == K::Int) {
        return Value::local_datetime(saturating_sub(left.as_local_datetime(), right.as_int()));
    }
    const std::optional<NumPair> pair = as_num_pair(left, right);
    if (!pair) return operand_error(op, left, right);
    if (pair->integral) {
        const std::int64_t a = pair->left_int;
        const std::int64_t b = pair->right_int;
        switch (op) {
            case BinOp::Add: return Value(wrap_add(a, b));
            case BinOp::Sub: return Value(wrap_sub(a, b));
            case BinOp::Mul: return Value(wrap_mul(a, b));
            case BinOp::Div:
                if (b == 0) return eval_error("division by zero");
                if (a == kMin && b == -1) return eval_error("division result out of range");
                return Value(a / b);
            case BinOp::Mod:
                if (b == 0) return eval_error("MOD divisor must not be zero");
                if (a == kMin && b == -1) return eval_error("MOD result out of range");
                return Value(a % b);
            default: break;
        }
        support::internal_error("arithmetic called with a non-arithmetic operator");
    }
    const double a = pair->left_float;
    const double b = pair->right_float;
    switch (op) {
        case BinOp::Add: return Value(a + b);
        case BinOp::Sub: return Value(a - b);
        case BinOp::Mul: return Value(a * b);
        case BinOp::Div: return Value(a / b);
        case BinOp::Mod: return operand_error(op, left, right);  // MOD takes integers only
        default: break;
    }
    support::internal_error("arithmetic called with a non-arithmetic operator");
}

ExprResult ordering(BinOp op, const Value& left, const Value& right) {
    if (left.is_null() || right.is_null()) return Value();
    if (!same_ordered_family(left, right)) {
        return eval_error(support::format("{} is not defined between these operands", syntax::op_name(op)));
    }
    return Value(cmp_values(left, op, right));
}

ExprResult equality(BinOp op, const Value& left, const Value& right) {
    switch (eq_verdict(left, right)) {
        case EqVerdict::True: return Value(op == BinOp::Eq);
        case EqVerdict::False: return Value(op != BinOp::Eq);
        case EqVerdict::Unknown: return Value();
        case EqVerdict::Incomparable: break;
    }
    return eval_error(support::format("{} is not defined between {} and {}", syntax::op_text(op), left.to_string(),
                                      right.to_string()));
}

// AND and OR over bools and nulls: the deciding value wins over a null.
ExprResult logic(BinOp op, const Value& left, const Value& right) {
    if (!binop_accepts(op, left) || !binop_accepts(op, right)) return operand_error(op, left, right);
    const bool decisive = op == BinOp::Or;  // the value that decides alone
    const bool l_decides = left.is_bool() && left.as_bool() == decisive;
    const bool r_decides = right.is_bool() && right.as_bool() == decisive;
    if (l_decides || r_decides) return Value(decisive);
    if (left.is_null() || right.is_null()) return Value();
    return Value(!decisive);
}

ExprResult membership(const Value& left, const Value& right) {
    if (right.is_null()) return Value();
    if (!right.is_list()) return eval_error("'in' requires a list on the right");
    const model::List& items = right.as_list();
    const Value* incomparable = nullptr;
    bool unknown = false;
    for (const Value& item : items) {
        switch (eq_verdict(left, item)) {
            case EqVerdict::True: return Value(true);
            case EqVerdict::False: break;
            case EqVerdict::Unknown: unknown = true; break;
            case EqVerdict::Incomparable: incomparable = &item; break;
        }
    }
    if (incomparable != nullptr) {
        return eval_error(
            support::format("IN is not defined between {} and {}", left.to_string(), incomparable->to_string()));
    }
    return unknown ? Value() : Value(false);
}


std::optional<NumPair> as_num_pair(const Value& left, const Value& right) noexcept {
    const K l = left.kind();
    const K r = right.kind();
    if (l == K::Int && r == K::Int) {
        NumPair pair;
        pair.integral = true;
        pair.left_int = left.as_int();
        pair.right_int = right.as_int();
        return pair;
    }
    const auto as_double = [](const Value& v, K kind) {
        return kind == K::Int ? static_cast<double>(v.as_int()) : v.as_float();
    };
    if ((l == K::Int || l == K::Float) && (r == K::Int || r == K::Float)) {
        NumPair pair;
        pair.left_float = as_double(left, l);
        pair.right_float = as_double(right, r);
        return pair;
    }
    return std::nullopt;
}

}  // namespace

// The temporal pairs: Int + LocalDatetime, LocalDatetime + or - Int, and the
// six comparisons between values that are each a Date or a LocalDatetime.
bool temporal_binop_applies(BinOp op, K left, K right) noexcept {
    switch (op) {
        case BinOp::Add:
            return (left == K::Int && right == K::LocalDatetime) || (left == K::LocalDatetime && right == K::Int);
        case BinOp::Sub: return left == K::LocalDatetime && right == K::Int;
        case BinOp::Lt:
        case BinOp::Gt:
        case BinOp::Le:
        case BinOp::Ge:
        case BinOp::Eq:
        case BinOp::Ne: return is_temporal(left) && is_temporal(right);
        default: return false;
    }
}

// The accepted operand types: int, float or null for + - * /; int or null for
// MOD; bool or null for AND and OR; anything for the rest.
bool binop_accepts(BinOp op, const Value& value) noexcept {
    const K kind = value.kind();
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div: return kind == K::Null || kind == K::Int || kind == K::Float;
        case BinOp::Mod: return kind == K::Null || kind == K::Int;
        case BinOp::And:
        case BinOp::Or: return kind == K::Null || kind == K::Bool;
        default: return true;
    }
}

// Bool for NOT, int or float for negation.
bool unop_accepts(UnOp op, const Value& value) noexcept {
    return op == UnOp::Not ? value.is_bool() : value.is_int() || value.is_float();
}

EvalError cannot_cast(const Value& value, const types::SimpleType& type) {
    return EvalError{support::format("cannot cast {} to {}", value.to_string(), type.to_string())};
}

ExprResult eval_binop(BinOp op, const Value& left, const Value& right) {
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::Mod: return arithmetic(op, left, right);
        case BinOp::Lt:
        case BinOp::Gt:
        case BinOp::Le:
        case BinOp::Ge: return ordering(op, left, right);
        case BinOp::Eq:
        case BinOp::Ne: return equality(op, left, right);
        case BinOp::And:
        case BinOp::Or: return logic(op, left, right);
        case BinOp::In: return membership(left, right);
        case BinOp::Is:
        case BinOp::As: break;
    }
    support::internal_error("IS and AS take a type operand and are not evaluated over two values");
}

// NOT of a bool, negation of a number (wrapping for Int).
Value eval_unop(UnOp op, const Value& operand) {
    if (operand.is_null()) return Value();
    if (op == UnOp::Not) return Value(!operand.as_bool());
    if (operand.is_int()) return Value(wrap_sub(0, operand.as_int()));
    return Value(-operand.as_float());
}

}  // namespace kelvra::runtime::engine
