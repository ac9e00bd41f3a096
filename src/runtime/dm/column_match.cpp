// Selection of a data-manipulation statement's binding rows over property
// columns: a MATCH of one node pattern with one label, a variable and filters
// (its pushed-down range predicates and its WHERE conditions) that compile to
// column programs (columns/column_kernels.hpp). The rows equal the matcher's,
// in the order of the label's node list: a filter that fails to evaluate or
// yields null or false drops the node, as a WHERE condition does.
//
// `node_column` reads a property every node holds as a stored Int straight
// into the column's lane. `column_match_nodes` with `read_values` reads the
// properties `reads` with the filters' in one pass over the records when
// every node of the label holds each of them as a stored Int:
// read_values->values[j] then holds reads[j] of each node answered, and
// record_sizes their records' sizes (else both are left empty).
//
// The label's nodes are tested a batch at a time over the columns
// the filters read, built for the statement from the store with its unsaved
// changes, and a row is made only for a node every filter keeps, in the
// order of the label's node list: the order of the matcher's scan of such a
// pattern. An equality predicate may take its candidates from an index, in
// the index's order, so a pattern with one is left to the matcher.
#include "runtime/dm/column_match.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/property_column.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/interrupt.hpp"
#include "syntax/path_pattern.hpp"
#include "types/property_type.hpp"

namespace kelvra::runtime::dm {

namespace {

using P = syntax::PathPattern;

// What the selection needs of the query; the pointers point into it.
struct Shape {
    std::string_view var;
    std::string_view label;
    const std::vector<syntax::ValuePred>* preds = nullptr;
    std::vector<const syntax::Expr*> conds;
};

// The node pattern a MATCH part of one plain MATCH of one node pattern
// under WHERE filters consists of, with the filters' conditions.
const syntax::Descriptor* single_node(const syntax::Query& query, std::vector<const syntax::Expr*>* conds) {
    if (query.matches.size() != 1 || query.matches.front().is_optional()) return nullptr;
    const P* p = &query.matches.front().pattern;
    while (const auto* f = p->get_if<P::Filter>()) {
        if (conds != nullptr) conds->push_back(&f->cond);
        p = f->pattern.get();
    }
    if (p->kind() != P::Kind::Node) return nullptr;
    const std::optional<syntax::Descriptor>& desc = *p->element_desc();
    if (!desc || !desc->var) return nullptr;
    return &*desc;
}

std::optional<Shape> shape_of(const syntax::Query& query, bool unfiltered) {
    Shape shape;
    const syntax::Descriptor* desc = single_node(query, &shape.conds);
    if (desc == nullptr || !desc->dtype.label.is(types::LabelType::Kind::Label)) return std::nullopt;
    if (!(desc->dtype.props == types::PropertyType::open()) || !desc->value_filters.empty()) return std::nullopt;
    for (const syntax::ValuePred& pred : desc->value_preds) {
        if (pred.op == syntax::BinOp::Eq || !syntax::is_comparison(pred.op)) return std::nullopt;
    }
    // Without a filter every node of the label is a row: nothing to select.
    if (!unfiltered && desc->value_preds.empty() && shape.conds.empty()) return std::nullopt;
    shape.var = *desc->var;
    shape.label = desc->dtype.label.name();
    shape.preds = &desc->value_preds;
    for (const syntax::Expr* cond : shape.conds) {
        if (!columns::compiles(*cond, shape.var)) return std::nullopt;
    }
    return shape;
}

}  // namespace

std::shared_ptr<const columns::PropertyColumn> node_column(const store::LazyGraphStore& store,
                                                           std::span<const std::uint32_t> nodes,
                                                           const std::string& attr) {
    std::vector<std::int64_t> ints(nodes.size());
    if (store.node_int_property_column(nodes, attr, ints))
        return std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::of_ints(std::move(ints)));
    return std::make_shared<const columns::PropertyColumn>(
        columns::PropertyColumn::build(nodes, [&](std::span<const std::uint32_t> ids, std::span<model::Value> out) {
            store.node_property_column(ids, attr, out, 1);
        }));
}

// The pattern may sit under WHERE filters or none.
std::optional<std::string_view> node_pattern_var(const syntax::Query& query) {
    const syntax::Descriptor* desc = single_node(query, nullptr);
    if (desc == nullptr) return std::nullopt;
    return *desc->var;
}

namespace {

// keep[i], for each row i < n of the batch `run` ran last, set to whether
// `filters` (nodes of its program) all keep it.
void kept_rows(const columns::BatchRun& run, const std::vector<std::size_t>& filters, std::size_t n,
               std::uint8_t* keep) {
    std::fill(keep, keep + n, std::uint8_t{1});
    for (const std::size_t f : filters) {
        const columns::Vec& v = run.vec(f);
        if (v.lane == columns::Lane::Bool && !v.constant) {
            // In locals: a store through `keep` may alias the vector's fields.
            const std::uint8_t* state = v.state;
            const std::uint8_t* b = v.b;
            for (std::size_t i = 0; i < n; ++i) keep[i] &= (state[i] == columns::kValue) & (b[i] != 0);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) keep[i] &= v.is_true(i) ? 1 : 0;
    }
}

// Nodes read per call of the fused pass: its buffers hold one chunk.
constexpr std::size_t kFusedChunk = 64 * columns::kBatch;

// column_match_nodes with `reads` read in the filters' pass: the nodes a
// chunk at a time, each chunk's properties read at once as stored Ints and
// filtered before the next, so that only the kept nodes' values are held.
// The program's properties (the first of `names`) are read straight into
// its columns, which serve every chunk. Absent when some node does not hold
// one of `names` as a stored Int.
std::optional<model::IdList> fused_match(const store::LazyGraphStore& store, std::span<const std::uint32_t> nodes,
                                         const columns::Program& program, const std::vector<std::size_t>& filters,
                                         const std::vector<std::string>& names, const std::vector<std::size_t>& read_at,
                                         NodeReads& read_values) {
    const std::size_t width = std::min(kFusedChunk, nodes.size());
    const std::size_t attrs = program.attrs().size();
    std::vector<std::shared_ptr<columns::PropertyColumn>> filled;
    std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
    std::vector<std::vector<std::int64_t>> others(names.size() - attrs, std::vector<std::int64_t>(width));
    std::vector<std::int64_t*> lanes;
    for (std::size_t a = 0; a < attrs; ++a) {
        filled.push_back(std::make_shared<columns::PropertyColumn>(
            columns::PropertyColumn::of_ints(std::vector<std::int64_t>(width))));
        cols.push_back(filled.back());
        lanes.push_back(filled.back()->writable_ints().data());
    }
    for (std::vector<std::int64_t>& lane : others) lanes.push_back(lane.data());
    std::optional<columns::BatchRun> run;
    if (!filters.empty()) run.emplace(program, std::move(cols));

    std::vector<std::uint32_t> chunk_sizes(width);
    std::vector<std::uint8_t> kept(columns::kBatch);
    std::vector<std::span<std::int64_t>> outs(names.size());
    // Grown as the kept nodes come: room for every node, untouched as most
    // of it would stay, would still be freed whole, and the allocator then
    // keeps blocks of that size after the statement.
    NodeReads reads;
    reads.values.resize(read_at.size());
    model::IdList out;
    for (std::size_t at = 0; at < nodes.size(); at += kFusedChunk) {
        support::poll_interrupt();
        const std::size_t n = std::min(kFusedChunk, nodes.size() - at);
        for (std::size_t j = 0; j < names.size(); ++j) outs[j] = std::span<std::int64_t>(lanes[j], n);
        const std::span<const std::uint32_t> ids = nodes.subspan(at, n);
        if (!store.node_int_property_columns(ids, names, outs, std::span<std::uint32_t>(chunk_sizes.data(), n)))
            return std::nullopt;
        auto keep = [&](std::size_t i) {
            out.push_back(ids[i]);
            for (std::size_t j = 0; j < read_at.size(); ++j) reads.values[j].push_back(lanes[read_at[j]][i]);
            reads.record_sizes.push_back(chunk_sizes[i]);
        };
        if (!run) {
            for (std::size_t i = 0; i < n; ++i) keep(i);
            continue;
        }
        for (std::size_t begin = 0; begin < n; begin += columns::kBatch) {
            const std::size_t m = std::min(columns::kBatch, n - begin);
            run->run(begin, m);
            kept_rows(*run, filters, m, kept.data());
            for (std::size_t i = 0; i < m; ++i) {
                if (kept[i] != 0) keep(begin + i);
            }
        }
    }
    read_values = std::move(reads);
    return out;
}

}  // namespace

std::optional<model::IdList> column_match_nodes(const store::LazyGraphStore& store, const syntax::Query& query,
                                                bool unfiltered, std::span<const std::string> reads,
                                                NodeReads* read_values) {
    const std::optional<Shape> shape = shape_of(query, unfiltered);
    if (!shape) return std::nullopt;
    columns::Program program{std::string(shape->var)};
    std::vector<std::size_t> filters;
    for (const syntax::ValuePred& pred : *shape->preds) filters.push_back(program.add_pred(pred));
    for (const syntax::Expr* cond : shape->conds) filters.push_back(program.add(*cond));
    // The filters' properties and then the asked ones, each once.
    const bool fusing = read_values != nullptr && !reads.empty();
    std::vector<std::string> names = program.attrs();
    std::vector<std::size_t> read_at;
    for (const std::string& read : fusing ? reads : std::span<const std::string>()) {
        const auto it = std::find(names.begin(), names.end(), read);
        read_at.push_back(static_cast<std::size_t>(it - names.begin()));
        if (it == names.end()) names.push_back(read);
    }
    bool fused_tried = false;
    if (fusing) {
        // The stored label list read in place while nothing changed it (the
        // fused pass reads stored nodes only).
        const store::LazyGraphStore::LabelNodes in_place = store.nodes_with_label_in_place(shape->label);
        fused_tried = in_place.in_place;
        if (in_place.in_place && in_place.inserted.empty()) {
            const std::span<const std::uint32_t> stored =
                in_place.known ? in_place.stored : std::span<const std::uint32_t>();
            if (auto fused = fused_match(store, stored, program, filters, names, read_at, *read_values))
                return fused;
        }
    }
    // The label's node list in the store's order, with its unsaved changes.
    std::optional<model::IdList> listed = store.nodes_with_label(shape->label);
    model::IdList nodes = listed ? std::move(*listed) : model::IdList{};
    if (fusing && !fused_tried) {
        if (auto fused = fused_match(store, nodes, program, filters, names, read_at, *read_values)) return fused;
    }
    if (filters.empty()) return nodes;

    std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
    cols.reserve(program.attrs().size());
    for (const std::string& attr : program.attrs()) cols.push_back(node_column(store, nodes, attr));
    columns::BatchRun run(program, std::move(cols));

    // The kept nodes move to the front of the list, in order.
    std::size_t count = 0;
    std::vector<std::uint8_t> kept(columns::kBatch);
    for (std::size_t begin = 0; begin < nodes.size(); begin += columns::kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(columns::kBatch, nodes.size() - begin);
        run.run(begin, n);
        kept_rows(run, filters, n, kept.data());
        for (std::size_t i = 0; i < n; ++i) {
            if (kept[i] != 0) nodes[count++] = nodes[begin + i];
        }
    }
    nodes.resize(count);
    return nodes;
}

std::optional<IntermediateResult> column_match_rows(const store::LazyGraphStore& store, const syntax::Query& query,
                                                    VarTable& vars, std::size_t cap) {
    // Rows under a cut stop the matcher's scan at the cut, after reading only
    // what they need: whole columns would read more.
    if (cap != 0) return std::nullopt;
    const std::optional<model::IdList> nodes = column_match_nodes(store, query, false, {}, nullptr);
    if (!nodes) return std::nullopt;
    const VarId var = vars.intern(*node_pattern_var(query));
    IntermediateResult rows;
    rows.reserve(nodes->size());
    for (const std::uint32_t id : *nodes) {
        const model::PathValue node = model::PathValue::node(id);
        rows.emplace_back(model::Path{{node}}, Assignment::from_optional(var, node));
    }
    return rows;
}

}  // namespace kelvra::runtime::dm
