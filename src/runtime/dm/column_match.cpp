// Selection of a data-manipulation statement's binding rows over property columns.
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

std::optional<std::string_view> node_pattern_var(const syntax::Query& query) {
    const syntax::Descriptor* desc = single_node(query, nullptr);
    if (desc == nullptr) return std::nullopt;
    return *desc->var;
}

std::optional<model::IdList> column_match_nodes(const store::LazyGraphStore& store, const syntax::Query& query,
                                                bool unfiltered) {
    const std::optional<Shape> shape = shape_of(query, unfiltered);
    if (!shape) return std::nullopt;
    // The label's node list in the store's order, with its unsaved changes.
    std::optional<model::IdList> listed = store.nodes_with_label(shape->label);
    model::IdList nodes = listed ? std::move(*listed) : model::IdList{};
    if (shape->preds->empty() && shape->conds.empty()) return nodes;

    columns::Program program{std::string(shape->var)};
    std::vector<std::size_t> filters;
    for (const syntax::ValuePred& pred : *shape->preds) filters.push_back(program.add_pred(pred));
    for (const syntax::Expr* cond : shape->conds) filters.push_back(program.add(*cond));
    std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
    cols.reserve(program.attrs().size());
    for (const std::string& attr : program.attrs()) cols.push_back(node_column(store, nodes, attr));
    columns::BatchRun run(program, std::move(cols));

    // The kept nodes move to the front of the list, in order.
    std::size_t kept = 0;
    for (std::size_t begin = 0; begin < nodes.size(); begin += columns::kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(columns::kBatch, nodes.size() - begin);
        run.run(begin, n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool keep = std::all_of(filters.begin(), filters.end(),
                                          [&](std::size_t f) { return run.vec(f).is_true(i); });
            if (keep) nodes[kept++] = nodes[begin + i];
        }
    }
    nodes.resize(kept);
    return nodes;
}

std::optional<IntermediateResult> column_match_rows(const store::LazyGraphStore& store, const syntax::Query& query,
                                                    VarTable& vars, std::size_t cap) {
    // Rows under a cut stop the matcher's scan at the cut, after reading only
    // what they need: whole columns would read more.
    if (cap != 0) return std::nullopt;
    const std::optional<model::IdList> nodes = column_match_nodes(store, query, false);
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
