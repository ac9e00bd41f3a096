#include "runtime/columns/column_kernels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/engine/builtins.hpp"
#include "runtime/value_compare.hpp"
#include "support/error.hpp"

// Expressions over the property columns of one node variable (or of several,
// their rows gathered by position), compiled once per statement (`Program`)
// and run a batch of rows at a time (`BatchRun`).
//
// A compiled expression is a list of nodes, every node after its operands;
// running a batch evaluates each node once into a vector of the batch's rows
// (`Vec`): a lane of one kind (Int, Float, Bool, Str as dictionary ids, or
// `Value`s) and a state per row (a value, null, or an evaluation error).
// An expression compiled twice (a GROUP BY key and its RETURN item) is one
// node. Typed kernels take the common pairs of lanes (numbers with numbers,
// strings with strings, a string with a constant through its dictionary's
// ids or the strings' leading bytes, bools with bools); every other pair
// goes through the general evaluator's operator table row by row, so
// results, nulls and errors are those of the general evaluator. Every
// construct a column scan runs drops or nulls an evaluation error silently,
// so errors are kept as a state without their messages.
//
// A program compiles the operators `compiles` accepts: arithmetic,
// comparisons, AND, OR, NOT, negation, IS [NOT] NULL, IN a constant list,
// CASE and the built-ins of numbers (ABS, FLOOR, ROUND, SQRT, POW, ...). A
// program over several variables (`Program::over`) reads its rows a
// variable's positions at a time (`BatchRun::run_at`). `pair_conditions`
// calls `taken(var)` for the variables of each part taken, in the order the
// part reads them; `step_parts` splits the conditions of a body of one edge
// step into the parts over the far node alone (`own`) and those over both
// ends (`pairs`), false when some part compiles over neither. A BatchRun
// keeps a vector per node, read inline by callers that take rows one by
// one, beside the buffers the vectors point into.

namespace kelvra::runtime::columns {

namespace {

using syntax::BinOp;
using syntax::Expr;

// State of a row with two operands: an error if either failed, else null if
// either is null.
inline std::uint8_t both(std::uint8_t a, std::uint8_t b) noexcept { return std::max(a, b); }

bool is_number(Lane lane) noexcept { return lane == Lane::Int || lane == Lane::Float; }

// Three-way outcome of an ordered comparison as a bool for `op`: `lt` and
// `gt` from the pair, an unordered pair (NaN) neither, so counting as equal.
constexpr std::uint8_t ordered_result(BinOp op, bool lt, bool gt) noexcept {
    switch (op) {
        case BinOp::Lt: return lt;
        case BinOp::Gt: return gt;
        case BinOp::Le: return !gt;
        case BinOp::Ge: return !lt;
        case BinOp::Eq: return !lt && !gt;
        case BinOp::Ne: return lt || gt;
        default: return 0;
    }
}

// Calls `f` with `op` as a compile-time constant, so that a loop over rows
// does not branch on the operator.
template <class F>
void with_comparison(BinOp op, F&& f) {
    switch (op) {
        case BinOp::Lt: f(std::integral_constant<BinOp, BinOp::Lt>{}); return;
        case BinOp::Gt: f(std::integral_constant<BinOp, BinOp::Gt>{}); return;
        case BinOp::Le: f(std::integral_constant<BinOp, BinOp::Le>{}); return;
        case BinOp::Ge: f(std::integral_constant<BinOp, BinOp::Ge>{}); return;
        case BinOp::Eq: f(std::integral_constant<BinOp, BinOp::Eq>{}); return;
        default: f(std::integral_constant<BinOp, BinOp::Ne>{}); return;
    }
}

// Calls `f` with the strides of two operands (0 for a constant one, else
// 1) as compile-time constants, so that a loop over rows indexes without a
// multiplication and may be vectorised.
template <class F>
void with_strides(std::size_t ls, std::size_t rs, F&& f) {
    using One = std::integral_constant<std::size_t, 1>;
    using Zero = std::integral_constant<std::size_t, 0>;
    if (ls != 0 && rs != 0)
        f(One{}, One{});
    else if (ls != 0)
        f(One{}, Zero{});
    else if (rs != 0)
        f(Zero{}, One{});
    else
        f(Zero{}, Zero{});
}

// Integer division and remainder by one divisor, without a division per
// row: the quotient of the magnitudes is estimated from a multiplication by
// m = floor((2^64 - 1) / |d|), which is at most one short of it (with
// |x| <= 2^63, x * m / 2^64 > x / |d| - 1), and one step corrects it. The
// results are C++'s: truncated towards zero, the remainder taking the sign
// of the dividend. The divisor is neither 0 nor, with INT64_MIN, -1.
//
// A dividend in [0, 2^32) by a divisor below 2^32, the common case, takes a
// shorter way: with c = floor((2^64 - 1) / |d|) + 1, the quotient is the
// high half of c * x and the remainder the high half of |d| times the low
// half of c * x (exact for such operands).
class ConstDivisor {
public:
    explicit ConstDivisor(std::int64_t d) noexcept
        : d_(magnitude(d)), m_(~std::uint64_t{0} / d_), c_(m_ + 1), negative_(d < 0),
          small_(d_ >= 2 && d_ <= std::uint64_t{UINT32_MAX}) {}

    std::int64_t quotient(std::int64_t x) const noexcept {
        if (small_ && static_cast<std::uint64_t>(x) <= std::uint64_t{UINT32_MAX}) {
            const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(c_) * static_cast<std::uint64_t>(x)) >> 64);
            return static_cast<std::int64_t>(negative_ ? std::uint64_t{0} - q : q);
        }
        std::uint64_t q, r;
        split(magnitude(x), q, r);
        const bool negative = (x < 0) != negative_;
        return static_cast<std::int64_t>(negative ? std::uint64_t{0} - q : q);
    }
    std::int64_t remainder(std::int64_t x) const noexcept {
        if (small_ && static_cast<std::uint64_t>(x) <= std::uint64_t{UINT32_MAX}) {
            const std::uint64_t low = c_ * static_cast<std::uint64_t>(x);
            return static_cast<std::int64_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
        }
        std::uint64_t q, r;
        split(magnitude(x), q, r);
        return static_cast<std::int64_t>(x < 0 ? std::uint64_t{0} - r : r);
    }

private:
    static std::uint64_t magnitude(std::int64_t v) noexcept {
        const auto u = static_cast<std::uint64_t>(v);
        return v < 0 ? std::uint64_t{0} - u : u;
    }
    void split(std::uint64_t x, std::uint64_t& q, std::uint64_t& r) const noexcept {
        q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * m_) >> 64);
        r = x - q * d_;
        if (r >= d_) {
            r -= d_;
            ++q;
        }
    }

    std::uint64_t d_;
    std::uint64_t m_;
    std::uint64_t c_;
    bool negative_;
    bool small_;
};

// A comparison of two vectors of numbers, one of them floats, as doubles:
// `=` and `<>` are IEEE's (a NaN equals nothing), the order operators
// `ordered_result`'s.
void compare_numbers(BinOp op, const Vec& l, const Vec& r, std::uint8_t* __restrict out_b, std::size_t n) {
    const std::size_t ls = l.constant ? 0 : 1;
    const std::size_t rs = r.constant ? 0 : 1;
    const auto loop = [&](const auto* __restrict lp, const auto* __restrict rp) {
        with_comparison(op, [&](auto o) {
            with_strides(ls, rs, [&](auto lk, auto rk) {
                for (std::size_t row = 0; row < n; ++row) {
                    const auto a = static_cast<double>(lp[row * lk]);
                    const auto c = static_cast<double>(rp[row * rk]);
                    if constexpr (o.value == BinOp::Eq) {
                        out_b[row] = a == c;
                    } else if constexpr (o.value == BinOp::Ne) {
                        out_b[row] = a != c;
                    } else {
                        out_b[row] = ordered_result(o.value, a < c, a > c);
                    }
                }
            });
        });
    };
    if (l.lane == Lane::Int && r.lane == Lane::Float) {
        loop(l.i, r.f);
    } else if (l.lane == Lane::Float && r.lane == Lane::Int) {
        loop(l.f, r.i);
    } else if (l.lane == Lane::Float && r.lane == Lane::Float) {
        loop(l.f, r.f);
    } else {
        loop(l.i, r.i);
    }
}

}  // namespace

model::Value Vec::value(std::size_t row) const {
    const std::size_t r = at(row);
    if (state[r] != kValue) return {};
    switch (lane) {
        case Lane::Null: return {};
        case Lane::Int: return model::Value(i[r]);
        case Lane::Float: return model::Value(f[r]);
        case Lane::Bool: return model::Value(b[r] != 0);
        case Lane::Str: return model::Value((*dict)[s[r]]);
        case Lane::Any: return any[r];
    }
    return {};
}

bool Vec::is_true(std::size_t row) const noexcept {
    const std::size_t r = at(row);
    if (state[r] != kValue) return false;
    if (lane == Lane::Bool) return b[r] != 0;
    if (lane == Lane::Any) {
        const bool* v = any[r].get_if<bool>();
        return v != nullptr && *v;
    }
    return false;
}

namespace {

// A built-in of numbers that reads nothing but its argument values.
std::optional<engine::Builtin> numeric_builtin(std::string_view name) {
    using engine::Builtin;
    const std::optional<Builtin> fn = engine::find_builtin(name);
    if (!fn) return std::nullopt;
    switch (*fn) {
        case Builtin::Ln:
        case Builtin::Abs:
        case Builtin::Sin:
        case Builtin::Cos:
        case Builtin::Tan:
        case Builtin::Exp:
        case Builtin::Ceil:
        case Builtin::Sqrt:
        case Builtin::Sign:
        case Builtin::Floor:
        case Builtin::Round:
        case Builtin::Radians:
        case Builtin::Degrees:
        case Builtin::Pow:
        case Builtin::Log: return fn;
        default: return std::nullopt;
    }
}

}  // namespace

bool compiles_over(const Expr& expr, const std::function<bool(std::string_view var)>& reads) {
    switch (expr.kind()) {
        case Expr::Kind::Const: return true;
        case Expr::Kind::AttrLookup: return reads(expr.as<Expr::AttrLookup>().var);
        case Expr::Kind::Binop: {
            const auto& b = expr.as<Expr::Binop>();
            if (b.op == BinOp::Is || b.op == BinOp::As) return false;
            // Membership in a constant list alone.
            if (b.op == BinOp::In && !b.right->is<Expr::Const>()) return false;
            return compiles_over(*b.left, reads) && compiles_over(*b.right, reads);
        }
        case Expr::Kind::Unop: return compiles_over(*expr.as<Expr::Unop>().operand, reads);
        case Expr::Kind::IsNull: return compiles_over(*expr.as<Expr::IsNull>().operand, reads);
        case Expr::Kind::Call: {
            const auto& c = expr.as<Expr::Call>();
            if (!numeric_builtin(c.name)) return false;
            return std::all_of(c.args.begin(), c.args.end(), [&](const Expr& a) { return compiles_over(a, reads); });
        }
        case Expr::Kind::Case: {
            const auto& c = expr.as<Expr::Case>();
            for (const auto& [cond, result] : c.branches) {
                if (!compiles_over(cond, reads) || !compiles_over(result, reads)) return false;
            }
            return !c.else_expr || compiles_over(**c.else_expr, reads);
        }
        default: return false;
    }
}

bool compiles(const Expr& expr, std::string_view var) {
    return compiles_over(expr, [var](std::string_view v) { return v == var; });
}

namespace {

// The conditions split at AND, left to right.
std::vector<const Expr*> and_parts(std::span<const Expr* const> conds) {
    std::vector<const Expr*> parts;
    std::vector<const Expr*> stack(conds.rbegin(), conds.rend());
    while (!stack.empty()) {
        const Expr* e = stack.back();
        stack.pop_back();
        if (const auto* b = e->get_if<Expr::Binop>(); b != nullptr && b->op == BinOp::And) {
            stack.push_back(&*b->right);
            stack.push_back(&*b->left);
        } else {
            parts.push_back(e);
        }
    }
    return parts;
}

}  // namespace

std::vector<const Expr*> pair_conditions(std::span<const Expr* const> conds,
                                         const std::function<bool(std::string_view var)>& reads,
                                         const std::function<void(std::string_view var)>& taken) {
    std::vector<const Expr*> parts;
    for (const Expr* e : and_parts(conds)) {
        std::vector<std::string_view> names;
        const bool takes = compiles_over(*e, [&](std::string_view var) {
            if (!reads(var)) return false;
            if (std::find(names.begin(), names.end(), var) == names.end()) names.push_back(var);
            return true;
        });
        if (!takes || names.size() < 2) continue;
        for (const std::string_view name : names) taken(name);
        parts.push_back(e);
    }
    return parts;
}

bool step_parts(std::span<const Expr* const> conds, std::string_view near, std::string_view far,
                std::vector<const Expr*>& own, std::vector<const Expr*>& pairs) {
    const auto ends = [&](std::string_view var) { return var == near || var == far; };
    for (const Expr* e : and_parts(conds)) {
        if (compiles(*e, far)) {
            own.push_back(e);
        } else if (compiles_over(*e, ends)) {
            pairs.push_back(e);
        } else {
            return false;
        }
    }
    return true;
}

struct Program::Impl {
    enum class Op : std::uint8_t { Column, Const, Bin, Not, Neg, IsNull, Pred, Case, Call };
    struct Node {
        Op op = Op::Const;
        syntax::BinOp bin = syntax::BinOp::Add;
        bool negated = false;
        std::size_t left = 0;
        std::size_t right = 0;
        // Column: the index into attrs_.
        std::size_t attr = 0;
        // Const and Pred: the constant.
        model::Value value;
        // Const: its string. Case whose results are all constant strings
        // (or null): those strings, result j's at `results_str[j]`.
        std::vector<std::string> dict;
        // Case: the conditions and results in turn, then the ELSE result
        // when there is one.
        // Call: the arguments it reads.
        std::vector<std::size_t> args;
        engine::Builtin fn = engine::Builtin::Abs;
        bool has_else = false;
        std::vector<std::uint32_t> results_str;
    };

    std::size_t add(const Expr& expr);
    std::size_t add_pred(const syntax::ValuePred& pred);
    std::size_t attr_slot(std::string_view attr, std::size_t var = 0);
    std::size_t push(Node node);

    std::vector<std::string> vars_;
    std::vector<std::string> attrs_;
    std::vector<std::size_t> attr_vars_;
    std::vector<Node> nodes_;
};

Program::Program(std::string var) : impl_(std::make_unique<Impl>()) { impl_->vars_.push_back(std::move(var)); }

Program Program::over(std::vector<std::string> vars) {
    Program out{std::string()};
    out.impl_->vars_ = std::move(vars);
    return out;
}

Program::~Program() = default;
// A copy of a moved-from program is moved-from too.
Program::Program(const Program& other) : impl_(other.impl_ ? std::make_unique<Impl>(*other.impl_) : nullptr) {}
Program::Program(Program&& other) noexcept = default;
Program& Program::operator=(const Program& other) {
    if (this != &other) impl_ = other.impl_ ? std::make_unique<Impl>(*other.impl_) : nullptr;
    return *this;
}
Program& Program::operator=(Program&& other) noexcept = default;

std::size_t Program::add(const syntax::Expr& expr) { return impl_->add(expr); }
std::size_t Program::add_pred(const syntax::ValuePred& pred) { return impl_->add_pred(pred); }
const std::vector<std::string>& Program::attrs() const noexcept { return impl_->attrs_; }
std::size_t Program::attr_var(std::size_t i) const noexcept { return impl_->attr_vars_[i]; }
std::size_t Program::size() const noexcept { return impl_->nodes_.size(); }

std::optional<std::size_t> Program::column_attr(std::size_t node) const noexcept {
    if (impl_->nodes_[node].op != Impl::Op::Column) return std::nullopt;
    return impl_->nodes_[node].attr;
}

std::size_t Program::Impl::attr_slot(std::string_view attr, std::size_t var) {
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        if (attrs_[i] == attr && attr_vars_[i] == var) return i;
    }
    attrs_.emplace_back(attr);
    attr_vars_.push_back(var);
    return attrs_.size() - 1;
}

namespace {

// Whether two constants are one value, kind and bits alike (an Int is not
// its Float); values other than numbers, strings and booleans never are.
bool same_constant(const model::Value& a, const model::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case model::Value::Kind::Null: return true;
        case model::Value::Kind::Int: return a.as_int() == b.as_int();
        case model::Value::Kind::Float:
            return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case model::Value::Kind::Bool: return a.as_bool() == b.as_bool();
        case model::Value::Kind::Str: return a.as_str() == b.as_str();
        default: return false;
    }
}

}  // namespace

std::size_t Program::Impl::push(Node node) {
    // An expression met before (the same operator over the same nodes) is
    // that node: every node reads only its operands, so it is evaluated once.
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        const Node& x = nodes_[k];
        if (x.op == node.op && x.bin == node.bin && x.negated == node.negated && x.left == node.left &&
            x.right == node.right && x.attr == node.attr && x.fn == node.fn && x.has_else == node.has_else &&
            x.args == node.args && x.results_str == node.results_str && x.dict == node.dict &&
            same_constant(x.value, node.value)) {
            return k;
        }
    }
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

std::size_t Program::Impl::add(const Expr& expr) {
    Node node;
    switch (expr.kind()) {
        case Expr::Kind::Const:
            node.op = Op::Const;
            node.value = expr.as<Expr::Const>().value;
            if (node.value.is_str()) node.dict.push_back(node.value.as_str());
            return push(std::move(node));
        case Expr::Kind::AttrLookup: {
            const auto& a = expr.as<Expr::AttrLookup>();
            const auto var = std::find(vars_.begin(), vars_.end(), a.var);
            KELVRA_CHECK(var != vars_.end(), "a column program reads a property of another variable");
            node.op = Op::Column;
            node.attr = attr_slot(a.attr, static_cast<std::size_t>(var - vars_.begin()));
            // A property read twice is one node.
            for (std::size_t k = 0; k < nodes_.size(); ++k) {
                if (nodes_[k].op == Op::Column && nodes_[k].attr == node.attr) return k;
            }
            return push(std::move(node));
        }
        case Expr::Kind::Binop: {
            const auto& b = expr.as<Expr::Binop>();
            const std::size_t left = add(*b.left);
            const std::size_t right = add(*b.right);
            node.op = Op::Bin;
            node.bin = b.op;
            node.left = left;
            node.right = right;
            return push(std::move(node));
        }
        case Expr::Kind::Unop: {
            const auto& u = expr.as<Expr::Unop>();
            node.left = add(*u.operand);
            node.op = u.op == syntax::UnOp::Not ? Op::Not : Op::Neg;
            return push(std::move(node));
        }
        case Expr::Kind::IsNull: {
            const auto& n = expr.as<Expr::IsNull>();
            node.left = add(*n.operand);
            node.op = Op::IsNull;
            node.negated = n.negated;
            return push(std::move(node));
        }
        case Expr::Kind::Call: {
            const auto& c = expr.as<Expr::Call>();
            const std::optional<engine::Builtin> fn = numeric_builtin(c.name);
            KELVRA_CHECK(fn.has_value(), "a column program given a call it does not compile");
            // Arguments past the ones the function reads are never evaluated.
            const std::size_t count = std::min(c.args.size(), engine::builtin_value_arity(*fn));
            for (std::size_t i = 0; i < count; ++i) node.args.push_back(add(c.args[i]));
            node.op = Op::Call;
            node.fn = *fn;
            return push(std::move(node));
        }
        case Expr::Kind::Case: {
            const auto& c = expr.as<Expr::Case>();
            node.op = Op::Case;
            // Results that are all constant strings or nulls come out as
            // ids into the node's own dictionary.
            bool strings = true;
            const auto constant_result = [&](const Expr& result) {
                const auto* k = result.get_if<Expr::Const>();
                if (k == nullptr || !(k->value.is_str() || k->value.is_null())) {
                    strings = false;
                    return;
                }
                std::uint32_t id = 0;
                if (k->value.is_str()) {
                    const auto at = std::find(node.dict.begin(), node.dict.end(), k->value.as_str());
                    id = static_cast<std::uint32_t>(at - node.dict.begin());
                    if (at == node.dict.end()) node.dict.push_back(k->value.as_str());
                }
                node.results_str.push_back(id);
            };
            for (const auto& [cond, result] : c.branches) {
                node.args.push_back(add(cond));
                node.args.push_back(add(result));
                constant_result(result);
            }
            if (c.else_expr) {
                node.has_else = true;
                node.args.push_back(add(**c.else_expr));
                constant_result(**c.else_expr);
            }
            if (!strings || node.dict.empty()) {
                node.results_str.clear();
                node.dict.clear();
            }
            return push(std::move(node));
        }
        default: break;
    }
    throw support::InternalError("a column program given an expression it does not compile: " + expr.to_string());
}

std::size_t Program::Impl::add_pred(const syntax::ValuePred& pred) {
    Node column;
    column.op = Op::Column;
    column.attr = attr_slot(pred.key);
    std::size_t left = nodes_.size();
    bool found = false;
    for (std::size_t k = 0; k < nodes_.size() && !found; ++k) {
        if (nodes_[k].op == Op::Column && nodes_[k].attr == column.attr) {
            left = k;
            found = true;
        }
    }
    if (!found) left = push(std::move(column));
    Node node;
    node.op = Op::Pred;
    node.bin = pred.op;
    node.left = left;
    node.value = pred.value;
    return push(std::move(node));
}

struct BatchRun::Impl {
    struct Buffers {
        std::vector<std::uint8_t> state;
        std::vector<std::int64_t> i;
        std::vector<double> f;
        std::vector<std::uint8_t> b;
        std::vector<std::uint32_t> s;
        std::vector<model::Value> any;
        // A string comparison with a constant: per id of `verdict_dict`,
        // the outcome, 2 until first met.
        std::vector<std::uint8_t> verdict;
        const std::vector<std::string>* verdict_dict = nullptr;
    };

    Impl(const Program::Impl& program, std::vector<std::shared_ptr<const PropertyColumn>> columns, Vec* vecs);

    void run_nodes(std::size_t begin, std::span<const std::uint32_t* const> at, std::size_t n, std::size_t from = 0,
                   std::size_t to = SIZE_MAX);
    void eval_column(std::size_t k, std::size_t begin, std::size_t n);
    void gather_column(std::size_t k, const std::uint32_t* at, std::size_t n);
    void eval_bin(std::size_t k, std::size_t n);
    void eval_not(std::size_t k, std::size_t n);
    void eval_neg(std::size_t k, std::size_t n);
    void eval_is_null(std::size_t k, std::size_t n);
    void eval_pred(std::size_t k, std::size_t n);
    void eval_case(std::size_t k, std::size_t n);
    void eval_call(std::size_t k, std::size_t n);
    // `x op c` into out_b for the rows whose state `st` says are values,
    // x a vector of strings that is not constant, c a string: through a
    // table of each dictionary id's outcome for a small dictionary, else
    // by the strings' prefixes, their text where the prefixes tie.
    // `x IN list` for a constant list: strings by each id's outcome, found
    // the first time it is met; integers against a list of integers. False
    // when the kernel does not take the pair.
    bool in_str_const(std::size_t k, const Vec& x, const model::Value& list, std::size_t n);
    bool in_int_const(std::size_t k, const Vec& x, const model::Value& list, std::size_t n);
    void compare_str_const(std::size_t k, const Vec& x, std::string_view c, syntax::BinOp op, const std::uint8_t* st,
                           std::uint8_t* out_b, std::size_t n);
    // The general evaluator's operator table over the rows' values.
    void generic_bin(std::size_t k, std::size_t n);
    void generic_unary(std::size_t k, std::size_t n);
    Buffers& out(std::size_t k);
    // The buffers of node `k` with its vector pointed at them as a fresh
    // vector of `lane` (Int, Float, Bool or Any), sized for a batch.
    Buffers& fresh_output(std::size_t k, Lane lane);

    const Program::Impl& program_;
    std::vector<std::shared_ptr<const PropertyColumn>> columns_;
    // The run's vectors, one per node (`BatchRun::vecs_`).
    Vec* vecs_;
    std::vector<Buffers> buffers_;
    // Per row of a CASE, the result it takes.
    std::vector<std::uint32_t> pick_;
    // The rows of a string comparison whose prefixes tie.
    std::vector<std::uint32_t> ties_;
};

BatchRun::Impl::Impl(const Program::Impl& program, std::vector<std::shared_ptr<const PropertyColumn>> columns,
                     Vec* vecs)
    : program_(program), columns_(std::move(columns)), vecs_(vecs), buffers_(program.nodes_.size()) {
    KELVRA_CHECK(columns_.size() == program.attrs_.size(), "a column program run without its columns");
    for (std::size_t k = 0; k < program.nodes_.size(); ++k) {
        const Program::Impl::Node& node = program.nodes_[k];
        if (node.op != Program::Impl::Op::Const) continue;
        // A constant is one row, set up once for every batch.
        Buffers& buf = buffers_[k];
        buf.state.assign(1, node.value.is_null() ? kNull : kValue);
        Vec& v = vecs_[k];
        v.constant = true;
        v.state = buf.state.data();
        switch (node.value.kind()) {
            case model::Value::Kind::Null: v.lane = Lane::Null; break;
            case model::Value::Kind::Int:
                buf.i.assign(1, node.value.as_int());
                v.lane = Lane::Int;
                v.i = buf.i.data();
                break;
            case model::Value::Kind::Float:
                buf.f.assign(1, node.value.as_float());
                v.lane = Lane::Float;
                v.f = buf.f.data();
                break;
            case model::Value::Kind::Bool:
                buf.b.assign(1, node.value.as_bool() ? 1 : 0);
                v.lane = Lane::Bool;
                v.b = buf.b.data();
                break;
            case model::Value::Kind::Str: {
                static constexpr std::uint32_t kFirst = 0;
                v.lane = Lane::Str;
                v.s = &kFirst;
                v.dict = &node.dict;
                break;
            }
            default:
                buf.any.assign(1, node.value);
                v.lane = Lane::Any;
                v.any = buf.any.data();
                break;
        }
    }
}

BatchRun::Impl::Buffers& BatchRun::Impl::out(std::size_t k) {
    Buffers& buf = buffers_[k];
    if (buf.state.size() < kBatch) buf.state.resize(kBatch);
    return buf;
}

BatchRun::Impl::Buffers& BatchRun::Impl::fresh_output(std::size_t k, Lane lane) {
    Buffers& buf = out(k);
    Vec& v = vecs_[k];
    v = Vec{};
    v.lane = lane;
    v.state = buf.state.data();
    const auto fit = [](auto& lane_buffer) {
        if (lane_buffer.size() < kBatch) lane_buffer.resize(kBatch);
        return lane_buffer.data();
    };
    switch (lane) {
        case Lane::Int: v.i = fit(buf.i); break;
        case Lane::Float: v.f = fit(buf.f); break;
        case Lane::Bool: v.b = fit(buf.b); break;
        case Lane::Any: v.any = fit(buf.any); break;
        default: KELVRA_CHECK(false, "a fresh output of a lane without a buffer");
    }
    return buf;
}

BatchRun::BatchRun(const Program& program, std::vector<std::shared_ptr<const PropertyColumn>> columns)
    : vecs_(program.impl_->nodes_.size()),
      impl_(std::make_unique<Impl>(*program.impl_, std::move(columns), vecs_.data())) {}

BatchRun::~BatchRun() = default;
// The vectors' block moves with them, so the kernels' pointer to it holds.
BatchRun::BatchRun(BatchRun&& other) noexcept = default;

void BatchRun::run(std::size_t begin, std::size_t n) { impl_->run_nodes(begin, {}, n); }

void BatchRun::run(std::size_t begin, std::size_t n, std::size_t from, std::size_t to) {
    KELVRA_CHECK(n <= kBatch && from <= to && to <= impl_->program_.nodes_.size(), "a column run of nodes it lacks");
    impl_->run_nodes(begin, {}, n, from, to);
}

void BatchRun::run_at(std::span<const std::uint32_t* const> at, std::size_t n) {
    KELVRA_CHECK(n <= kBatch && at.size() == impl_->program_.vars_.size(), "a gathered column run without its rows");
    impl_->run_nodes(0, at, n);
}

void BatchRun::Impl::run_nodes(std::size_t begin, std::span<const std::uint32_t* const> at, std::size_t n,
                               std::size_t from, std::size_t to) {
    to = std::min(to, program_.nodes_.size());
    for (std::size_t k = from; k < to; ++k) {
        switch (program_.nodes_[k].op) {
            case Program::Impl::Op::Const: break;
            case Program::Impl::Op::Column:
                if (at.empty()) {
                    eval_column(k, begin, n);
                } else {
                    gather_column(k, at[program_.attr_vars_[program_.nodes_[k].attr]], n);
                }
                break;
            case Program::Impl::Op::Bin: eval_bin(k, n); break;
            case Program::Impl::Op::Not: eval_not(k, n); break;
            case Program::Impl::Op::Neg: eval_neg(k, n); break;
            case Program::Impl::Op::IsNull: eval_is_null(k, n); break;
            case Program::Impl::Op::Pred: eval_pred(k, n); break;
            case Program::Impl::Op::Case: eval_case(k, n); break;
            case Program::Impl::Op::Call: eval_call(k, n); break;
        }
    }
}

void BatchRun::Impl::eval_column(std::size_t k, std::size_t begin, std::size_t n) {
    const PropertyColumn& col = *columns_[program_.nodes_[k].attr];
    Vec& v = vecs_[k];
    v = Vec{};
    switch (col.kind()) {
        case PropertyColumn::Kind::Null: v.lane = Lane::Null; break;
        case PropertyColumn::Kind::Int:
            v.lane = Lane::Int;
            v.i = col.ints() + begin;
            break;
        case PropertyColumn::Kind::Float:
            v.lane = Lane::Float;
            v.f = col.floats() + begin;
            break;
        case PropertyColumn::Kind::Bool:
            v.lane = Lane::Bool;
            v.b = col.bools() + begin;
            break;
        case PropertyColumn::Kind::Str:
            v.lane = Lane::Str;
            v.s = col.str_ids() + begin;
            v.dict = &col.dict();
            v.prefix = col.str_prefixes();
            break;
        case PropertyColumn::Kind::Mixed: {
            Buffers& buf = out(k);
            v.lane = Lane::Any;
            v.any = col.mixed() + begin;
            for (std::size_t r = 0; r < n; ++r) buf.state[r] = v.any[r].is_null() ? kNull : kValue;
            v.state = buf.state.data();
            return;
        }
    }
    v.state = col.nulls() + begin;
}

void BatchRun::Impl::gather_column(std::size_t k, const std::uint32_t* at, std::size_t n) {
    const PropertyColumn& col = *columns_[program_.nodes_[k].attr];
    Buffers& buf = out(k);
    std::uint8_t* st = buf.state.data();
    Vec& v = vecs_[k];
    v = Vec{};
    v.state = st;
    const auto fit = [](auto& lane_buffer) {
        if (lane_buffer.size() < kBatch) lane_buffer.resize(kBatch);
        return lane_buffer.data();
    };
    // A null column's mask marks every row: its rows need no lane.
    const std::uint8_t* nulls = col.kind() == PropertyColumn::Kind::Mixed ? nullptr : col.nulls();
    for (std::size_t r = 0; nulls != nullptr && r < n; ++r) st[r] = nulls[at[r]];
    switch (col.kind()) {
        case PropertyColumn::Kind::Null: v.lane = Lane::Null; break;
        case PropertyColumn::Kind::Int: {
            v.lane = Lane::Int;
            std::int64_t* out_i = fit(buf.i);
            const std::int64_t* in = col.ints();
            for (std::size_t r = 0; r < n; ++r) out_i[r] = in[at[r]];
            v.i = out_i;
            break;
        }
        case PropertyColumn::Kind::Float: {
            v.lane = Lane::Float;
            double* out_f = fit(buf.f);
            const double* in = col.floats();
            for (std::size_t r = 0; r < n; ++r) out_f[r] = in[at[r]];
            v.f = out_f;
            break;
        }
        case PropertyColumn::Kind::Bool: {
            v.lane = Lane::Bool;
            std::uint8_t* out_b = fit(buf.b);
            const std::uint8_t* in = col.bools();
            for (std::size_t r = 0; r < n; ++r) out_b[r] = in[at[r]];
            v.b = out_b;
            break;
        }
        case PropertyColumn::Kind::Str: {
            v.lane = Lane::Str;
            std::uint32_t* out_s = fit(buf.s);
            const std::uint32_t* in = col.str_ids();
            for (std::size_t r = 0; r < n; ++r) out_s[r] = in[at[r]];
            v.s = out_s;
            v.dict = &col.dict();
            v.prefix = col.str_prefixes();
            break;
        }
        case PropertyColumn::Kind::Mixed: {
            v.lane = Lane::Any;
            model::Value* out_any = fit(buf.any);
            const model::Value* in = col.mixed();
            for (std::size_t r = 0; r < n; ++r) {
                out_any[r] = in[at[r]];
                st[r] = out_any[r].is_null() ? kNull : kValue;
            }
            v.any = out_any;
            break;
        }
    }
}

void BatchRun::Impl::eval_bin(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const Vec& l = vecs_[node.left];
    const Vec& r = vecs_[node.right];
    const std::size_t ls = l.constant ? 0 : 1;
    const std::size_t rs = r.constant ? 0 : 1;
    const BinOp op = node.bin;
    Vec& v = vecs_[k];
    v = Vec{};
    Buffers& buf = out(k);
    std::uint8_t* st = buf.state.data();
    v.state = st;
    // The operands' arrays are held in locals: a store through a byte
    // pointer may alias their fields, which would be read again per row.
    with_strides(ls, rs, [&, lst = l.state, rst = r.state](auto lk, auto rk) {
        for (std::size_t row = 0; row < n; ++row) st[row] = both(lst[row * lk], rst[row * rk]);
    });

    if (op == BinOp::In && r.constant && !l.constant && r.lane == Lane::Any && r.state[0] == kValue) {
        if (l.lane == Lane::Str && in_str_const(k, l, r.any[0], n)) return;
        if (l.lane == Lane::Int && in_int_const(k, l, r.any[0], n)) return;
    }
    if (syntax::is_comparison(op)) {
        if (buf.b.size() < kBatch) buf.b.resize(kBatch);
        std::uint8_t* out_b = buf.b.data();
        v.lane = Lane::Bool;
        v.b = out_b;
        if (l.lane == Lane::Int && r.lane == Lane::Int) {
            with_comparison(op, [&](auto o) {
                with_strides(ls, rs, [&, li = l.i, ri = r.i](auto lk, auto rk) {
                    for (std::size_t row = 0; row < n; ++row) {
                        const std::int64_t a = li[row * lk];
                        const std::int64_t c = ri[row * rk];
                        out_b[row] = ordered_result(o.value, a < c, a > c);
                    }
                });
            });
            return;
        }
        if (is_number(l.lane) && is_number(r.lane)) {
            compare_numbers(op, l, r, out_b, n);
            return;
        }
        if (l.lane == Lane::Str && r.lane == Lane::Str) {
            // One side a constant string: by dictionary ids or prefixes.
            if (r.constant && !l.constant && r.state[0] == kValue) {
                compare_str_const(k, l, (*r.dict)[r.s[0]], op, st, out_b, n);
                return;
            }
            if (l.constant && !r.constant && l.state[0] == kValue) {
                compare_str_const(k, r, (*l.dict)[l.s[0]], mirrored(op), st, out_b, n);
                return;
            }
            // Ids of one dictionary, whose strings are distinct, are equal
            // exactly when their strings are.
            if (l.dict == r.dict && (op == BinOp::Eq || op == BinOp::Ne)) {
                const bool eq = op == BinOp::Eq;
                with_strides(ls, rs, [&, li = l.s, ri = r.s](auto lk, auto rk) {
                    for (std::size_t row = 0; row < n; ++row) out_b[row] = (li[row * lk] == ri[row * rk]) == eq;
                });
                return;
            }
            for (std::size_t row = 0; row < n; ++row) {
                if (st[row] != kValue) continue;
                const std::string_view a = (*l.dict)[l.s[row * ls]];
                const std::string_view c = (*r.dict)[r.s[row * rs]];
                const int cmp = a.compare(c);
                out_b[row] = ordered_result(op, cmp < 0, cmp > 0);
            }
            return;
        }
        if (l.lane == Lane::Bool && r.lane == Lane::Bool) {
            with_comparison(op, [&](auto o) {
                with_strides(ls, rs, [&, lb = l.b, rb = r.b](auto lk, auto rk) {
                    for (std::size_t row = 0; row < n; ++row) {
                        const std::uint8_t a = lb[row * lk];
                        const std::uint8_t c = rb[row * rk];
                        out_b[row] = ordered_result(o.value, a < c, a > c);
                    }
                });
            });
            return;
        }
        generic_bin(k, n);
        return;
    }

    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::Mod:
            if (l.lane == Lane::Int && r.lane == Lane::Int) {
                if (buf.i.size() < kBatch) buf.i.resize(kBatch);
                std::int64_t* out_i = buf.i.data();
                v.lane = Lane::Int;
                v.i = out_i;
                // By one divisor every row may take: no division per row.
                const bool dividing = op == BinOp::Div || op == BinOp::Mod;
                if (dividing && r.constant && r.state[0] == kValue && r.i[0] != 0 && r.i[0] != -1) {
                    const ConstDivisor d(r.i[0]);
                    // A row that is not a value gets a value it ignores.
                    const std::int64_t* li = l.i;
                    if (op == BinOp::Div) {
                        for (std::size_t row = 0; row < n; ++row) out_i[row] = d.quotient(li[row * ls]);
                    } else {
                        for (std::size_t row = 0; row < n; ++row) out_i[row] = d.remainder(li[row * ls]);
                    }
                    return;
                }
                if (op == BinOp::Add || op == BinOp::Sub || op == BinOp::Mul) {
                    // Two's-complement wrap-around, as the evaluator's integers.
                    with_strides(ls, rs, [&, li = l.i, ri = r.i](auto lk, auto rk) {
                        for (std::size_t row = 0; row < n; ++row) {
                            const auto a = static_cast<std::uint64_t>(li[row * lk]);
                            const auto c = static_cast<std::uint64_t>(ri[row * rk]);
                            const std::uint64_t x = op == BinOp::Add ? a + c : op == BinOp::Sub ? a - c : a * c;
                            out_i[row] = static_cast<std::int64_t>(x);
                        }
                    });
                    return;
                }
                for (std::size_t row = 0; row < n; ++row) {
                    // Two's-complement wrap-around, as the evaluator's integers.
                    const auto a = static_cast<std::uint64_t>(l.i[row * ls]);
                    const auto c = static_cast<std::uint64_t>(r.i[row * rs]);
                    switch (op) {
                        case BinOp::Add: out_i[row] = static_cast<std::int64_t>(a + c); break;
                        case BinOp::Sub: out_i[row] = static_cast<std::int64_t>(a - c); break;
                        case BinOp::Mul: out_i[row] = static_cast<std::int64_t>(a * c); break;
                        default: {
                            const std::int64_t x = l.i[row * ls];
                            const std::int64_t y = r.i[row * rs];
                            if (st[row] != kValue) break;
                            if (y == 0 || (x == std::numeric_limits<std::int64_t>::min() && y == -1)) {
                                st[row] = kError;
                                break;
                            }
                            out_i[row] = op == BinOp::Div ? x / y : x % y;
                            break;
                        }
                    }
                }
                return;
            }
            if (op != BinOp::Mod && is_number(l.lane) && is_number(r.lane)) {
                if (buf.f.size() < kBatch) buf.f.resize(kBatch);
                double* out_f = buf.f.data();
                v.lane = Lane::Float;
                v.f = out_f;
                for (std::size_t row = 0; row < n; ++row) {
                    const double a = l.lane == Lane::Int ? static_cast<double>(l.i[row * ls]) : l.f[row * ls];
                    const double c = r.lane == Lane::Int ? static_cast<double>(r.i[row * rs]) : r.f[row * rs];
                    switch (op) {
                        case BinOp::Add: out_f[row] = a + c; break;
                        case BinOp::Sub: out_f[row] = a - c; break;
                        case BinOp::Mul: out_f[row] = a * c; break;
                        default: out_f[row] = a / c; break;
                    }
                }
                return;
            }
            break;
        case BinOp::And:
        case BinOp::Or:
            if (l.lane == Lane::Bool && r.lane == Lane::Bool) {
                if (buf.b.size() < kBatch) buf.b.resize(kBatch);
                std::uint8_t* out_b = buf.b.data();
                v.lane = Lane::Bool;
                v.b = out_b;
                // Without branches: a row that neither operand decides
                // keeps the state both gave it (its value then the other
                // outcome); a failed row stays failed.
                const auto loop = [&](auto is_and) {
                    with_strides(ls, rs, [&, lst = l.state, rst = r.state, lb = l.b, rb = r.b](auto lk, auto rk) {
                        for (std::size_t row = 0; row < n; ++row) {
                            const std::uint8_t s0 = st[row];
                            const bool a = lb[row * lk] != 0;
                            const bool c = rb[row * rk] != 0;
                            // The value that decides alone: false for AND, true for OR.
                            const bool decided = (((lst[row * lk] == kValue) & (a != is_and.value)) |
                                                  ((rst[row * rk] == kValue) & (c != is_and.value))) &
                                                 (s0 != kError);
                            st[row] = decided ? std::uint8_t{kValue} : s0;
                            out_b[row] = static_cast<std::uint8_t>(decided != is_and.value);
                        }
                    });
                };
                if (op == BinOp::And) {
                    loop(std::true_type{});
                } else {
                    loop(std::false_type{});
                }
                return;
            }
            break;
        default: break;
    }
    generic_bin(k, n);
}

void BatchRun::Impl::compare_str_const(std::size_t k, const Vec& x, std::string_view c, BinOp op,
                                       const std::uint8_t* st, std::uint8_t* out_b, std::size_t n) {
    const std::vector<std::string>& dict = *x.dict;
    // Without strings every row is null.
    if (dict.empty()) return;
    const std::uint32_t* __restrict ids = x.s;
    // Dictionaries up to this many strings are compared through a table.
    constexpr std::size_t kTableIds = 4096;
    if (x.prefix != nullptr && dict.size() <= kTableIds) {
        // A column's small dictionary: every id's outcome once per run, then
        // one lookup per row (a null row's id is one of the dictionary's too).
        Buffers& buf = buffers_[k];
        if (buf.verdict_dict != &dict || buf.verdict.size() != dict.size()) {
            buf.verdict.resize(dict.size());
            for (std::size_t id = 0; id < dict.size(); ++id) {
                const int cmp = std::string_view(dict[id]).compare(c);
                buf.verdict[id] = ordered_result(op, cmp < 0, cmp > 0);
            }
            buf.verdict_dict = &dict;
        }
        const std::uint8_t* __restrict verdict = buf.verdict.data();
        for (std::size_t row = 0; row < n; ++row) out_b[row] = verdict[ids[row]];
        return;
    }
    if (x.prefix == nullptr) {
        // Ids of another vector (a CASE's) are read only where the row is a
        // value, each id's outcome found the first time it is met.
        Buffers& buf = buffers_[k];
        if (buf.verdict_dict != &dict || buf.verdict.size() != dict.size()) {
            buf.verdict.assign(dict.size(), 2);
            buf.verdict_dict = &dict;
        }
        std::uint8_t* verdict = buf.verdict.data();
        for (std::size_t row = 0; row < n; ++row) {
            if (st[row] != kValue) continue;
            const std::uint32_t id = ids[row];
            std::uint8_t t = verdict[id];
            if (t > 1) {
                const int cmp = std::string_view(dict[id]).compare(c);
                t = verdict[id] = ordered_result(op, cmp < 0, cmp > 0);
            }
            out_b[row] = t;
        }
        return;
    }
    // Every id of a column's vector is one of its dictionary's, a null
    // row's too.
    const std::uint64_t* __restrict prefix = x.prefix;
    const std::uint64_t cp = str_prefix(c);
    if (ties_.size() < kBatch) ties_.resize(kBatch);
    std::uint32_t* __restrict ties = ties_.data();
    std::size_t tied = 0;
    with_comparison(op, [&](auto o) {
        for (std::size_t row = 0; row < n; ++row) {
            const std::uint64_t p = prefix[ids[row]];
            out_b[row] = ordered_result(o.value, p < cp, p > cp);
            ties[tied] = static_cast<std::uint32_t>(row);
            tied += p == cp;
        }
    });
    for (std::size_t t = 0; t < tied; ++t) {
        const std::uint32_t row = ties[t];
        if (st[row] != kValue) continue;
        const int cmp = std::string_view(dict[ids[row]]).compare(c);
        out_b[row] = ordered_result(op, cmp < 0, cmp > 0);
    }
}

namespace {

// The general evaluator's outcome of `a op c`: its state, and its value in
// `out` when it is one.
std::uint8_t binop_outcome(BinOp op, const model::Value& a, const model::Value& c, model::Value& out) {
    if (!engine::temporal_binop_applies(op, a.kind(), c.kind()) &&
        (!engine::binop_accepts(op, a) || !engine::binop_accepts(op, c))) {
        return kError;
    }
    engine::ExprResult res = engine::eval_binop(op, a, c);
    if (!res) return kError;
    if (res->is_null()) return kNull;
    out = std::move(*res);
    return kValue;
}

}  // namespace

bool BatchRun::Impl::in_str_const(std::size_t k, const Vec& x, const model::Value& list, std::size_t n) {
    const std::vector<std::string>& dict = *x.dict;
    Buffers& buf = buffers_[k];
    // Per id its outcome: 0 or 1 a value, kNull + 2 or kError + 2 a state,
    // 2 until first met; one more slot for a null row.
    constexpr std::uint8_t kUnmet = 2;
    if (buf.verdict_dict != &dict || buf.verdict.size() != dict.size() + 1) {
        buf.verdict.assign(dict.size() + 1, kUnmet);
        buf.verdict_dict = &dict;
    }
    std::uint8_t* verdict = buf.verdict.data();
    const auto outcome = [&](const model::Value& a) {
        model::Value out;
        const std::uint8_t state = binop_outcome(BinOp::In, a, list, out);
        if (state != kValue) return static_cast<std::uint8_t>(state + kUnmet);
        if (!out.is_bool()) return static_cast<std::uint8_t>(kError + kUnmet);
        return static_cast<std::uint8_t>(out.as_bool() ? 1 : 0);
    };
    Vec& v = vecs_[k];
    if (buf.b.size() < kBatch) buf.b.resize(kBatch);
    v.lane = Lane::Bool;
    v.b = buf.b.data();
    std::uint8_t* st = buf.state.data();
    std::uint8_t* out_b = buf.b.data();
    const std::uint32_t* ids = x.s;
    for (std::size_t row = 0; row < n; ++row) {
        const std::uint8_t s = x.state[row];
        if (s == kError) {
            st[row] = kError;
            continue;
        }
        const std::size_t slot = s == kValue ? ids[row] : dict.size();
        std::uint8_t t = verdict[slot];
        if (t == kUnmet) t = verdict[slot] = outcome(s == kValue ? model::Value(dict[ids[row]]) : model::Value());
        st[row] = t < kUnmet ? std::uint8_t{kValue} : static_cast<std::uint8_t>(t - kUnmet);
        out_b[row] = t == 1;
    }
    return true;
}

bool BatchRun::Impl::in_int_const(std::size_t k, const Vec& x, const model::Value& list, std::size_t n) {
    if (!list.is_list()) return false;
    const model::List& items = list.as_list();
    // Integers alone, at least one: a value is in the list or not, a null
    // row unknown (the operands' state).
    if (items.empty() || !std::all_of(items.begin(), items.end(), [](const model::Value& e) { return e.is_int(); })) {
        return false;
    }
    Buffers& buf = buffers_[k];
    Vec& v = vecs_[k];
    if (buf.b.size() < kBatch) buf.b.resize(kBatch);
    v.lane = Lane::Bool;
    v.b = buf.b.data();
    std::uint8_t* __restrict out_b = buf.b.data();
    const std::int64_t* __restrict xi = x.i;
    for (std::size_t row = 0; row < n; ++row) out_b[row] = 0;
    for (const model::Value& e : items) {
        const std::int64_t c = e.as_int();
        for (std::size_t row = 0; row < n; ++row) out_b[row] |= static_cast<std::uint8_t>(xi[row] == c);
    }
    return true;
}

void BatchRun::Impl::generic_bin(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const Vec& l = vecs_[node.left];
    const Vec& r = vecs_[node.right];
    Buffers& buf = fresh_output(k, Lane::Any);
    std::uint8_t* st = buf.state.data();
    for (std::size_t row = 0; row < n; ++row) {
        if (l.state_at(row) == kError || r.state_at(row) == kError) {
            st[row] = kError;
            continue;
        }
        st[row] = binop_outcome(node.bin, l.value(row), r.value(row), buf.any[row]);
    }
}

void BatchRun::Impl::generic_unary(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const Vec& x = vecs_[node.left];
    const syntax::UnOp op = node.op == Program::Impl::Op::Not ? syntax::UnOp::Not : syntax::UnOp::Neg;
    Buffers& buf = fresh_output(k, Lane::Any);
    std::uint8_t* st = buf.state.data();
    for (std::size_t row = 0; row < n; ++row) {
        const std::uint8_t s = x.state_at(row);
        if (s != kValue) {
            st[row] = s;
            continue;
        }
        const model::Value a = x.value(row);
        if (!engine::unop_accepts(op, a)) {
            st[row] = kError;
            continue;
        }
        buf.any[row] = engine::eval_unop(op, a);
        st[row] = buf.any[row].is_null() ? kNull : kValue;
    }
}

void BatchRun::Impl::eval_not(std::size_t k, std::size_t n) {
    const Vec& x = vecs_[program_.nodes_[k].left];
    if (x.lane != Lane::Bool && x.lane != Lane::Null) {
        generic_unary(k, n);
        return;
    }
    Buffers& buf = fresh_output(k, Lane::Bool);
    for (std::size_t row = 0; row < n; ++row) {
        buf.state[row] = x.state_at(row);
        buf.b[row] = x.lane == Lane::Bool && x.b[x.at(row)] == 0 ? 1 : 0;
    }
}

void BatchRun::Impl::eval_neg(std::size_t k, std::size_t n) {
    const Vec& x = vecs_[program_.nodes_[k].left];
    if (x.lane == Lane::Int) {
        Buffers& buf = fresh_output(k, Lane::Int);
        for (std::size_t row = 0; row < n; ++row) {
            buf.state[row] = x.state_at(row);
            // Wraps: the smallest integer stays itself.
            buf.i[row] = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(x.i[x.at(row)]));
        }
        return;
    }
    if (x.lane == Lane::Float) {
        Buffers& buf = fresh_output(k, Lane::Float);
        for (std::size_t row = 0; row < n; ++row) {
            buf.state[row] = x.state_at(row);
            buf.f[row] = -x.f[x.at(row)];
        }
        return;
    }
    generic_unary(k, n);
}

void BatchRun::Impl::eval_is_null(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const Vec& x = vecs_[node.left];
    Buffers& buf = fresh_output(k, Lane::Bool);
    for (std::size_t row = 0; row < n; ++row) {
        // A failed operand counts as null, its error dropped.
        buf.state[row] = kValue;
        buf.b[row] = (x.state_at(row) != kValue) != node.negated ? 1 : 0;
    }
}

void BatchRun::Impl::eval_call(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    // A one-argument function of a number lane: typed, nulls and failed
    // rows passed on, results as the general evaluator's function gives them.
    if (node.args.size() == 1 && node.fn != engine::Builtin::Pow && node.fn != engine::Builtin::Log) {
        const Vec& x = vecs_[node.args[0]];
        const bool int_result = x.lane == Lane::Int && (node.fn == engine::Builtin::Abs || node.fn == engine::Builtin::Sign);
        if (int_result) {
            Buffers& buf = fresh_output(k, Lane::Int);
            for (std::size_t row = 0; row < n; ++row) {
                buf.state[row] = x.state_at(row);
                buf.i[row] = engine::unary_numeric_int(node.fn, x.i[x.at(row)]);
            }
            return;
        }
        if (x.lane == Lane::Int || x.lane == Lane::Float) {
            Buffers& buf = fresh_output(k, Lane::Float);
            for (std::size_t row = 0; row < n; ++row) {
                const std::size_t r = x.at(row);
                std::uint8_t state = x.state[r];
                double out = 0.0;
                if (state == kValue) {
                    const double arg = x.lane == Lane::Int ? static_cast<double>(x.i[r]) : x.f[r];
                    const std::optional<double> result = engine::unary_numeric_double(node.fn, arg);
                    if (result) {
                        out = *result;
                    } else {
                        state = kNull;
                    }
                }
                buf.state[row] = state;
                buf.f[row] = out;
            }
            return;
        }
    }
    Buffers& buf = fresh_output(k, Lane::Any);
    std::uint8_t* st = buf.state.data();
    std::array<model::Value, 2> values;
    const std::size_t count = std::min<std::size_t>(node.args.size(), values.size());
    for (std::size_t row = 0; row < n; ++row) {
        // The arguments left to right, the first that fails the call's
        // result; then the general evaluator's function.
        bool failed = false;
        for (std::size_t a = 0; a < count && !failed; ++a) {
            const Vec& x = vecs_[node.args[a]];
            failed = x.state_at(row) == kError;
            if (!failed) values[a] = x.value(row);
        }
        if (failed) {
            st[row] = kError;
            continue;
        }
        engine::ExprResult res = engine::eval_builtin(node.fn, std::span<const model::Value>(values.data(), count));
        if (!res) {
            st[row] = kError;
            continue;
        }
        st[row] = res->is_null() ? kNull : kValue;
        buf.any[row] = std::move(*res);
    }
}

void BatchRun::Impl::eval_case(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const std::size_t branches = node.args.size() / 2;
    // No result taken (null) or a condition that is a value but not a
    // boolean (an error), past the results.
    const auto none = static_cast<std::uint32_t>(branches + (node.has_else ? 1 : 0));
    const std::uint32_t failed = none + 1;
    if (pick_.size() < kBatch) pick_.resize(kBatch);
    std::uint32_t* pick = pick_.data();
    // The first branch whose condition is true; a null or failed condition
    // is passed over, as the general evaluator passes it over.
    std::fill_n(pick, n, node.has_else ? none - 1 : none);
    for (std::size_t b = branches; b-- > 0;) {
        const Vec& c = vecs_[node.args[2 * b]];
        const auto here = static_cast<std::uint32_t>(b);
        if (c.lane == Lane::Bool) {
            const std::size_t cs = c.constant ? 0 : 1;
            const std::uint8_t* __restrict cst = c.state;
            const std::uint8_t* __restrict cb = c.b;
            for (std::size_t row = 0; row < n; ++row) {
                const std::size_t r = row * cs;
                // A mask rather than a branch: conditions are often random.
                const std::uint32_t take = 0u - static_cast<std::uint32_t>((cst[r] == kValue) & (cb[r] != 0));
                pick[row] = (here & take) | (pick[row] & ~take);
            }
            continue;
        }
        if (c.lane == Lane::Null) continue;
        // Later branches were written first: a row whose condition here is
        // true takes this branch, one whose condition is not a boolean fails
        // here unless an earlier branch is taken.
        for (std::size_t row = 0; row < n; ++row) {
            const std::size_t r = c.at(row);
            if (c.state[r] != kValue) continue;
            if (c.lane == Lane::Any && c.any[r].is_bool()) {
                if (c.any[r].as_bool()) pick[row] = here;
            } else if (c.lane != Lane::Any || !c.any[r].is_null()) {
                pick[row] = failed;
            }
        }
    }
    const auto result = [&](std::uint32_t j) -> const Vec& { return vecs_[node.args[j < branches ? 2 * j + 1 : 2 * branches]]; };
    const std::size_t results = none;
    // The output's lane: the node's own strings; else one lane every result
    // shares (nulls aside), strings only of one dictionary; else values.
    Lane lane = Lane::Null;
    const std::vector<std::string>* dict = nullptr;
    bool one = true;
    for (std::uint32_t j = 0; j < results; ++j) {
        const Vec& v = result(j);
        if (v.lane == Lane::Null) continue;
        if (lane == Lane::Null) {
            lane = v.lane;
            dict = v.dict;
        } else if (v.lane != lane || (lane == Lane::Str && v.dict != dict)) {
            one = false;
        }
    }
    if (!node.results_str.empty()) {
        lane = Lane::Str;
    } else if (!one || lane == Lane::Null) {
        lane = one ? Lane::Null : Lane::Any;
    }
    Vec& v = vecs_[k];
    Buffers* bufp = nullptr;
    if (lane == Lane::Str || lane == Lane::Null) {
        bufp = &out(k);
        v = Vec{};
        v.lane = lane;
        v.state = bufp->state.data();
        if (lane == Lane::Str) {
            if (bufp->s.size() < kBatch) bufp->s.resize(kBatch);
            v.s = bufp->s.data();
            v.dict = node.results_str.empty() ? dict : &node.dict;
        }
    } else {
        bufp = &fresh_output(k, lane);
    }
    Buffers& buf = *bufp;
    std::uint8_t* st = buf.state.data();
    if (!node.results_str.empty()) {
        // Every result a constant string or null: the state and id of each
        // pick from a table.
        std::array<std::uint8_t, 64> state_of{};
        std::array<std::uint32_t, 64> id_of{};
        if (results + 2 <= state_of.size()) {
            for (std::uint32_t j = 0; j < results; ++j) {
                state_of[j] = result(j).state[0];
                id_of[j] = node.results_str[j];
            }
            state_of[none] = kNull;
            state_of[failed] = kError;
            std::uint32_t* __restrict out_s = buf.s.data();
            for (std::size_t row = 0; row < n; ++row) {
                const std::uint32_t j = pick[row];
                st[row] = state_of[j];
                out_s[row] = id_of[j];
            }
            return;
        }
    }
    for (std::size_t row = 0; row < n; ++row) {
        const std::uint32_t j = pick[row];
        if (j >= results) {
            st[row] = j == failed ? kError : kNull;
            continue;
        }
        const Vec& x = result(j);
        const std::size_t r = x.at(row);
        st[row] = x.state[r];
        if (st[row] != kValue) continue;
        switch (lane) {
            case Lane::Int: buf.i[row] = x.i[r]; break;
            case Lane::Float: buf.f[row] = x.f[r]; break;
            case Lane::Bool: buf.b[row] = x.b[r]; break;
            case Lane::Str: buf.s[row] = node.results_str.empty() ? x.s[r] : node.results_str[j]; break;
            case Lane::Any: buf.any[row] = x.value(row); break;
            case Lane::Null: break;
        }
    }
}

void BatchRun::Impl::eval_pred(std::size_t k, std::size_t n) {
    const Program::Impl::Node& node = program_.nodes_[k];
    const Vec& x = vecs_[node.left];
    const model::Value& c = node.value;
    Buffers& buf = fresh_output(k, Lane::Bool);
    std::fill_n(buf.state.begin(), n, kValue);
    std::uint8_t* out_b = buf.b.data();
    const BinOp op = node.bin;
    // The filter comparison: never null, false for a null or a pair of
    // kinds without an order, a NaN pair equal.
    if (x.lane == Lane::Int && c.is_int()) {
        const std::int64_t y = c.as_int();
        const std::int64_t* __restrict in = x.i;
        const std::uint8_t* __restrict in_state = x.state;
        std::uint8_t* __restrict out = out_b;
        with_comparison(op, [&](auto o) {
            for (std::size_t row = 0; row < n; ++row) {
                const std::int64_t a = in[row];
                out[row] = static_cast<std::uint8_t>((in_state[row] == kValue) & ordered_result(o.value, a < y, a > y));
            }
        });
        return;
    }
    if (is_number(x.lane) && (c.is_int() || c.is_float())) {
        const double y = c.is_int() ? static_cast<double>(c.as_int()) : c.as_float();
        const std::uint8_t* __restrict in_state = x.state;
        std::uint8_t* __restrict out = out_b;
        const auto loop = [&](const auto* __restrict in) {
            with_comparison(op, [&](auto o) {
                for (std::size_t row = 0; row < n; ++row) {
                    const auto a = static_cast<double>(in[row]);
                    out[row] = static_cast<std::uint8_t>((in_state[row] == kValue) & ordered_result(o.value, a < y, a > y));
                }
            });
        };
        if (x.lane == Lane::Int) {
            loop(x.i);
        } else {
            loop(x.f);
        }
        return;
    }
    if (x.lane == Lane::Str && !x.constant && c.is_str()) {
        compare_str_const(k, x, c.as_str(), op, x.state, out_b, n);
        for (std::size_t row = 0; row < n; ++row) out_b[row] = x.state[row] == kValue ? out_b[row] : 0;
        return;
    }
    for (std::size_t row = 0; row < n; ++row) {
        out_b[row] = x.state_at(row) == kValue && runtime::cmp_values(x.value(row), op, c);
    }
}

}  // namespace kelvra::runtime::columns
