// Evaluation of the built-in functions: numeric functions, CAST, the temporal
// constructors, VECTOR and the path functions. The store reaches VECTOR
// through a small reader seam (`VectorReader`, implemented by the holder of
// the vector sets), so this table needs no store type.
#include "runtime/engine/builtins.hpp"

#include <cmath>
#include <limits>

#include "model/calendar.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

namespace {

using model::Value;

// `arity` is the most argument values `eval_builtin` keeps. CAST counts one, because its target
// type reaches it through `CallContext` and not as a value.
struct BuiltinInfo {
    std::string_view name;
    std::uint8_t arity;  // argument values read
};

// Indexed by `Builtin`.
constexpr std::array<BuiltinInfo, kBuiltinCount> kBuiltins{{
    {"LN", 1},
    {"ABS", 1},
    {"SIN", 1},
    {"COS", 1},
    {"TAN", 1},
    {"EXP", 1},
    {"CEIL", 1},
    {"SQRT", 1},
    {"SIGN", 1},
    {"FLOOR", 1},
    {"ROUND", 1},
    {"RADIANS", 1},
    {"DEGREES", 1},
    {"POW", 2},
    {"LOG", 2},
    {"CAST", 1},
    {"DATE", 1},
    {"LOCAL_DATETIME", 1},
    {"VECTOR", 2},
    {"NODES", 1},
    {"EDGES", 1},
    {"ELEMENTS", 1},
    {"PATH_LENGTH", 1},
    {"CARDINALITY", 1},
}};

// A `Builtin` value indexes `kBuiltins` directly, so the enum and the table must list the
// functions in the same order.
const BuiltinInfo& info(Builtin fn) { return kBuiltins[static_cast<std::size_t>(fn)]; }

// A finite double as a Float; infinities and NaN as null.
Value finite_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(); }

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }

// The caller must have checked `is_number` first; any value that is not an Int is read as a Float.
double to_double(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

// The i-th argument, null when the call has fewer.
const Value& arg_or_null(std::span<const Value> args, std::size_t i) {
    // A function-local static, so the returned reference outlives the call.
    static const Value null;
    return i < args.size() ? args[i] : null;
}

}  // namespace

// LN, ABS, SIN, ..., DEGREES over a double (an Int argument converted): null
// for a result that is not finite and for SIGN of NaN.
std::optional<double> unary_numeric_double(Builtin fn, double x) {
    // Results that are not finite become absent. For example, LN(0) gives -inf and SQRT(-1) gives
    // NaN, and both come out null.
    const auto finite = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
    switch (fn) {
        case Builtin::Ln: return finite(std::log(x));
        case Builtin::Abs: return finite(std::fabs(x));
        case Builtin::Sin: return finite(std::sin(x));
        case Builtin::Cos: return finite(std::cos(x));
        case Builtin::Tan: return finite(std::tan(x));
        case Builtin::Exp: return finite(std::exp(x));
        case Builtin::Ceil: return finite(std::ceil(x));
        case Builtin::Sqrt: return finite(std::sqrt(x));
        case Builtin::Sign:
            if (std::isnan(x)) return std::nullopt;
            // Both zeros give 0.0, since -0.0 is neither above nor below zero.
            return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
        case Builtin::Floor: return finite(std::floor(x));
        case Builtin::Round: return finite(std::round(x));
        // Multiplies by pi/180; DEGREES uses its inverse, 180/pi.
        case Builtin::Radians: return finite(x * 0.017453292519943295);
        case Builtin::Degrees: return finite(x * 57.29577951308232);
        default: support::internal_error("not a one-argument numeric built-in");
    }
}

std::int64_t unary_numeric_int(Builtin fn, std::int64_t i) {
    if (fn == Builtin::Abs) {
        // Two's complement: the smallest integer stays itself.
        const auto bits = static_cast<std::uint64_t>(i);
        // The negation is done in unsigned arithmetic, so it cannot overflow. For -5, `bits` is
        // 2^64-5 and `0 - bits` is 5. For the smallest Int, the result is 2^63, which casts back
        // to the same value.
        return static_cast<std::int64_t>(i < 0 ? 0 - bits : bits);
    }
    KELVRA_CHECK(fn == Builtin::Sign, "an integer result of a built-in that gives floats");
    // Subtracting the two booleans gives 1, 0 or -1.
    return (i > 0) - (i < 0);
}

namespace {

ExprResult unary_numeric(Builtin fn, const Value& arg) {
    if (arg.is_null()) return Value();
    if (!is_number(arg)) return eval_error(support::format("{} requires a numeric argument", info(fn).name));
    // Only ABS and SIGN keep an Int result for an Int argument. Every other function converts to
    // double and returns a Float, so FLOOR(3) gives 3.0.
    if (arg.is_int() && (fn == Builtin::Abs || fn == Builtin::Sign)) return Value(unary_numeric_int(fn, arg.as_int()));
    const std::optional<double> r = unary_numeric_double(fn, to_double(arg));
    return r ? Value(*r) : Value();
}

ExprResult binary_numeric(Builtin fn, const Value& a, const Value& b) {
    // Null is checked before the kinds, so POW(null, 'x') gives null and not an error.
    if (a.is_null() || b.is_null()) return Value();
    if (!is_number(a) || !is_number(b)) {
        return eval_error(support::format("{} requires numeric arguments", info(fn).name));
    }
    const double x = to_double(a);
    const double y = to_double(b);
    // LOG(a, b) is the logarithm of b to the base a.
    return finite_or_null(fn == Builtin::Pow ? std::pow(x, y) : std::log(y) / std::log(x));
}

ExprResult cast(std::span<const Value> args, const CallContext& context) {
    // A missing target type is an error, not null.
    if (context.cast_target == nullptr) return eval_error("CAST missing target type");
    return cast_value_to_type(arg_or_null(args, 0), *context.cast_target);
}

// DATE and LOCAL_DATETIME: the clock without an argument, else a string or a
// field record; `Count` is the variant's day or millisecond count.
template <class Count>
struct TemporalConstructor {
    Count (*now)();
    std::optional<Count> (*parse)(std::string_view);
    std::optional<Count> (*from_record)(const model::Record&);
    Value (*make)(Count);
    // Holds one `{}` placeholder, which is filled with the rejected string.
    std::string_view malformed;       // with the string
    std::string_view bad_record;
    std::string_view wrong_kind;
};

template <class Count>
ExprResult construct_temporal(const TemporalConstructor<Count>& ctor, std::span<const Value> args) {
    // `eval_builtin` trims the arguments to one, so only zero or one argument reaches this point;
    // with none, the clock gives the value.
    if (args.empty()) return ctor.make(ctor.now());
    const Value& arg = args[0];
    switch (arg.kind()) {
        case Value::Kind::Null: return Value();
        case Value::Kind::Str:
            if (auto count = ctor.parse(arg.as_str())) return ctor.make(*count);
            return eval_error(support::format(ctor.malformed, arg.as_str()));
        case Value::Kind::Record:
            if (auto count = ctor.from_record(arg.as_record())) return ctor.make(*count);
            return eval_error(std::string(ctor.bad_record));
        // Any kind other than null, string or record is an error; a null argument gives null.
        default: return eval_error(std::string(ctor.wrong_kind));
    }
}

// DATE works on a 32-bit day count and LOCAL_DATETIME on a 64-bit millisecond count.
constexpr TemporalConstructor<std::int32_t> kDate{
    now_epoch_days,
    model::parse_date_str,
    date_from_record,
    Value::date,
    "malformed date string '{}'",
    "DATE record needs integer year/month/day fields",
    "DATE expects a string or a field record",
};

constexpr TemporalConstructor<std::int64_t> kLocalDatetime{
    now_epoch_millis,
    model::parse_datetime_str,
    datetime_from_record,
    Value::local_datetime,
    "malformed datetime string '{}'",
    "LOCAL_DATETIME record needs integer year/month/day (and optional hour/minute/second/millisecond) fields",
    "LOCAL_DATETIME expects a string or a field record",
};

ExprResult vector(std::span<const Value> args, const CallContext& context) {
    const Value& node = arg_or_null(args, 0);
    const Value& attribute = arg_or_null(args, 1);
    // The attribute is checked first, so a call with both arguments bad reports the attribute.
    if (!attribute.is_str()) {
        return eval_error(support::format("VECTOR expects a string attribute name, got {}", attribute.debug_string()));
    }
    std::uint32_t id = 0;
    if (node.is_node()) {
        id = node.as_node();
    } else if (node.is_int() && node.as_int() >= 0 && node.as_int() <= std::numeric_limits<std::uint32_t>::max()) {
        id = static_cast<std::uint32_t>(node.as_int());
    } else {
        return eval_error(support::format("VECTOR expects a node or a node id, got {}", node.debug_string()));
    }
    // Without a reader, the default lookup has `attribute_loaded` false, which gives the error
    // below.
    const VectorLookup found =
        context.vectors != nullptr ? context.vectors->vector_row(attribute.as_str(), id) : VectorLookup{};
    if (!found.attribute_loaded) {
        return eval_error(support::format("no vector attribute `{}` is loaded for this database", attribute.as_str()));
    }
    // The attribute is loaded but the node has no row, which gives null rather than an error.
    if (!found.row) return Value();
    model::List components;
    components.reserve(found.row->size());
    // Each float component is widened to a double Float.
    for (const float c : *found.row) components.emplace_back(static_cast<double>(c));
    return Value(std::move(components));
}

ExprResult path_function(Builtin fn, std::span<const Value> args) {
    // The span is already trimmed to at most one argument, so only the first is read.
    if (args.empty()) return eval_error(support::format("{} expects one PATH argument, got none", info(fn).name));
    const Value& arg = args[0];
    if (arg.is_null()) return Value();
    if (!arg.is_path()) return eval_error(support::format("{} requires a PATH argument", info(fn).name));
    const std::vector<Value>& elements = arg.as_path();
    std::size_t edges = 0;
    // The edge count is taken once; PATH_LENGTH, the reserve and NODES all reuse it.
    for (const Value& e : elements) edges += e.is_edge() ? 1 : 0;
    switch (fn) {
        case Builtin::PathLength: return Value(static_cast<std::int64_t>(edges));
        case Builtin::Cardinality: return Value(static_cast<std::int64_t>(elements.size()));
        case Builtin::Elements: return Value(model::List(elements));
        case Builtin::Nodes:
        case Builtin::Edges: {
            const bool want_edges = fn == Builtin::Edges;
            model::List out;
            // NODES keeps every element that is not an edge, so it reserves the element count
            // minus the edges.
            out.reserve(want_edges ? edges : elements.size() - edges);
            for (const Value& e : elements) {
                if (e.is_edge() == want_edges) out.push_back(e);
            }
            return Value(std::move(out));
        }
        default: support::internal_error("not a path built-in");
    }
}

}  // namespace

// A linear scan with an exact, case-sensitive compare; the matching row's index is the `Builtin`
// value.
std::optional<Builtin> find_builtin(std::string_view name) {
    for (std::size_t i = 0; i < kBuiltins.size(); ++i) {
        if (kBuiltins[i].name == name) return static_cast<Builtin>(i);
    }
    return std::nullopt;
}

// The canonical name ("LN", "POW", "LOCAL_DATETIME", "PATH_LENGTH").
std::string_view builtin_name(Builtin fn) { return info(fn).name; }

// CAST reads only its value (its target type is no value), the two-argument
// functions two, every other one.
std::size_t builtin_value_arity(Builtin fn) { return info(fn).arity; }

// Returned bare; `eval_call` wraps it in `std::unexpected`.
EvalError unknown_builtin(std::string_view name) {
    return EvalError{support::format("unknown built-in function `{}`", name)};
}

ExprResult eval_builtin(Builtin fn, std::span<const Value> args, const CallContext& context) {
    // Extra arguments are dropped, so LN(1, 2) reads only 1. A shorter span stays short, and
    // `arg_or_null` reads the missing places as null.
    args = args.first(std::min(args.size(), builtin_value_arity(fn)));
    switch (fn) {
        case Builtin::Pow:
        // POW or LOG with one argument reads the second as null, so the result is null.
        case Builtin::Log: return binary_numeric(fn, arg_or_null(args, 0), arg_or_null(args, 1));
        case Builtin::Cast: return cast(args, context);
        case Builtin::Date: return construct_temporal(kDate, args);
        case Builtin::LocalDatetime: return construct_temporal(kLocalDatetime, args);
        case Builtin::Vector: return vector(args, context);
        case Builtin::Nodes:
        case Builtin::Edges:
        case Builtin::Elements:
        case Builtin::PathLength:
        case Builtin::Cardinality: return path_function(fn, args);
        // The remaining functions, LN through DEGREES, take one numeric argument; a call without
        // arguments reads null and gives null.
        default: return unary_numeric(fn, arg_or_null(args, 0));
    }
}

}  // namespace kelvra::runtime::engine
