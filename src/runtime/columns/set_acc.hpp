// The typed accumulator of one set function over one group (`SetAcc`), as
// the column scan and the row fold keep it: COUNT's count, SUM's integer sum
// (wrapping in two's complement) until the first float and a double sum
// from there on, AVG's double sum and count, MIN's and MAX's value so far.
// Each add folds one value exactly as the set function folds its values in
// arrival order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "model/value.hpp"
#include "runtime/columns/column_kernels.hpp"
#include "runtime/value_compare.hpp"

namespace kelvra::runtime::columns {

struct SetAcc {
    std::int64_t count = 0;
    std::int64_t isum = 0;
    double fsum = 0.0;
    // SUM and AVG met a number; SUM went on in floats.
    bool numeric = false;
    bool floating = false;
    // MIN and MAX hold `best`.
    bool has = false;
    model::Value best;

    // SUM and AVG of one number.
    void add_int(std::int64_t v, bool avg) {
        numeric = true;
        if (avg) {
            fsum += static_cast<double>(v);
            ++count;
        } else if (floating) {
            fsum += static_cast<double>(v);
        } else {
            isum = static_cast<std::int64_t>(static_cast<std::uint64_t>(isum) + static_cast<std::uint64_t>(v));
        }
    }
    void add_float(double v, bool avg) {
        numeric = true;
        if (avg) {
            fsum += v;
            ++count;
        } else if (floating) {
            fsum += v;
        } else {
            floating = true;
            fsum = static_cast<double>(isum) + v;
        }
    }
    // MIN (`less`) or MAX of one value: the first kept, replaced by each
    // later value strictly before (after) it.
    void add_best(const model::Value& v, bool less) {
        if (!has) {
            best = v;
            has = true;
            return;
        }
        const std::partial_ordering ord = value_cmp(v, best);
        if (less ? ord == std::partial_ordering::less : ord == std::partial_ordering::greater) best = v;
    }

    // The set function's result: SUM null without a number, AVG null
    // without one, MIN and MAX null without a value.
    model::Value sum() const { return !numeric ? model::Value() : floating ? model::Value(fsum) : model::Value(isum); }
    model::Value avg() const { return count == 0 ? model::Value() : model::Value(fsum / static_cast<double>(count)); }
    model::Value best_value() const { return has ? best : model::Value(); }
};

// SUM (AVG with `avg`) of row `r` of `v`, a row that holds a value: numbers
// are folded, values of other kinds passed over.
inline void add_number(SetAcc& g, const Vec& v, std::size_t r, bool avg) {
    if (v.lane == Lane::Int) {
        g.add_int(v.i[r], avg);
    } else if (v.lane == Lane::Float) {
        g.add_float(v.f[r], avg);
    } else if (v.lane == Lane::Any) {
        if (v.any[r].is_int()) g.add_int(v.any[r].as_int(), avg);
        if (v.any[r].is_float()) g.add_float(v.any[r].as_float(), avg);
    }
}

}  // namespace kelvra::runtime::columns
