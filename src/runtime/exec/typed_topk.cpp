#include "runtime/exec/typed_routes.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <utility>

#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/sort_keys.hpp"
#include "support/error.hpp"

// A streamed ORDER BY under a cut over the rows of a pattern read as columns
// (`TypedTopK`): every ORDER BY key and every RETURN item reads only
// properties of node variables that a labelled node pattern binds on every
// row (outside alternatives, optional parts and repetitions), constants and
// the operators a column program compiles (columns/column_kernels.hpp). A
// batch of rows at a time, each variable's node is turned into its position
// in the label's node list; the first key is computed over the batch from
// the label's columns, and only the rows it does not rank after the k-th
// row kept so far have their other keys computed and are offered to a
// bounded heap of their positions. The items are read from the columns for
// the kept rows alone, at the end.
//
// The order is the general top-k's: `sort_keys_total_order` over the keys,
// a failed or null key an absent cell, ties in the rows' order; an item that
// fails is null, as the binding rows' read gives it.

namespace kelvra::runtime::exec {

namespace {

// Where the rows of a join read the properties of their node variables
// (`RowColumns`): one column source per label, and per batch of rows each
// variable's nodes as positions in the columns it reads. Rows past one
// batch read the labels' columns (kept on the connection, built on first
// use); rows that fit in one batch read columns over their own nodes
// alone, so that a few rows never build a whole label's column.
class RowColumns {
public:
    // The column of variable `var`'s property `attr`.
    using ColumnOf = std::function<std::shared_ptr<const columns::PropertyColumn>(std::size_t var, std::string_view attr)>;
    // Per variable, its nodes of a batch's rows (at least n each).
    using BatchIds = std::vector<std::vector<std::uint32_t>>;

    // Over the variables whose labels are `labels`; absent when the host
    // reads no columns of some label.
    static std::optional<RowColumns> open(Host& host, std::span<const std::string> labels);

    // The labels' whole columns, for every batch from now on.
    ColumnOf by_labels();
    // Columns over the distinct nodes of the batch `ids` (n rows) alone; the
    // batch's positions set in them.
    ColumnOf by_batch(const BatchIds& ids, std::size_t n);
    // Sets the positions of the batch `ids` (n rows) in the labels' columns
    // (after `by_labels`).
    void place(const BatchIds& ids, std::size_t n);

    // Per variable, the batch's rows as positions in its columns.
    std::span<const std::uint32_t* const> at() const noexcept { return at_ptrs_; }

private:
    explicit RowColumns(Host& host) : host_(&host) {}

    Host* host_;
    std::vector<std::unique_ptr<columns::ColumnSource>> sources_;
    // Per variable, the index of its label's source.
    std::vector<std::size_t> source_of_;
    // Per variable, its label's node list (after `by_labels`).
    std::vector<std::shared_ptr<const columns::LabelNodes>> nodes_;
    std::vector<std::vector<std::uint32_t>> at_;
    std::vector<const std::uint32_t*> at_ptrs_;
};

std::optional<RowColumns> RowColumns::open(Host& host, std::span<const std::string> labels) {
    RowColumns out(host);
    out.source_of_.resize(labels.size());
    for (std::size_t v = 0; v < labels.size(); ++v) {
        const auto same = std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(v), labels[v]);
        if (same != labels.begin() + static_cast<std::ptrdiff_t>(v)) {
            out.source_of_[v] = out.source_of_[static_cast<std::size_t>(same - labels.begin())];
            continue;
        }
        std::unique_ptr<columns::ColumnSource> source = host.label_columns(labels[v]);
        if (source == nullptr) return std::nullopt;
        out.source_of_[v] = out.sources_.size();
        out.sources_.push_back(std::move(source));
    }
    out.at_.assign(labels.size(), std::vector<std::uint32_t>(columns::kBatch));
    for (const std::vector<std::uint32_t>& a : out.at_) out.at_ptrs_.push_back(a.data());
    return out;
}

RowColumns::ColumnOf RowColumns::by_labels() {
    for (std::size_t v = 0; v < source_of_.size(); ++v) {
        nodes_.push_back(sources_[source_of_[v]]->label_nodes());
        KELVRA_CHECK(nodes_.back() != nullptr, "a column source without its node list");
    }
    return [this](std::size_t var, std::string_view attr) {
        std::shared_ptr<const columns::PropertyColumn> column = sources_[source_of_[var]]->column(attr);
        KELVRA_CHECK(column != nullptr && column->size() == nodes_[var]->ids.size(),
                     "a property column of another length than its label");
        return column;
    };
}

RowColumns::ColumnOf RowColumns::by_batch(const BatchIds& ids, std::size_t n) {
    auto distinct = std::make_shared<BatchIds>(ids.size());
    for (std::size_t v = 0; v < ids.size(); ++v) {
        std::vector<std::uint32_t>& d = (*distinct)[v];
        d.assign(ids[v].begin(), ids[v].begin() + static_cast<std::ptrdiff_t>(n));
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
        for (std::size_t i = 0; i < n; ++i) {
            at_[v][i] = static_cast<std::uint32_t>(std::lower_bound(d.begin(), d.end(), ids[v][i]) - d.begin());
        }
    }
    return [this, distinct](std::size_t var, std::string_view attr) {
        return std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
            (*distinct)[var], [&](std::span<const std::uint32_t> chunk, std::span<model::Value> out) {
                host_->node_properties(chunk, attr, out, 1);
            }));
    };
}

void RowColumns::place(const BatchIds& ids, std::size_t n) {
    for (std::size_t v = 0; v < nodes_.size(); ++v) {
        const columns::LabelNodes& list = *nodes_[v];
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t r = list.at(ids[v][i]);
            KELVRA_CHECK(r != columns::LabelNodes::kNone, "a row's node outside its variable's label");
            at_[v][i] = r;
        }
    }
}

using columns::kBatch;
using columns::Vec;
using syntax::Expr;

// The variables whose properties `expr` reads (an expression a program
// compiles), each once, in order of first use.
void property_vars(const Expr& expr, std::vector<std::string>& out) {
    switch (expr.kind()) {
        case Expr::Kind::AttrLookup: {
            const std::string& var = expr.as<Expr::AttrLookup>().var;
            if (std::find(out.begin(), out.end(), var) == out.end()) out.push_back(var);
            return;
        }
        case Expr::Kind::Binop: {
            const auto& b = expr.as<Expr::Binop>();
            property_vars(*b.left, out);
            property_vars(*b.right, out);
            return;
        }
        case Expr::Kind::Unop: property_vars(*expr.as<Expr::Unop>().operand, out); return;
        case Expr::Kind::IsNull: property_vars(*expr.as<Expr::IsNull>().operand, out); return;
        default: return;
    }
}

// A key of a batch row as a sort cell: absent when null or failed.
SortCell cell_of(const Vec& v, std::size_t row) {
    if (!v.present(row)) return std::nullopt;
    model::Value x = v.value(row);
    if (x.is_null()) return std::nullopt;
    return x;
}

// The k first rows offered, each with its key cells and per variable its
// position in the label's columns: a max-heap whose root is the kept row
// that sorts last. Rows are offered in their order and numbered so; a
// later row replaces the root only when its keys sort strictly before the
// root's, so among rows tied on every key the earliest stay, as in the
// general bounded heap.
class PositionHeap {
public:
    PositionHeap(std::span<const SortKeyOrder> orders, std::size_t cap, std::size_t vars)
        : orders_(orders), width_(orders.size()), vars_(vars), cap_(cap), scratch_(orders.size()) {}

    bool full() const noexcept { return held_ == cap_; }
    // The root's first key; only when the heap is full.
    const SortCell& root_first() const noexcept { return cells_.front(); }
    // Where the key cells of the next offered row go.
    std::span<SortCell> cells() noexcept { return scratch_; }
    // Offers the row numbered `row` whose cells were written to `cells()`,
    // its position for variable v at[v][i].
    void offer(std::uint64_t row, std::span<const std::uint32_t* const> at, std::size_t i) {
        if (held_ < cap_) {
            cells_.insert(cells_.end(), std::make_move_iterator(scratch_.begin()),
                          std::make_move_iterator(scratch_.end()));
            rows_.push_back(row);
            for (std::size_t v = 0; v < vars_; ++v) at_.push_back(at[v][i]);
            if (++held_ == cap_) {
                for (std::size_t s = cap_ / 2; s-- > 0;) sift_down(s);
            }
            return;
        }
        // The later row never ties with the root under the row order.
        if (sort_keys_total_order(scratch_, std::span<const SortCell>(cells_).first(width_), orders_) >= 0) return;
        std::swap_ranges(scratch_.begin(), scratch_.end(), cells_.begin());
        rows_[0] = row;
        for (std::size_t v = 0; v < vars_; ++v) at_[v] = at[v][i];
        sift_down(0);
    }
    // The kept slots in sorted order.
    std::vector<std::size_t> sorted() const {
        std::vector<std::size_t> slots(held_);
        std::iota(slots.begin(), slots.end(), std::size_t{0});
        std::sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) { return after(b, a); });
        return slots;
    }
    std::uint32_t position(std::size_t slot, std::size_t var) const noexcept { return at_[slot * vars_ + var]; }

private:
    bool after(std::size_t a, std::size_t b) const {
        const std::span<const SortCell> cells(cells_);
        const std::weak_ordering ord =
            sort_keys_total_order(cells.subspan(a * width_, width_), cells.subspan(b * width_, width_), orders_);
        return ord != 0 ? ord > 0 : rows_[a] > rows_[b];
    }
    void swap_slots(std::size_t a, std::size_t b) {
        std::swap_ranges(cells_.begin() + static_cast<std::ptrdiff_t>(a * width_),
                         cells_.begin() + static_cast<std::ptrdiff_t>((a + 1) * width_),
                         cells_.begin() + static_cast<std::ptrdiff_t>(b * width_));
        std::swap(rows_[a], rows_[b]);
        std::swap_ranges(at_.begin() + static_cast<std::ptrdiff_t>(a * vars_),
                         at_.begin() + static_cast<std::ptrdiff_t>((a + 1) * vars_),
                         at_.begin() + static_cast<std::ptrdiff_t>(b * vars_));
    }
    void sift_down(std::size_t at) {
        for (;;) {
            const std::size_t left = 2 * at + 1;
            if (left >= held_) return;
            std::size_t child = left;
            if (left + 1 < held_ && after(left + 1, left)) child = left + 1;
            if (!after(child, at)) return;
            swap_slots(child, at);
            at = child;
        }
    }

    std::span<const SortKeyOrder> orders_;
    std::size_t width_;
    std::size_t vars_;
    std::size_t cap_;
    std::size_t held_ = 0;
    std::vector<SortCell> cells_;
    std::vector<std::uint64_t> rows_;
    std::vector<std::uint32_t> at_;
    std::vector<SortCell> scratch_;
};

// The rows of batch `key` (the first key over n rows) that a full heap may
// still admit: those whose first key does not sort strictly after the
// root's (`root`) under `order`; their indices go to `sel`, their count is
// answered.
std::size_t may_enter(const Vec& key, std::size_t n, const SortCell& root, const SortKeyOrder& order,
                      std::uint32_t* sel) {
    std::size_t m = 0;
    if (!root) {
        // A present key sorts after an absent root only when nulls go first.
        for (std::size_t r = 0; r < n; ++r) {
            sel[m] = static_cast<std::uint32_t>(r);
            m += !order.nulls_first || key.state_at(r) != columns::kValue;
        }
        return m;
    }
    // An absent key sorts after a present root unless nulls go first.
    const bool absent_in = order.nulls_first;
    const std::uint8_t* state = key.state;
    if (key.lane == columns::Lane::Int && !key.constant && root->is_int()) {
        const std::int64_t bound = root->as_int();
        const std::int64_t* keys = key.i;
        for (std::size_t r = 0; r < n; ++r) {
            const std::int64_t x = keys[r];
            const bool in = state[r] == columns::kValue ? (order.descending ? x >= bound : x <= bound) : absent_in;
            sel[m] = static_cast<std::uint32_t>(r);
            m += in;
        }
        return m;
    }
    if (key.lane == columns::Lane::Float && !key.constant && root->is_float() && !std::isnan(root->as_float())) {
        const double bound = root->as_float();
        const double* keys = key.f;
        for (std::size_t r = 0; r < n; ++r) {
            const double x = keys[r];
            // A NaN key compares false both ways and stays in.
            const bool in = state[r] == columns::kValue ? (order.descending ? !(x < bound) : !(x > bound)) : absent_in;
            sel[m] = static_cast<std::uint32_t>(r);
            m += in;
        }
        return m;
    }
    for (std::size_t r = 0; r < n; ++r) {
        sel[m] = static_cast<std::uint32_t>(r);
        m += key.state_at(r) == columns::kValue || absent_in;
    }
    return m;
}

// Takes the rows of the stream a batch at a time: per variable its node,
// handed on by `take(ids, n, last)` when the batch is full (`last` false)
// and at the end of the stream (`last` true). A row handed with a count
// stands for as many rows in a row, of which no more than `copies` can be
// kept. A search may hand the rows over as node batches instead, of the
// variables its kind names.
template <class Take>
struct BatchNodes final : engine::NodeBatches {
    Host& host;
    const engine::ConsumerKind& taken;
    const std::vector<std::string>& names;
    std::vector<std::optional<VarId>> ids;
    Take& take;
    std::uint64_t copies;
    std::vector<std::vector<std::uint32_t>> batch;
    std::vector<std::uint32_t> nodes;
    std::size_t n = 0;
    std::uint64_t total = 0;
    bool batched = false;

    BatchNodes(Host& h, const engine::ConsumerKind& k, Take& t, std::uint64_t c)
        : host(h), taken(k), names(k.batch_ends), ids(names.size()), take(t), copies(c),
          batch(names.size(), std::vector<std::uint32_t>(kBatch)), nodes(names.size()) {}
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override {
        return std::set<std::string>(names.begin(), names.end());
    }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t count) override {
        for (std::size_t v = 0; v < names.size(); ++v) {
            if (!ids[v]) ids[v] = host.find_var(names[v]);
            const model::PathValue* b = ids[v] ? row.assignment.get(*ids[v]) : nullptr;
            KELVRA_CHECK(b != nullptr && b->is_node(), "a row of a typed top-k without its node");
            nodes[v] = b->id();
        }
        total += count;
        for (std::uint64_t c = std::min(count, copies); c-- > 0;) {
            for (std::size_t v = 0; v < names.size(); ++v) batch[v][n] = nodes[v];
            if (++n == kBatch) {
                take(batch, n, false);
                n = 0;
            }
        }
        return true;
    }
    const engine::ConsumerKind& kind() const noexcept override { return taken; }
    bool take_nodes(std::span<const std::uint32_t* const> given, const std::uint64_t* counts,
                    std::size_t rows) override {
        KELVRA_CHECK(given.size() == names.size(), "a node batch of a typed top-k without its variables");
        batched = true;
        for (std::size_t i = 0; i < rows;) {
            if (counts[i] != 1) {
                // A row with copies is taken as `accept_count` takes it.
                total += counts[i];
                for (std::uint64_t c = std::min(counts[i], copies); c-- > 0;) {
                    for (std::size_t v = 0; v < names.size(); ++v) batch[v][n] = given[v][i];
                    if (++n == kBatch) {
                        take(batch, n, false);
                        n = 0;
                    }
                }
                ++i;
                continue;
            }
            // A run of single rows is copied a stretch at a time.
            std::size_t end = i + 1;
            while (end < rows && counts[end] == 1 && end - i < kBatch - n) ++end;
            const std::size_t m = end - i;
            for (std::size_t v = 0; v < names.size(); ++v) {
                std::copy(given[v] + i, given[v] + end, batch[v].begin() + static_cast<std::ptrdiff_t>(n));
            }
            total += m;
            n += m;
            if (n == kBatch) {
                take(batch, n, false);
                n = 0;
            }
            i = end;
        }
        return true;
    }
};

}  // namespace

// The programs of the keys and items, compiled once per statement.
struct TypedTopK::Impl {
    struct Var {
        std::string name;
        std::string label;
    };

    Impl(std::vector<Var> vars, std::size_t limit);
    static std::optional<Impl> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                  const syntax::Query& query, std::size_t limit);
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                     bool& batched) const;

    std::vector<Var> vars_;
    std::size_t limit_ = 0;
    std::vector<SortKeyOrder> orders_;
    // The first key; the other keys; the items.
    columns::Program first_;
    std::size_t first_node_ = 0;
    columns::Program rest_;
    std::vector<std::size_t> rest_nodes_;
    columns::Program items_;
    std::vector<std::size_t> item_nodes_;
    engine::ConsumerKind kind_;
};

TypedTopK::Impl::Impl(std::vector<Var> vars, std::size_t limit)
    : vars_(std::move(vars)), limit_(limit), first_(std::string()), rest_(std::string()), items_(std::string()) {
    std::vector<std::string> names;
    for (const Var& v : vars_) names.push_back(v.name);
    first_ = columns::Program::over(names);
    rest_ = columns::Program::over(names);
    items_ = columns::Program::over(std::move(names));
}

std::optional<TypedTopK::Impl> TypedTopK::Impl::of(const plan::StreamShape& shape,
                                                   const plan::StreamedProjection& spec, const syntax::Query& query,
                                                   std::size_t limit) {
    using Route = plan::StreamShape::Route;
    if (spec.order != plan::StreamedProjection::Order::Keys || limit == 0 || query.distinct || !query.order_by ||
        query.order_by->empty() || !query.returns || shape.pattern == nullptr || shape.optional_tail != nullptr ||
        shape.node_count || shape.counted || shape.shortcut_first ||
        (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> labelled;
    labelled_nodes(*shape.pattern, labelled);
    const auto bound = [&](std::string_view var) {
        return std::any_of(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == var; });
    };
    std::vector<const Expr*> keys;
    for (const syntax::SortSpec& s : *query.order_by) {
        const Expr* key = std::get_if<Expr>(&s.key.node);
        if (key == nullptr || !columns::compiles_over(*key, bound)) return std::nullopt;
        keys.push_back(key);
    }
    for (const syntax::ReturnItem& item : *query.returns) {
        if (!columns::compiles_over(item.expr, bound)) return std::nullopt;
    }
    std::vector<std::string> names;
    for (const Expr* key : keys) property_vars(*key, names);
    for (const syntax::ReturnItem& item : *query.returns) property_vars(item.expr, names);
    if (names.empty()) return std::nullopt;
    std::vector<Var> vars;
    for (std::string& name : names) {
        const auto it = std::find_if(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == name; });
        vars.push_back(Var{std::move(name), it->second});
    }
    Impl out(std::move(vars), limit);
    out.orders_ = engine::key_orders(*query.order_by);
    out.first_node_ = out.first_.add(*keys.front());
    for (std::size_t k = 1; k < keys.size(); ++k) out.rest_nodes_.push_back(out.rest_.add(*keys[k]));
    for (const syntax::ReturnItem& item : *query.returns) out.item_nodes_.push_back(out.items_.add(item.expr));
    for (const Var& v : out.vars_) out.kind_.batch_ends.push_back(v.name);
    return out;
}

std::optional<engine::Table> TypedTopK::Impl::run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                            bool& batched) const {
    std::vector<std::string> labels;
    for (const Var& v : vars_) labels.push_back(v.label);
    std::optional<RowColumns> reads = RowColumns::open(host, labels);
    if (!reads) return std::nullopt;

    // The programs are set up at the first batch handed on, over the
    // columns the batch's rows read.
    struct Top {
        const Impl& self;
        RowColumns& reads;
        PositionHeap heap;
        std::optional<columns::BatchRun> first, rest, items;
        // Per variable, the positions of the rows the first key lets
        // through.
        std::vector<std::vector<std::uint32_t>> kept_at;
        std::vector<const std::uint32_t*> kept_ptrs;
        std::vector<std::uint32_t> sel;
        std::uint64_t row = 0;

        Top(const Impl& s, RowColumns& r)
            : self(s), reads(r), heap(s.orders_, s.limit_, s.vars_.size()),
              kept_at(s.vars_.size(), std::vector<std::uint32_t>(kBatch)), sel(kBatch) {
            for (std::size_t v = 0; v < s.vars_.size(); ++v) kept_ptrs.push_back(kept_at[v].data());
        }

        // The runs over the columns `column(var, attr)` gives, each column
        // asked for once.
        void make(const RowColumns::ColumnOf& column) {
            std::vector<std::pair<std::pair<std::size_t, std::string>, std::shared_ptr<const columns::PropertyColumn>>>
                made;
            const auto of = [&](const columns::Program& program) {
                std::vector<std::shared_ptr<const columns::PropertyColumn>> out;
                for (std::size_t i = 0; i < program.attrs().size(); ++i) {
                    std::pair<std::size_t, std::string> key{program.attr_var(i), program.attrs()[i]};
                    auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == key; });
                    if (it == made.end()) {
                        made.emplace_back(key, column(key.first, key.second));
                        it = made.end() - 1;
                    }
                    out.push_back(it->second);
                }
                return out;
            };
            first.emplace(self.first_, of(self.first_));
            rest.emplace(self.rest_, of(self.rest_));
            items.emplace(self.items_, of(self.items_));
        }
        void operator()(const RowColumns::BatchIds& ids, std::size_t n, bool last) {
            if (!first && last) {
                make(reads.by_batch(ids, n));
            } else {
                if (!first) make(reads.by_labels());
                reads.place(ids, n);
            }
            if (n != 0) offer(n);
        }
        void offer(std::size_t n) {
            const std::span<const std::uint32_t* const> at = reads.at();
            first->run_at(at, n);
            const Vec& key = first->vec(self.first_node_);
            std::size_t m = n;
            if (heap.full()) {
                m = may_enter(key, n, heap.root_first(), self.orders_.front(), sel.data());
            } else {
                std::iota(sel.begin(), sel.begin() + static_cast<std::ptrdiff_t>(n), std::uint32_t{0});
            }
            if (m != 0) {
                for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                    for (std::size_t j = 0; j < m; ++j) kept_at[v][j] = at[v][sel[j]];
                }
                if (!self.rest_nodes_.empty()) rest->run_at(kept_ptrs, m);
                for (std::size_t j = 0; j < m; ++j) {
                    const std::span<SortCell> cells = heap.cells();
                    cells[0] = cell_of(key, sel[j]);
                    for (std::size_t k = 0; k < self.rest_nodes_.size(); ++k) {
                        cells[k + 1] = cell_of(rest->vec(self.rest_nodes_[k]), j);
                    }
                    heap.offer(row + sel[j], kept_ptrs, j);
                }
            }
            row += n;
        }
        // The kept rows in order, their items read from the columns.
        engine::Table finish() {
            const std::size_t width = self.item_nodes_.size();
            engine::Table out(width);
            const std::vector<std::size_t> slots = heap.sorted();
            for (std::size_t begin = 0; begin < slots.size(); begin += kBatch) {
                const std::size_t n = std::min(kBatch, slots.size() - begin);
                for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                    for (std::size_t j = 0; j < n; ++j) kept_at[v][j] = heap.position(slots[begin + j], v);
                }
                items->run_at(kept_ptrs, n);
                for (std::size_t j = 0; j < n; ++j) {
                    const std::span<model::Value> cells = out.add_row();
                    for (std::size_t c = 0; c < width; ++c) cells[c] = items->vec(self.item_nodes_[c]).value(j);
                }
            }
            return out;
        }
    } top(*this, *reads);

    BatchNodes<Top> batch(host, kind_, top, limit_);
    if (!source.stream(host, 0, batch)) return std::nullopt;
    batched = batch.batched;
    top(batch.batch, batch.n, true);
    rows = batch.total;
    source.add_rows(batch.total);
    return top.finish();
}

std::optional<TypedTopK> TypedTopK::of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t limit) {
    std::optional<Impl> impl = Impl::of(shape, spec, query, limit);
    if (!impl) return std::nullopt;
    TypedTopK out;
    out.impl_ = std::make_shared<const Impl>(std::move(*impl));
    return out;
}

const engine::ConsumerKind& TypedTopK::kind() const noexcept { return impl_->kind_; }

std::optional<engine::Table> TypedTopK::run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                            bool& batched) const {
    return impl_->run(host, source, rows, batched);
}

}  // namespace kelvra::runtime::exec
