// A condition over the pairs of a comma join whose two sides share no
// variable, taken apart once when the pattern is compiled so that the pairs
// are tested without building a joined row each.
//
// Every largest subexpression that reads the variables of one side only (or
// none) and cannot tell how often it runs is a leaf: it is evaluated by the
// general evaluator once per row of its side. Above the leaves the condition
// must consist of the operators the pair kernel knows (`+ - *`, the six
// comparisons, AND, OR, NOT and negation); each of them passes an operand's
// error on, so any error makes the whole condition not true. The kernel
// computes over numbers, booleans and nulls exactly as the evaluator does;
// for any other kind of operand it answers `General` and the caller
// evaluates the condition on the joined row. A condition that cannot be
// taken apart this way is always evaluated on the joined row.
//
// Each equality `X = Y` (the whole condition, or an operand of a conjunction
// at its top) whose sides read one side of the join each is a `key`: only
// pairs whose keys are all `eq_verdict` True can satisfy the condition, so
// the right rows are found through a hash of their keys (`equality_hash`).
// With `keys_whole` a pair holds exactly when every key is equal.
//
// `ints` is set when the program, given leaves that are all integers, computes
// integers and booleans only (no null or error can arise) and ends in a
// boolean: `evaluate_ints` then decides pairs a block at a time, and
// `decide_ints` may decide a whole block from the bounds of its right leaves
// (absent when pairs may differ or a bound would leave the 64-bit range).
#include "runtime/engine/pair_condition.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>

namespace kelvra::runtime::engine {

namespace {

using syntax::BinOp;
using syntax::Expr;
using Code = PairCondition::Step::Code;

// Which side's names an expression reads.
struct Reads {
    bool left = false;
    bool right = false;
    bool other = false;
};

Reads reads_of(const Expr& e, const syntax::NameSet& left, const syntax::NameSet& right) {
    std::set<std::string> names;
    e.referenced_vars(names);
    Reads r;
    for (const std::string& n : names) {
        if (left.contains(n)) {
            r.left = true;
        } else if (right.contains(n)) {
            r.right = true;
        } else {
            r.other = true;
        }
    }
    return r;
}

// Whether `e` gives the same result however often it is evaluated on the
// same bindings, and reads nothing but them and the store: such a
// subexpression may run once per row instead of once per pair.
bool pure(const Expr& e) {
    switch (e.kind()) {
        case Expr::Kind::Const:
        case Expr::Kind::Var:
        case Expr::Kind::AttrLookup:
        case Expr::Kind::Type: return true;
        case Expr::Kind::FieldAccess: return pure(*e.as<Expr::FieldAccess>().base);
        case Expr::Kind::Binop: {
            const auto& b = e.as<Expr::Binop>();
            return pure(*b.left) && pure(*b.right);
        }
        case Expr::Kind::Unop: return pure(*e.as<Expr::Unop>().operand);
        case Expr::Kind::IsNull: return pure(*e.as<Expr::IsNull>().operand);
        case Expr::Kind::Coalesce: {
            for (const Expr& a : e.as<Expr::Coalesce>().args)
                if (!pure(a)) return false;
            return true;
        }
        case Expr::Kind::Call: {
            // The temporal constructors read the clock when called bare.
            const auto& c = e.as<Expr::Call>();
            if (c.name == "DATE" || c.name == "LOCAL_DATETIME") return false;
            for (const Expr& a : c.args)
                if (!pure(a)) return false;
            return true;
        }
        case Expr::Kind::Case: {
            const auto& c = e.as<Expr::Case>();
            for (const auto& [when, then] : c.branches)
                if (!pure(when) || !pure(then)) return false;
            return !c.else_expr || pure(**c.else_expr);
        }
        default: return false;
    }
}

std::optional<Code> binary_code(BinOp op) noexcept {
    switch (op) {
        case BinOp::Add: return Code::Add;
        case BinOp::Sub: return Code::Sub;
        case BinOp::Mul: return Code::Mul;
        case BinOp::Lt: return Code::Lt;
        case BinOp::Gt: return Code::Gt;
        case BinOp::Le: return Code::Le;
        case BinOp::Ge: return Code::Ge;
        case BinOp::Eq: return Code::Eq;
        case BinOp::Ne: return Code::Ne;
        case BinOp::And: return Code::And;
        case BinOp::Or: return Code::Or;
        default: return std::nullopt;
    }
}

class Compiler {
public:
    Compiler(PairCondition& out, const syntax::NameSet& left, const syntax::NameSet& right)
        : out_(out), left_(left), right_(right) {}

    // Appends the program of `e`; false when some part is not covered.
    bool emit(const Expr& e) {
        const Reads r = reads_of(e, left_, right_);
        if (r.other) return false;
        if (!(r.left && r.right) && pure(e)) return leaf(e, r.right);
        if (const auto* b = e.get_if<Expr::Binop>()) {
            const std::optional<Code> code = binary_code(b->op);
            if (!code || !emit(*b->left) || !emit(*b->right)) return false;
            return step(*code, 0, -1);
        }
        if (const auto* u = e.get_if<Expr::Unop>()) {
            if (!emit(*u->operand)) return false;
            return step(u->op == syntax::UnOp::Not ? Code::Not : Code::Neg, 0, 0);
        }
        return false;
    }

    // The position of `e` among its side's leaves, added when new.
    std::optional<std::uint16_t> slot(const Expr& e, bool right) {
        std::vector<const Expr*>& leaves = right ? out_.right_leaves : out_.left_leaves;
        for (std::size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i] == &e) return static_cast<std::uint16_t>(i);
        if (leaves.size() >= 0xFFFF) return std::nullopt;
        leaves.push_back(&e);
        return static_cast<std::uint16_t>(leaves.size() - 1);
    }

private:
    bool leaf(const Expr& e, bool right) {
        const std::optional<std::uint16_t> s = slot(e, right);
        return s && step(right ? Code::Right : Code::Left, *s, 1);
    }
    bool step(Code code, std::uint16_t slot, int change) {
        out_.program.push_back(PairCondition::Step{code, slot});
        depth_ += change;
        if (depth_ > static_cast<int>(pair_stack_depth)) return false;
        return true;
    }

    PairCondition& out_;
    const syntax::NameSet& left_;
    const syntax::NameSet& right_;
    int depth_ = 0;
};

// The operands of the conjunction at the top of `e` (itself when it is not
// one), left to right.
void conjuncts(const Expr& e, std::vector<const Expr*>& out) {
    if (const auto* b = e.get_if<Expr::Binop>(); b != nullptr && b->op == BinOp::And) {
        conjuncts(*b->left, out);
        conjuncts(*b->right, out);
        return;
    }
    out.push_back(&e);
}

using Tag = PairCell::Tag;

PairCell null_cell() noexcept { return PairCell{}; }
PairCell bool_cell(bool b) noexcept {
    PairCell c;
    c.tag = Tag::Bool;
    c.b = b;
    return c;
}
PairCell int_cell(std::int64_t i) noexcept {
    PairCell c;
    c.tag = Tag::Int;
    c.i = i;
    return c;
}
PairCell float_cell(double f) noexcept {
    PairCell c;
    c.tag = Tag::Float;
    c.f = f;
    return c;
}
PairCell tag_cell(Tag t) noexcept {
    PairCell c;
    c.tag = t;
    return c;
}

bool numeric(Tag t) noexcept { return t == Tag::Int || t == Tag::Float; }
double as_double(const PairCell& c) noexcept { return c.tag == Tag::Int ? static_cast<double>(c.i) : c.f; }

// Integer arithmetic wraps around, as the evaluator's does.
std::int64_t wrap(Code code, std::int64_t a, std::int64_t b) noexcept {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    switch (code) {
        case Code::Add: return static_cast<std::int64_t>(ua + ub);
        case Code::Sub: return static_cast<std::int64_t>(ua - ub);
        default: return static_cast<std::int64_t>(ua * ub);
    }
}

// A binary step; Other asks for the general evaluator.
PairCell binary(Code code, const PairCell& a, const PairCell& b) noexcept {
    if (a.tag == Tag::Error || b.tag == Tag::Error) return tag_cell(Tag::Error);
    if (a.tag == Tag::Other || b.tag == Tag::Other) return tag_cell(Tag::Other);
    switch (code) {
        case Code::Add:
        case Code::Sub:
        case Code::Mul: {
            if (a.tag == Tag::Bool || b.tag == Tag::Bool) return tag_cell(Tag::Other);
            if (a.tag == Tag::Null || b.tag == Tag::Null) return null_cell();
            if (a.tag == Tag::Int && b.tag == Tag::Int) return int_cell(wrap(code, a.i, b.i));
            const double x = as_double(a);
            const double y = as_double(b);
            return float_cell(code == Code::Add ? x + y : code == Code::Sub ? x - y : x * y);
        }
        case Code::Lt:
        case Code::Gt:
        case Code::Le:
        case Code::Ge: {
            if (a.tag == Tag::Null || b.tag == Tag::Null) return null_cell();
            int order = 0;  // -1, 0 or 1; a NaN pair counts as equal
            if (a.tag == Tag::Int && b.tag == Tag::Int) {
                order = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
            } else if (numeric(a.tag) && numeric(b.tag)) {
                const double x = as_double(a);
                const double y = as_double(b);
                order = x < y ? -1 : x > y ? 1 : 0;
            } else if (a.tag == Tag::Bool && b.tag == Tag::Bool) {
                order = static_cast<int>(a.b) - static_cast<int>(b.b);
            } else {
                return tag_cell(Tag::Other);
            }
            switch (code) {
                case Code::Lt: return bool_cell(order < 0);
                case Code::Gt: return bool_cell(order > 0);
                case Code::Le: return bool_cell(order <= 0);
                default: return bool_cell(order >= 0);
            }
        }
        case Code::Eq:
        case Code::Ne: {
            if (a.tag == Tag::Null || b.tag == Tag::Null) return null_cell();
            bool equal = false;
            if (a.tag == Tag::Int && b.tag == Tag::Int) {
                equal = a.i == b.i;
            } else if (numeric(a.tag) && numeric(b.tag)) {
                equal = as_double(a) == as_double(b);
            } else if (a.tag == Tag::Bool && b.tag == Tag::Bool) {
                equal = a.b == b.b;
            } else {
                return tag_cell(Tag::Other);
            }
            return bool_cell(code == Code::Eq ? equal : !equal);
        }
        case Code::And:
        case Code::Or: {
            const auto logical = [](Tag t) { return t == Tag::Bool || t == Tag::Null; };
            if (!logical(a.tag) || !logical(b.tag)) return tag_cell(Tag::Other);
            const bool and_ = code == Code::And;
            // The deciding value: false for AND, true for OR.
            if ((a.tag == Tag::Bool && a.b != and_) || (b.tag == Tag::Bool && b.b != and_)) return bool_cell(!and_);
            if (a.tag == Tag::Null || b.tag == Tag::Null) return null_cell();
            return bool_cell(and_);
        }
        default: return tag_cell(Tag::Other);
    }
}

PairCell unary(Code code, const PairCell& a) noexcept {
    if (a.tag == Tag::Error || a.tag == Tag::Null) return a;
    if (code == Code::Not) return a.tag == Tag::Bool ? bool_cell(!a.b) : tag_cell(Tag::Other);
    if (a.tag == Tag::Int) return int_cell(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a.i)));
    if (a.tag == Tag::Float) return float_cell(-a.f);
    return tag_cell(Tag::Other);
}

// Whether `program` keeps to integers and booleans when every leaf is an
// integer, ending in a boolean.
bool int_typed(const std::vector<PairCondition::Step>& program) {
    enum class T : std::uint8_t { Int, Bool };
    std::vector<T> stack;
    for (const PairCondition::Step& s : program) {
        switch (s.code) {
            case Code::Left:
            case Code::Right: stack.push_back(T::Int); break;
            case Code::Neg:
                if (stack.back() != T::Int) return false;
                break;
            case Code::Not:
                if (stack.back() != T::Bool) return false;
                break;
            default: {
                const T b = stack.back();
                stack.pop_back();
                const T a = stack.back();
                switch (s.code) {
                    case Code::Add:
                    case Code::Sub:
                    case Code::Mul:
                        if (a != T::Int || b != T::Int) return false;
                        break;
                    case Code::Lt:
                    case Code::Gt:
                    case Code::Le:
                    case Code::Ge:
                        if (a != T::Int || b != T::Int) return false;
                        stack.back() = T::Bool;
                        break;
                    case Code::Eq:
                    case Code::Ne:
                        if (a != b) return false;
                        stack.back() = T::Bool;
                        break;
                    default:
                        if (a != T::Bool || b != T::Bool) return false;
                        break;
                }
            }
        }
    }
    return stack.size() == 1 && stack.back() == T::Bool;
}

// One operand of the block evaluation: a value shared by every pair of the
// block, or a column of one value per pair.
struct Operand {
    const std::int64_t* col = nullptr;
    std::int64_t scalar = 0;
};

template <class F>
void apply(Operand& a, const Operand& b, std::int64_t* out, std::size_t n, F f) noexcept {
    if (a.col == nullptr && b.col == nullptr) {
        a.scalar = f(a.scalar, b.scalar);
        return;
    }
    if (a.col != nullptr && b.col != nullptr) {
        for (std::size_t j = 0; j < n; ++j) out[j] = f(a.col[j], b.col[j]);
    } else if (a.col != nullptr) {
        const std::int64_t y = b.scalar;
        for (std::size_t j = 0; j < n; ++j) out[j] = f(a.col[j], y);
    } else {
        const std::int64_t x = a.scalar;
        for (std::size_t j = 0; j < n; ++j) out[j] = f(x, b.col[j]);
    }
    a.col = out;
}

std::int64_t to_signed(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v); }
std::uint64_t to_unsigned(std::int64_t v) noexcept { return static_cast<std::uint64_t>(v); }

std::uint64_t mix(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

PairCell PairCell::of(const ExprResult& r) noexcept {
    if (!r) return tag_cell(Tag::Error);
    switch (r->kind()) {
        case model::Value::Kind::Null: return null_cell();
        case model::Value::Kind::Int: return int_cell(r->as_int());
        case model::Value::Kind::Float: return float_cell(r->as_float());
        case model::Value::Kind::Bool: return bool_cell(r->as_bool());
        default: return tag_cell(Tag::Other);
    }
}

std::optional<PairCondition> PairCondition::compile(const syntax::Expr& cond, const syntax::NameSet& left_vars,
                                                    const syntax::NameSet& right_vars) {
    const Reads whole = reads_of(cond, left_vars, right_vars);
    if (whole.other || !whole.left || !whole.right || cond.contains_agg() || cond.contains_subquery()) {
        return std::nullopt;
    }
    PairCondition out;
    {
        Compiler c(out, left_vars, right_vars);
        if (!c.emit(cond)) {
            out.program.clear();
            out.left_leaves.clear();
            out.right_leaves.clear();
        }
    }
    out.ints = out.compiled() && int_typed(out.program);
    std::vector<const Expr*> parts;
    conjuncts(cond, parts);
    for (const Expr* part : parts) {
        const auto* eq = part->get_if<Expr::Binop>();
        if (eq == nullptr || eq->op != BinOp::Eq || !pure(*eq->left) || !pure(*eq->right)) continue;
        const Reads l = reads_of(*eq->left, left_vars, right_vars);
        const Reads r = reads_of(*eq->right, left_vars, right_vars);
        const Expr* on_left = nullptr;
        const Expr* on_right = nullptr;
        if (l.left && !l.right && r.right && !r.left) {
            on_left = &*eq->left;
            on_right = &*eq->right;
        } else if (l.right && !l.left && r.left && !r.right) {
            on_left = &*eq->right;
            on_right = &*eq->left;
        } else {
            continue;
        }
        Compiler c(out, left_vars, right_vars);
        const std::optional<std::uint16_t> ls = c.slot(*on_left, false);
        const std::optional<std::uint16_t> rs = c.slot(*on_right, true);
        if (!ls || !rs) break;
        out.keys.push_back(Key{*ls, *rs});
    }
    out.keys_whole = !out.keys.empty() && out.keys.size() == parts.size();
    return out;
}

PairVerdict PairCondition::evaluate(std::span<const PairCell> left, std::span<const PairCell> right) const noexcept {
    PairCell stack[pair_stack_depth];
    std::size_t sp = 0;
    for (const Step& s : program) {
        switch (s.code) {
            case Code::Left: stack[sp++] = left[s.slot]; break;
            case Code::Right: stack[sp++] = right[s.slot]; break;
            case Code::Not:
            case Code::Neg: stack[sp - 1] = unary(s.code, stack[sp - 1]); break;
            default:
                --sp;
                stack[sp - 1] = binary(s.code, stack[sp - 1], stack[sp]);
                break;
        }
        if (stack[sp - 1].tag == Tag::Other) return PairVerdict::General;
    }
    const PairCell& top = stack[sp - 1];
    return top.tag == Tag::Bool && top.b ? PairVerdict::True : PairVerdict::NotTrue;
}

void PairCondition::evaluate_ints(std::span<const std::int64_t> left, const std::int64_t* right, std::size_t stride,
                                  std::size_t n, std::uint8_t* out, std::int64_t* scratch) const noexcept {
    Operand stack[pair_stack_depth];
    std::size_t sp = 0;
    for (const Step& s : program) {
        switch (s.code) {
            case Code::Left: stack[sp++] = Operand{nullptr, left[s.slot]}; break;
            case Code::Right: stack[sp++] = Operand{right + s.slot * stride, 0}; break;
            case Code::Neg: {
                Operand& a = stack[sp - 1];
                apply(a, Operand{}, scratch + (sp - 1) * n, n,
                      [](std::int64_t x, std::int64_t) { return to_signed(0 - to_unsigned(x)); });
                break;
            }
            case Code::Not: {
                Operand& a = stack[sp - 1];
                apply(a, Operand{}, scratch + (sp - 1) * n, n, [](std::int64_t x, std::int64_t) { return x ^ 1; });
                break;
            }
            default: {
                --sp;
                Operand& a = stack[sp - 1];
                const Operand& b = stack[sp];
                std::int64_t* dst = scratch + (sp - 1) * n;
                switch (s.code) {
                    case Code::Add:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) {
                            return to_signed(to_unsigned(x) + to_unsigned(y));
                        });
                        break;
                    case Code::Sub:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) {
                            return to_signed(to_unsigned(x) - to_unsigned(y));
                        });
                        break;
                    case Code::Mul:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) {
                            return to_signed(to_unsigned(x) * to_unsigned(y));
                        });
                        break;
                    case Code::Lt:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x < y; });
                        break;
                    case Code::Gt:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x > y; });
                        break;
                    case Code::Le:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x <= y; });
                        break;
                    case Code::Ge:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x >= y; });
                        break;
                    case Code::Eq:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x == y; });
                        break;
                    case Code::Ne:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) -> std::int64_t { return x != y; });
                        break;
                    case Code::And:
                        apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) { return x & y; });
                        break;
                    default: apply(a, b, dst, n, [](std::int64_t x, std::int64_t y) { return x | y; }); break;
                }
            }
        }
    }
    const Operand& top = stack[0];
    if (top.col == nullptr) {
        std::fill(out, out + n, static_cast<std::uint8_t>(top.scalar != 0));
    } else {
        for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<std::uint8_t>(top.col[j] != 0);
    }
}

namespace {

// The values a step of the program can take: [lo, hi], or unknown when a
// bound left the 64-bit range (the values may then wrap around). A boolean
// is an interval within [0, 1].
struct Bounds {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    bool known = true;
};

Bounds unknown_bounds() noexcept { return Bounds{0, 0, false}; }
Bounds truth(bool can_false, bool can_true) noexcept { return Bounds{can_false ? 0 : 1, can_true ? 1 : 0, true}; }

Bounds arith(Code code, const Bounds& a, const Bounds& b) noexcept {
    if (!a.known || !b.known) return unknown_bounds();
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    switch (code) {
        case Code::Add:
            if (__builtin_add_overflow(a.lo, b.lo, &lo) || __builtin_add_overflow(a.hi, b.hi, &hi))
                return unknown_bounds();
            return Bounds{lo, hi, true};
        case Code::Sub:
            if (__builtin_sub_overflow(a.lo, b.hi, &lo) || __builtin_sub_overflow(a.hi, b.lo, &hi))
                return unknown_bounds();
            return Bounds{lo, hi, true};
        default: {
            const std::int64_t xs[2] = {a.lo, a.hi};
            const std::int64_t ys[2] = {b.lo, b.hi};
            bool first = true;
            for (const std::int64_t x : xs) {
                for (const std::int64_t y : ys) {
                    std::int64_t p = 0;
                    if (__builtin_mul_overflow(x, y, &p)) return unknown_bounds();
                    lo = first ? p : std::min(lo, p);
                    hi = first ? p : std::max(hi, p);
                    first = false;
                }
            }
            return Bounds{lo, hi, true};
        }
    }
}

Bounds compare(Code code, const Bounds& a, const Bounds& b) noexcept {
    if (!a.known || !b.known) return truth(true, true);
    switch (code) {
        case Code::Lt: return truth(a.hi >= b.lo, a.lo < b.hi);
        case Code::Gt: return truth(a.lo <= b.hi, a.hi > b.lo);
        case Code::Le: return truth(a.hi > b.lo, a.lo <= b.hi);
        case Code::Ge: return truth(a.lo < b.hi, a.hi >= b.lo);
        case Code::Eq: {
            const bool single = a.lo == a.hi && b.lo == b.hi && a.lo == b.lo;
            return truth(!single, a.lo <= b.hi && b.lo <= a.hi);
        }
        default: {
            const bool single = a.lo == a.hi && b.lo == b.hi && a.lo == b.lo;
            return truth(a.lo <= b.hi && b.lo <= a.hi, !single);
        }
    }
}

}  // namespace

std::optional<bool> PairCondition::decide_ints(std::span<const std::int64_t> left, std::span<const std::int64_t> lo,
                                               std::span<const std::int64_t> hi) const noexcept {
    Bounds stack[pair_stack_depth];
    std::size_t sp = 0;
    for (const Step& s : program) {
        switch (s.code) {
            case Code::Left: stack[sp++] = Bounds{left[s.slot], left[s.slot], true}; break;
            case Code::Right: stack[sp++] = Bounds{lo[s.slot], hi[s.slot], true}; break;
            case Code::Neg: {
                Bounds& a = stack[sp - 1];
                if (!a.known || a.lo == std::numeric_limits<std::int64_t>::min()) {
                    a = unknown_bounds();
                } else {
                    a = Bounds{-a.hi, -a.lo, true};
                }
                break;
            }
            case Code::Not: {
                Bounds& a = stack[sp - 1];
                a = Bounds{1 - a.hi, 1 - a.lo, true};
                break;
            }
            default: {
                --sp;
                Bounds& a = stack[sp - 1];
                const Bounds& b = stack[sp];
                switch (s.code) {
                    case Code::Add:
                    case Code::Sub:
                    case Code::Mul: a = arith(s.code, a, b); break;
                    case Code::And: a = Bounds{std::min(a.lo, b.lo), std::min(a.hi, b.hi), true}; break;
                    case Code::Or: a = Bounds{std::max(a.lo, b.lo), std::max(a.hi, b.hi), true}; break;
                    default: a = compare(s.code, a, b); break;
                }
            }
        }
    }
    const Bounds& top = stack[0];
    if (top.lo == top.hi) return top.lo != 0;
    return std::nullopt;
}

// Numbers hash by their value as a double, -0.0 as 0.0; lists, records, paths
// and temporal values are not covered and leave the hash route.
std::optional<std::uint64_t> equality_hash(const model::Value& v) noexcept {
    switch (v.kind()) {
        case model::Value::Kind::Int:
        case model::Value::Kind::Float: {
            double d = v.is_int() ? static_cast<double>(v.as_int()) : v.as_float();
            if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
            return mix(std::bit_cast<std::uint64_t>(d));
        }
        case model::Value::Kind::Str:
            return mix(std::hash<std::string_view>{}(v.as_str()) ^ 0x5354520000000000ULL);
        case model::Value::Kind::Bool: return mix(v.as_bool() ? 0xB001ULL : 0xB000ULL);
        case model::Value::Kind::Node: return mix(0x4E00000000000000ULL ^ v.as_node());
        case model::Value::Kind::Edge: return mix(0x4500000000000000ULL ^ v.as_edge());
        default: return std::nullopt;
    }
}

}  // namespace kelvra::runtime::engine
