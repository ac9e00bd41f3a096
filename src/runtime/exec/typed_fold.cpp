#include "runtime/exec/typed_fold.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "runtime/engine/row_consumer.hpp"
#include "support/error.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::exec {

namespace {

using syntax::Expr;
using P = syntax::PathPattern;
using K = columns::RowFoldSpec::AggKind;

// The (variable, label) of every node pattern with one label that binds a
// variable on every row of `p`: outside alternatives, optional parts,
// repetitions and path searches.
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

// Takes the rows of the stream a batch at a time into the row fold: per
// variable, its node's position in the label's node list.
struct BatchRows final : engine::RowConsumer {
    Host& host;
    std::vector<std::string> names;
    std::vector<std::optional<VarId>> ids;
    std::vector<std::shared_ptr<const columns::LabelNodes>> nodes;
    columns::RowFold& fold;
    std::vector<std::vector<std::uint32_t>> batch;
    std::vector<const std::uint32_t*> columns;
    std::vector<std::uint64_t> weight;
    std::size_t n = 0;
    std::uint64_t total = 0;

    BatchRows(Host& h, std::vector<std::string> v, std::vector<std::shared_ptr<const columns::LabelNodes>> p,
              columns::RowFold& f)
        : host(h), names(std::move(v)), ids(names.size()), nodes(std::move(p)), fold(f),
          batch(names.size(), std::vector<std::uint32_t>(columns::kBatch)), weight(columns::kBatch) {
        for (const std::vector<std::uint32_t>& b : batch) columns.push_back(b.data());
    }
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
            const std::uint32_t r = nodes[v]->at(b->id());
            KELVRA_CHECK(r != columns::LabelNodes::kNone, "a node of a typed fold outside its label's node list");
            batch[v][n] = r;
        }
        weight[n] = count;
        total += count;
        if (++n == columns::kBatch) flush();
        return true;
    }
    void flush() {
        if (n == 0) return;
        fold.add(std::span<const std::uint32_t* const>(columns), n, weight.data(), nullptr);
        n = 0;
    }
};

}  // namespace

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
                switch (g->kind) {
                    case syntax::GeneralSetKind::Count: a.kind = K::Count; break;
                    case syntax::GeneralSetKind::Sum: a.kind = K::Sum; break;
                    case syntax::GeneralSetKind::Avg: a.kind = K::Avg; break;
                    case syntax::GeneralSetKind::Min: a.kind = K::Min; break;
                    case syntax::GeneralSetKind::Max: a.kind = K::Max; break;
                    case syntax::GeneralSetKind::CollectList: return std::nullopt;
                }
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
    // Per variable its label's columns and node list (one source per
    // label).
    std::vector<std::unique_ptr<columns::ColumnSource>> sources;
    std::vector<std::size_t> source_of(vars_.size());
    std::vector<std::shared_ptr<const columns::LabelNodes>> nodes(vars_.size());
    for (std::size_t v = 0; v < vars_.size(); ++v) {
        const std::size_t same = static_cast<std::size_t>(
            std::find_if(vars_.begin(), vars_.begin() + static_cast<std::ptrdiff_t>(v),
                         [&](const Var& w) { return w.label == vars_[v].label; }) - vars_.begin());
        if (same < v) {
            source_of[v] = source_of[same];
            nodes[v] = nodes[same];
            continue;
        }
        std::unique_ptr<columns::ColumnSource> s = host.label_columns(vars_[v].label);
        if (s == nullptr) return std::nullopt;
        nodes[v] = s->label_nodes();
        if (nodes[v] == nullptr) return std::nullopt;
        source_of[v] = sources.size();
        sources.push_back(std::move(s));
    }
    columns::RowFoldSpec spec;
    std::vector<const Read*> read;
    const auto column = [&](const Read& r) {
        for (std::size_t c = 0; c < read.size(); ++c) {
            if (read[c]->var == r.var && read[c]->attr == r.attr) return c;
        }
        std::shared_ptr<const columns::PropertyColumn> col = sources[source_of[r.var]]->column(r.attr);
        KELVRA_CHECK(col != nullptr && col->size() == nodes[r.var]->ids.size(),
                     "a property column of another length than its label");
        read.push_back(&r);
        spec.columns.push_back(columns::RowFoldSpec::Column{r.var, std::move(col)});
        return spec.columns.size() - 1;
    };
    for (const Read& k : keys_) spec.keys.push_back(column(k));
    for (const Item& item : items_) {
        if (!item.agg) {
            spec.items.push_back({false, column(plain_[item.index])});
            continue;
        }
        const Agg& a = aggs_[item.index];
        columns::RowFoldSpec::Agg agg{a.kind, a.arg ? column(*a.arg) : 0};
        spec.items.push_back({true, spec.aggs.size()});
        spec.aggs.push_back(agg);
    }
    columns::RowFold fold(std::move(spec));
    std::vector<std::string> names;
    for (const Var& v : vars_) names.push_back(v.name);
    BatchRows batch(host, std::move(names), std::move(nodes), fold);
    if (!source.stream(host, 0, batch)) return std::nullopt;
    batch.flush();
    rows = batch.total;
    source.add_rows(batch.total);
    return fold.finish();
}

}  // namespace kelvra::runtime::exec
