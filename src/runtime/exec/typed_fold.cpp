#include "runtime/exec/typed_routes.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/fold_parts.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "syntax/path_pattern.hpp"

// A streamed fold over the rows of a pattern read as columns (`TypedFold`):
// every grouping key, plain item and set function argument is a property of
// a node variable that a node pattern binds on every row (outside
// alternatives, optional parts and repetitions), or an expression a column
// program compiles over such properties (column_kernels.hpp); set functions
// may take DISTINCT values, and COUNT(DISTINCT v) counts the distinct nodes
// of any node variable v bound on every row. A condition over two or more
// of the variables that a program compiles is tested on the batch's rows
// before they fold, in place of the join engine's row by row test. A batch
// of rows at a time, each variable's node is turned into its position in
// the columns it reads (`BatchPlaces`): its label's columns kept on the
// connection, and for a variable without a label those of a label every
// node of the batch carries, else columns over the batch's own nodes (read
// through the fold's program, which then takes the batch's columns). The
// properties are grouped and folded by the typed row fold
// (columns/fold_parts.hpp) in the rows' order: the table the general fold
// makes of the same rows.
//
// `batch_route` answers as planning settled the pattern's offer, and empty
// too when the consumer takes no batches. Under a count cut (`cut_of`: the
// first ORDER BY key is a COUNT item), a fold of counts may leave out groups
// the cut drops (`CountFold`).

namespace kelvra::runtime::exec {

using syntax::Expr;
using P = syntax::PathPattern;
using K = columns::RowFoldSpec::AggKind;

// Binding on every row: outside alternatives, optional parts, repetitions and
// path searches.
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

void bound_nodes(const P& p, std::vector<std::string>& out) {
    switch (p.kind()) {
        case P::Kind::Node: {
            const std::optional<syntax::Descriptor>& desc = p.as<P::Node>().desc;
            if (desc && desc->var) out.push_back(*desc->var);
            return;
        }
        case P::Kind::Concat: {
            const auto& c = p.as<P::Concat>();
            bound_nodes(*c.left, out);
            bound_nodes(*c.right, out);
            return;
        }
        case P::Kind::Join: {
            const auto& j = p.as<P::Join>();
            bound_nodes(*j.left, out);
            bound_nodes(*j.right, out);
            return;
        }
        case P::Kind::Filter: bound_nodes(*p.as<P::Filter>().pattern, out); return;
        case P::Kind::Named: bound_nodes(*p.as<P::Named>().pattern, out); return;
        default: return;
    }
}

namespace {

// A grouped count over rows read as columns (`CountFold`): one grouping key,
// a column of integers or strings, and set functions that are all counts
// (of the rows, or of the rows where a column has a value). Each group keeps
// its counts and, per variable its plain items read, its first row's
// position; the plain items are read from the columns when the table is
// made. The table is the one the typed row fold (columns/fold_parts.hpp)
// makes of the same rows, groups in the order of their first row.
//
// Under an ORDER BY whose first key is one of the counts and a cut to the
// first `limit` rows (`CountCut`), only the groups whose count is at least
// as far up as the `limit`-th group's become rows: every group the sort can
// put first is among them, in the same relative order, and the sort above
// gives the rows the whole table would.
class CountFold {
public:
    // The count fold of `spec`, when it has one key of integers or strings
    // and every set function is a count; absent otherwise.
    static std::optional<CountFold> of(const columns::RowFoldSpec& spec);

    // `m` rows: row i reads position rows[v][i] of variable v's columns;
    // `weight` (null: 1 each) per row.
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight);

    // The groups as table rows; under `cut` only those the cut may keep.
    engine::Table finish(const std::optional<CountCut>& cut) const;

private:
    explicit CountFold(columns::RowFoldSpec spec) : spec_(std::move(spec)) {}
    std::uint32_t new_group(std::span<const std::uint32_t* const> rows, std::size_t i);

    columns::RowFoldSpec spec_;
    std::size_t groups_ = 0;
    // Per group, one count per set function.
    std::vector<std::int64_t> counts_;
    // The variables the plain items read; per group, its first row's
    // position in each of them.
    std::vector<std::size_t> plain_vars_;
    std::vector<std::uint32_t> firsts_;

    // The groups of the key column.
    columns::KeyGroups groups_of_;
    std::vector<std::uint32_t> gid_;
};

std::optional<CountFold> CountFold::of(const columns::RowFoldSpec& spec) {
    if (spec.keys.size() != 1) return std::nullopt;
    const columns::RowFoldSpec::Column& key = spec.columns.at(spec.keys.front());
    if (key.column == nullptr || !columns::KeyGroups::takes(*key.column)) return std::nullopt;
    for (const columns::RowFoldSpec::Agg& agg : spec.aggs) {
        if (agg.kind != K::CountStar && agg.kind != K::Count) return std::nullopt;
        if (agg.kind == K::Count && agg.column >= spec.columns.size()) return std::nullopt;
    }
    CountFold out(spec);
    for (const columns::RowFoldSpec::Item& item : spec.items) {
        if (item.agg) {
            if (item.index >= spec.aggs.size()) return std::nullopt;
            continue;
        }
        if (item.index >= spec.columns.size()) return std::nullopt;
        const std::size_t var = spec.columns[item.index].var;
        if (std::find(out.plain_vars_.begin(), out.plain_vars_.end(), var) == out.plain_vars_.end()) {
            out.plain_vars_.push_back(var);
        }
    }
    out.gid_.resize(columns::kBatch);
    return out;
}

std::uint32_t CountFold::new_group(std::span<const std::uint32_t* const> rows, std::size_t i) {
    counts_.resize(counts_.size() + spec_.aggs.size(), 0);
    for (const std::size_t v : plain_vars_) firsts_.push_back(rows[v][i]);
    return static_cast<std::uint32_t>(groups_++);
}

void CountFold::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight) {
    const columns::RowFoldSpec::Column& key = spec_.columns[spec_.keys.front()];
    const std::size_t naggs = spec_.aggs.size();
    std::vector<const std::uint32_t*> at(rows.size());
    for (std::size_t begin = 0; begin < m; begin += columns::kBatch) {
        const std::size_t n = std::min(columns::kBatch, m - begin);
        for (std::size_t v = 0; v < rows.size(); ++v) at[v] = rows[v] + begin;
        const std::span<const std::uint32_t* const> r(at);
        struct Batch {
            CountFold* fold;
            std::span<const std::uint32_t* const> rows;
        } batch{this, r};
        groups_of_.assign(*key.column, r[key.var], n, gid_.data(), [](void* b, std::size_t i) {
            Batch& self = *static_cast<Batch*>(b);
            return self.fold->new_group(self.rows, i);
        }, &batch);
        const std::uint64_t* w = weight != nullptr ? weight + begin : nullptr;
        for (std::size_t a = 0; a < naggs; ++a) {
            const columns::RowFoldSpec::Agg& agg = spec_.aggs[a];
            std::int64_t* counts = counts_.data() + a;
            if (agg.kind == K::CountStar) {
                for (std::size_t i = 0; i < n; ++i) {
                    counts[gid_[i] * naggs] += w != nullptr ? static_cast<std::int64_t>(w[i]) : 1;
                }
                continue;
            }
            const columns::RowFoldSpec::Column& arg = spec_.columns[agg.column];
            const std::uint32_t* ar = r[arg.var];
            for (std::size_t i = 0; i < n; ++i) {
                if (arg.column->present(ar[i])) {
                    counts[gid_[i] * naggs] += w != nullptr ? static_cast<std::int64_t>(w[i]) : 1;
                }
            }
        }
    }
}

engine::Table CountFold::finish(const std::optional<CountCut>& cut) const {
    const std::size_t width = spec_.items.size();
    const std::size_t naggs = spec_.aggs.size();
    const std::size_t nvars = plain_vars_.size();
    // Under the cut, the count the `limit`-th group has in the key's
    // direction: the groups past it cannot come first.
    std::optional<std::int64_t> bound;
    std::size_t counted = 0;
    if (cut && cut->limit != 0 && groups_ > cut->limit) {
        KELVRA_CHECK(cut->item < width && spec_.items[cut->item].agg, "a count cut on an item that is no count");
        counted = spec_.items[cut->item].index;
        std::vector<std::int64_t> v(groups_);
        for (std::size_t g = 0; g < groups_; ++g) v[g] = counts_[g * naggs + counted];
        const auto nth = v.begin() + static_cast<std::ptrdiff_t>(cut->limit - 1);
        if (cut->descending) {
            std::nth_element(v.begin(), nth, v.end(), std::greater<>());
        } else {
            std::nth_element(v.begin(), nth, v.end());
        }
        bound = *nth;
    }
    const auto kept = [&](std::size_t g) {
        if (!bound) return true;
        const std::int64_t c = counts_[g * naggs + counted];
        return cut->descending ? c >= *bound : c <= *bound;
    };
    std::vector<std::uint32_t> groups;
    groups.reserve(bound ? cut->limit : groups_);
    for (std::size_t g = 0; g < groups_; ++g) {
        if (kept(g)) groups.push_back(static_cast<std::uint32_t>(g));
    }
    engine::Table out(width);
    out.reserve(groups.size());
    for (const std::uint32_t g : groups) {
        std::span<model::Value> row = out.add_row();
        for (std::size_t c = 0; c < width; ++c) {
            const columns::RowFoldSpec::Item& item = spec_.items[c];
            if (item.agg) {
                row[c] = model::Value(counts_[g * naggs + item.index]);
                continue;
            }
            const columns::RowFoldSpec::Column& col = spec_.columns[item.index];
            const std::size_t slot =
                static_cast<std::size_t>(std::find(plain_vars_.begin(), plain_vars_.end(), col.var) - plain_vars_.begin());
            row[c] = col.column->value(firsts_[g * nvars + slot]);
        }
    }
    return out;
}

// Per variable, its nodes of a batch's rows.
using BatchIds = std::vector<std::vector<std::uint32_t>>;

// Takes the rows of the stream a batch at a time: per variable its node,
// handed on by `take(ids, n, weight, last)` when the batch is full (`last`
// false) and at the end of the stream (`last` true). The first `split`
// variables' nodes go in `batch`, the others' in `node_batch` (ids: the
// nodes the variables of COUNT(DISTINCT v) bind). A search may hand the
// rows over as node batches instead, of the variables its kind names.
template <class Take>
struct BatchRows final : engine::NodeBatches {
    Host& host;
    // The variables read, and the condition parts the fold tests itself.
    const engine::ConsumerKind& taken;
    const std::vector<std::string>& names;
    std::size_t split;
    std::vector<std::optional<VarId>> ids;
    Take& take;
    std::vector<std::vector<std::uint32_t>> batch;
    std::vector<std::vector<std::uint32_t>> node_batch;
    // Per variable, where its nodes go.
    std::vector<std::uint32_t*> into;
    std::vector<std::uint64_t> weight;
    std::size_t n = 0;
    std::uint64_t total = 0;
    bool batched = false;

    BatchRows(Host& h, const engine::ConsumerKind& k, std::size_t columns_read, Take& t)
        : host(h), taken(k), names(k.batch_ends), split(columns_read), ids(names.size()), take(t),
          batch(split, std::vector<std::uint32_t>(columns::kBatch)),
          node_batch(names.size() - split, std::vector<std::uint32_t>(columns::kBatch)), weight(columns::kBatch) {
        for (std::vector<std::uint32_t>& b : batch) into.push_back(b.data());
        for (std::vector<std::uint32_t>& b : node_batch) into.push_back(b.data());
    }
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override {
        return std::set<std::string>(names.begin(), names.end());
    }
    const engine::ConsumerKind& kind() const noexcept override { return taken; }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t count) override {
        for (std::size_t v = 0; v < names.size(); ++v) {
            if (!ids[v]) ids[v] = host.find_var(names[v]);
            const model::PathValue* b = ids[v] ? row.assignment.get(*ids[v]) : nullptr;
            KELVRA_CHECK(b != nullptr && b->is_node(), "a row of a typed fold without its node");
            into[v][n] = b->id();
        }
        weight[n] = count;
        total += count;
        if (++n == columns::kBatch) {
            take(batch, node_batch, n, weight.data(), false);
            n = 0;
        }
        return true;
    }
    bool take_nodes(std::span<const std::uint32_t* const> given, const std::uint64_t* counts,
                    std::size_t rows) override {
        KELVRA_CHECK(given.size() == names.size(), "a node batch of a typed fold without its variables");
        batched = true;
        for (std::size_t i = 0; i < rows;) {
            const std::size_t m = std::min(rows - i, columns::kBatch - n);
            for (std::size_t v = 0; v < names.size(); ++v) std::copy(given[v] + i, given[v] + i + m, into[v] + n);
            for (std::size_t j = 0; j < m; ++j) total += counts[i + j];
            std::copy(counts + i, counts + i + m, weight.begin() + static_cast<std::ptrdiff_t>(n));
            n += m;
            i += m;
            if (n == columns::kBatch) {
                take(batch, node_batch, n, weight.data(), false);
                n = 0;
            }
        }
        return true;
    }
};

}  // namespace

// The fold's reads compiled once per statement.
struct TypedFold::Impl {
    struct Var {
        std::string name;
        // Empty for a variable without one label: read over each batch's nodes.
        std::string label;
    };
    // A read: the variable (index into vars_) and its property.
    struct Read {
        std::size_t var = 0;
        std::string attr;
    };
    struct Agg {
        columns::RowFoldSpec::AggKind kind = columns::RowFoldSpec::AggKind::CountStar;
        std::optional<Read> arg;
        // With a program: the argument's node, or for CountNodes the
        // variable's index in id_vars_.
        std::size_t node = 0;
        bool distinct = false;
    };
    // Per RETURN item: a set function (index into aggs_) or a plain read.
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };

    static std::optional<Impl> of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec);
    std::optional<CountCut> cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const;
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::uint64_t& rows, bool& batched,
                                     const std::optional<CountCut>& cut) const;

    std::vector<Var> vars_;
    // The labels of the pattern's node patterns, whose columns a variable
    // without a label may read.
    std::vector<std::string> labels_;
    std::vector<Read> keys_;
    std::vector<Read> plain_;
    std::vector<Agg> aggs_;
    std::vector<Item> items_;
    // When some read is an expression over properties (not a property
    // alone) or a set function takes DISTINCT values: the expressions
    // compiled over vars_, and each key's and plain item's node; the node
    // variables whose nodes COUNT(DISTINCT v) counts.
    std::shared_ptr<const columns::Program> program_;
    std::vector<std::size_t> key_nodes_;
    std::vector<std::size_t> plain_nodes_;
    std::vector<std::string> id_vars_;
    // The parts of the stream's conditions over two or more of the
    // variables that the fold tests itself, a batch at a time before it
    // folds (its kind names them, and the join engine leaves them to it);
    // compiled over vars_.
    std::vector<const syntax::Expr*> filters_;
    std::shared_ptr<const columns::Program> filter_program_;
    std::vector<std::size_t> filter_nodes_;
    engine::ConsumerKind kind_;
};

std::string batch_route(const plan::StreamShape& shape, const engine::ConsumerKind& kind) {
    if (!kind.takes_batches() || shape.route != plan::StreamShape::Route::Engine || shape.engine_declined ||
        shape.offer == nullptr) {
        return {};
    }
    return shape.offer->describe_batches(kind.batch_ends);
}

void note_batches(engine::Operator& rows, const std::string& route, std::uint64_t batched) {
    if (route.empty()) return;
    rows.route += "; node batches: " + route;
    if (batched != 0 && !rows.ran.empty()) {
        rows.ran += batched > 1 ? support::format("; swept in batches x{}", batched) : std::string("; swept in batches");
    }
}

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

std::optional<TypedFold::Impl> TypedFold::Impl::of(const plan::StreamShape& shape,
                                                   const plan::StreamedAggregate& spec) {
    using Route = plan::StreamShape::Route;
    if (shape.pattern == nullptr || shape.optional_tail != nullptr || shape.node_count || shape.counted ||
        shape.shortcut_first || (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> labelled;
    labelled_nodes(*shape.pattern, labelled);
    std::vector<std::string> bound;
    bound_nodes(*shape.pattern, bound);
    Impl out;
    bool reads_column = false;
    // Some read needs a program: an expression, DISTINCT or COUNT(DISTINCT v).
    bool compiled = false;
    const auto binds = [&](std::string_view var) { return std::find(bound.begin(), bound.end(), var) != bound.end(); };
    // The variable of `name`, added on first use, with the label of a node
    // pattern that binds it, if any; absent when no node pattern binds it
    // on every row.
    const auto var_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t v = 0; v < out.vars_.size(); ++v) {
            if (out.vars_[v].name == name) return v;
        }
        if (!binds(name)) return std::nullopt;
        const auto it = std::find_if(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == name; });
        out.vars_.push_back(Var{std::string(name), it != labelled.end() ? it->second : std::string()});
        return out.vars_.size() - 1;
    };
    // An expression a program compiles over the variables' properties.
    const auto compiles = [&](const Expr& e) {
        if (!columns::compiles_over(e, [&](std::string_view var) { return var_of(var).has_value(); })) return false;
        reads_column = true;
        compiled = true;
        return true;
    };
    const auto read_of = [&](const engine::KeyRead& k) -> std::optional<Read> {
        if (k.kind != engine::KeyRead::Kind::Property) return std::nullopt;
        const std::optional<std::size_t> v = var_of(k.var);
        if (!v) return std::nullopt;
        reads_column = true;
        return Read{*v, std::string(k.attr)};
    };
    // The parts of the conditions (split at AND) over properties of two or
    // more such variables that a program compiles: the fold tests them.
    // A condition of one variable is left to where the search narrows that
    // variable's nodes. Only on the join engine's route: the matcher tests
    // the conditions in its own operators, which may count the rows that
    // pass without making them.
    std::vector<const Expr*> filter_parts;
    if (shape.route == Route::Engine && !shape.engine_declined) {
        filter_parts = columns::pair_conditions(shape.conds, binds, [&](std::string_view var) { var_of(var); });
        reads_column = reads_column || !filter_parts.empty();
    }
    // Per key and plain item, its expression when it is no property alone.
    std::vector<const Expr*> key_exprs;
    std::vector<const Expr*> plain_exprs;
    std::vector<const Expr*> arg_exprs;
    for (const engine::KeyRead& k : spec.keys) {
        std::optional<Read> r = read_of(k);
        if (!r && (k.expr == nullptr || !compiles(*k.expr))) return std::nullopt;
        out.keys_.push_back(r.value_or(Read{}));
        key_exprs.push_back(k.expr);
    }
    for (std::size_t i = 0; i < spec.aggs.size(); ++i) {
        const syntax::Aggregator* agg = spec.aggs[i];
        if (agg == nullptr) {
            std::optional<Read> r = read_of(spec.plain[i]);
            if (!r && (spec.plain[i].expr == nullptr || !compiles(*spec.plain[i].expr))) return std::nullopt;
            out.items_.push_back(Item{false, out.plain_.size()});
            out.plain_.push_back(r.value_or(Read{}));
            plain_exprs.push_back(spec.plain[i].expr);
            continue;
        }
        Agg a;
        const Expr* arg = nullptr;
        if (const syntax::Aggregator::GeneralSet* g = agg->general()) {
            const bool distinct = g->quantifier == syntax::SetQuantifier::Distinct;
            if (const auto* v = g->expr.get_if<Expr::Var>()) {
                if (g->kind != syntax::GeneralSetKind::Count) return std::nullopt;
                if (distinct) {
                    // COUNT(DISTINCT v) counts the nodes v binds.
                    if (!binds(v->name)) return std::nullopt;
                    const auto at = std::find(out.id_vars_.begin(), out.id_vars_.end(), v->name);
                    a.node = static_cast<std::size_t>(at - out.id_vars_.begin());
                    if (at == out.id_vars_.end()) out.id_vars_.push_back(v->name);
                    a.kind = K::CountNodes;
                    compiled = true;
                } else if (!var_of(v->name)) {
                    // COUNT of a variable every row binds to a node counts the rows.
                    return std::nullopt;
                }
            } else {
                const std::optional<K> kind = property_fold_kind(g->kind);
                if (!kind) return std::nullopt;
                a.kind = *kind;
                // DISTINCT leaves MIN and MAX as they are.
                a.distinct = distinct && a.kind != K::Min && a.kind != K::Max;
                compiled = compiled || a.distinct;
                const auto* lookup = g->expr.get_if<Expr::AttrLookup>();
                const std::optional<std::size_t> at = lookup != nullptr ? var_of(lookup->var) : std::nullopt;
                if (at) {
                    reads_column = true;
                    a.arg = Read{*at, lookup->attr};
                } else if (!compiles(g->expr)) {
                    return std::nullopt;
                }
                arg = &g->expr;
            }
        }
        out.items_.push_back(Item{true, out.aggs_.size()});
        out.aggs_.push_back(std::move(a));
        arg_exprs.push_back(arg);
    }
    if (!reads_column && out.id_vars_.empty()) return std::nullopt;
    // A variable without a label may read other columns batch by batch,
    // which the fold's program takes in its stead.
    compiled = compiled || std::any_of(out.vars_.begin(), out.vars_.end(), [](const Var& v) { return v.label.empty(); });
    for (const auto& l : labelled) out.labels_.push_back(l.second);
    // One node variable read, with no label in the whole pattern to read it
    // from: every batch would read the store node by node, where the search
    // hands that variable's nodes in their order, each once with its count.
    if (labelled.empty() && out.vars_.size() == 1 && out.id_vars_.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const Var& v : out.vars_) names.push_back(v.name);
    if (!filter_parts.empty()) {
        auto filter = std::make_shared<columns::Program>(columns::Program::over(names));
        for (const Expr* e : filter_parts) out.filter_nodes_.push_back(filter->add(*e));
        out.filters_ = std::move(filter_parts);
        out.filter_program_ = std::move(filter);
    }
    out.kind_.batch_ends = names;
    out.kind_.batch_ends.insert(out.kind_.batch_ends.end(), out.id_vars_.begin(), out.id_vars_.end());
    out.kind_.tested = out.filters_;
    if (!compiled) return out;
    // Every read through one program over the variables read.
    auto program = std::make_shared<columns::Program>(columns::Program::over(std::move(names)));
    for (const Expr* e : key_exprs) out.key_nodes_.push_back(program->add(*e));
    for (const Expr* e : plain_exprs) out.plain_nodes_.push_back(program->add(*e));
    for (std::size_t a = 0; a < out.aggs_.size(); ++a) {
        if (arg_exprs[a] != nullptr) out.aggs_[a].node = program->add(*arg_exprs[a]);
    }
    out.program_ = std::move(program);
    return out;
}

std::optional<CountCut> TypedFold::Impl::cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const {
    if (specs.empty() || limit == 0) return std::nullopt;
    const auto* column = std::get_if<syntax::SortKey::Column>(&specs.front().key.node);
    if (column == nullptr || column->col >= items_.size() || !items_[column->col].agg) return std::nullopt;
    const K kind = aggs_[items_[column->col].index].kind;
    if (kind != K::CountStar && kind != K::Count) return std::nullopt;
    return CountCut{column->col, specs.front().dir == syntax::SortDir::Desc, limit};
}

std::optional<engine::Table> TypedFold::Impl::run(Host& host, const StreamSource& source, std::uint64_t& rows,
                                            bool& batched, const std::optional<CountCut>& cut) const {
    std::vector<std::string> labels;
    for (const Var& v : vars_) labels.push_back(v.label);
    std::optional<BatchPlaces> places = BatchPlaces::open(host, labels, true, labels_);
    if (!places) return std::nullopt;

    // The fold is made at the first batch handed on, over the columns the
    // batch's rows read; a batch that reads other columns than the one
    // before (a variable without a label) has the fold's program read them.
    struct Fold {
        const Impl& self;
        BatchPlaces& places;
        std::optional<columns::RowFold> fold;
        // A fold of counts under one key takes the place of `fold`.
        std::optional<CountFold> counts;
        // The conditions the fold tests, and the rows of a batch that pass
        // them: per variable their positions and their nodes, their weights;
        // the weight of the rows dropped.
        std::optional<columns::BatchRun> filter{};
        std::vector<std::vector<std::uint32_t>> kept{};
        std::vector<const std::uint32_t*> kept_at{};
        std::vector<std::vector<std::uint32_t>> kept_nodes{};
        std::vector<std::uint64_t> kept_weight{};
        std::uint64_t dropped = 0;
        // The batch's nodes per variable, as handed to the places.
        std::vector<const std::uint32_t*> given{};

        // The columns `program` reads for the batch placed last.
        std::vector<std::shared_ptr<const columns::PropertyColumn>> columns_of(const columns::Program& program) {
            std::vector<std::shared_ptr<const columns::PropertyColumn>> read;
            for (std::size_t i = 0; i < program.attrs().size(); ++i) {
                read.push_back(places.column(program.attr_var(i), program.attrs()[i]));
            }
            return read;
        }
        // The fold over the columns of the batch placed last.
        void make() {
            const auto column = [&](std::size_t var, std::string_view attr) { return places.column(var, attr); };
            if (self.filter_program_ != nullptr) {
                filter.emplace(*self.filter_program_, columns_of(*self.filter_program_));
                kept.assign(self.vars_.size(), std::vector<std::uint32_t>(columns::kBatch));
                for (const std::vector<std::uint32_t>& k : kept) kept_at.push_back(k.data());
                kept_nodes.assign(self.id_vars_.size(), std::vector<std::uint32_t>(columns::kBatch));
                kept_weight.resize(columns::kBatch);
            }
            columns::RowFoldSpec spec;
            if (self.program_ != nullptr) {
                spec.program = self.program_;
                spec.program_columns = columns_of(*self.program_);
                spec.keys = self.key_nodes_;
                for (const Item& item : self.items_) {
                    if (!item.agg) {
                        spec.items.push_back({false, self.plain_nodes_[item.index]});
                        continue;
                    }
                    const Agg& a = self.aggs_[item.index];
                    spec.items.push_back({true, spec.aggs.size()});
                    spec.aggs.push_back(columns::RowFoldSpec::Agg{a.kind, a.node, a.distinct});
                }
                fold.emplace(std::move(spec));
                return;
            }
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
        // The batch placed last reads other columns than the fold's.
        void reread() {
            if (filter) {
                filter.reset();
                filter.emplace(*self.filter_program_, columns_of(*self.filter_program_));
            }
            KELVRA_CHECK(fold && self.program_ != nullptr, "a typed fold's columns changed without its program");
            fold->reread(columns_of(*self.program_));
        }
        void operator()(const BatchIds& ids, const BatchIds& nodes, std::size_t n, const std::uint64_t* weight,
                        bool last) {
            if (n == 0 && made()) return;
            // A stream of one batch reads it over its own nodes.
            if (!places.started()) places.start(last);
            given.clear();
            for (const std::vector<std::uint32_t>& v : ids) given.push_back(v.data());
            const bool changed = places.place(given, n);
            if (!made()) {
                make();
            } else if (changed) {
                reread();
            }
            if (n == 0) return;
            std::span<const std::uint32_t* const> at = places.at();
            const BatchIds* node_ids = &nodes;
            if (filter) {
                // The rows on which every tested part is true, in order.
                filter->run_at(at, n);
                std::size_t m = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const bool keep = std::all_of(self.filter_nodes_.begin(), self.filter_nodes_.end(),
                                                  [&](std::size_t k) { return filter->vec(k).is_true(i); });
                    if (!keep) {
                        dropped += weight[i];
                        continue;
                    }
                    for (std::size_t v = 0; v < kept.size(); ++v) kept[v][m] = at[v][i];
                    for (std::size_t v = 0; v < kept_nodes.size(); ++v) kept_nodes[v][m] = nodes[v][i];
                    kept_weight[m] = weight[i];
                    ++m;
                }
                if (m == 0) return;
                at = kept_at;
                node_ids = &kept_nodes;
                weight = kept_weight.data();
                n = m;
            }
            if (counts) {
                counts->add(at, n, weight);
            } else {
                std::vector<const std::uint32_t*> node_at;
                for (const std::vector<std::uint32_t>& v : *node_ids) node_at.push_back(v.data());
                fold->add(at, n, weight, nullptr, node_at);
            }
        }
    } take{*this, *places, std::nullopt, std::nullopt};

    BatchRows<Fold> batch(host, kind_, vars_.size(), take);
    if (!source.stream(host, 0, batch)) return std::nullopt;
    batched = batch.batched;
    take(batch.batch, batch.node_batch, batch.n, batch.weight.data(), true);
    rows = batch.total - take.dropped;
    source.add_rows(rows);
    return take.counts ? take.counts->finish(cut) : take.fold->finish();
}

std::optional<TypedFold> TypedFold::of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec) {
    std::optional<Impl> impl = Impl::of(shape, spec);
    if (!impl) return std::nullopt;
    TypedFold out;
    out.impl_ = std::make_shared<const Impl>(std::move(*impl));
    return out;
}

std::optional<CountCut> TypedFold::cut_of(std::span<const syntax::SortSpec> specs, std::size_t limit) const {
    return impl_->cut_of(specs, limit);
}

const engine::ConsumerKind& TypedFold::kind() const noexcept { return impl_->kind_; }

std::optional<engine::Table> TypedFold::run(Host& host, const StreamSource& source, std::uint64_t& rows, bool& batched,
                                            const std::optional<CountCut>& cut) const {
    return impl_->run(host, source, rows, batched, cut);
}

}  // namespace kelvra::runtime::exec
