#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "runtime/engine/order_by.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/typed_routes.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

// Projection of binding rows into the table: of collected rows, row by row
// (`projection`, with DISTINCT as the rows are projected), or of streamed
// rows as they come (`StreamedProjection`: DISTINCT keeping first
// occurrences, an ORDER BY over the projected columns, or under a cut a
// bounded heap over keys of the binding rows, and the cut stopping the
// source). A shortest-path search whose items (and keys) read only the ends
// of each row's path and its edge count is projected from those; rows whose
// items read only properties of the pattern's nodes are projected a batch
// at a time over property columns (`TypedRows`).

namespace kelvra::runtime::exec {

namespace {

class Projection final : public TableOperator {
public:
    Projection(std::unique_ptr<const RowsOperator> input, const std::vector<syntax::ReturnItem>& items, bool distinct,
               std::optional<TypedRows> typed)
        : input_(std::move(input)), items_(&items), distinct_(distinct), typed_(std::move(typed)) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    const std::vector<syntax::ReturnItem>* items_;
    bool distinct_;
    // The rows projected in batches over property columns, when every item
    // compiles over properties of the statement's nodes; the runs that did.
    std::optional<TypedRows> typed_;
    mutable std::uint64_t typed_runs_ = 0;
};

// The rows of a stream projected as they come (`streamed_projection`).
class StreamedProjection final : public TableOperator {
public:
    StreamedProjection(std::unique_ptr<const StreamSource> source, const plan::StreamedProjection& spec,
                       const syntax::Query& query, std::size_t limit, std::size_t cap, engine::OrderByForce force,
                       bool columns, bool typed_topk);
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const StreamSource> source_;
    const plan::StreamedProjection* spec_;
    const syntax::Query* query_;
    std::span<const syntax::SortSpec> specs_;
    std::size_t limit_;
    std::size_t cap_;
    engine::OrderByForce force_;
    // How the items (and the keys) read the ends of a shortest path; both
    // absent when the rows are not projected from the ends.
    std::optional<std::vector<engine::ShortestEndRead>> item_ends_, key_ends_;
    // The runs answered from the path ends, and the rows they gave.
    mutable std::uint64_t ends_runs_ = 0;
    mutable std::uint64_t ends_rows_ = 0;
    mutable engine::BfsSearchRuns ends_searches_;
    // The ordered cut read as columns, when every key and item compiles
    // over properties of labelled nodes.
    std::optional<TypedTopK> typed_;
    mutable std::uint64_t typed_runs_ = 0;
    // How the typed top-k takes the rows in node batches, settled when it
    // is built; the runs that took them so.
    std::string batches_;
    mutable std::uint64_t batched_runs_ = 0;
    // The rows projected in batches over property columns, when every item
    // compiles over properties of the pattern's nodes; the runs that did.
    std::optional<TypedRows> typed_rows_;
    mutable std::uint64_t typed_rows_runs_ = 0;
};


}  // namespace

namespace {

using Order = plan::StreamedProjection::Order;

// The value of item i of a row, read through a callable `read(i)` held by
// reference, so that one projection serves rows of any source.
class CellRead {
public:
    template <class F>
    explicit CellRead(const F& read)
        : read_(&read), call_([](const void* r, std::size_t i) { return (*static_cast<const F*>(r))(i); }) {}
    model::Value operator()(std::size_t i) const { return call_(read_, i); }

private:
    const void* read_;
    model::Value (*call_)(const void*, std::size_t);
};

// The state of one run: the table, the rows seen under DISTINCT, the heap
// under an ordered cut.
struct Project final : engine::RowConsumer, EndsSink {
    Host& host;
    const plan::StreamedProjection& spec;
    std::span<const syntax::SortSpec> specs;
    std::size_t limit;
    std::optional<engine::DistinctRows> seen;
    // The first rows in order, under a cut.
    std::optional<engine::BoundedTopK<std::vector<model::Value>>> top;
    engine::Table table;
    // The ids of the variables the items and keys read, once known.
    std::vector<std::optional<VarId>> item_ids;
    std::vector<std::optional<VarId>> key_ids;
    // Projecting from the ends of shortest paths: how items and keys read them.
    const std::vector<engine::ShortestEndRead>* item_ends = nullptr;
    const std::vector<engine::ShortestEndRead>* key_ends = nullptr;
    // The ends of every row kept from a shortest-path search, in row order;
    // their cells are built a column at a time once the search is done
    // (`build_end_rows`).
    std::vector<engine::PathEnds> end_rows;
    // The rows handed over, for the print.
    std::uint64_t taken = 0;

    Project(Host& h, const plan::StreamedProjection& s, std::span<const syntax::SortSpec> sp, std::size_t l)
        : host(h), spec(s), specs(sp), limit(l), table(s.items.size()), item_ids(s.items.size()),
          key_ids(s.keys.size()) {}
    Content content() const override { return Content::Bindings; }
    bool accept(ResultRow& row) override {
        ++taken;
        const auto item = [&](std::size_t i) { return host.read_key(spec.items[i], row.assignment, &item_ids[i]); };
        const auto key = [&](std::size_t i) { return host.read_key(spec.keys[i], row.assignment, &key_ids[i]); };
        return take(CellRead(item), CellRead(key));
    }
    model::Value end_value(const engine::ShortestEndRead& r, std::uint32_t from, std::uint32_t to,
                           std::uint32_t length) {
        using Kind = engine::ShortestEndRead::Kind;
        switch (r.kind) {
            case Kind::Node: return path_value_to_value(model::PathValue::node(r.right ? to : from));
            case Kind::Property: return host.node_property(r.right ? to : from, r.attr);
            case Kind::Length: break;
        }
        return model::Value(static_cast<std::int64_t>(length));
    }
    bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) override {
        ++taken;
        if (!top && !seen) {
            end_rows.push_back(engine::PathEnds{from, to, length});
            return spec.order != Order::None || limit == 0 || end_rows.size() < limit;
        }
        const auto item = [&](std::size_t i) { return end_value((*item_ends)[i], from, to, length); };
        const auto key = [&](std::size_t i) { return end_value((*key_ends)[i], from, to, length); };
        return take(CellRead(item), CellRead(key));
    }
    bool take(std::span<const engine::PathEnds> rows) override {
        if (top || seen) {
            for (const engine::PathEnds& r : rows)
                if (!take(r.from, r.to, r.length)) return false;
            return true;
        }
        taken += rows.size();
        // Kept as they come, up to a cut that does not wait for an order.
        const bool cut = spec.order == Order::None && limit != 0;
        const std::size_t n = cut ? std::min(rows.size(), limit - std::min(limit, end_rows.size())) : rows.size();
        end_rows.insert(end_rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
        return !cut || end_rows.size() < limit;
    }
    // One row, given by the values of its items (`item(i)`) and, for the
    // Keys order, of its keys (`key(i)`).
    bool take(const CellRead& item, const CellRead& key) {
        if (spec.order == Order::Keys) {
            // Only the rows that enter the heap are projected.
            const std::span<SortCell> cells = top->cells();
            for (std::size_t i = 0; i < spec.keys.size(); ++i) {
                model::Value v = key(i);
                if (v.is_null()) {
                    cells[i].reset();
                } else {
                    cells[i] = std::move(v);
                }
            }
            if (top->admits()) {
                std::vector<model::Value> row;
                row.reserve(spec.items.size());
                for (std::size_t i = 0; i < spec.items.size(); ++i) row.push_back(item(i));
                top->keep(std::move(row));
            }
            return true;
        }
        // The row is projected in place and dropped again when it is not kept here.
        const std::span<model::Value> cells = table.add_row();
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = item(i);
        if (seen && !seen->first_time(cells)) {
            table.pop_back();
            return true;
        }
        if (top) {
            engine::projected_key_cells(cells, specs, top->cells());
            if (top->admits()) {
                top->keep(std::vector<model::Value>(std::make_move_iterator(cells.begin()),
                                                    std::make_move_iterator(cells.end())));
            }
            table.pop_back();
            return true;
        }
        return spec.order != Order::None || limit == 0 || table.size() < limit;
    }
    // About `rows` more rows are coming: room is made for those the table
    // will keep.
    void expect(std::size_t rows) override {
        if (top || seen) return;
        if (spec.order == Order::None && limit != 0) rows = std::min(rows, limit - std::min(limit, end_rows.size()));
        const std::size_t want = end_rows.size() + rows;
        if (want > end_rows.capacity()) end_rows.reserve(std::max(want, 2 * end_rows.capacity()));
    }
    // Builds the table's rows from the ends kept, a column at a time; the
    // property cells are read a column at a time too.
    void build_end_rows() {
        if (end_rows.empty() || build_int_columns()) return;
        using Kind = engine::ShortestEndRead::Kind;
        const std::size_t width = table.width();
        KELVRA_CHECK(item_ends->size() == width, "shortest-path end reads of another width than their table");
        const std::span<model::Value> cells = table.add_rows(end_rows.size());
        std::vector<std::uint32_t> nodes;
        for (std::size_t i = 0; i < width; ++i) {
            const engine::ShortestEndRead& r = (*item_ends)[i];
            model::Value* cell = cells.data() + i;
            switch (r.kind) {
                case Kind::Length:
                    // A null holds nothing to destroy: the value is built over it.
                    for (const engine::PathEnds& e : end_rows) {
                        std::construct_at(cell, static_cast<std::int64_t>(e.length));
                        cell += width;
                    }
                    break;
                case Kind::Node:
                    for (const engine::PathEnds& e : end_rows) {
                        *cell = end_value(r, e.from, e.to, e.length);
                        cell += width;
                    }
                    break;
                case Kind::Property:
                    nodes.resize(end_rows.size());
                    for (std::size_t k = 0; k < end_rows.size(); ++k)
                        nodes[k] = r.right ? end_rows[k].to : end_rows[k].from;
                    host.node_properties(nodes, r.attr, cells.subspan(i), width);
                    break;
            }
        }
    }
    // The same table kept as int columns, when every item is an edge count
    // or a property that the host reads as an int for every row; whether it
    // was.
    bool build_int_columns() {
        using Kind = engine::ShortestEndRead::Kind;
        const std::size_t width = table.width();
        KELVRA_CHECK(item_ends->size() == width, "shortest-path end reads of another width than their table");
        KELVRA_CHECK(table.empty(), "rows from a shortest-path search in a table before its ends were read");
        for (const engine::ShortestEndRead& r : *item_ends)
            if (r.kind == Kind::Node) return false;
        const std::size_t rows = end_rows.size();
        std::vector<std::int64_t> ints(width * rows);
        std::vector<std::uint32_t> nodes;
        for (std::size_t i = 0; i < width; ++i) {
            const engine::ShortestEndRead& r = (*item_ends)[i];
            const std::span<std::int64_t> column = std::span<std::int64_t>(ints).subspan(i * rows, rows);
            if (r.kind == Kind::Length) {
                for (std::size_t k = 0; k < rows; ++k) column[k] = end_rows[k].length;
                continue;
            }
            nodes.resize(rows);
            for (std::size_t k = 0; k < rows; ++k) nodes[k] = r.right ? end_rows[k].to : end_rows[k].from;
            if (!host.node_int_properties(nodes, r.attr, column)) return false;
        }
        table = engine::Table::of_int_columns(width, rows, std::move(ints));
        return true;
    }
};

}  // namespace

std::optional<engine::Table> Projection::execute(Host& host) const {
    const std::optional<IntermediateResult> rows = input_->run(host);
    if (!rows) return std::nullopt;
    if (typed_) {
        if (std::optional<engine::Table> table = typed_->run_rows(host, *rows)) {
            ++typed_runs_;
            return table;
        }
    }
    RowEval ev{host, *rows};
    return engine::run_row_by_row(std::span<const syntax::ReturnItem>(*items_), rows->size(), distinct_, ev);
}

engine::Operator Projection::describe() const {
    engine::Operator out = node(engine::OpKind::Projection, plan::items_text(*items_), {input_->shown()});
    if (typed_) {
        out.route = std::string(TypedRows::route);
        if (typed_runs_ != 0) out.ran = "batches of rows";
    }
    return distinct_ ? node(engine::OpKind::Distinct, {}, {std::move(out)}) : out;
}

StreamedProjection::StreamedProjection(std::unique_ptr<const StreamSource> source,
                                       const plan::StreamedProjection& spec, const syntax::Query& query,
                                       std::size_t limit, std::size_t cap, engine::OrderByForce force,
                                       bool columns, bool typed_topk)
    : source_(std::move(source)), spec_(&spec), query_(&query), limit_(limit), cap_(cap), force_(force) {
    if (spec.order != Order::None) specs_ = *query.order_by;
    if (columns && typed_topk) typed_ = TypedTopK::of(source_->shape(), spec, query, limit);
    if (typed_) batches_ = batch_route(source_->shape(), typed_->kind());
    const plan::StreamShape& shape = source_->shape();
    if (shape.shortest != nullptr && shape.optional_tail == nullptr) {
        item_ends_ = engine::shortest_end_reads(*shape.shortest, spec.items);
        if (item_ends_ && spec.order == Order::Keys) {
            key_ends_ = engine::shortest_end_reads(*shape.shortest, spec.keys);
            if (!key_ends_) item_ends_.reset();
        }
    }
    // A shortest-path search answers from its path ends first.
    if (columns && !typed_ && !item_ends_) typed_rows_ = TypedRows::of(shape, spec, query, limit);
    if (typed_rows_) batches_ = batch_route(shape, typed_rows_->kind());
}

std::optional<engine::Table> StreamedProjection::execute(Host& host) const {
    const plan::StreamedProjection& spec = *spec_;
    if (typed_) {
        std::uint64_t rows = 0;
        bool batched = false;
        std::optional<engine::Table> table = typed_->run(host, *source_, rows, batched);
        batched_runs_ += batched;
        if (table) {
            ++typed_runs_;
            return table;
        }
    }
    if (typed_rows_) {
        // The rows come in the source's order; an order of the projected
        // columns sorts them after.
        const std::size_t cut = spec.order == Order::None ? limit_ : 0;
        std::uint64_t rows = 0;
        bool batched = false;
        if (std::optional<engine::Table> table = typed_rows_->run(host, *source_, cap_, cut, rows, batched)) {
            source_->add_rows(rows);
            batched_runs_ += batched;
            ++typed_rows_runs_;
            if (spec.order == Order::Columns) engine::sort_projected_rows(*table, specs_, 0, force_);
            if (limit_ != 0) table->truncate(limit_);
            return table;
        }
    }
    Project sink(host, spec, specs_, limit_);
    if (query_->distinct) sink.seen.emplace(0);
    if (spec.order != Order::None && limit_ != 0) sink.top.emplace(engine::key_orders(specs_), limit_);
    bool by_ends = false;
    if (item_ends_) {
        sink.item_ends = &*item_ends_;
        if (key_ends_) sink.key_ends = &*key_ends_;
        by_ends = host.stream_shortest_ends(*source_->shape().shortest, sink, ends_searches_);
        if (by_ends) {
            sink.build_end_rows();
            ++ends_runs_;
            ends_rows_ += sink.taken;
        }
    }
    if (!by_ends && !source_->stream(host, cap_, sink)) return std::nullopt;
    if (!by_ends) source_->add_rows(sink.taken);
    if (sink.top) {
        engine::Table table(spec.items.size());
        for (std::vector<model::Value>& row : std::move(*sink.top).take()) table.push_back(std::move(row));
        return table;
    }
    engine::Table table = std::move(sink.table);
    if (spec.order == Order::Columns) engine::sort_projected_rows(table, specs_, 0, force_);
    if (limit_ != 0) table.truncate(limit_);
    return table;
}

engine::Operator StreamedProjection::describe() const {
    const plan::StreamedProjection& spec = *spec_;
    engine::Operator rows = source_->describe();
    note_batches(rows, batches_, batched_runs_);
    if (item_ends_) {
        // The shortcut's path ends are read first; the source runs when it
        // declines.
        rows.route = "breadth-first shortcut (path ends only), else " + rows.route;
        if (ends_runs_ != 0) {
            std::string ends = "path ends";
            if (const std::string searches = engine::shortcut_search_ran(ends_searches_); !searches.empty())
                ends += "; " + searches;
            rows.ran = ends_runs_ > 1 ? support::format("breadth-first shortcut ({}) x{}", ends, ends_runs_)
                                      : support::format("breadth-first shortcut ({})", ends);
            rows.rows = ends_rows_ + rows.rows.value_or(0);
        }
    }
    if (spec.order == Order::Keys) {
        rows = node(engine::OpKind::TopK, support::format("{}", limit_), {std::move(rows)});
        if (typed_) {
            rows.route = std::string(TypedTopK::route);
            if (typed_runs_ != 0) rows.ran = "typed top-k";
        }
    }
    rows = node(engine::OpKind::Projection, plan::items_text(*query_->returns) + " (streamed)", {std::move(rows)});
    if (typed_rows_) {
        rows.route = std::string(TypedRows::route);
        if (typed_rows_runs_ != 0) rows.ran = "batches of rows";
    }
    if (query_->distinct) rows = node(engine::OpKind::Distinct, {}, {std::move(rows)});
    if (spec.order == Order::Columns) {
        engine::Operator sort = plan::sort_op(limit_);
        sort.inputs.push_back(std::move(rows));
        rows = std::move(sort);
    }
    return rows;
}

std::unique_ptr<const TableOperator> projection(std::unique_ptr<const RowsOperator> input,
                                                const std::vector<syntax::ReturnItem>& items, bool distinct,
                                                const syntax::Query* query) {
    std::optional<TypedRows> typed;
    if (query != nullptr) typed = TypedRows::of_rows(*query);
    return std::make_unique<const Projection>(std::move(input), items, distinct, std::move(typed));
}

std::unique_ptr<const TableOperator> streamed_projection(std::unique_ptr<const StreamSource> source,
                                                         const plan::StreamedProjection& spec,
                                                         const syntax::Query& query, std::size_t limit,
                                                         std::size_t cap, engine::OrderByForce force, bool columns,
                                                         bool typed_topk) {
    return std::make_unique<const StreamedProjection>(std::move(source), spec, query, limit, cap, force, columns,
                                                      typed_topk);
}

}  // namespace kelvra::runtime::exec
