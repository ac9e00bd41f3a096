
#include <algorithm>
#include <optional>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/fold_parts.hpp"
#include "runtime/group_key.hpp"
#include "support/hash_map.hpp"
#include "support/error.hpp"

// Typed grouped aggregation over rows that read property columns of a few
// node variables (`RowFold`): the rows of a join or of a left join, each
// given per variable as its node's position in the columns of the
// variable's label, a batch at a time. Grouping keys, plain items and set
// function arguments are columns read at those positions; groups come in
// the order of their first row, and each set function folds its values in
// row order with the typed accumulators of the column scan (set_acc.hpp),
// so that the table is the one the general aggregation makes of the same
// rows. Keys, items and arguments may instead be the nodes of a column
// program over the variables' properties (`program`), run a batch of rows at
// a time; COUNT, SUM and AVG may take DISTINCT values, and COUNT(DISTINCT v)
// counts the distinct nodes of a variable (distinct_set.hpp).
//
// A row comes with a multiplicity (`weight`: that many equal rows) and, for
// a left join, the number of matches of its optional part (`matches`: 0 for
// the row with nulls), which COUNT of a variable that part binds counts.
//
// With a program, keys, plain items and set function arguments are its
// nodes and `RowFoldSpec::columns` is not read; the program reads
// `program_columns[i]` for its attrs()[i], and `reread` swaps them for the
// rows added from then on (the groups and their values so far stay).

namespace kelvra::runtime::columns {

namespace {

using Kind = PropertyColumn::Kind;

}  // namespace

// The state of a row fold and the routines that fold rows into it.
struct RowFold::Impl {
    explicit Impl(RowFoldSpec spec);
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
             const std::uint64_t* matches, std::span<const std::uint32_t* const> ids);
    engine::Table finish();

    std::uint32_t new_group(std::span<const std::uint32_t* const> rows, std::size_t i);
    // The group of the keys in `key_`; `make()` makes it when it is new.
    template <class Make>
    std::uint32_t keyed_group(Make&& make) {
        const auto it = by_key_.find(std::span<const model::Value>(key_));
        if (it != by_key_.end()) return it->second;
        const std::uint32_t g = make();
        by_key_.emplace(GroupKey{key_}, g);
        return g;
    }
    // The program's way: its nodes over a batch of n <= kBatch rows.
    void add_program(std::span<const std::uint32_t* const> rows, std::size_t n, const std::uint64_t* weight,
                     const std::uint64_t* matches, std::span<const std::uint32_t* const> ids);
    std::uint32_t new_program_group(std::size_t i);
    void group_program_one(const Vec& k, std::size_t n);
    // The groups of one key looked up by value from now on.
    void by_value();
    void fold_program(std::size_t a, std::size_t n, const std::uint64_t* weight, const std::uint64_t* matches,
                      std::span<const std::uint32_t* const> ids);
    void fold(const RowFoldSpec::Agg& agg, std::span<const std::uint32_t* const> rows, std::size_t m,
              const std::uint64_t* weight, const std::uint64_t* matches, std::size_t a);

    RowFoldSpec spec_;
    std::size_t groups_ = 0;
    std::vector<SetAcc> accs_;
    // Per group, the values of its plain items on its first row.
    std::vector<model::Value> firsts_;
    // One key of integers or strings: its groups; else by the keys' values.
    KeyGroups by_one_;
    GroupMap<std::uint32_t> by_key_;
    std::vector<model::Value> key_;
    std::vector<std::uint32_t> gid_;

    // With a program: its run, and under one key how its groups are
    // looked up: by integer, by id of one dictionary, or by value (every
    // group's key kept, to move the groups to a lookup by value when a batch
    // comes in another lane).
    std::optional<BatchRun> run_;
    enum class KeyMode : std::uint8_t { None, Int, Str, Value };
    KeyMode mode_ = KeyMode::None;
    const std::vector<std::string>* dict_ = nullptr;
    support::HashMap<std::int64_t, std::uint32_t> by_int_;
    std::vector<std::int32_t> by_id_;
    std::int64_t null_group_ = -1;
    std::vector<model::Value> group_keys_;
    // DISTINCT: per set function its values taken; the rows that bring new
    // ones; every row of a batch, in order.
    std::vector<DistinctSet> distinct_;
    std::vector<std::uint32_t> keep_;
    std::vector<std::uint32_t> all_;
};

RowFold::Impl::Impl(RowFoldSpec spec) : spec_(std::move(spec)), key_(spec_.keys.size()), gid_(kBatch) {
    if (spec_.program != nullptr) {
        run_.emplace(*spec_.program, spec_.program_columns);
        distinct_.resize(spec_.aggs.size());
        keep_.resize(kBatch);
        all_.resize(kBatch);
        for (std::size_t i = 0; i < kBatch; ++i) all_[i] = static_cast<std::uint32_t>(i);
        return;
    }
    for (const RowFoldSpec::Agg& agg : spec_.aggs) {
        KELVRA_CHECK(!agg.distinct && agg.kind != RowFoldSpec::AggKind::CountNodes,
                     "a row fold of distinct values without a program");
        KELVRA_CHECK(agg.kind == RowFoldSpec::AggKind::CountStar || agg.kind == RowFoldSpec::AggKind::CountMatches ||
                         agg.column < spec_.columns.size(),
                     "a row fold's set function without its column");
    }
}

std::uint32_t RowFold::Impl::new_group(std::span<const std::uint32_t* const> rows, std::size_t i) {
    accs_.resize(accs_.size() + spec_.aggs.size());
    for (const RowFoldSpec::Item& item : spec_.items) {
        if (item.agg) continue;
        const RowFoldSpec::Column& c = spec_.columns[item.index];
        firsts_.push_back(c.column->value(rows[c.var][i]));
    }
    return static_cast<std::uint32_t>(groups_++);
}

void RowFold::Impl::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
                  const std::uint64_t* matches, std::span<const std::uint32_t* const> ids) {
    const std::size_t nkeys = spec_.keys.size();
    for (std::size_t begin = 0; begin < m; begin += kBatch) {
        const std::size_t n = std::min(kBatch, m - begin);
        std::vector<const std::uint32_t*> at(rows.size());
        for (std::size_t v = 0; v < rows.size(); ++v) at[v] = rows[v] + begin;
        const std::span<const std::uint32_t* const> r(at);
        const std::uint64_t* w = weight != nullptr ? weight + begin : nullptr;
        const std::uint64_t* mt = matches != nullptr ? matches + begin : nullptr;
        if (run_) {
            std::vector<const std::uint32_t*> id_at(ids.size());
            for (std::size_t v = 0; v < ids.size(); ++v) id_at[v] = ids[v] + begin;
            add_program(r, n, w, mt, id_at);
            continue;
        }
        if (nkeys == 0) {
            if (groups_ == 0 && n != 0) new_group(r, 0);
            std::fill(gid_.begin(), gid_.begin() + static_cast<std::ptrdiff_t>(n), 0);
        } else if (const RowFoldSpec::Column& k = spec_.columns[spec_.keys.front()];
                   nkeys == 1 && KeyGroups::takes(*k.column)) {
            struct Batch {
                Impl* fold;
                std::span<const std::uint32_t* const> rows;
            } batch{this, r};
            by_one_.assign(*k.column, r[k.var], n, gid_.data(), [](void* b, std::size_t i) {
                Batch& self = *static_cast<Batch*>(b);
                return self.fold->new_group(self.rows, i);
            }, &batch);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < nkeys; ++j) {
                    const RowFoldSpec::Column& c = spec_.columns[spec_.keys[j]];
                    key_[j] = c.column->value(r[c.var][i]);
                }
                gid_[i] = keyed_group([&] { return new_group(r, i); });
            }
        }
        for (std::size_t a = 0; a < spec_.aggs.size(); ++a) fold(spec_.aggs[a], r, n, w, mt, a);
    }
}

std::uint32_t RowFold::Impl::new_program_group(std::size_t i) {
    accs_.resize(accs_.size() + spec_.aggs.size());
    for (const RowFoldSpec::Item& item : spec_.items) {
        if (!item.agg) firsts_.push_back(run_->vec(item.index).value(i));
    }
    if (spec_.keys.size() == 1) group_keys_.push_back(run_->vec(spec_.keys.front()).value(i));
    return static_cast<std::uint32_t>(groups_++);
}

void RowFold::Impl::group_program_one(const Vec& k, std::size_t n) {
    KeyMode want = KeyMode::Value;
    if (!k.constant && k.lane == Lane::Int) want = KeyMode::Int;
    if (!k.constant && k.lane == Lane::Str && (mode_ == KeyMode::None || k.dict == dict_)) want = KeyMode::Str;
    if (mode_ == KeyMode::None) {
        mode_ = want;
        dict_ = k.dict;
    } else if (mode_ != want && mode_ != KeyMode::Value) {
        by_value();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (mode_ != KeyMode::Value && k.state[i] != kValue) {
            if (null_group_ < 0) null_group_ = new_program_group(i);
            gid_[i] = static_cast<std::uint32_t>(null_group_);
            continue;
        }
        switch (mode_) {
            case KeyMode::Int: {
                const auto [it, fresh] = by_int_.try_emplace(k.i[i], static_cast<std::uint32_t>(groups_));
                if (fresh) new_program_group(i);
                gid_[i] = it->second;
                break;
            }
            case KeyMode::Str: {
                if (by_id_.size() < k.dict->size()) by_id_.resize(k.dict->size(), -1);
                std::int32_t& g = by_id_[k.s[i]];
                if (g < 0) g = static_cast<std::int32_t>(new_program_group(i));
                gid_[i] = static_cast<std::uint32_t>(g);
                break;
            }
            default: {
                key_[0] = k.value(i);
                gid_[i] = keyed_group([&] { return new_program_group(i); });
                break;
            }
        }
    }
}

void RowFold::Impl::by_value() {
    // Groups found so far by integer or id are found by value from now.
    for (std::size_t g = 0; g < groups_; ++g) {
        by_key_.emplace(GroupKey{{group_keys_[g]}}, static_cast<std::uint32_t>(g));
    }
    mode_ = KeyMode::Value;
    dict_ = nullptr;
}

void RowFold::Impl::add_program(std::span<const std::uint32_t* const> rows, std::size_t n, const std::uint64_t* weight,
                                const std::uint64_t* matches, std::span<const std::uint32_t* const> ids) {
    if (n == 0) return;
    run_->run_at(rows, n);
    const std::size_t nkeys = spec_.keys.size();
    if (nkeys == 0) {
        if (groups_ == 0) new_program_group(0);
        std::fill(gid_.begin(), gid_.begin() + static_cast<std::ptrdiff_t>(n), 0);
    } else if (nkeys == 1) {
        group_program_one(run_->vec(spec_.keys.front()), n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < nkeys; ++j) key_[j] = run_->vec(spec_.keys[j]).value(i);
            gid_[i] = keyed_group([&] { return new_program_group(i); });
        }
    }
    for (std::size_t a = 0; a < spec_.aggs.size(); ++a) fold_program(a, n, weight, matches, ids);
}

void RowFold::Impl::fold_program(std::size_t a, std::size_t n, const std::uint64_t* weight,
                                 const std::uint64_t* matches, std::span<const std::uint32_t* const> ids) {
    using K = RowFoldSpec::AggKind;
    const RowFoldSpec::Agg& agg = spec_.aggs[a];
    const std::size_t stride = spec_.aggs.size();
    const auto acc = [&](std::size_t i) -> SetAcc& { return accs_[gid_[i] * stride + a]; };
    const std::uint32_t* gid = spec_.keys.empty() ? nullptr : gid_.data();
    switch (agg.kind) {
        case K::CountStar:
            for (std::size_t i = 0; i < n; ++i) acc(i).count += static_cast<std::int64_t>(weight != nullptr ? weight[i] : 1);
            return;
        case K::CountMatches:
            KELVRA_CHECK(matches != nullptr, "a row fold counting matches of rows without them");
            for (std::size_t i = 0; i < n; ++i) acc(i).count += static_cast<std::int64_t>(matches[i]);
            return;
        case K::CountNodes: {
            KELVRA_CHECK(agg.column < ids.size(), "a row fold counting nodes of rows without them");
            const std::size_t d = distinct_[a].admit_ids(ids[agg.column], gid, n, keep_.data());
            for (std::size_t j = 0; j < d; ++j) ++acc(keep_[j]).count;
            return;
        }
        default: break;
    }
    const Vec& v = run_->vec(agg.column);
    // The rows folded: each once with its distinct values new to its
    // group, else every row its weight's times.
    const std::uint32_t* rows = all_.data();
    std::size_t m = n;
    const std::uint64_t* w = weight;
    if (agg.distinct) {
        m = distinct_[a].admit(v, all_.data(), gid, n, keep_.data());
        rows = keep_.data();
        w = nullptr;
    }
    const auto times = [&](std::size_t i) -> std::uint64_t { return w != nullptr ? w[i] : 1; };
    const bool less = agg.kind == K::Min;
    const bool avg = agg.kind == K::Avg;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = rows[j];
        const std::size_t r = v.at(i);
        if (v.state[r] != kValue) continue;
        SetAcc& g = acc(i);
        switch (agg.kind) {
            case K::Count: g.count += static_cast<std::int64_t>(times(i)); break;
            case K::Sum:
            case K::Avg:
                // Equal rows fold one after another, as the general
                // aggregation folds them.
                for (std::uint64_t t = times(i); t != 0; --t) add_number(g, v, r, avg);
                break;
            case K::Min:
            case K::Max:
                // The weight does not matter: an equal value never replaces.
                if (v.lane == Lane::Int && g.has && g.best.is_int()) {
                    const std::int64_t x = v.i[r];
                    if (less ? x < g.best.as_int() : x > g.best.as_int()) g.best = model::Value(x);
                } else if (v.lane == Lane::Float && g.has && g.best.is_float()) {
                    const double x = v.f[r];
                    if (less ? x < g.best.as_float() : x > g.best.as_float()) g.best = model::Value(x);
                } else {
                    g.add_best(v.value(i), less);
                }
                break;
            default: break;
        }
    }
}

void RowFold::Impl::fold(const RowFoldSpec::Agg& agg, std::span<const std::uint32_t* const> rows, std::size_t m,
                   const std::uint64_t* weight, const std::uint64_t* matches, std::size_t a) {
    using K = RowFoldSpec::AggKind;
    const std::size_t stride = spec_.aggs.size();
    const auto acc = [&](std::size_t i) -> SetAcc& { return accs_[gid_[i] * stride + a]; };
    const auto times = [&](std::size_t i) -> std::uint64_t { return weight != nullptr ? weight[i] : 1; };
    switch (agg.kind) {
        case K::CountStar:
            for (std::size_t i = 0; i < m; ++i) acc(i).count += static_cast<std::int64_t>(times(i));
            return;
        case K::CountMatches:
            KELVRA_CHECK(matches != nullptr, "a row fold counting matches of rows without them");
            for (std::size_t i = 0; i < m; ++i) acc(i).count += static_cast<std::int64_t>(matches[i]);
            return;
        default: break;
    }
    const RowFoldSpec::Column& col = spec_.columns[agg.column];
    const PropertyColumn& c = *col.column;
    const std::uint32_t* rs = rows[col.var];
    if (c.kind() == Kind::Null) return;
    switch (agg.kind) {
        case K::Count:
            for (std::size_t i = 0; i < m; ++i) {
                if (c.present(rs[i])) acc(i).count += static_cast<std::int64_t>(times(i));
            }
            return;
        case K::Sum:
        case K::Avg: {
            const bool avg = agg.kind == K::Avg;
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = rs[i];
                if (!c.present(r)) continue;
                SetAcc& g = acc(i);
                // Equal rows fold one after another, as the general
                // aggregation folds them.
                for (std::uint64_t t = times(i); t != 0; --t) {
                    if (c.kind() == Kind::Int) {
                        g.add_int(c.ints()[r], avg);
                    } else if (c.kind() == Kind::Float) {
                        g.add_float(c.floats()[r], avg);
                    } else if (c.kind() == Kind::Mixed) {
                        // Values that are not numbers are passed over.
                        const model::Value& v = c.mixed()[r];
                        if (v.is_int()) g.add_int(v.as_int(), avg);
                        if (v.is_float()) g.add_float(v.as_float(), avg);
                    }
                }
            }
            return;
        }
        case K::Min:
        case K::Max: {
            // The weight does not matter: an equal value never replaces.
            const bool less = agg.kind == K::Min;
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = rs[i];
                if (!c.present(r)) continue;
                SetAcc& g = acc(i);
                if (c.kind() == Kind::Int && g.has && g.best.is_int()) {
                    const std::int64_t x = c.ints()[r];
                    if (less ? x < g.best.as_int() : x > g.best.as_int()) g.best = model::Value(x);
                } else if (c.kind() == Kind::Float && g.has && g.best.is_float()) {
                    const double x = c.floats()[r];
                    if (less ? x < g.best.as_float() : x > g.best.as_float()) g.best = model::Value(x);
                } else {
                    g.add_best(c.value(r), less);
                }
            }
            return;
        }
        default: return;
    }
}

engine::Table RowFold::Impl::finish() {
    using K = RowFoldSpec::AggKind;
    const std::size_t width = spec_.items.size();
    const std::size_t naggs = spec_.aggs.size();
    std::size_t nplain = 0;
    for (const RowFoldSpec::Item& item : spec_.items) nplain += item.agg ? 0 : 1;
    // Without keys one group stands for every row, there even without rows
    // (its plain items null).
    if (spec_.keys.empty() && groups_ == 0) {
        accs_.resize(naggs);
        firsts_.resize(nplain);
        groups_ = 1;
    }
    engine::Table out(width);
    out.reserve(groups_);
    for (std::size_t g = 0; g < groups_; ++g) {
        std::span<model::Value> row = out.add_row();
        std::size_t plain = 0;
        for (std::size_t c = 0; c < width; ++c) {
            const RowFoldSpec::Item& item = spec_.items[c];
            if (!item.agg) {
                row[c] = std::move(firsts_[g * nplain + plain++]);
                continue;
            }
            const SetAcc& acc = accs_[g * naggs + item.index];
            switch (spec_.aggs[item.index].kind) {
                case K::CountStar:
                case K::CountMatches:
                case K::CountNodes:
                case K::Count: row[c] = model::Value(acc.count); break;
                case K::Sum: row[c] = acc.sum(); break;
                case K::Avg: row[c] = acc.avg(); break;
                case K::Min:
                case K::Max: row[c] = acc.best_value(); break;
            }
        }
    }
    return out;
}

RowFold::RowFold(RowFoldSpec spec) : impl_(std::make_unique<Impl>(std::move(spec))) {}
RowFold::~RowFold() = default;
RowFold::RowFold(RowFold&&) noexcept = default;
RowFold& RowFold::operator=(RowFold&&) noexcept = default;

void RowFold::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
                  const std::uint64_t* matches, std::span<const std::uint32_t* const> ids) {
    impl_->add(rows, m, weight, matches, ids);
}

void RowFold::reread(std::vector<std::shared_ptr<const PropertyColumn>> program_columns) {
    Impl& f = *impl_;
    KELVRA_CHECK(f.run_.has_value() && program_columns.size() == f.spec_.program->attrs().size(),
                 "a row fold's columns replaced without a program over them");
    f.spec_.program_columns = std::move(program_columns);
    f.run_.reset();
    f.run_.emplace(*f.spec_.program, f.spec_.program_columns);
    // The dictionaries of the columns before may go: their ids are looked
    // up no more.
    if (f.mode_ == Impl::KeyMode::Str) f.by_value();
    for (DistinctSet& d : f.distinct_) d.forget_dictionary();
}

engine::Table RowFold::finish() { return impl_->finish(); }

}  // namespace kelvra::runtime::columns
