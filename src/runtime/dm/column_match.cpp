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

std::optional<Shape> shape_of(const syntax::Query& query) {
    if (query.matches.size() != 1 || query.matches.front().is_optional()) return std::nullopt;
    Shape shape;
    const P* p = &query.matches.front().pattern;
    while (const auto* f = p->get_if<P::Filter>()) {
        shape.conds.push_back(&f->cond);
        p = f->pattern.get();
    }
    if (p->kind() != P::Kind::Node) return std::nullopt;
    const std::optional<syntax::Descriptor>& desc = *p->element_desc();
    if (!desc || !desc->var || !desc->dtype.label.is(types::LabelType::Kind::Label)) return std::nullopt;
    if (!(desc->dtype.props == types::PropertyType::open()) || !desc->value_filters.empty()) return std::nullopt;
    for (const syntax::ValuePred& pred : desc->value_preds) {
        if (pred.op == syntax::BinOp::Eq || !syntax::is_comparison(pred.op)) return std::nullopt;
    }
    // Without a filter every node of the label is a row: nothing to select.
    if (desc->value_preds.empty() && shape.conds.empty()) return std::nullopt;
    shape.var = *desc->var;
    shape.label = desc->dtype.label.name();
    shape.preds = &desc->value_preds;
    for (const syntax::Expr* cond : shape.conds) {
        if (!columns::compiles(*cond, shape.var)) return std::nullopt;
    }
    return shape;
}

}  // namespace

std::optional<IntermediateResult> column_match_rows(const store::LazyGraphStore& store, const syntax::Query& query,
                                                    VarTable& vars, std::size_t cap) {
    // Rows under a cut stop the matcher's scan at the cut, after reading only
    // what they need: whole columns would read more.
    if (cap != 0) return std::nullopt;
    const std::optional<Shape> shape = shape_of(query);
    if (!shape) return std::nullopt;
    columns::Program program{std::string(shape->var)};
    std::vector<std::size_t> filters;
    for (const syntax::ValuePred& pred : *shape->preds) filters.push_back(program.add_pred(pred));
    for (const syntax::Expr* cond : shape->conds) filters.push_back(program.add(*cond));

    // The label's node list in the store's order, with its unsaved changes.
    std::optional<model::IdList> listed = store.nodes_with_label(shape->label);
    const model::IdList nodes = listed ? std::move(*listed) : model::IdList{};
    std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
    cols.reserve(program.attrs().size());
    for (const std::string& attr : program.attrs()) {
        cols.push_back(std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
            nodes, [&](std::span<const std::uint32_t> ids, std::span<model::Value> out) {
                store.node_property_column(ids, attr, out, 1);
            })));
    }
    columns::BatchRun run(program, std::move(cols));

    const VarId var = vars.intern(shape->var);
    IntermediateResult rows;
    for (std::size_t begin = 0; begin < nodes.size(); begin += columns::kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(columns::kBatch, nodes.size() - begin);
        run.run(begin, n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool kept = std::all_of(filters.begin(), filters.end(),
                                          [&](std::size_t f) { return run.vec(f).is_true(i); });
            if (!kept) continue;
            const model::PathValue node = model::PathValue::node(nodes[begin + i]);
            rows.emplace_back(model::Path{{node}}, Assignment::from_optional(var, node));
        }
    }
    return rows;
}

}  // namespace kelvra::runtime::dm
