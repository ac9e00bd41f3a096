#include "runtime/exec/typed_fold.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "runtime/engine/row_consumer.hpp"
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
// false) and at the end of the stream (`last` true).
template <class Take>
struct BatchRows final : engine::RowConsumer {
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

std::optional<engine::Table> TypedFold::run(Host& host, const StreamSource& source, std::uint64_t& rows) const {
    // Per label one column source (a variable's is `source_of`).
    std::vector<std::unique_ptr<columns::ColumnSource>> sources;
    std::vector<std::size_t> source_of(vars_.size());
    for (std::size_t v = 0; v < vars_.size(); ++v) {
        const auto same = std::find_if(vars_.begin(), vars_.begin() + static_cast<std::ptrdiff_t>(v),
                                       [&](const Var& w) { return w.label == vars_[v].label; });
        if (same != vars_.begin() + static_cast<std::ptrdiff_t>(v)) {
            source_of[v] = source_of[static_cast<std::size_t>(same - vars_.begin())];
            continue;
        }
        std::unique_ptr<columns::ColumnSource> s = host.label_columns(vars_[v].label);
        if (s == nullptr) return std::nullopt;
        source_of[v] = sources.size();
        sources.push_back(std::move(s));
    }

    // The fold is made at the first batch handed on. Rows past one batch
    // read the labels' columns (kept on the connection, built on first
    // use); rows that fit in one batch read only their own nodes' values,
    // so that a few rows never build a whole label's column.
    struct Fold {
        const TypedFold& self;
        Host& host;
        std::vector<std::unique_ptr<columns::ColumnSource>>& sources;
        const std::vector<std::size_t>& source_of;
        std::optional<columns::RowFold> fold;
        // Label columns: each variable's node list.
        std::vector<std::shared_ptr<const columns::LabelNodes>> nodes;
        // Per variable, the batch's rows as positions in its columns.
        std::vector<std::vector<std::uint32_t>> at;
        std::vector<const std::uint32_t*> at_ptrs;

        // The fold over the columns `column(var, attr)` gives.
        void make(const std::function<std::shared_ptr<const columns::PropertyColumn>(std::size_t, std::string_view)>&
                      column) {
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
            fold.emplace(std::move(spec));
            at.assign(self.vars_.size(), std::vector<std::uint32_t>(columns::kBatch));
            for (const std::vector<std::uint32_t>& a : at) at_ptrs.push_back(a.data());
        }
        void by_labels() {
            for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                nodes.push_back(sources[source_of[v]]->label_nodes());
                KELVRA_CHECK(nodes.back() != nullptr, "a column source without its node list");
            }
            make([&](std::size_t var, std::string_view attr) {
                std::shared_ptr<const columns::PropertyColumn> col = sources[source_of[var]]->column(attr);
                KELVRA_CHECK(col != nullptr && col->size() == nodes[var]->ids.size(),
                             "a property column of another length than its label");
                return col;
            });
        }
        // Columns over the distinct nodes of one batch alone.
        void by_batch(const std::vector<std::vector<std::uint32_t>>& ids, std::size_t n) {
            std::vector<std::vector<std::uint32_t>> distinct(self.vars_.size());
            for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                distinct[v].assign(ids[v].begin(), ids[v].begin() + static_cast<std::ptrdiff_t>(n));
                std::sort(distinct[v].begin(), distinct[v].end());
                distinct[v].erase(std::unique(distinct[v].begin(), distinct[v].end()), distinct[v].end());
            }
            make([&](std::size_t var, std::string_view attr) {
                return std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
                    distinct[var], [&](std::span<const std::uint32_t> chunk, std::span<model::Value> out) {
                        host.node_properties(chunk, attr, out, 1);
                    }));
            });
            for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                for (std::size_t i = 0; i < n; ++i) {
                    at[v][i] = static_cast<std::uint32_t>(
                        std::lower_bound(distinct[v].begin(), distinct[v].end(), ids[v][i]) - distinct[v].begin());
                }
            }
        }
        void operator()(const std::vector<std::vector<std::uint32_t>>& ids, std::size_t n, const std::uint64_t* weight,
                        bool last) {
            if (!fold && last) {
                by_batch(ids, n);
            } else {
                if (!fold) by_labels();
                for (std::size_t v = 0; v < self.vars_.size(); ++v) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint32_t r = nodes[v]->at(ids[v][i]);
                        KELVRA_CHECK(r != columns::LabelNodes::kNone, "a node of a typed fold outside its label");
                        at[v][i] = r;
                    }
                }
            }
            if (n != 0) fold->add(std::span<const std::uint32_t* const>(at_ptrs), n, weight, nullptr);
        }
    } take{*this, host, sources, source_of, std::nullopt, {}, {}, {}};

    std::vector<std::string> names;
    for (const Var& v : vars_) names.push_back(v.name);
    BatchRows<Fold> batch(host, std::move(names), take);
    if (!source.stream(host, 0, batch)) return std::nullopt;
    take(batch.batch, batch.n, batch.weight.data(), true);
    rows = batch.total;
    source.add_rows(batch.total);
    return take.fold->finish();
}

}  // namespace kelvra::runtime::exec
