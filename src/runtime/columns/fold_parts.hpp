// The parts the column scan and the row folds group and fold rows with:
// typed set function accumulators (`SetAcc`), DISTINCT value sets, and the
// groups of rows under one key column or up to four key vectors; and the
// typed grouped aggregation over rows built from them (`RowFold`).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "model/value.hpp"
#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/value_compare.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::columns {
// The typed accumulator of one set function over one group (`SetAcc`), as
// the column scan and the row fold keep it: each add folds one value exactly
// as the set function folds its values in arrival order.
struct SetAcc {
    std::int64_t count = 0;
    std::int64_t isum = 0;  // wraps in two's complement until the first float
    double fsum = 0.0;
    bool numeric = false, floating = false;  // SUM and AVG met a number; SUM went on in floats
    bool has = false;                         // MIN and MAX hold `best`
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
    // MIN (`less`) or MAX: the first value kept, replaced by each later one
    // strictly before (after) it.
    void add_best(const model::Value& v, bool less) {
        if (!has) {
            best = v;
            has = true;
            return;
        }
        const std::partial_ordering ord = value_cmp(v, best);
        if (less ? ord == std::partial_ordering::less : ord == std::partial_ordering::greater) best = v;
    }

    // The results: SUM and AVG null without a number, MIN and MAX without a value.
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

// The values each group of a DISTINCT set function has taken so far
// (`DistinctSet`), compared as grouping compares them (group_key.hpp): of a
// batch, the rows whose value is neither null nor taken in its group pass on.
class DistinctSet {
public:
    DistinctSet();
    ~DistinctSet();
    DistinctSet(DistinctSet&&) noexcept;
    DistinctSet& operator=(DistinctSet&&) noexcept;
    // Of the m rows sel[i] of `v` (group gid[i]; 0 when gid is null), the
    // positions i whose value is new to its group, into keep, in row order;
    // their count. `admit_ids`: the same over node ids (ids[i] is row i's).
    std::size_t admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m,
                      std::uint32_t* keep);
    std::size_t admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m, std::uint32_t* keep);
    // The rows from now on read other columns: no dictionary lookups by id.
    void forget_dictionary();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The groups of rows under one key column of integers or of strings
// (`KeyGroups`), null keys in a group of their own; the caller numbers the
// groups as they first appear, and a key keeps its group's number.
class KeyGroups {
public:
    // Whether `keys` is a column these groups can key on.
    static bool takes(const PropertyColumn& keys) noexcept {
        return keys.kind() == PropertyColumn::Kind::Int || keys.kind() == PropertyColumn::Kind::Str;
    }
    // Numbers the group whose first row is row `i` of the batch.
    using NewGroup = std::uint32_t (*)(void* context, std::size_t i);
    // Sets gid[i] to the group of the key at position rows[i] of `keys` (the
    // same column on every call), for i < n; calls `new_group` for new keys.
    void assign(const PropertyColumn& keys, const std::uint32_t* rows, std::size_t n, std::uint32_t* gid,
                NewGroup new_group, void* context);

private:
    // Moves the groups of `by_int_` into `by_offset_` when the span allows it.
    void index_by_offset(const PropertyColumn& keys);

    std::vector<std::int32_t> by_id_;
    support::HashMap<std::int64_t, std::uint32_t> by_int_;
    std::vector<std::int32_t> by_offset_;
    std::uint64_t offset_base_ = 0;
    std::int64_t null_group_ = -1;
};

// The groups of a batch's rows under up to four key vectors of integers or
// dictionary ids (`PackedGroups`), null keys apart; the caller numbers the
// groups as they first appear, so they come in order of their first row.
class PackedGroups {
public:
    static constexpr std::size_t kMaxKeys = 4;
    // Whether `v` is a key vector taken: integers or dictionary ids, not constant.
    static bool takes(const Vec& v) noexcept { return !v.constant && (v.lane == Lane::Int || v.lane == Lane::Str); }
    // Numbers the group whose first row is row `r` of the batch.
    using NewGroup = std::uint32_t (*)(void* context, std::uint32_t r);

    // `keys` keys (1 to kMaxKeys); `rows`, the rows of the whole run, bounds the table.
    PackedGroups(std::size_t keys, std::size_t rows);
    ~PackedGroups();
    // Sets gid[i] to the group of row sel[i] of `keys` (each `takes`, the same
    // lanes and dictionaries every call), for i < m; `new_group` for new keys.
    void assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                NewGroup new_group, void* context);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Typed grouped aggregation over rows that read property columns of a few
// node variables (`RowFold`), a batch at a time: groups in the order of their
// first row, each set function folded in row order as the general aggregation
// folds it. A row carries a multiplicity and, for a left join, its optional
// part's matches.
struct RowFoldSpec {
    // A property column of one variable's label.
    struct Column {
        std::size_t var = 0;
        std::shared_ptr<const PropertyColumn> column;
    };
    // CountNodes: COUNT(DISTINCT v) over the nodes the rows bind (`add`'s `ids`).
    enum class AggKind : std::uint8_t { CountStar, CountMatches, Count, Sum, Avg, Min, Max, CountNodes };
    struct Agg {
        AggKind kind = AggKind::CountStar;
        // The argument's column (program node); CountNodes: the index in `ids`.
        std::size_t column = 0;
        bool distinct = false;  // Count, Sum and Avg of the distinct values alone
    };
    // Per RETURN item: a set function (into `aggs`) or a plain item (into `columns`).
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };
    std::vector<Column> columns;
    // The grouping keys, as columns; none: one group of every row.
    std::vector<std::size_t> keys;
    std::vector<Agg> aggs;
    std::vector<Item> items;
    // With a program (rows gathered by position), keys, items and arguments
    // are its nodes, reading `program_columns[i]` for its attrs()[i].
    std::shared_ptr<const Program> program;
    std::vector<std::shared_ptr<const PropertyColumn>> program_columns;
};

class RowFold {
public:
    explicit RowFold(RowFoldSpec spec);
    ~RowFold();
    RowFold(RowFold&&) noexcept;
    RowFold& operator=(RowFold&&) noexcept;
    // `m` rows: row i reads position rows[v][i] of variable v's columns;
    // `weight` (null: 1 each) and `matches` (null: not read) per row.
    // `ids` per variable of a CountNodes, row i's node at ids[k][i].
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
             const std::uint64_t* matches, std::span<const std::uint32_t* const> ids = {});
    // With a program: the rows added from now on read `program_columns`.
    void reread(std::vector<std::shared_ptr<const PropertyColumn>> program_columns);
    // The groups as table rows; without keys one row even without rows.
    engine::Table finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::columns
