// The filter comparison, the verdict of `=`, and the partial order of values.
//
// They disagree on purpose: a NaN pair is equal to a filter and unordered to
// a sort; an Int and a Float are equal to `=` and different groups to GROUP
// BY (group_key.cpp).
//
// `cmp_values`, used by property predicates and join-engine filters, is never
// three-valued: a null on either side, two kinds without a common order, and a
// Path on either side give false for every operator. Lists and records answer
// only Eq and Ne (through `eq_verdict`); nodes and edges only Eq and Ne, by
// kind and id.
//
// `eq_verdict`: an Int and a Float compare as doubles; a node and an edge are
// False; lists, paths and records compare element-wise (`eq_fold`); two other
// values of one kind by structural equality; any other pair of kinds is
// Incomparable.
//
// `value_cmp`: Int pairs compare exactly, numeric pairs with a Float as
// doubles (a NaN is unordered); strings by unsigned bytes, then length; false
// before true; dates and date-times by their counts. Every other pair is
// unordered: a null, two different kinds (other than numbers), and lists,
// records, nodes, edges and paths.
#include "runtime/value_compare.hpp"

#include <string_view>

namespace kelvra::runtime {

namespace {

using model::Value;
using Kind = model::Value::Kind;

bool is_numeric(Kind k) { return k == Kind::Int || k == Kind::Float; }

double as_double(const Value& v) {
    return v.is_int() ? static_cast<double>(*v.get_if<std::int64_t>()) : *v.get_if<double>();
}

// Int pairs exactly, every other numeric pair as doubles.
std::partial_ordering numeric_cmp(const Value& left, const Value& right) {
    if (left.is_int() && right.is_int()) return *left.get_if<std::int64_t>() <=> *right.get_if<std::int64_t>();
    return as_double(left) <=> as_double(right);
}

// The order of two values of one ordered kind other than the numbers; unordered for the rest.
std::partial_ordering same_kind_cmp(const Value& left, const Value& right) {
    switch (left.kind()) {
        case Kind::Str:
            return std::string_view(*left.get_if<std::string>()) <=> std::string_view(*right.get_if<std::string>());
        case Kind::Bool: return *left.get_if<bool>() <=> *right.get_if<bool>();
        case Kind::Date: return *left.get_if<model::Date>() <=> *right.get_if<model::Date>();
        case Kind::LocalDatetime: return *left.get_if<model::LocalDatetime>() <=> *right.get_if<model::LocalDatetime>();
        default: return std::partial_ordering::unordered;
    }
}

bool holds(CmpOp op, std::partial_ordering ord) {
    switch (op) {
        case CmpOp::Lt: return ord < 0;
        case CmpOp::Gt: return ord > 0;
        case CmpOp::Le: return ord <= 0;
        case CmpOp::Ge: return ord >= 0;
        case CmpOp::Eq: return ord == 0;
        case CmpOp::Ne: return ord != 0;
    }
    return false;
}

bool is_element(Kind k) { return k == Kind::Node || k == Kind::Edge; }

// Folds the verdicts of element pairs: the first False or Incomparable pair
// decides False; otherwise any Unknown pair makes the fold Unknown; else True.
class EqFold {
public:
    // Takes one pair's verdict; false once the fold is decided.
    bool add(EqVerdict pair) {
        if (pair == EqVerdict::False || pair == EqVerdict::Incomparable) {
            decided_false_ = true;
            return false;
        }
        if (pair == EqVerdict::Unknown) unknown_ = true;
        return true;
    }
    EqVerdict result() const {
        if (decided_false_) return EqVerdict::False;
        return unknown_ ? EqVerdict::Unknown : EqVerdict::True;
    }

private:
    bool decided_false_ = false;
    bool unknown_ = false;
};

EqVerdict verdict_of(bool equal) { return equal ? EqVerdict::True : EqVerdict::False; }

EqVerdict records_verdict(const model::Record& left, const model::Record& right) {
    if (left.size() != right.size()) return EqVerdict::False;
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first) return EqVerdict::False;
    }
    EqFold fold;
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (!fold.add(eq_verdict(l->second, r->second))) break;
    }
    return fold.result();
}

}  // namespace

bool cmp_values(const Value& left, CmpOp op, const Value& right) {
    const Kind lk = left.kind();
    const Kind rk = right.kind();
    if (lk == Kind::Null || rk == Kind::Null) return false;
    if (is_numeric(lk) && is_numeric(rk)) {
        const std::partial_ordering ord = numeric_cmp(left, right);
        // A NaN on either side counts as equal.
        return holds(op, ord == std::partial_ordering::unordered ? std::partial_ordering::equivalent : ord);
    }
    if (is_element(lk) && is_element(rk)) {
        const bool same = lk == rk && (lk == Kind::Node ? left.as_node() == right.as_node()
                                                        : left.as_edge() == right.as_edge());
        if (op == CmpOp::Eq) return same;
        if (op == CmpOp::Ne) return !same;
        return false;
    }
    if (lk != rk) return false;
    switch (lk) {
        case Kind::Str:
        case Kind::Bool:
        case Kind::Date:
        case Kind::LocalDatetime: return holds(op, same_kind_cmp(left, right));
        case Kind::List:
        case Kind::Record:
            if (op == CmpOp::Eq) return eq_verdict(left, right) == EqVerdict::True;
            if (op == CmpOp::Ne) return eq_verdict(left, right) == EqVerdict::False;
            return false;
        default: return false;
    }
}

EqVerdict eq_verdict(const Value& left, const Value& right) {
    const Kind lk = left.kind();
    const Kind rk = right.kind();
    if (lk == Kind::Null || rk == Kind::Null) return EqVerdict::Unknown;
    if (lk != rk) {
        if (is_numeric(lk) && is_numeric(rk)) return verdict_of(as_double(left) == as_double(right));
        if (is_element(lk) && is_element(rk)) return EqVerdict::False;
        return EqVerdict::Incomparable;
    }
    switch (lk) {
        case Kind::List: return eq_fold(left.as_list(), right.as_list());
        case Kind::Path: return eq_fold(left.as_path(), right.as_path());
        case Kind::Record: return records_verdict(left.as_record(), right.as_record());
        default: return verdict_of(left == right);
    }
}

EqVerdict eq_fold(std::span<const std::pair<Value, Value>> pairs) {
    EqFold fold;
    for (const auto& [left, right] : pairs) {
        if (!fold.add(eq_verdict(left, right))) break;
    }
    return fold.result();
}

EqVerdict eq_fold(std::span<const Value> left, std::span<const Value> right) {
    if (left.size() != right.size()) return EqVerdict::False;
    EqFold fold;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (!fold.add(eq_verdict(left[i], right[i]))) break;
    }
    return fold.result();
}

std::partial_ordering value_cmp(const Value& left, const Value& right) {
    const Kind lk = left.kind();
    const Kind rk = right.kind();
    if (is_numeric(lk) && is_numeric(rk)) return numeric_cmp(left, right);
    if (lk != rk) return std::partial_ordering::unordered;
    return same_kind_cmp(left, right);
}

}  // namespace kelvra::runtime
