// The set functions of aggregation (COUNT, SUM, AVG, MIN, MAX, COLLECT_LIST,
// with or without DISTINCT): the streaming accumulator, `reduce_general_set`
// and element-wise folds. COUNT(*) needs no accumulator: its value is the
// number of rows of the group.
#include "runtime/engine/aggregate.hpp"

#include <algorithm>

#include "runtime/value_compare.hpp"

namespace kelvra::runtime::engine {

namespace {

using model::Value;

// A record with at least one field, every field null: the shape a record
// built from an unmatched optional variable takes. COLLECT_LIST leaves it out.
bool is_all_null_record(const Value& value) {
    if (!value.is_record()) return false;
    const model::Record& record = value.as_record();
    return !record.empty() &&
           std::all_of(record.begin(), record.end(), [](const model::Record::Entry& e) { return e.second.is_null(); });
}

}  // namespace

bool Accumulator::admit(const Value& value) {
    if (value.is_null()) return false;
    if (!distinct_) return true;
    if (!seen_) seen_.emplace();
    const std::span<const Value> key(&value, 1);
    if (seen_->find(key) != seen_->end()) return false;
    seen_->insert(GroupKey{{value}});
    return true;
}

template <class V>
void Accumulator::take(V&& value) {
    switch (kind_) {
        case SetFunction::Count: ++count_; return;
        case SetFunction::Sum:
            if (value.is_int()) {
                ++count_;
                if (float_sum_) float_sum_value_ += static_cast<double>(value.as_int());
                else int_sum_ += static_cast<std::uint64_t>(value.as_int());
            } else if (value.is_float()) {
                ++count_;
                if (!float_sum_) {
                    float_sum_ = true;
                    float_sum_value_ = static_cast<double>(static_cast<std::int64_t>(int_sum_));
                }
                float_sum_value_ += value.as_float();
            }
            return;
        case SetFunction::Avg:
            if (value.is_int() || value.is_float()) {
                ++count_;
                float_sum_value_ += value.is_int() ? static_cast<double>(value.as_int()) : value.as_float();
            }
            return;
        case SetFunction::Min:
        case SetFunction::Max: {
            if (!best_) {
                best_.emplace(std::forward<V>(value));
                return;
            }
            const std::partial_ordering order = value_cmp(value, *best_);
            if (kind_ == SetFunction::Min ? order == std::partial_ordering::less
                                          : order == std::partial_ordering::greater) {
                *best_ = std::forward<V>(value);
            }
            return;
        }
        case SetFunction::CollectList:
            if (!is_all_null_record(value)) items_.push_back(std::forward<V>(value));
            return;
    }
}

void Accumulator::add(const Value& value) {
    if (admit(value)) take(value);
}

void Accumulator::add(Value&& value) {
    if (admit(value)) take(std::move(value));
}

void Accumulator::add_times(const ExprResult& arg, std::uint64_t n) {
    if (!arg || n == 0) return;
    // Under DISTINCT the copies after the first are skipped; MIN and MAX
    // never replace a value by an equal one.
    if (distinct_ || kind_ == SetFunction::Min || kind_ == SetFunction::Max) {
        add(*arg);
        return;
    }
    if (kind_ == SetFunction::Count) {
        if (admit(*arg)) count_ += static_cast<std::int64_t>(n);
        return;
    }
    if (kind_ == SetFunction::CollectList) {
        for (; n != 0; --n) add(*arg);
        return;
    }
    // SUM and AVG take the n copies at once: n counts walks and may be far
    // too many to take one by one. An Int sum wraps modulo 2^64 as n
    // additions would; a Float sum adds value * n, one rounding where n
    // additions would round n times.
    const Value& value = *arg;
    if (!value.is_int() && !value.is_float()) return;
    count_ += static_cast<std::int64_t>(n);
    const double times = static_cast<double>(n);
    if (kind_ == SetFunction::Avg) {
        float_sum_value_ += (value.is_int() ? static_cast<double>(value.as_int()) : value.as_float()) * times;
        return;
    }
    if (value.is_int()) {
        if (float_sum_) float_sum_value_ += static_cast<double>(value.as_int()) * times;
        else int_sum_ += static_cast<std::uint64_t>(value.as_int()) * n;
        return;
    }
    if (!float_sum_) {
        float_sum_ = true;
        float_sum_value_ = static_cast<double>(static_cast<std::int64_t>(int_sum_));
    }
    float_sum_value_ += value.as_float() * times;
}

Value Accumulator::finish() && {
    switch (kind_) {
        case SetFunction::Count: return Value(count_);
        case SetFunction::Sum:
            if (count_ == 0) return Value();
            if (float_sum_) return Value(float_sum_value_);
            return Value(static_cast<std::int64_t>(int_sum_));
        case SetFunction::Avg:
            if (count_ == 0) return Value();
            return Value(float_sum_value_ / static_cast<double>(count_));
        case SetFunction::Min:
        case SetFunction::Max: return best_ ? std::move(*best_) : Value();
        case SetFunction::CollectList: return Value(std::move(items_));
    }
    return Value();
}

// COUNT their number, SUM an Int until the first Float and a Float from there
// on (non-numbers skipped), AVG a Float, MIN and MAX by `value_cmp` keeping the
// first of unordered values, COLLECT_LIST the values without all-null records.
Value reduce_general_set(SetFunction kind, std::span<const Value> values) {
    Accumulator acc(kind, false);
    for (const Value& v : values) acc.add(v);
    return std::move(acc).finish();
}

// Used where the aggregate's argument reads a group variable; the list's
// elements fold like rows.
ExprResult fold_elementwise(SetFunction kind, bool distinct, const ExprResult& arg) {
    if (!arg) return arg;
    Accumulator acc(kind, distinct);
    if (arg->is_null()) return std::move(acc).finish();
    if (!arg->is_list()) return Value();
    for (const Value& element : arg->as_list()) acc.add(element);
    return std::move(acc).finish();
}

}  // namespace kelvra::runtime::engine
