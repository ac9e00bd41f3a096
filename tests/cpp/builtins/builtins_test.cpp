/*
 * Exercises the built-in scalar functions through eval_call. eval_call takes a name, an arity, a
 * callback that evaluates argument i on demand, and a CallContext carrying CAST's target type and
 * the vector reader. The helpers compare results by kind and, for floats, also by sign bit so
 * signed zeros count, and they compare errors by exact message. Cases cover numeric edge values,
 * the order and extent of argument evaluation, CAST parsing and saturation, date and datetime
 * construction with their range checks, VECTOR lookups against a stub reader, path functions and
 * the name table.
 */
#include "runtime/engine/builtins.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>


namespace kelvra::runtime::engine {
namespace {

using model::List;
using model::Record;
using model::Value;
using types::SimpleType;

// A NaN result is checked on its own, because the EXPECT_DOUBLE_EQ in expect_identical never
// passes for NaN.
const double nan = std::numeric_limits<double>::quiet_NaN();
const std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
const std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

// Turns fixed values into an argument callback. args is captured by reference and lives until
// eval_call returns.
ExprResult call(std::string_view name, std::vector<Value> args, const CallContext& context = {}) {
    return eval_call(
        name, args.size(), [&](std::size_t i) -> ExprResult { return args[i]; }, context);
}

// Same kind and payload, floats compared bit for bit (so -0.0 differs from 0.0).
void expect_identical(const ExprResult& got, const Value& want, const std::string& what) {
    // got.error() is only streamed when the assertion fails, so it is never read from a result
    // that holds a value.
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().message;
    ASSERT_EQ(got->kind(), want.kind()) << what << ": got " << *got;
    if (want.is_float()) {
        // EXPECT_DOUBLE_EQ counts 0.0 and -0.0 as equal, hence the separate sign-bit check.
        EXPECT_EQ(std::signbit(got->as_float()), std::signbit(want.as_float())) << what;
        EXPECT_DOUBLE_EQ(got->as_float(), want.as_float()) << what;
    } else {
        EXPECT_EQ(*got, want) << what;
    }
}

void expect_error(const ExprResult& got, std::string_view message, const std::string& what) {
    ASSERT_FALSE(got.has_value()) << what << ": got " << *got;
    EXPECT_EQ(got.error().message, message) << what;
}

struct Case {
    std::string name;
    std::vector<Value> args;
    Value want;
};

TEST(Builtins, NumericResults) {
    // ABS keeps int_min, whose negation does not fit. SIGN of -0.0 is +0.0 and SIGN of NaN is
    // null. ROUND takes halves away from zero, and FLOOR turns an Int into a Float. SQRT of a
    // negative, LN of 0, EXP overflowing and POW(0, -1) give null rather than NaN or infinity. LOG
    // takes the base first: LOG(2, 8) = 3, LOG(0, 8) = ln 8 / ln 0 = -0.0, and LOG(1, 8) divides
    // by ln 1 = 0 and gives null.
    const std::vector<Case> cases = {
        {"ABS", {Value(-5)}, Value(5)},
        {"ABS", {Value(-5.5)}, Value(5.5)},
        {"ABS", {Value(int_min)}, Value(int_min)},  // two's complement, no trap
        {"SIGN", {Value(-7)}, Value(-1)},
        {"SIGN", {Value(0)}, Value(0)},
        {"SIGN", {Value(-0.0)}, Value(0.0)},
        {"SIGN", {Value(2.5)}, Value(1.0)},
        {"SIGN", {Value(nan)}, Value()},
        {"FLOOR", {Value(2)}, Value(2.0)},
        {"CEIL", {Value(-0.5)}, Value(-0.0)},
        {"ROUND", {Value(2.5)}, Value(3.0)},
        {"ROUND", {Value(-2.5)}, Value(-3.0)},
        {"SQRT", {Value(-1)}, Value()},
        {"SQRT", {Value(16)}, Value(4.0)},
        {"LN", {Value(0)}, Value()},
        {"EXP", {Value(1000)}, Value()},
        {"EXP", {Value(0)}, Value(1.0)},
        {"SIN", {Value(0)}, Value(0.0)},
        {"COS", {Value(0.0)}, Value(1.0)},
        {"TAN", {Value(0)}, Value(0.0)},
        {"DEGREES", {Value(3.141592653589793)}, Value(180.0)},
        {"RADIANS", {Value(180)}, Value(3.141592653589793)},
        {"ABS", {Value()}, Value()},
        {"LOG", {Value(2), Value(8)}, Value(3.0)},
        {"LOG", {Value(0), Value(8)}, Value(-0.0)},  // ln 8 / -inf
        {"LOG", {Value(1), Value(8)}, Value()},
        {"POW", {Value(2), Value(0.5)}, Value(std::sqrt(2.0))},
        {"POW", {Value(2), Value(10)}, Value(1024.0)},
        {"POW", {Value(0), Value(-1)}, Value()},
        {"POW", {Value(), Value("x")}, Value()},  // nulls are tested before kinds
        {"POW", {Value(2), Value()}, Value()},
    };
    for (const Case& c : cases) {
        // The label joins the name and each argument's debug string so that failing cases can be
        // told apart.
        std::string what = c.name;
        for (const Value& a : c.args) what += " " + a.debug_string();
        expect_identical(call(c.name, c.args), c.want, what);
    }
    // RADIANS then DEGREES comes back to 180 within the few-ULP tolerance of EXPECT_DOUBLE_EQ.
    const ExprResult round_trip = call("DEGREES", {*call("RADIANS", {Value(180)})});
    expect_identical(round_trip, Value(180.0), "DEGREES(RADIANS(180))");
}

TEST(Builtins, NumericKindErrors) {
    // Kind errors name the function, and two-argument functions say arguments in the plural.
    expect_error(call("ABS", {Value("x")}), "ABS requires a numeric argument", "ABS");
    expect_error(call("FLOOR", {Value(true)}), "FLOOR requires a numeric argument", "FLOOR");
    expect_error(call("POW", {Value(2), Value("x")}), "POW requires numeric arguments", "POW");
    expect_error(call("LOG", {Value(List{}), Value(2)}), "LOG requires numeric arguments", "LOG");
}

TEST(Builtins, CallEvaluatesArgumentsLeftToRightUpToTheArityAndStopsAtTheFirstError) {
    std::vector<std::size_t> evaluated;
    // Records each index asked for, so the test can see which arguments were evaluated and in what
    // order.
    auto failing_second = [&](std::size_t i) -> ExprResult {
        evaluated.push_back(i);
        if (i == 1) return eval_error("boom");
        return Value(1);
    };
    // Called with arity 3, POW evaluates argument 0, then argument 1, which fails; argument 2 is
    // never reached.
    expect_error(eval_call("POW", 3, failing_second), "boom", "POW");
    EXPECT_EQ(evaluated, (std::vector<std::size_t>{0, 1}));

    evaluated.clear();
    auto failing_first = [&](std::size_t i) -> ExprResult {
        evaluated.push_back(i);
        return i == 0 ? ExprResult(eval_error("first")) : ExprResult(Value(1));
    };
    // LOG stops at its first argument's error without touching the second.
    expect_error(eval_call("LOG", 2, failing_first), "first", "LOG");
    EXPECT_EQ(evaluated, (std::vector<std::size_t>{0}));

    // Surplus arguments and CAST's type operand are never evaluated.
    evaluated.clear();
    auto record = [&](std::size_t i) -> ExprResult {
        evaluated.push_back(i);
        return Value(-2);
    };
    // ABS of -2 given arity 2 reads only argument 0.
    expect_identical(eval_call("ABS", 2, record), Value(2), "ABS with a surplus argument");
    const SimpleType to_float(SimpleType::Kind::F);
    // CAST reads its target type from the context, not from argument 1.
    const CallContext cast_context{.cast_target = &to_float, .vectors = nullptr};
    expect_identical(eval_call("CAST", 2, record, cast_context), Value(-2.0), "CAST");
    // One 0 comes from ABS and one from CAST.
    EXPECT_EQ(evaluated, (std::vector<std::size_t>{0, 0}));

    // The stored name is dispatched exactly as stored; an unknown name evaluates nothing.
    evaluated.clear();
    // Lookup is case-sensitive, so lower-case abs is unknown too, and neither call evaluates an
    // argument.
    expect_error(eval_call("FOO", 1, record), "unknown built-in function `FOO`", "FOO");
    expect_error(eval_call("abs", 1, record), "unknown built-in function `abs`", "abs");
    EXPECT_TRUE(evaluated.empty());
}

TEST(Builtins, Cast) {
    const SimpleType to_int(SimpleType::Kind::Z);
    const SimpleType to_float(SimpleType::Kind::F);
    const SimpleType to_str(SimpleType::Kind::S);
    struct CastCase {
        Value value;
        const SimpleType* target;
        Value want;
    };
    // Strings are trimmed of Unicode white space before parsing. Floats go to Int by truncation
    // toward zero (-2.7 gives -2) and saturate at the Int bounds: 1e30 and 2^63 give int_max, and
    // NaN gives 0. A string at the lower bound parses to int_min. Float parsing accepts a leading
    // sign, a missing integer or fraction part, both -Infinity and INF, and overflow to infinity
    // (1e400).
    const std::vector<CastCase> cases = {
        {Value(" 42 "), &to_int, Value(42)},
        {Value("\u00a0+7\u2003"), &to_int, Value(7)},  // Unicode white space is trimmed
        {Value("-9223372036854775808"), &to_int, Value(int_min)},
        {Value(1e30), &to_int, Value(int_max)},
        {Value(-1e30), &to_int, Value(int_min)},
        {Value(9223372036854775808.0), &to_int, Value(int_max)},
        {Value(-9223372036854775808.0), &to_int, Value(int_min)},
        {Value(nan), &to_int, Value(0)},
        {Value(-2.7), &to_int, Value(-2)},
        {Value(5), &to_int, Value(5)},
        {Value(), &to_int, Value()},
        {Value(3), &to_float, Value(3.0)},
        {Value(" 2.5e1 "), &to_float, Value(25.0)},
        {Value("+.5"), &to_float, Value(0.5)},
        {Value("5."), &to_float, Value(5.0)},
        {Value("-Infinity"), &to_float, Value(-std::numeric_limits<double>::infinity())},
        {Value("INF"), &to_float, Value(std::numeric_limits<double>::infinity())},
        {Value("1e400"), &to_float, Value(std::numeric_limits<double>::infinity())},
        {Value(), &to_str, Value()},
    };
    for (const CastCase& c : cases) {
        const ExprResult got = cast_value_to_type(c.value, *c.target);
        expect_identical(got, c.want, c.value.debug_string() + " to " + c.target->to_string());
    }
    // The NaN text is checked apart, since a NaN result cannot pass expect_identical.
    const ExprResult nan_text = cast_value_to_type(Value("-nan"), to_float);
    ASSERT_TRUE(nan_text && nan_text->is_float());
    EXPECT_TRUE(std::isnan(nan_text->as_float()));

    struct CastError {
        Value value;
        const SimpleType* target;
        std::string message;
    };
    // A string that fails to parse gives an error with the text in single quotes and INTEGER or
    // FLOAT. "4.2" is not truncated and a string one past int_max is not saturated, unlike floats.
    // Other kinds that cannot convert show their debug form and the lowercase type name. Only null
    // casts to str here, so both a string and an Int fail.
    const std::vector<CastError> errors = {
        {Value("4.2"), &to_int, "cannot cast '4.2' to INTEGER"},
        {Value(" +-5"), &to_int, "cannot cast ' +-5' to INTEGER"},
        {Value("-"), &to_int, "cannot cast '-' to INTEGER"},
        {Value("9223372036854775808"), &to_int, "cannot cast '9223372036854775808' to INTEGER"},
        {Value(""), &to_int, "cannot cast '' to INTEGER"},
        {Value("abc"), &to_float, "cannot cast 'abc' to FLOAT"},
        {Value("."), &to_float, "cannot cast '.' to FLOAT"},
        {Value("+-1"), &to_float, "cannot cast '+-1' to FLOAT"},
        {Value("1e"), &to_float, "cannot cast '1e' to FLOAT"},
        {Value(true), &to_int, "cannot cast true to int"},
        {Value::date(0), &to_float, "cannot cast 1970-01-01 to float"},
        {Value("x"), &to_str, "cannot cast \"x\" to str"},
        {Value(1), &to_str, "cannot cast 1 to str"},
    };
    for (const CastError& c : errors) {
        expect_error(cast_value_to_type(c.value, *c.target), c.message, c.value.debug_string());
    }
    // The default context has no cast_target, so CAST reports the missing type.
    expect_error(call("CAST", {Value(1)}), "CAST missing target type", "CAST without a type");
}

TEST(Builtins, Date) {
    // Today's date is bracketed by readings taken before and after the call, so a day change
    // during the call still passes.
    const std::int32_t before = now_epoch_days();
    const ExprResult today = call("DATE", {});
    const std::int32_t after = now_epoch_days();
    ASSERT_TRUE(today && today->is_date());
    EXPECT_GE(today->as_date(), before);
    EXPECT_LE(today->as_date(), after);
    EXPECT_GT(before, 19000);  // after 2022

    // Dates count days from 1970-01-01, which date 0 prints as above. 2024-01-01 is day 19723, and
    // the 15th is 14 days later: 19737.
    expect_identical(call("DATE", {Value("2024-01-15")}), Value::date(19737), "DATE string");
    // 2024 is a leap year: 19723 + 31 (January) + 28 = 19782 for February 29.
    expect_identical(call("DATE", {Value(Record{{"year", 2024}, {"month", 2}, {"day", 29}})}), Value::date(19782),
                     "DATE record");
    expect_identical(call("DATE", {Value()}), Value(), "DATE null");
    expect_error(call("DATE", {Value("15.01.2024")}), "malformed date string '15.01.2024'", "DATE bad string");
    // An impossible day gives the record-fields error, not a null.
    expect_error(call("DATE", {Value(Record{{"year", 2024}, {"month", 2}, {"day", 30}})}),
                 "DATE record needs integer year/month/day fields", "DATE bad record");
    expect_error(call("DATE", {Value(20240115)}), "DATE expects a string or a field record", "DATE int");
}

TEST(Builtins, DateFromRecord) {
    // 2000 is a leap year (divisible by 400), while 2023 and 1900 are not (1900 is divisible by
    // 100 but not 400). 2000-01-01 is day 10957, and adding 31 and 28 gives 11016.
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", 2}, {"day", 29}}), 11016);
    EXPECT_EQ(date_from_record(Record{{"year", 2023}, {"month", 2}, {"day", 29}}), std::nullopt);
    EXPECT_EQ(date_from_record(Record{{"year", 1900}, {"month", 2}, {"day", 29}}), std::nullopt);
    // Years are counted with a year 0, whose first day is day -719528, so the last day of year -1
    // is -719529.
    EXPECT_EQ(date_from_record(Record{{"year", -1}, {"month", 12}, {"day", 31}}), -719529);
    // A Float month is rejected even when it is whole.
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", 2.0}, {"day", 1}}), std::nullopt);
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", 13}, {"day", 1}}), std::nullopt);
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", 4}, {"day", 31}}), std::nullopt);
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", 1}}), std::nullopt);
    // A month of 2^32 is rejected rather than accepted.
    EXPECT_EQ(date_from_record(Record{{"year", 2000}, {"month", std::int64_t{1} << 32}, {"day", 1}}), std::nullopt);
    // Beyond the signed 32-bit day range.
    EXPECT_EQ(date_from_record(Record{{"year", 6'000'000}, {"month", 1}, {"day", 1}}), std::nullopt);
    // The largest Int year is rejected as well.
    EXPECT_EQ(date_from_record(Record{{"year", int_max}, {"month", 1}, {"day", 1}}), std::nullopt);

    const Record noon{{"year", 1970}, {"month", 1}, {"day", 2}, {"hour", 12}, {"millisecond", 5}};
    // Day 2 is one day after the epoch: 86,400,000 ms, plus 12 hours of 3,600,000 ms, plus 5 ms;
    // fields left out count as 0.
    EXPECT_EQ(datetime_from_record(noon), 86'400'000 + 12 * 3'600'000 + 5);
    // A field that is not an Int counts as 0.
    EXPECT_EQ(datetime_from_record(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"hour", "x"}}), 0);
    // Each time field is range-checked: minute 60, millisecond 1000 and a negative second all
    // fail.
    EXPECT_EQ(datetime_from_record(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"minute", 60}}), std::nullopt);
    EXPECT_EQ(datetime_from_record(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"millisecond", 1000}}),
              std::nullopt);
    EXPECT_EQ(datetime_from_record(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"second", -1}}), std::nullopt);
}

TEST(Builtins, LocalDatetime) {
    const std::int64_t before = now_epoch_millis();
    const ExprResult now = call("LOCAL_DATETIME", {});
    ASSERT_TRUE(now && now->is_local_datetime());
    // The result lies between a reading taken before the call and one taken after it.
    EXPECT_GE(now->as_local_datetime(), before);
    EXPECT_LE(now->as_local_datetime(), now_epoch_millis());

    // One day plus 1.5 s gives 86,400,000 + 1,500 = 86,401,500, so the fraction .5 is half a
    // second.
    expect_identical(call("LOCAL_DATETIME", {Value("1970-01-02T00:00:01.5")}), Value::local_datetime(86'401'500),
                     "string");
    // Three seconds after the epoch is 3000 ms.
    expect_identical(call("LOCAL_DATETIME", {Value(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"second", 3}})}),
                     Value::local_datetime(3000), "record");
    expect_identical(call("LOCAL_DATETIME", {Value()}), Value(), "null");
    // A space in place of the T is malformed.
    expect_error(call("LOCAL_DATETIME", {Value("1970-01-01 10:00")}), "malformed datetime string '1970-01-01 10:00'",
                 "bad string");
    // Hour 24 is out of range, so the record is rejected.
    expect_error(call("LOCAL_DATETIME", {Value(Record{{"year", 1970}, {"month", 1}, {"day", 1}, {"hour", 24}})}),
                 "LOCAL_DATETIME record needs integer year/month/day (and optional hour/minute/second/millisecond) "
                 "fields",
                 "bad record");
    expect_error(call("LOCAL_DATETIME", {Value(1.5)}), "LOCAL_DATETIME expects a string or a field record", "float");
}

TEST(Builtins, Vector) {
    // 0.5 and -1.25 are exact in float, so the row widens to the same doubles the expected List
    // holds.
    const std::vector<float> row{0.5f, -1.25f};
    // Node 3 has a row of attribute "emb"; node 4 has none; no other attribute is loaded.
    struct Store final : VectorReader {
        explicit Store(const std::vector<float>& row) noexcept : row(row) {}
        const std::vector<float>& row;
        // A default VectorLookup means the attribute is not loaded, while {true, nullopt} means it
        // is loaded but the node has no row.
        VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const override {
            if (attribute != "emb") return VectorLookup{};
            // Node 4294967295, the largest 32-bit id, also has the row, so the top of the id range
            // can be checked.
            if (node == 3 || node == 4294967295u) return VectorLookup{true, std::span<const float>(row)};
            return VectorLookup{true, std::nullopt};
        }
    } store(row);
    const CallContext context{.vectors = &store};

    expect_identical(call("VECTOR", {Value::node(3), Value("emb")}, context), Value(List{0.5, -1.25}), "node");
    // A plain Int id in [0, 2^32 - 1] is accepted like a node.
    expect_identical(call("VECTOR", {Value(3), Value("emb")}, context), Value(List{0.5, -1.25}), "node id");
    expect_identical(call("VECTOR", {Value(4294967295), Value("emb")}, context), Value(List{0.5, -1.25}), "max id");
    expect_identical(call("VECTOR", {Value::node(4), Value("emb")}, context), Value(), "no row");

    expect_error(call("VECTOR", {Value::node(3), Value("other")}, context),
                 "no vector attribute `other` is loaded for this database", "unknown attribute");
    // With no reader in the context, every attribute reads as not loaded.
    expect_error(call("VECTOR", {Value::node(3), Value("emb")}),
                 "no vector attribute `emb` is loaded for this database", "no reader");
    // Ids outside the 32-bit range, nulls and edges are rejected with the argument's debug form.
    expect_error(call("VECTOR", {Value(-1), Value("emb")}, context), "VECTOR expects a node or a node id, got Int(-1)",
                 "negative id");
    expect_error(call("VECTOR", {Value(4294967296), Value("emb")}, context),
                 "VECTOR expects a node or a node id, got Int(4294967296)", "id beyond 32 bits");
    expect_error(call("VECTOR", {Value(), Value("emb")}, context), "VECTOR expects a node or a node id, got Null",
                 "null node");
    expect_error(call("VECTOR", {Value::edge(3), Value("emb")}, context),
                 "VECTOR expects a node or a node id, got Edge(3)", "edge");
    // The attribute name is checked first.
    expect_error(call("VECTOR", {Value(), Value(3)}, context), "VECTOR expects a string attribute name, got Int(3)",
                 "attribute kind");
    expect_error(call("VECTOR", {Value::node(3), Value()}, context), "VECTOR expects a string attribute name, got Null",
                 "null attribute");
}

TEST(Builtins, PathFunctions) {
    // Nodes and edges alternate, and node 1 appears twice.
    const Value path = Value::path({Value::node(1), Value::edge(7), Value::node(2), Value::edge(8), Value::node(1)});
    // NODES keeps repeats, PATH_LENGTH counts the 2 edges, and CARDINALITY counts all 5 elements.
    expect_identical(call("NODES", {path}), Value(List{Value::node(1), Value::node(2), Value::node(1)}), "NODES");
    expect_identical(call("EDGES", {path}), Value(List{Value::edge(7), Value::edge(8)}), "EDGES");
    expect_identical(call("ELEMENTS", {path}), Value(List(path.as_path())), "ELEMENTS");
    expect_identical(call("PATH_LENGTH", {path}), Value(2), "PATH_LENGTH");
    expect_identical(call("CARDINALITY", {path}), Value(5), "CARDINALITY");

    // A path of one node has length 0 and no edges.
    const Value single = Value::path({Value::node(4)});
    expect_identical(call("PATH_LENGTH", {single}), Value(0), "PATH_LENGTH single");
    expect_identical(call("CARDINALITY", {single}), Value(1), "CARDINALITY single");
    expect_identical(call("EDGES", {single}), Value(List{}), "EDGES single");
    // A null path gives null rather than an error.
    expect_identical(call("NODES", {Value()}), Value(), "null");

    expect_error(call("CARDINALITY", {Value(List{Value(1)})}), "CARDINALITY requires a PATH argument", "list");
    expect_error(call("NODES", {Value::node(1)}), "NODES requires a PATH argument", "node");
    // With no argument, the error reports the arity instead of the kind.
    expect_error(call("PATH_LENGTH", {}), "PATH_LENGTH expects one PATH argument, got none", "no argument");
}

TEST(Builtins, NameTableRoundTrips) {
    // Casting each index to Builtin relies on the enumerators running from 0 to kBuiltinCount - 1
    // without gaps, and each name must map back to its own function.
    for (std::size_t i = 0; i < kBuiltinCount; ++i) {
        const auto fn = static_cast<Builtin>(i);
        EXPECT_EQ(find_builtin(builtin_name(fn)), fn) << builtin_name(fn);
    }
    // There are no aliases: POWER is not POW, and COLLECT_LIST is not found among the built-ins.
    EXPECT_EQ(find_builtin("POWER"), std::nullopt);
    EXPECT_EQ(find_builtin("COLLECT_LIST"), std::nullopt);
}

}  // namespace
}  // namespace kelvra::runtime::engine
