#include "runtime/exec/typed_fold.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "runtime/engine/row_consumer.hpp"
#include "runtime/exec/node_batches.hpp"
#include "runtime/exec/row_columns.hpp"
#include "support/error.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::exec {

using syntax::Expr;
using P = syntax::PathPattern;
using K = columns::RowFoldSpec::AggKind;

void labelled_nodes(const P& p, std::vector<std::pair<std::string, std::string>>& out) {
    switch (p.kind()) {
        case P::Kind::Node: {
            const std::optional<syntax::Descriptor>& desc = p.as<P::Node>().desc;
            if (desc && desc->var && desc->dtype.label.is(types::LabelType::Kind::Label)) {
                out.emplace_back(*desc->var, std::string(desc->dtype.label.name()));
            }
            return;
        }
        case P::Kind::Concat: {
            const auto& c = p.as<P::Concat>();
            labelled_nodes(*c.left, out);
            labelled_nodes(*c.right, out);
            return;
        }
        case P::Kind::Join: {
            const auto& j = p.as<P::Join>();
            labelled_nodes(*j.left, out);
            labelled_nodes(*j.right, out);
            return;
        }
        case P::Kind::Filter: labelled_nodes(*p.as<P::Filter>().pattern, out); return;
        case P::Kind::Named: labelled_nodes(*p.as<P::Named>().pattern, out); return;
        default: return;
    }
}

namespace {

// Takes the rows of the stream a batch at a time: per variable its node,
// handed on by `take(ids, n, weight, last)` when the batch is full (`last`
// false) and at the end of the stream (`last` true). A search may hand the
// rows over as node batches instead.
template <class Take>
struct BatchRows final : engine::RowConsumer, NodeBatches {
    Host& host;
    std::vector<std::string> names;
    std::vector<std::optional<VarId>> ids;
    Take& take;
    std::vector<std::vector<std::uint32_t>> batch;
    std::vector<std::uint64_t> weight;
    std::size_t n = 0;
    std::uint64_t total = 0;

    BatchRows(Host& h, std::vector<std::string> v, Take& t)
        : host(h), names(std::move(v)), ids(names.size()), take(t),
          batch(names.size(), std::vector<std::uint32_t>(columns::kBatch)), weight(columns::kBatch) {}
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override {
        return std::set<std::string>(names.begin(), names.end());
    }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t count) override {
        for (std::size_t v = 0; v < names.size(); ++v) {
            if (!ids[v]) ids[v] = host.find_var(names[v]);
            const model::PathValue* b = ids[v] ? row.assignment.get(*ids[v]) : nullptr;
            KELVRA_CHECK(b != nullptr && b->is_node(), "a row of a typed fold without its node");
            batch[v][n] = b->id();
        }
        weight[n] = count;
        total += count;
        if (++n == columns::kBatch) {
            take(batch, n, weight.data(), false);
            n = 0;
        }
        return true;
    }    std::span<const std::string> batch_vars() const override { return names; }
    bool take_nodes(std::span<const std::uint32_t* const> given, const std::uint64_t* counts,
                    std::size_t rows) override {
        KELVRA_CHECK(given.size() == names.size(), "a node batch of a typed fold without its variables");
        for (std::size_t i = 0; i < rows;) {
            const std::size_t m = std::min(rows - i, columns::kBatch - n);
            for (std::size_t v = 0; v < names.size(); ++v) {
                std::copy(given[v] + i, given[v] + i + m, batch[v].begin() + static_cast<std::ptrdiff_t>(n));
            }
            for (std::size_t j = 0; j < m; ++j) total += counts[i + j];
            std::copy(counts + i, counts + i + m, weight.begin() + static_cast<std::ptrdiff_t>(n));
            n += m;
            i += m;
            if (n == columns::kBatch) {
                take(batch, n, weight.data(), false);
                n = 0;
            }
        }
        return true;
    }
};

}  // namespace

std::optional<K> property_fold_kind(syntax::GeneralSetKind kind) {
    switch (kind) {
        case syntax::GeneralSetKind::Count: return K::Count;
        case syntax::GeneralSetKind::Sum: return K::Sum;
        case syntax::GeneralSetKind::Avg: return K::Avg;
        case syntax::GeneralSetKind::Min: return K::Min;
        case syntax::GeneralSetKind::Max: return K::Max;
        case syntax::GeneralSetKind::CollectList: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TypedFold> TypedFold::of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec) {
    using Route = plan::StreamShape::Route;
    if (shape.pattern == nullptr || shape.optional_tail != nullptr || shape.node_count || shape.counted ||
        shape.shortcut_first || (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> labelled;
    labelled_nodes(*shape.pattern, labelled);
    TypedFold out;
    bool reads_column = false;
    // The variable of `name`, added on first use; absent when no labelled
    // node pattern binds it.
    const auto var_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t v = 0; v < out.vars_.size(); ++v) {
            if (out.vars_[v].name == name) return v;
        }
        const auto it = std::find_if(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == name; });
        if (it == labelled.end()) return std::nullopt;
        out.vars_.push_back(Var{it->first, it->second});
        return out.vars_.size() - 1;
    };
    const auto read_of = [&](const engine::KeyRead& k) -> std::optional<Read> {
        if (k.kind != engine::KeyRead::Kind::Property) return std::nullopt;
        const std::optional<std::size_t> v = var_of(k.var);
        if (!v) return std::nullopt;
        reads_column = true;
        return Read{*v, std::string(k.attr)};
    };
    for (const engine::KeyRead& k : spec.keys) {
        std::optional<Read> r = read_of(k);
        if (!r) return std::nullopt;
        out.keys_.push_back(std::move(*r));
    }
    for (std::size_t i = 0; i < spec.aggs.size(); ++i) {
        const syntax::Aggregator* agg = spec.aggs[i];
        if (agg == nullptr) {
            std::optional<Read> r = read_of(spec.plain[i]);
            if (!r) return std::nullopt;
            out.items_.push_back(Item{false, out.plain_.size()});
            out.plain_.push_back(std::move(*r));
            continue;
        }
        Agg a;
        if (const syntax::Aggregator::GeneralSet* g = agg->general()) {
            if (g->quantifier != syntax::SetQuantifier::All) return std::nullopt;
            if (const auto* v = g->expr.get_if<Expr::Var>()) {
                // COUNT of a variable every row binds to a node counts the rows.
                if (g->kind != syntax::GeneralSetKind::Count || !var_of(v->name)) return std::nullopt;
            } else {
                const auto* lookup = g->expr.get_if<Expr::AttrLookup>();
                if (lookup == nullptr) return std::nullopt;
                const std::optional<K> kind = property_fold_kind(g->kind);
                if (!kind) return std::nullopt;
                a.kind = *kind;
                const std::optional<std::size_t> at = var_of(lookup->var);
                if (!at) return std::nullopt;
                reads_column = true;
                a.arg = Read{*at, lookup->attr};
            }
        }
        out.items_.push_back(Item{true, out.aggs_.size()});
        out.aggs_.push_back(std::move(a));
    }
    if (!reads_column) return std::nullopt;
    return out;
}

std::optional<CountCut> TypedFold::cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const {
    if (specs.empty() || limit == 0) return std::nullopt;
    const auto* column = std::get_if<syntax::SortKey::Column>(&specs.front().key.node);
    if (column == nullptr || column->col >= items_.size() || !items_[column->col].agg) return std::nullopt;
    const K kind = aggs_[items_[column->col].index].kind;
    if (kind != K::CountStar && kind != K::Count) return std::nullopt;
    return CountCut{column->col, specs.front().dir == syntax::SortDir::Desc, limit};
}

std::optional<engine::Table> TypedFold::run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                            const std::optional<CountCut>& cut) const {
    std::vector<std::string> labels;
    for (const Var& v : vars_) labels.push_back(v.label);
    std::optional<RowColumns> reads = RowColumns::open(host, labels);
    if (!reads) return std::nullopt;

    // The fold is made at the first batch handed on, over the columns the
    // batch's rows read.
    struct Fold {
        const TypedFold& self;
        RowColumns& reads;
        std::optional<columns::RowFold> fold;
        // A fold of counts under one key takes the place of `fold`.
        std::optional<CountFold> counts;

        // The fold over the columns `column(var, attr)` gives.
        void make(const RowColumns::ColumnOf& column) {
            columns::RowFoldSpec spec;
            std::vector<const Read*> read;
            const auto slot = [&](const Read& r) {
                for (std::size_t c = 0; c < read.size(); ++c) {
                    if (read[c]->var == r.var && read[c]->attr == r.attr) return c;
                }
                read.push_back(&r);
                spec.columns.push_back(columns::RowFoldSpec::Column{r.var, column(r.var, r.attr)});
                return spec.columns.size() - 1;
            };
            for (const Read& k : self.keys_) spec.keys.push_back(slot(k));
            for (const Item& item : self.items_) {
                if (!item.agg) {
                    spec.items.push_back({false, slot(self.plain_[item.index])});
                    continue;
                }
                const Agg& a = self.aggs_[item.index];
                spec.items.push_back({true, spec.aggs.size()});
                spec.aggs.push_back(columns::RowFoldSpec::Agg{a.kind, a.arg ? slot(*a.arg) : 0});
            }
            counts = CountFold::of(spec);
            if (!counts) fold.emplace(std::move(spec));
        }
        bool made() const noexcept { return fold || counts; }
        void operator()(const RowColumns::BatchIds& ids, std::size_t n, const std::uint64_t* weight, bool last) {
            if (!made() && last) {
                make(reads.by_batch(ids, n));
            } else {
                if (!made()) make(reads.by_labels());
                reads.place(ids, n);
            }
            if (n == 0) return;
            if (counts) {
                counts->add(reads.at(), n, weight);
            } else {
                fold->add(reads.at(), n, weight, nullptr);
            }
        }
    } take{*this, *reads, std::nullopt, std::nullopt};

    std::vector<std::string> names;
    for (const Var& v : vars_) names.push_back(v.name);
    BatchRows<Fold> batch(host, std::move(names), take);
    if (!source.stream(host, 0, batch)) return std::nullopt;
    take(batch.batch, batch.n, batch.weight.data(), true);
    rows = batch.total;
    source.add_rows(batch.total);
    return take.counts ? take.counts->finish(cut) : take.fold->finish();
}

}  // namespace kelvra::runtime::exec
