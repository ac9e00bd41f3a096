#include "runtime/columns/column_scan.hpp"

#include <algorithm>
#include <functional>
#include <compare>
#include <cstring>
#include <numeric>
#include <span>
#include <type_traits>
#include <utility>

#include "runtime/columns/fold_parts.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/group_key.hpp"
#include "runtime/sort_keys.hpp"
#include "runtime/value_compare.hpp"
#include "support/error.hpp"
#include "syntax/path_pattern.hpp"
#include "types/property_type.hpp"

// The column scan (`ColumnScan`): a statement `MATCH (p:L) [WHERE cond]
// RETURN ...` over one node pattern with one label, whose every expression
// reads only properties of p, constants and the operators a column program
// compiles (column_kernels.hpp), answered over the label's property columns
// instead of binding rows.
//
// The shape is recognised when the statement is planned
// (`column_scan_shape`); its expressions are compiled once when the
// executor is built (`ColumnScan`). A run takes the label's rows in the
// order of its node list, which is the order the matcher's scan gives them,
// a batch at a time: the pushed-down property predicates and the WHERE
// conditions, run one after another until a batch has no row left, make a
// selection vector, the other expressions run only for batches with a
// selected row, and the selected rows go to
//   - typed accumulators of COUNT(*), COUNT, SUM, AVG, MIN and MAX, and
//     COLLECT_LIST's lists (COUNT, SUM, AVG and COLLECT_LIST of DISTINCT
//     values through a distinct set), per group
//     of the keys (GROUP BY, else the plain items: up to four keys of
//     integers or strings packed into a table, packed_groups.hpp, others
//     through a hash), groups in order of their first row; without
//     filters or keys, COUNT(*) and COUNT, MIN
//     and MAX of a property are taken from the column's statistics
//     (`ColumnStats`) without reading rows; or
//   - the projection, DISTINCT keeping first occurrences (of up to four
//     columns of integers or strings by their packed groups), ORDER BY by keys
//     of the binding rows through a bounded heap under a cut (else a full
//     sort), ties in row order; the rows stop at the cut when nothing orders
//     them. Under a cut the keys are read as typed cells (sort_keys.hpp) and
//     a pass over a batch's first key drops the rows that sort after the
//     heap's root; a key of values without a typed order takes the heap of
//     value cells.
// DISTINCT over groups, ORDER BY over projected columns and the cut above
// stay with the operators the executor puts above the scan; ordered by
// RETURN items under a cut without DISTINCT, the groups are first cut to
// those that come first in that order (typed cells of the groups' values,
// ties in group order), which the sort above finds in order.
//
// A shape found when the statement is planned points into the query, which
// must outlive it. `column_scan_shape` declines rows that nothing orders,
// groups or deduplicates under a cut, which the matcher stops reading at the
// cut. `indexed(label, prop, value)` says whether an equality index answers
// the lookup of `value`; an equality the index answers is left to the
// matcher, which reads only the hits, in the index's order (empty: every
// equality is taken as answered). `node_filter_shape` sets `var`, `label`,
// `preds` and `conds` of `(var:L)` with pushed-down comparisons under WHERE
// conditions that column programs compile, and is absent for any other
// pattern and where an index answers an equality.

// The typed accumulators the scan and the row fold share (set_acc.hpp) fold
// COUNT's count, SUM's integer sum (wrapping in two's complement) until the
// first float and a double sum from there on, AVG's double sum and count,
// MIN's and MAX's value so far, each add exactly as the set function folds
// its values in arrival order.

namespace kelvra::runtime::columns {

namespace {

using syntax::Expr;
using P = syntax::PathPattern;

// COUNT(var) over the scanned variable counts every row.
bool counts_var(const syntax::Aggregator::GeneralSet& g, std::string_view var) {
    const auto* v = g.expr.get_if<Expr::Var>();
    return g.kind == syntax::GeneralSetKind::Count && v != nullptr && v->name == var;
}

// A RETURN item that is one set function the scan accumulates.
bool accumulates(const Expr& expr, std::string_view var) {
    const auto* agg = expr.get_if<Expr::Agg>();
    if (agg == nullptr) return false;
    if (agg->agg->is_count_star()) return true;
    const syntax::Aggregator::GeneralSet& g = *agg->agg->general();
    return counts_var(g, var) || compiles(g.expr, var);
}

// MIN (`less`) or MAX of the selected present rows of a typed lane, folded
// into `acc` as the set function folds them one by one: the first value
// kept, replaced by each later one strictly before (after) it. The float
// comparison is IEEE's, where a NaN is never before or after anything, as
// value_cmp has it: a NaN kept first stays, a later NaN is passed over.
template <class T, class Acc>
void fold_best(bool less, Acc& acc, const T* values, const std::uint8_t* state, std::size_t vs,
               const std::uint32_t* sel, std::size_t m) {
    std::size_t i = 0;
    if (!acc.has) {
        while (i < m && state[sel[i] * vs] != kValue) ++i;
        if (i == m) return;
        acc.has = true;
        acc.best = model::Value(values[sel[i] * vs]);
        ++i;
    }
    T best = acc.best.template get_if<T>() != nullptr ? *acc.best.template get_if<T>() : T{};
    const T start = best;
    // `dense`: every row selected, read in place.
    const bool dense = vs == 1 && m != 0 && sel[m - 1] == m - 1;
    const auto fold = [&](auto is_less, auto in_place) {
        if constexpr (std::is_integral_v<T> && decltype(in_place)::value) {
            // Integers have one order whatever the sequence: four chains
            // side by side, joined at the end.
            T part[4] = {best, best, best, best};
            for (; i + 4 <= m; i += 4) {
                for (std::size_t j = 0; j < 4; ++j) {
                    const T x = state[i + j] == kValue ? values[i + j] : part[j];
                    if constexpr (decltype(is_less)::value) {
                        part[j] = x < part[j] ? x : part[j];
                    } else {
                        part[j] = x > part[j] ? x : part[j];
                    }
                }
            }
            for (const T x : part) {
                if constexpr (decltype(is_less)::value) {
                    best = x < best ? x : best;
                } else {
                    best = x > best ? x : best;
                }
            }
        }
        if constexpr (std::is_floating_point_v<T> && decltype(in_place)::value) {
            // Four chains, each remembering the row of its value: among
            // values that compare equal (0.0 and -0.0) the earliest row's
            // stays, as in one chain. Nothing replaces a NaN kept first.
            if (best != best) return;
            T part[4] = {best, best, best, best};
            std::size_t at[4] = {m, m, m, m};
            for (; i + 4 <= m; i += 4) {
                for (std::size_t j = 0; j < 4; ++j) {
                    const T x = state[i + j] == kValue ? values[i + j] : part[j];
                    bool take = false;
                    if constexpr (decltype(is_less)::value) {
                        take = x < part[j];
                    } else {
                        take = x > part[j];
                    }
                    part[j] = take ? x : part[j];
                    at[j] = take ? i + j : at[j];
                }
            }
            std::size_t best_at = m;
            for (std::size_t j = 0; j < 4; ++j) {
                if (at[j] == m) continue;
                bool wins = false;
                if constexpr (decltype(is_less)::value) {
                    wins = best_at == m || part[j] < best || (!(best < part[j]) && at[j] < best_at);
                } else {
                    wins = best_at == m || part[j] > best || (!(best > part[j]) && at[j] < best_at);
                }
                if (wins) {
                    best = part[j];
                    best_at = at[j];
                }
            }
        }
        for (; i < m; ++i) {
            const std::size_t r = decltype(in_place)::value ? i : sel[i] * vs;
            const T x = state[r] == kValue ? values[r] : best;
            if constexpr (decltype(is_less)::value) {
                best = x < best ? x : best;
            } else {
                best = x > best ? x : best;
            }
        }
    };
    if (less && dense) fold(std::true_type{}, std::true_type{});
    if (less && !dense) fold(std::true_type{}, std::false_type{});
    if (!less && dense) fold(std::false_type{}, std::true_type{});
    if (!less && !dense) fold(std::false_type{}, std::false_type{});
    if (!(best == start)) acc.best = model::Value(best);
}

// The rows of a batch's boolean vector that are true.
[[gnu::noinline]] std::int64_t true_rows(const std::uint8_t* __restrict state, const std::uint8_t* __restrict b,
                                         std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t r = 0; r < n; ++r) count += static_cast<std::int64_t>((state[r] == kValue) & (b[r] != 0));
    return count;
}

// A selection vector of every row of a batch, in order: what `run_batch`
// leaves in place when there is no filter.
std::vector<std::uint32_t> identity_selection() {
    std::vector<std::uint32_t> sel(kBatch);
    std::iota(sel.begin(), sel.end(), 0u);
    return sel;
}

// Whether a sort key's rows read as typed cells (`key_cell`): every lane but
// values, strings with their dictionary, which lives as long as the run.
bool reads_cells(const Vec& v) noexcept {
    switch (v.lane) {
        case Lane::Null:
        case Lane::Int:
        case Lane::Float:
        case Lane::Bool: return true;
        case Lane::Str: return v.dict != nullptr;
        case Lane::Any: return false;
    }
    return false;
}

// The key cell of a row of `v`: absent for a null or failed row, as the
// value cells make it.
void key_cell(const Vec& v, std::size_t row, KeyCell& out) noexcept {
    const std::size_t r = v.at(row);
    if (v.lane == Lane::Null || v.state[r] != kValue) {
        out = KeyCell{};
        return;
    }
    switch (v.lane) {
        case Lane::Int: out = KeyCell::integer(v.i[r]); return;
        case Lane::Float: out = KeyCell::real(v.f[r]); return;
        case Lane::Bool: out = KeyCell::boolean(v.b[r] != 0); return;
        case Lane::Str: {
            const std::uint32_t id = v.s[r];
            const std::string& text = (*v.dict)[id];
            out = KeyCell::string(text, v.prefix != nullptr ? v.prefix[id] : str_prefix(text));
            return;
        }
        default: out = KeyCell{}; return;
    }
}

// The rows of sel[0..m) whose key `key(r, present)` (present where
// state[r] is kValue; anything for an absent one) is on the root's side of `root` or equal to it, and the absent
// ones when absent keys come first, into `out` in order; their number.
// With `Strict`, a key equal to the root's is left out too.
template <bool Descending, bool Strict = false, class Key, class T>
std::size_t near_root(const std::uint8_t* __restrict state, Key key, T root, bool nulls_first,
                      const std::uint32_t* __restrict sel, std::size_t m, std::uint32_t* __restrict out) {
    std::size_t kept = 0;
    const unsigned absent_kept = nulls_first ? 1u : 0u;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t r = sel[i];
        const unsigned here = state[r] == kValue;
        const T x = key(r, here != 0);
        const bool beyond = Strict ? (Descending ? x > root : x < root) : (Descending ? x >= root : x <= root);
        const unsigned near = static_cast<unsigned>(beyond);
        out[kept] = r;
        kept += (here & near) | ((here ^ 1u) & absent_kept);
    }
    return kept;
}

// Whether some row of sel[0..m) (rows 0..m when `dense`) has an integer key
// strictly on the root's side of `root`, or is absent when absent keys come
// first. One pass without stores.
template <bool Descending>
bool any_beyond(const std::uint8_t* __restrict state, const std::int64_t* __restrict ints, std::int64_t root,
                bool nulls_first, const std::uint32_t* __restrict sel, std::size_t m, bool dense) {
    const unsigned absent_kept = nulls_first ? 1u : 0u;
    unsigned any = 0;
    const auto at = [&](std::size_t r) {
        const unsigned here = state[r] == kValue;
        const unsigned beyond = static_cast<unsigned>(Descending ? ints[r] > root : ints[r] < root);
        return (here & beyond) | ((here ^ 1u) & absent_kept);
    };
    if (dense) {
        for (std::size_t r = 0; r < m; ++r) any |= at(r);
    } else {
        for (std::size_t i = 0; i < m; ++i) any |= at(sel[i]);
    }
    return any != 0;
}

// The rows of sel[0..m) that may sort before or with a row whose first key
// is `root`, into `out` in order, by the first key `v` alone; the others
// sort strictly after it (their first key does, and nothing else can bring
// them back). Every row where the lane and the root's class give no quick
// test. With `only_key` (the first key is the only one), an integer key equal
// to the root's sorts after it too: the rows come in input order, and a tie
// keeps it.
std::size_t first_key_candidates(const Vec& v, const KeyCell& root, SortKeyOrder order, bool only_key,
                                 const std::uint32_t* sel, std::size_t m, bool dense, std::uint32_t* out) {
    using Class = KeyCell::Class;
    const auto all = [&] {
        std::copy(sel, sel + m, out);
        return m;
    };
    if (v.constant) return all();
    const auto pick = [&](auto key, auto r) {
        return order.descending ? near_root<true>(v.state, key, r, order.nulls_first, sel, m, out)
                                : near_root<false>(v.state, key, r, order.nulls_first, sel, m, out);
    };
    if (root.cls == Class::Absent) {
        // Absent keys first: only another absent key ties with the root.
        if (!order.nulls_first) return all();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m; ++i) {
            out[kept] = sel[i];
            kept += v.state[sel[i]] != kValue;
        }
        return kept;
    }
    if (root.cls == Class::Number && !root.floating && v.lane == Lane::Int) {
        const std::int64_t* ints = v.i;
        const auto key = [ints](std::uint32_t r, bool) { return ints[r]; };
        if (only_key) {
            // Most batches under a full heap hold no such row: one pass
            // without stores tells, before the rows are gathered.
            const bool any = order.descending ? any_beyond<true>(v.state, ints, root.i, order.nulls_first, sel, m, dense)
                                              : any_beyond<false>(v.state, ints, root.i, order.nulls_first, sel, m, dense);
            if (!any) return 0;
            return order.descending ? near_root<true, true>(v.state, key, root.i, order.nulls_first, sel, m, out)
                                    : near_root<false, true>(v.state, key, root.i, order.nulls_first, sel, m, out);
        }
        return pick(key, root.i);
    }
    if (root.cls == Class::Number && root.floating && v.lane == Lane::Float) {
        // A NaN fails both tests: it sorts after every number.
        const double* floats = v.f;
        return pick([floats](std::uint32_t r, bool) { return floats[r]; }, root.f);
    }
    if (root.cls == Class::Str && v.lane == Lane::Str && v.prefix != nullptr) {
        const std::uint64_t* prefix = v.prefix;
        const std::uint32_t* ids = v.s;
        // An absent row's id is not read.
        return pick([prefix, ids](std::uint32_t r, bool here) { return here ? prefix[ids[r]] : std::uint64_t{0}; },
                    root.prefix);
    }
    return all();
}

}  // namespace

std::string ColumnScanShape::describe_head() const {
    std::string out = "(";
    out += var;
    out += ':';
    out += label;
    out += ')';
    bool first = true;
    const auto add = [&](const std::string& text) {
        out += first ? " WHERE " : " AND ";
        out += text;
        first = false;
    };
    if (preds != nullptr) {
        for (const syntax::ValuePred& pred : *preds) {
            add(std::string(var) + "." + pred.key + " " + std::string(syntax::op_text(pred.op)) + " " +
                pred.value.to_string());
        }
    }
    for (const Expr* cond : conds) add(cond->to_string());
    return out;
}

std::string ColumnScanShape::describe() const {
    std::string out = describe_head();
    out += query->distinct ? " RETURN DISTINCT " : " RETURN ";
    for (std::size_t i = 0; i < query->returns->size(); ++i) {
        const syntax::ReturnItem& item = (*query->returns)[i];
        if (i != 0) out += ", ";
        out += item.expr.to_string();
        if (item.alias) out += " AS " + *item.alias;
    }
    if (query->group_by) {
        out += " GROUP BY ";
        for (std::size_t i = 0; i < query->group_by->size(); ++i) {
            if (i != 0) out += ", ";
            out += (*query->group_by)[i].to_string();
        }
    }
    if (sorts_rows) out += " (ordered)";
    if (cuts_groups) out += " (first groups in order)";
    return out;
}

std::optional<ColumnScanShape> node_filter_shape(const syntax::PathPattern& pattern, const EqualityIndexed& indexed) {
    ColumnScanShape shape;
    const P* p = &pattern;
    while (const auto* f = p->get_if<P::Filter>()) {
        shape.conds.push_back(&f->cond);
        p = f->pattern.get();
    }
    std::reverse(shape.conds.begin(), shape.conds.end());
    if (p->kind() != P::Kind::Node) return std::nullopt;
    const std::optional<syntax::Descriptor>& desc = *p->element_desc();
    if (!desc || !desc->var || !desc->dtype.label.is(types::LabelType::Kind::Label)) return std::nullopt;
    if (!(desc->dtype.props == types::PropertyType::open()) || !desc->value_filters.empty()) return std::nullopt;
    shape.var = *desc->var;
    shape.label = desc->dtype.label.name();
    // An equality an index answers takes its candidates from the index, in
    // the index's order rather than the label's: the matcher reads only the
    // hits. So does an OR of equalities (or IN) on one property in the WHERE,
    // when the index answers every constant; a condition that is never true
    // has no candidate at all.
    const auto answered = [&](std::string_view prop, const model::Value& value) {
        return !indexed || indexed(shape.label, prop, value);
    };
    for (const syntax::ValuePred& pred : desc->value_preds) {
        if (!syntax::is_comparison(pred.op)) return std::nullopt;
        if (pred.op == syntax::BinOp::Eq && answered(pred.key, pred.value)) return std::nullopt;
    }
    shape.preds = &desc->value_preds;
    for (const Expr* cond : shape.conds) {
        if (!compiles(*cond, shape.var) || engine::never_true(*cond)) return std::nullopt;
        if (const std::optional<engine::EqualityProbe> probe = engine::equality_probe(&*desc, *cond)) {
            const bool all = std::all_of(probe->constants.begin(), probe->constants.end(), [&](const model::Value* c) {
                const std::vector<model::Value> keys = engine::detail::equal_index_keys(*c);
                return std::all_of(keys.begin(), keys.end(), [&](const model::Value& k) { return answered(probe->prop, k); });
            });
            if (all) return std::nullopt;
        }
    }
    return shape;
}

std::optional<ColumnScanShape> column_scan_shape(const syntax::Query& query, bool aggregated, std::size_t limit,
                                                 const EqualityIndexed& indexed) {
    if (query.matches.size() != 1 || query.matches.front().is_optional() || query.nearest || !query.returns) {
        return std::nullopt;
    }
    // Rows taken as they come stop at the cut after reading only what they
    // need: whole columns would read more.
    if (!aggregated && limit != 0 && !query.order_by && !query.distinct) return std::nullopt;
    std::optional<ColumnScanShape> head = node_filter_shape(query.matches.front().pattern, indexed);
    if (!head) return std::nullopt;
    ColumnScanShape shape = std::move(*head);
    shape.query = &query;
    shape.aggregated = aggregated;
    for (const syntax::ReturnItem& item : *query.returns) {
        const bool ok = aggregated && item.is_aggregate() ? accumulates(item.expr, shape.var)
                                                          : compiles(item.expr, shape.var);
        if (!ok) return std::nullopt;
    }
    if (query.group_by) {
        if (!aggregated) return std::nullopt;
        for (const Expr& e : *query.group_by) {
            if (!compiles(e, shape.var)) return std::nullopt;
        }
    }
    if (query.order_by && aggregated && limit != 0 && !query.distinct) {
        shape.cuts_groups = std::all_of(query.order_by->begin(), query.order_by->end(), [&](const syntax::SortSpec& spec) {
            const auto* column = std::get_if<syntax::SortKey::Column>(&spec.key.node);
            return column != nullptr && column->col < query.returns->size();
        });
    }
    if (query.order_by) {
        bool exprs = false;
        for (const syntax::SortSpec& spec : *query.order_by) {
            const Expr* e = std::get_if<Expr>(&spec.key.node);
            if (e == nullptr) continue;
            // An aggregated table has no binding rows left to order by.
            if (aggregated || !compiles(*e, shape.var)) return std::nullopt;
            exprs = true;
        }
        shape.sorts_rows = exprs;
    }
    return shape;
}

// The compiled statement of a column scan and the routines that run it.
struct ColumnScan::Impl {
    Impl(const ColumnScanShape& shape, std::size_t limit);
    engine::Table run(ColumnSource& source) const;

    struct Agg {
        enum class Kind : std::uint8_t { CountStar, Count, Sum, Avg, Min, Max, Collect };
        Kind kind = Kind::CountStar;
        std::size_t arg = 0;
        // COUNT, SUM or AVG of DISTINCT values (DISTINCT leaves MIN and
        // MAX as they are).
        bool distinct = false;
    };
    using Acc = SetAcc;
    // Per RETURN item: an aggregate (its index in aggs_) or a plain node.
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };

    // The one row of set functions the columns' statistics answer.
    engine::Table run_from_stats(ColumnSource& source, std::size_t rows) const;
    // `read` are the columns the run reads, which strings of the groups'
    // first values may keep.
    engine::Table run_grouped(BatchRun& run, std::size_t rows,
                              std::vector<std::shared_ptr<const PropertyColumn>> read) const;
    // `read` are the columns the run reads, which strings of the table may
    // keep.
    engine::Table run_projected(BatchRun& run, std::size_t rows,
                                std::vector<std::shared_ptr<const PropertyColumn>> read) const;
    // Folds the selected rows of `v` into the one group's accumulator.
    void accumulate_one(const Agg& agg, Acc& acc, const Vec& v, const std::uint32_t* sel, std::size_t m) const;
    // Folds selected row i into acc[gid[i] * stride] (acc[0] without gid).
    void accumulate_rows(const Agg& agg, Acc* acc, std::size_t stride, const Vec& v, const std::uint32_t* sel,
                         const std::uint32_t* gid, std::size_t m) const;
    // Runs the filters over rows [begin, begin + n) a filter at a time,
    // truth[r] becoming 1 for the rows every filter holds true and 0 for the
    // rest; stops at the first filter that leaves no row. The number of
    // rows left. With filters only.
    // Without `list` the rows are only counted: `truth` may be left short
    // of the last filter.
    std::size_t test_batch(BatchRun& run, std::size_t begin, std::size_t n, std::uint8_t* truth, bool list) const;
    // Runs the batch: the filters, then the other nodes when a row is left,
    // listed in `sel` (left as it is without filters: it must hold every
    // row of a batch in order already). The number of rows selected.
    std::size_t run_batch(BatchRun& run, std::size_t begin, std::size_t n, std::uint32_t* sel,
                          std::uint8_t* truth) const;
    // The first `limit_` projected rows by the ORDER BY keys, read as typed
    // cells; absent when a batch has a key they cannot hold (values of
    // other kinds), the rows then to be read again.
    std::optional<engine::Table> top_by_cells(BatchRun& run, std::size_t rows, std::span<const SortKeyOrder> orders,
                                              std::size_t width) const;

    ColumnScanShape shape_;
    std::size_t limit_;
    Program program_;
    std::vector<std::size_t> filters_;
    // The filters and what they read are the program's nodes before this
    // one: they are compiled first, filter j and what it reads before
    // filter_ends_[j].
    std::size_t filter_end_ = 0;
    std::vector<std::size_t> filter_ends_;
    std::vector<Item> items_;
    std::vector<Agg> aggs_;
    std::vector<std::size_t> keys_;
    std::vector<std::size_t> sort_keys_;
    // Aggregated under a cut and ordered by items alone: the items ordered
    // by and their orders, the scan keeping only the first groups.
    std::vector<std::size_t> group_order_;
    std::vector<SortKeyOrder> group_orders_;
    // Without filters or keys, every set function is COUNT(*), or COUNT,
    // MIN or MAX of a property: answered by the columns' statistics, each
    // function's property at `stats_attrs_[i]` (unused for COUNT(*)).
    bool from_stats_ = false;
    std::vector<std::size_t> stats_attrs_;
};

ColumnScan::Impl::Impl(const ColumnScanShape& shape, std::size_t limit)
    : shape_(shape), limit_(limit), program_(std::string(shape.var)) {
    const syntax::Query& query = *shape.query;
    if (shape.preds != nullptr) {
        for (const syntax::ValuePred& pred : *shape.preds) {
            filters_.push_back(program_.add_pred(pred));
            filter_ends_.push_back(program_.size());
        }
    }
    for (const Expr* cond : shape.conds) {
        filters_.push_back(program_.add(*cond));
        filter_ends_.push_back(program_.size());
    }
    filter_end_ = program_.size();
    for (const syntax::ReturnItem& item : *query.returns) {
        if (!(shape.aggregated && item.is_aggregate())) {
            items_.push_back(Item{false, program_.add(item.expr)});
            continue;
        }
        const syntax::Aggregator& a = *item.expr.as<Expr::Agg>().agg;
        Agg agg;
        if (const syntax::Aggregator::GeneralSet* g = a.general(); g != nullptr && !counts_var(*g, shape.var)) {
            switch (g->kind) {
                case syntax::GeneralSetKind::Count: agg.kind = Agg::Kind::Count; break;
                case syntax::GeneralSetKind::Sum: agg.kind = Agg::Kind::Sum; break;
                case syntax::GeneralSetKind::Avg: agg.kind = Agg::Kind::Avg; break;
                case syntax::GeneralSetKind::Min: agg.kind = Agg::Kind::Min; break;
                case syntax::GeneralSetKind::Max: agg.kind = Agg::Kind::Max; break;
                case syntax::GeneralSetKind::CollectList: agg.kind = Agg::Kind::Collect; break;
            }
            agg.arg = program_.add(g->expr);
            agg.distinct = g->quantifier == syntax::SetQuantifier::Distinct && agg.kind != Agg::Kind::Min &&
                           agg.kind != Agg::Kind::Max;
        }
        items_.push_back(Item{true, aggs_.size()});
        aggs_.push_back(agg);
    }
    if (shape.aggregated) {
        if (query.group_by) {
            for (const Expr& e : *query.group_by) keys_.push_back(program_.add(e));
        } else {
            for (const Item& item : items_) {
                if (!item.agg) keys_.push_back(item.index);
            }
        }
    }
    if (shape.sorts_rows) {
        for (const syntax::SortSpec& spec : *query.order_by) sort_keys_.push_back(program_.add(std::get<Expr>(spec.key.node)));
    }
    if (shape.cuts_groups) {
        for (const syntax::SortSpec& spec : *query.order_by) {
            group_order_.push_back(std::get<syntax::SortKey::Column>(spec.key.node).col);
            group_orders_.push_back(sort_key_order(spec));
        }
    }
    if (shape.aggregated && filters_.empty() && keys_.empty()) {
        from_stats_ = std::all_of(items_.begin(), items_.end(), [](const Item& item) { return item.agg; });
        for (const Agg& agg : aggs_) {
            std::optional<std::size_t> attr;
            if ((agg.kind == Agg::Kind::Count && !agg.distinct) || agg.kind == Agg::Kind::Min ||
                agg.kind == Agg::Kind::Max) {
                attr = program_.column_attr(agg.arg);
            }
            from_stats_ = from_stats_ && (agg.kind == Agg::Kind::CountStar || attr.has_value());
            stats_attrs_.push_back(attr.value_or(0));
        }
    }
}

ColumnScan::ColumnScan(const ColumnScanShape& shape, std::size_t limit)
    : impl_(std::make_unique<const Impl>(shape, limit)) {}

ColumnScan::~ColumnScan() = default;

engine::Table ColumnScan::run(ColumnSource& source) const { return impl_->run(source); }

const ColumnScanShape& ColumnScan::shape() const noexcept { return impl_->shape_; }

std::shared_ptr<const ColumnStats> ColumnSource::stats(std::string_view attr) {
    const std::shared_ptr<const PropertyColumn> col = column(attr);
    KELVRA_CHECK(col != nullptr, "a column source without the column of a property");
    return std::make_shared<const ColumnStats>(ColumnStats::of(*col));
}

engine::Table ColumnScan::Impl::run(ColumnSource& source) const {
    const std::size_t rows = source.rows();
    if (from_stats_) return run_from_stats(source, rows);
    std::vector<std::shared_ptr<const PropertyColumn>> columns;
    for (const std::string& attr : program_.attrs()) {
        std::shared_ptr<const PropertyColumn> column = source.column(attr);
        KELVRA_CHECK(column != nullptr && column->size() == rows, "a property column of another length than its label");
        columns.push_back(std::move(column));
    }
    std::vector<std::shared_ptr<const PropertyColumn>> read = columns;
    BatchRun run(program_, std::move(columns));
    return shape_.aggregated ? run_grouped(run, rows, std::move(read)) : run_projected(run, rows, std::move(read));
}

std::size_t ColumnScan::Impl::test_batch(BatchRun& run, std::size_t begin, std::size_t n, std::uint8_t* truth,
                                         bool list) const {
    std::uint8_t* __restrict t = truth;
    std::size_t done = 0;
    std::size_t m = 0;
    for (std::size_t j = 0; j < filters_.size(); ++j) {
        run.run(begin, n, done, filter_ends_[j]);
        done = std::max(done, filter_ends_[j]);
        const Vec& v = run.vec(filters_[j]);
        if (v.lane == Lane::Bool && !v.constant) {
            const std::uint8_t* __restrict state = v.state;
            const std::uint8_t* __restrict b = v.b;
            if (!list && j + 1 == filters_.size()) {
                // The last filter of a count: its rows counted, not stored.
                std::int64_t count = 0;
                if (j == 0) {
                    for (std::size_t r = 0; r < n; ++r) count += static_cast<std::int64_t>((state[r] == kValue) & (b[r] != 0));
                } else {
                    for (std::size_t r = 0; r < n; ++r) count += static_cast<std::int64_t>(t[r] & (state[r] == kValue) & (b[r] != 0));
                }
                return static_cast<std::size_t>(count);
            }
            if (j == 0) {
                for (std::size_t r = 0; r < n; ++r) t[r] = (state[r] == kValue) & (b[r] != 0);
            } else {
                for (std::size_t r = 0; r < n; ++r) t[r] &= (state[r] == kValue) & (b[r] != 0);
            }
        } else {
            for (std::size_t r = 0; r < n; ++r) t[r] = static_cast<std::uint8_t>((j == 0 || t[r] != 0) && v.is_true(r));
        }
        m = 0;
        for (std::size_t r = 0; r < n; ++r) m += t[r];
        if (m == 0) return 0;
    }
    return m;
}

std::size_t ColumnScan::Impl::run_batch(BatchRun& run, std::size_t begin, std::size_t n, std::uint32_t* sel,
                                        std::uint8_t* truth) const {
    if (filters_.empty()) {
        run.run(begin, n);
        return n;
    }
    const std::size_t m = test_batch(run, begin, n, truth, true);
    if (m == 0) return 0;
    if (m == n) {
        std::iota(sel, sel + n, 0u);
    } else {
        // Eight rows at a time, passed over when none is kept; a row's
        // number is written whether kept or not, the next overwriting it.
        std::size_t kept = 0;
        std::size_t r = 0;
        for (; r + 8 <= n; r += 8) {
            std::uint64_t word;
            std::memcpy(&word, truth + r, 8);
            if (word == 0) continue;
            for (std::size_t j = 0; j < 8; ++j) {
                sel[kept] = static_cast<std::uint32_t>(r + j);
                kept += truth[r + j];
            }
        }
        for (; r < n; ++r) {
            sel[kept] = static_cast<std::uint32_t>(r);
            kept += truth[r];
        }
    }
    run.run(begin, n, filter_end_, program_.size());
    return m;
}

std::optional<engine::Table> ColumnScan::Impl::top_by_cells(BatchRun& run, std::size_t rows,
                                                           std::span<const SortKeyOrder> orders,
                                                           std::size_t width) const {
    KeyCellTopK<std::vector<model::Value>> top(orders, limit_);
    std::vector<std::uint32_t> sel = identity_selection();
    std::vector<std::uint8_t> truth(kBatch);
    std::vector<std::uint32_t> candidates(kBatch);
    const std::size_t nk = sort_keys_.size();
    std::vector<const Vec*> keys(nk);
    for (std::size_t begin = 0; begin < rows; begin += kBatch) {
        const std::size_t n = std::min(kBatch, rows - begin);
        const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
        if (m == 0) continue;
        for (std::size_t k = 0; k < nk; ++k) {
            keys[k] = &run.vec(sort_keys_[k]);
            if (!reads_cells(*keys[k])) return std::nullopt;
        }
        // Under a full heap most rows sort after its root by the first key
        // alone: one pass over the batch leaves the others.
        std::size_t c = m;
        const std::uint32_t* rows_left = sel.data();
        if (top.full()) {
            // Without filters every row of the batch is selected, in order.
            const bool dense = m == n && filters_.empty();
            c = first_key_candidates(*keys[0], top.root()[0], orders[0], nk == 1, sel.data(), m, dense,
                                     candidates.data());
            rows_left = candidates.data();
        }
        for (std::size_t i = 0; i < c; ++i) {
            const std::uint32_t r = rows_left[i];
            top.offer([&](std::size_t k, KeyCell& cell) { key_cell(*keys[k], r, cell); },
                      [&] {
                          std::vector<model::Value> projected(width);
                          for (std::size_t col = 0; col < width; ++col) projected[col] = run.vec(items_[col].index).value(r);
                          return projected;
                      });
        }
    }
    engine::Table out(width);
    for (std::vector<model::Value>& kept : std::move(top).take()) out.push_back(std::move(kept));
    return out;
}

void ColumnScan::Impl::accumulate_one(const Agg& agg, Acc& acc, const Vec& v, const std::uint32_t* sel,
                                std::size_t m) const {
    const std::size_t vs = v.constant ? 0 : 1;
    switch (agg.kind) {
        case Agg::Kind::Collect: break;
        case Agg::Kind::CountStar: acc.count += static_cast<std::int64_t>(m); return;
        case Agg::Kind::Count:
            for (std::size_t i = 0; i < m; ++i) acc.count += v.state[sel[i] * vs] == kValue;
            return;
        case Agg::Kind::Sum:
        case Agg::Kind::Avg:
            if (v.lane == Lane::Int && agg.kind == Agg::Kind::Sum && !acc.floating) {
                // Wrapping integer sum: the order of the additions does not matter.
                std::uint64_t sum = 0;
                std::size_t seen = 0;
                for (std::size_t i = 0; i < m; ++i) {
                    const std::size_t r = sel[i] * vs;
                    const bool ok = v.state[r] == kValue;
                    sum += ok ? static_cast<std::uint64_t>(v.i[r]) : 0;
                    seen += ok;
                }
                acc.isum = static_cast<std::int64_t>(static_cast<std::uint64_t>(acc.isum) + sum);
                acc.numeric = acc.numeric || seen != 0;
                return;
            }
            break;
        case Agg::Kind::Min:
        case Agg::Kind::Max:
            if (v.lane == Lane::Int && (!acc.has || acc.best.is_int())) {
                fold_best<std::int64_t>(agg.kind == Agg::Kind::Min, acc, v.i, v.state, vs, sel, m);
                return;
            }
            if (v.lane == Lane::Float && (!acc.has || acc.best.is_float())) {
                fold_best<double>(agg.kind == Agg::Kind::Min, acc, v.f, v.state, vs, sel, m);
                return;
            }
            break;
    }
    accumulate_rows(agg, &acc, 0, v, sel, nullptr, m);
}

void ColumnScan::Impl::accumulate_rows(const Agg& agg, Acc* acc, std::size_t stride, const Vec& v,
                                 const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m) const {
    const std::size_t vs = v.constant ? 0 : 1;
    const auto group = [&](std::size_t i) -> Acc& { return acc[gid == nullptr ? 0 : gid[i] * stride]; };
    switch (agg.kind) {
        case Agg::Kind::Collect: throw support::InternalError("a column scan folding COLLECT_LIST as a number");
        case Agg::Kind::CountStar:
            for (std::size_t i = 0; i < m; ++i) ++group(i).count;
            return;
        case Agg::Kind::Count:
            for (std::size_t i = 0; i < m; ++i) group(i).count += v.state[sel[i] * vs] == kValue;
            return;
        case Agg::Kind::Sum:
        case Agg::Kind::Avg: {
            const bool avg = agg.kind == Agg::Kind::Avg;
            if (avg && (v.lane == Lane::Int || v.lane == Lane::Float)) {
                // AVG over one lane of numbers: each group's double sum in
                // row order, as add_int and add_float keep it.
                const bool ints = v.lane == Lane::Int;
                for (std::size_t i = 0; i < m; ++i) {
                    const std::size_t r = sel[i] * vs;
                    if (v.state[r] != kValue) continue;
                    Acc& g = group(i);
                    g.numeric = true;
                    g.fsum += ints ? static_cast<double>(v.i[r]) : v.f[r];
                    ++g.count;
                }
                return;
            }
            if (!avg && v.lane == Lane::Float) {
                for (std::size_t i = 0; i < m; ++i) {
                    const std::size_t r = sel[i] * vs;
                    if (v.state[r] == kValue) group(i).add_float(v.f[r], false);
                }
                return;
            }
            if (!avg && v.lane == Lane::Int) {
                for (std::size_t i = 0; i < m; ++i) {
                    const std::size_t r = sel[i] * vs;
                    if (v.state[r] == kValue) group(i).add_int(v.i[r], false);
                }
                return;
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t r = sel[i] * vs;
                if (v.state[r] != kValue) continue;
                add_number(group(i), v, r, avg);
            }
            return;
        }
        case Agg::Kind::Min:
        case Agg::Kind::Max: {
            const bool less = agg.kind == Agg::Kind::Min;
            // Numbers of one lane: each group's best compared in place while
            // it is of that lane, a strictly better value written over it.
            const auto typed = [&](const auto* values, auto is_less) {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
                // Locals, which the stores into the groups cannot alias.
                const T* __restrict in = values;
                const std::uint8_t* __restrict state = v.state;
                const std::uint32_t* __restrict rows = sel;
                const std::uint32_t* __restrict groups = gid;
                Acc* const accs = acc;
                const std::size_t count = m;
                const std::size_t step = vs;
                const std::size_t width = stride;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t r = rows[i] * step;
                    if (state[r] != kValue) continue;
                    Acc& g = accs[groups == nullptr ? 0 : groups[i] * width];
                    const T x = in[r];
                    T* best = g.has ? g.best.get_if<T>() : nullptr;
                    if (best == nullptr) {
                        g.add_best(model::Value(x), is_less.value);
                    } else if (is_less.value ? x < *best : x > *best) {
                        *best = x;
                    }
                }
            };
            if (v.lane == Lane::Int || v.lane == Lane::Float) {
                const auto by_lane = [&](auto is_less) {
                    if (v.lane == Lane::Int) {
                        typed(v.i, is_less);
                    } else {
                        typed(v.f, is_less);
                    }
                };
                if (less) {
                    by_lane(std::true_type{});
                } else {
                    by_lane(std::false_type{});
                }
                return;
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t r = sel[i] * vs;
                if (v.state[r] != kValue) continue;
                Acc& g = group(i);
                if (v.lane == Lane::Int && g.has && g.best.is_int()) {
                    const std::int64_t x = v.i[r];
                    if (less ? x < g.best.as_int() : x > g.best.as_int()) g.best = model::Value(x);
                } else if (v.lane == Lane::Float && g.has && g.best.is_float()) {
                    const double x = v.f[r];
                    if (less ? x < g.best.as_float() : x > g.best.as_float()) g.best = model::Value(x);
                } else if (v.lane == Lane::Str && g.has && g.best.is_str()) {
                    const std::string& x = (*v.dict)[v.s[r]];
                    if (less ? x < g.best.as_str() : x > g.best.as_str()) g.best = model::Value(x);
                } else {
                    g.add_best(v.value(sel[i]), less);
                }
            }
            return;
        }
    }
}

engine::Table ColumnScan::Impl::run_from_stats(ColumnSource& source, std::size_t rows) const {
    engine::Table out(items_.size());
    std::span<model::Value> row = out.add_row();
    for (std::size_t c = 0; c < items_.size(); ++c) {
        const Agg& agg = aggs_[items_[c].index];
        if (agg.kind == Agg::Kind::CountStar) {
            row[c] = model::Value(static_cast<std::int64_t>(rows));
            continue;
        }
        const std::string& attr = program_.attrs()[stats_attrs_[items_[c].index]];
        const std::shared_ptr<const ColumnStats> stats = source.stats(attr);
        KELVRA_CHECK(stats != nullptr, "a column source without the statistics of a property");
        switch (agg.kind) {
            case Agg::Kind::Count: row[c] = model::Value(stats->present); break;
            case Agg::Kind::Min: row[c] = stats->min; break;
            case Agg::Kind::Max: row[c] = stats->max; break;
            default:
                throw support::InternalError("a column scan answering a set function from statistics it does not keep");
        }
    }
    return out;
}

engine::Table ColumnScan::Impl::run_grouped(BatchRun& run, std::size_t rows,
                                            std::vector<std::shared_ptr<const PropertyColumn>> read) const {
    const std::size_t width = items_.size();
    const std::size_t naggs = aggs_.size();
    const std::size_t nkeys = keys_.size();
    std::vector<Acc> accs;
    // Per group, the values of its plain items on its first row: typed
    // columns, a row per group, appended a batch at a time from the rows
    // that opened groups (`opened`).
    const std::size_t nplain = static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const Item& i) { return !i.agg; }));
    // Per item, its index among the plain items.
    std::vector<std::size_t> plain_at(width, 0);
    for (std::size_t c = 0, p = 0; c < width; ++c) {
        if (!items_[c].agg) plain_at[c] = p++;
    }
    TableColumns first_columns(nplain, std::move(read));
    std::vector<std::uint32_t> opened;
    std::size_t groups = 0;
    // Under keys, COUNT(*) per group: one count for every COUNT(*), kept
    // apart from the accumulators so that a batch's increments touch little
    // memory.
    std::vector<std::int64_t> counts;
    // COLLECT_LIST: per group and set function its values in row order
    // (empty for the other set functions), kept only when one collects.
    const bool collects = std::any_of(aggs_.begin(), aggs_.end(), [](const Agg& a) { return a.kind == Agg::Kind::Collect; });
    std::vector<model::List> lists;
    // Under keys COUNT(*) alone keeps no accumulator.
    const bool uses_accs = nkeys == 0 || std::any_of(aggs_.begin(), aggs_.end(), [](const Agg& a) {
                               return a.kind != Agg::Kind::CountStar;
                           });
    auto new_group = [&](std::size_t row) {
        if (uses_accs) accs.resize(accs.size() + naggs);
        if (collects) lists.resize(lists.size() + naggs);
        counts.push_back(0);
        if (nplain != 0) opened.push_back(static_cast<std::uint32_t>(row));
        return static_cast<std::uint32_t>(groups++);
    };
    // Without keys every row is one group, there even without rows (and
    // every item is a set function).
    KELVRA_CHECK(nkeys != 0 || nplain == 0, "a column scan's plain items without group keys");
    if (nkeys == 0) new_group(0);
    const bool count_only = filters_.empty() && nkeys == 0 &&
                            std::all_of(aggs_.begin(), aggs_.end(), [](const Agg& a) { return a.kind == Agg::Kind::CountStar; });
    if (count_only) {
        for (Acc& acc : accs) acc.count = static_cast<std::int64_t>(rows);
        rows = 0;
    }

    GroupMap<std::uint32_t> by_key;
    std::vector<model::Value> key(nkeys);
    // Up to four keys, each of integers or of dictionary ids.
    PackedGroups packed(std::clamp<std::size_t>(nkeys, 1, PackedGroups::kMaxKeys), rows);
    using NewGroupFn = decltype(new_group);
    const PackedGroups::NewGroup make_group = [](void* context, std::uint32_t r) {
        return (*static_cast<NewGroupFn*>(context))(r);
    };
    std::vector<std::uint32_t> sel = identity_selection();
    std::vector<std::uint32_t> gid(kBatch, 0);
    // DISTINCT set functions: per function its values taken, and the rows
    // of a batch that bring new ones.
    std::vector<DistinctSet> distinct(naggs);
    std::vector<std::uint32_t> keep(kBatch);
    std::vector<std::uint32_t> dsel(kBatch);
    std::vector<std::uint32_t> dgid(kBatch);
    // COUNT(*) alone under filters: the rows true to all counted, none
    // listed.
    std::vector<std::uint8_t> truth(kBatch);
    const bool count_true = nkeys == 0 && !filters_.empty() &&
                            std::all_of(aggs_.begin(), aggs_.end(), [](const Agg& a) { return a.kind == Agg::Kind::CountStar; });
    for (std::size_t begin = 0; begin < rows; begin += kBatch) {
        const std::size_t n = std::min(kBatch, rows - begin);
        if (count_true && filters_.size() == 1 && filter_end_ == program_.size()) {
            // One filter, the whole program: its true rows counted in place.
            run.run(begin, n);
            const Vec& f = run.vec(filters_.front());
            if (f.lane == Lane::Bool && !f.constant) {
                const std::int64_t counted = true_rows(f.state, f.b, n);
                for (Acc& acc : accs) acc.count += counted;
                continue;
            }
        }
        if (count_true) {
            const std::size_t counted = test_batch(run, begin, n, truth.data(), false);
            for (Acc& acc : accs) acc.count += static_cast<std::int64_t>(counted);
            continue;
        }
        const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
        if (m == 0) continue;
        if (nkeys >= 1 && nkeys <= PackedGroups::kMaxKeys &&
            std::all_of(keys_.begin(), keys_.end(), [&](std::size_t k) { return PackedGroups::takes(run.vec(k)); })) {
            const Vec* key_vecs[PackedGroups::kMaxKeys];
            for (std::size_t k = 0; k < nkeys; ++k) key_vecs[k] = &run.vec(keys_[k]);
            packed.assign(key_vecs, sel.data(), m, gid.data(), make_group, &new_group);
        } else if (nkeys > 0) {
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = sel[i];
                for (std::size_t k = 0; k < nkeys; ++k) key[k] = run.vec(keys_[k]).value(r);
                const auto it = by_key.find(std::span<const model::Value>(key));
                if (it != by_key.end()) {
                    gid[i] = it->second;
                } else {
                    gid[i] = new_group(r);
                    by_key.emplace(GroupKey{key}, gid[i]);
                }
            }
        }
        if (!opened.empty()) {
            for (std::size_t c = 0; c < width; ++c) {
                if (!items_[c].agg) first_columns.append(plain_at[c], run.vec(items_[c].index), opened.data(), opened.size());
            }
            first_columns.add_rows(opened.size());
            opened.clear();
        }
        bool counted = false;
        for (std::size_t a = 0; a < naggs; ++a) {
            const Agg& agg = aggs_[a];
            if (agg.kind == Agg::Kind::CountStar && nkeys != 0) {
                if (!counted) {
                    for (std::size_t i = 0; i < m; ++i) ++counts[gid[i]];
                    counted = true;
                }
                continue;
            }
            static const Vec kNoArgument{};
            const Vec& v = agg.kind == Agg::Kind::CountStar ? kNoArgument : run.vec(agg.arg);
            // The present values of rows sel[i], in order, each to its group's list.
            const auto collect = [&](const std::uint32_t* rows, const std::uint32_t* groups, std::size_t k) {
                for (std::size_t i = 0; i < k; ++i) {
                    if (!v.present(rows[i])) continue;
                    lists[(nkeys == 0 ? 0 : groups[i]) * naggs + a].push_back(v.value(rows[i]));
                }
            };
            if (agg.distinct) {
                const std::size_t d = distinct[a].admit(v, sel.data(), nkeys == 0 ? nullptr : gid.data(), m, keep.data());
                for (std::size_t j = 0; j < d; ++j) {
                    dsel[j] = sel[keep[j]];
                    dgid[j] = gid[keep[j]];
                }
                if (agg.kind == Agg::Kind::Collect) {
                    collect(dsel.data(), dgid.data(), d);
                    continue;
                }
                if (nkeys == 0) {
                    accumulate_one(agg, accs[a], v, dsel.data(), d);
                } else {
                    accumulate_rows(agg, accs.data() + a, naggs, v, dsel.data(), dgid.data(), d);
                }
                continue;
            }
            if (agg.kind == Agg::Kind::Collect) {
                collect(sel.data(), gid.data(), m);
            } else if (nkeys == 0) {
                accumulate_one(agg, accs[a], v, sel.data(), m);
            } else {
                accumulate_rows(agg, accs.data() + a, naggs, v, sel.data(), gid.data(), m);
            }
        }
    }

    const engine::Table first_table = first_columns.take();
    // Null when there is no group.
    const std::vector<engine::TableColumn>* firsts = first_table.typed_columns();
    KELVRA_CHECK(first_table.size() == (nplain == 0 ? 0 : groups), "a column scan's first values of other groups");
    // The cell of group g's item c, taken once: the first values and the
    // lists are moved out.
    const auto cell = [&](std::size_t g, std::size_t c) -> model::Value {
        const Item& item = items_[c];
        if (!item.agg) return (*firsts)[plain_at[c]].cell(g);
        static const Acc kNone{};
        const Acc& acc = accs.empty() ? kNone : accs[g * naggs + item.index];
        switch (aggs_[item.index].kind) {
            case Agg::Kind::CountStar: return model::Value(nkeys != 0 ? counts[g] : acc.count);
            case Agg::Kind::Count: return model::Value(acc.count);
            case Agg::Kind::Sum:
                if (acc.numeric) return acc.floating ? model::Value(acc.fsum) : model::Value(acc.isum);
                break;
            case Agg::Kind::Avg:
                if (acc.count != 0) return model::Value(acc.fsum / static_cast<double>(acc.count));
                break;
            case Agg::Kind::Min:
            case Agg::Kind::Max:
                if (acc.has) return acc.best;
                break;
            case Agg::Kind::Collect: return model::Value(std::move(lists[g * naggs + item.index]));
        }
        return {};
    };
    std::vector<std::uint32_t> chosen;
    if (!group_order_.empty() && groups > limit_) {
        // The first groups by the ORDER BY over the items, which the sort
        // above then finds in order: the other groups are never made rows.
        bool typed = true;
        KeyCellTopK<std::uint32_t> top(group_orders_, limit_);
        for (std::size_t g = 0; g < groups && typed; ++g) {
            top.offer(
                [&](std::size_t k, KeyCell& out) {
                    const std::size_t c = group_order_[k];
                    const Item& item = items_[c];
                    // Strings are read where they stay: the columns of the
                    // groups' first values, the set function's best.
                    const model::Value* held = nullptr;
                    if (!item.agg) {
                        typed = typed && engine::table_column_key_cell((*firsts)[plain_at[c]], g, out);
                        return;
                    }
                    if (const Agg::Kind kind = aggs_[item.index].kind; kind == Agg::Kind::Collect) {
                        typed = false;
                    } else if (kind == Agg::Kind::Min || kind == Agg::Kind::Max) {
                        const Acc& acc = accs[g * naggs + item.index];
                        if (!acc.has) {
                            out = KeyCell{};
                            return;
                        }
                        held = &acc.best;
                    }
                    if (held != nullptr) {
                        typed = typed && value_key_cell(*held, out);
                    } else if (typed) {
                        const model::Value number = cell(g, c);
                        typed = value_key_cell(number, out) && out.cls != KeyCell::Class::Str;
                    }
                },
                [&] { return static_cast<std::uint32_t>(g); });
        }
        if (typed) chosen = std::move(top).take();
    }
    if (chosen.empty()) {
        chosen.resize(groups);
        std::iota(chosen.begin(), chosen.end(), 0u);
    }
    engine::Table out(width);
    out.reserve(chosen.size());
    for (const std::uint32_t g : chosen) {
        std::span<model::Value> row = out.add_row();
        for (std::size_t c = 0; c < width; ++c) row[c] = cell(g, c);
    }
    return out;
}

engine::Table ColumnScan::Impl::run_projected(BatchRun& run, std::size_t rows,
                                              std::vector<std::shared_ptr<const PropertyColumn>> read) const {
    const syntax::Query& query = *shape_.query;
    const std::size_t width = items_.size();
    if (!shape_.sorts_rows && !query.distinct) {
        // Every selected row is kept, up to a cut that no order waits for:
        // the table is made a column at a time.
        const std::size_t cut = query.order_by ? 0 : limit_;
        std::vector<std::uint32_t> sel = identity_selection();
        std::vector<std::uint8_t> truth(kBatch);
        TableColumns out(width, std::move(read));
        for (std::size_t begin = 0; begin < rows; begin += kBatch) {
            const std::size_t n = std::min(kBatch, rows - begin);
            std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
            if (cut != 0) m = std::min(m, cut - out.rows());
            if (m == 0) continue;
            for (std::size_t c = 0; c < width; ++c) out.append(c, run.vec(items_[c].index), sel.data(), m);
            out.add_rows(m);
            if (cut != 0 && out.rows() == cut) break;
        }
        return out.take();
    }
    engine::Table out(width);
    std::vector<std::uint32_t> sel = identity_selection();
    std::vector<std::uint8_t> truth(kBatch);
    std::vector<model::Value> row(width);
    const auto project = [&](std::uint32_t r) {
        for (std::size_t c = 0; c < width; ++c) row[c] = run.vec(items_[c].index).value(r);
    };
    GroupSet seen;
    // DISTINCT: whether the projected row in `row` comes first.
    const auto first_seen = [&]() {
        if (seen.find(std::span<const model::Value>(row)) != seen.end()) return false;
        seen.insert(GroupKey{row});
        return true;
    };

    if (!shape_.sorts_rows) {
        // Without an order the rows stop at the cut; ordered by columns, the
        // sort above takes every row.
        const std::size_t cut = query.order_by ? 0 : limit_;
        // DISTINCT of one string column: first occurrences by dictionary id;
        // of one integer column, by the integer.
        std::vector<std::uint8_t> seen_ids;
        support::HashSet<std::int64_t> seen_ints;
        bool seen_null = false;
        // Of two to four columns of integers or dictionary ids: first
        // occurrences as the rows that open a packed group, in row order.
        const bool packs = query.distinct && width >= 2 && width <= PackedGroups::kMaxKeys;
        std::optional<PackedGroups> packed;
        std::vector<std::uint32_t> gid;
        struct Opened {
            std::vector<std::uint32_t> rows;
            std::uint32_t groups = 0;
        } opened;
        const PackedGroups::NewGroup open_group = [](void* context, std::uint32_t r) {
            Opened& o = *static_cast<Opened*>(context);
            o.rows.push_back(r);
            return o.groups++;
        };
        for (std::size_t begin = 0; begin < rows; begin += kBatch) {
            const std::size_t n = std::min(kBatch, rows - begin);
            const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
            if (m == 0) continue;
            // Once packed, every batch is (the groups check the lanes).
            if (packs && (packed || std::all_of(items_.begin(), items_.end(), [&](const Item& item) {
                              return PackedGroups::takes(run.vec(item.index));
                          }))) {
                if (!packed) {
                    packed.emplace(width, rows);
                    gid.resize(kBatch);
                }
                const Vec* keys[PackedGroups::kMaxKeys];
                for (std::size_t c = 0; c < width; ++c) keys[c] = &run.vec(items_[c].index);
                opened.rows.clear();
                packed->assign(keys, sel.data(), m, gid.data(), open_group, &opened);
                for (const std::uint32_t r : opened.rows) {
                    project(r);
                    out.push_back(std::span<model::Value>(row));
                    if (cut != 0 && out.size() == cut) return out;
                }
                continue;
            }
            const Vec& only = run.vec(items_.front().index);
            const bool one_column = query.distinct && width == 1 && !only.constant;
            const bool by_id = one_column && only.lane == Lane::Str;
            const bool by_int = one_column && only.lane == Lane::Int;
            if (by_id && seen_ids.size() < only.dict->size()) seen_ids.resize(only.dict->size(), 0);
            if (by_id) {
                // Most rows repeat a string met before: one flag per id.
                const std::uint8_t* __restrict state = only.state;
                const std::uint32_t* __restrict ids = only.s;
                std::uint8_t* __restrict seen_flags = seen_ids.data();
                for (std::size_t i = 0; i < m; ++i) {
                    const std::uint32_t r = sel[i];
                    if (state[r] == kValue) {
                        const std::uint32_t id = ids[r];
                        if (seen_flags[id] != 0) continue;
                        seen_flags[id] = 1;
                    } else {
                        if (seen_null) continue;
                        seen_null = true;
                    }
                    project(r);
                    out.push_back(std::span<model::Value>(row));
                    if (cut != 0 && out.size() == cut) return out;
                }
                continue;
            }
            for (std::size_t i = 0; i < m; ++i) {
                if (by_int) {
                    const std::uint32_t r = sel[i];
                    if (only.state[r] == kValue) {
                        if (!seen_ints.insert(only.i[r]).second) continue;
                    } else {
                        if (seen_null) continue;
                        seen_null = true;
                    }
                    project(r);
                    out.push_back(std::span<model::Value>(row));
                    if (cut != 0 && out.size() == cut) return out;
                    continue;
                }
                project(sel[i]);
                if (query.distinct && !first_seen()) continue;
                out.push_back(std::span<model::Value>(row));
                if (cut != 0 && out.size() == cut) return out;
            }
        }
        return out;
    }

    const std::vector<SortKeyOrder> orders = engine::key_orders(*query.order_by);
    const std::size_t nk = sort_keys_.size();
    const auto fill = [&](std::uint32_t r, std::span<SortCell> cells) {
        for (std::size_t k = 0; k < nk; ++k) {
            const Vec& v = run.vec(sort_keys_[k]);
            if (!v.present(r)) {
                cells[k].reset();
                continue;
            }
            cells[k] = v.value(r);
            if (cells[k]->is_null()) cells[k].reset();
        }
    };
    if (limit_ != 0 && !query.distinct) {
        if (std::optional<engine::Table> top = top_by_cells(run, rows, orders, width)) return std::move(*top);
        // A key of values without a typed order: the rows again, through
        // the heap of value cells.
        engine::BoundedTopK<std::vector<model::Value>> heap(orders, limit_);
        for (std::size_t begin = 0; begin < rows; begin += kBatch) {
            const std::size_t n = std::min(kBatch, rows - begin);
            const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = sel[i];
                heap.offer([&](std::span<SortCell> cells) { fill(r, cells); },
                           [&] {
                               project(r);
                               return row;
                           });
            }
        }
        for (std::vector<model::Value>& kept : std::move(heap).take()) out.push_back(std::move(kept));
        return out;
    }
    if (!query.distinct) {
        // Every row with its keys as further typed columns, sorted on those
        // (as typed cells where they have them), then cut.
        TableColumns keyed(width + nk, std::move(read));
        for (std::size_t begin = 0; begin < rows; begin += kBatch) {
            const std::size_t n = std::min(kBatch, rows - begin);
            const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
            if (m == 0) continue;
            for (std::size_t c = 0; c < width; ++c) keyed.append(c, run.vec(items_[c].index), sel.data(), m);
            for (std::size_t k = 0; k < nk; ++k) keyed.append(width + k, run.vec(sort_keys_[k]), sel.data(), m);
            keyed.add_rows(m);
        }
        return engine::sort_by_key_columns(keyed.take(), orders, limit_);
    }
    // Every row, sorted; then DISTINCT and the cut.
    std::vector<SortCell> cells;
    engine::Table all(width);
    for (std::size_t begin = 0; begin < rows; begin += kBatch) {
        const std::size_t n = std::min(kBatch, rows - begin);
        const std::size_t m = run_batch(run, begin, n, sel.data(), truth.data());
        for (std::size_t i = 0; i < m; ++i) {
            cells.resize(cells.size() + nk);
            fill(sel[i], std::span<SortCell>(cells).subspan(cells.size() - nk));
            project(sel[i]);
            all.push_back(std::span<model::Value>(row));
        }
    }
    if (all.empty()) return out;
    for (const std::size_t at : sorted_row_order(cells, orders)) {
        std::copy(all[at].begin(), all[at].end(), row.begin());
        if (query.distinct && !first_seen()) continue;
        out.push_back(std::span<model::Value>(row));
        if (limit_ != 0 && out.size() == limit_) break;
    }
    return out;
}

}  // namespace kelvra::runtime::columns
