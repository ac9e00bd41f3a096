#include "runtime/exec/typed_routes.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "runtime/columns/property_column.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/group_key.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

// The rows of a pattern projected a batch at a time (`TypedRows`): every
// RETURN item reads only properties of node variables that a node pattern
// binds on every row (outside alternatives, optional parts and
// repetitions), constants and the operators a column program compiles
// (columns/column_kernels.hpp), and nothing orders the binding rows. A
// batch of about a thousand rows at a time, each variable's nodes are
// turned into positions in the property columns it reads (`BatchPlaces`):
// the label's columns kept on the connection for a labelled variable, else
// those of a label every node of the batch carries, else (and for a stream
// of one batch) columns over the batch's own nodes; the parts of the
// conditions (split at AND) over two or more such variables that a program
// compiles are tested on the batch into a selection of its rows, in place
// of the join engine's test row by row; the items are computed over the
// batch and kept as typed columns of the table (columns/column_scan.hpp),
// in the rows' order. Under DISTINCT a row is kept only when no row before
// it gave equal items (equal as grouping compares values: group_key.hpp),
// so each first occurrence keeps its place. Collected binding rows
// (`of_rows`) are projected the same way; there a row may bind nothing to a
// variable, whose properties are then null.
//
// An item that fails is null and a condition that fails drops its row, as
// the binding rows' reads and tests give them; the column programs never
// raise, so a batch read past the cut raises nothing the rows one at a
// time would not.
//
// The projection declines DISTINCT rows under a cut of the rows as they
// come. Under such a cut (`cut`, 0: none) the conditions stay with the
// search, which stops at the cut's last row. The expressions of `hidden`
// (which must compile the same way) are projected as further columns after
// the items. `run_rows` declines when some row binds a variable read to
// something other than a node.

namespace kelvra::runtime::exec {

namespace {

using columns::kBatch;
using syntax::Expr;

// The node of a row whose variable binds none: its properties are null.
constexpr std::uint32_t kAbsentNode = BatchPlaces::kAbsentNode;

// Takes the rows of the stream a batch at a time: per variable its node,
// handed on by `take(ids, n, last)` when the batch is full or the projection
// wants it now (`take.wants(n)`), and at the end of the stream (`last`
// true); `take` answers whether the stream goes on. A row handed with a
// count stands for as many rows in a row. A search may hand the rows over
// as node batches instead, of the variables its kind names.
template <class Take>
struct BatchNodes final : engine::NodeBatches {
    Host& host;
    const engine::ConsumerKind& taken;
    const std::vector<std::string>& names;
    std::vector<std::optional<VarId>> ids;
    Take& take;
    std::vector<std::vector<std::uint32_t>> batch;
    std::vector<std::uint32_t> nodes;
    std::size_t n = 0;
    std::uint64_t total = 0;
    bool batched = false;
    bool done = false;

    BatchNodes(Host& h, const engine::ConsumerKind& k, Take& t)
        : host(h), taken(k), names(k.batch_ends), ids(names.size()), take(t),
          batch(names.size(), std::vector<std::uint32_t>(kBatch)), nodes(names.size()) {}
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override {
        return std::set<std::string>(names.begin(), names.end());
    }
    const engine::ConsumerKind& kind() const noexcept override { return taken; }
    // Hands the batch on when it is due; whether the stream goes on. A batch
    // handed on because the projection wants it is the last it takes.
    bool flush_if_due() {
        const bool last = take.wants(n);
        if (n != kBatch && !last) return true;
        const std::size_t m = std::exchange(n, 0);
        done = !take(batch, m, last);
        return !done;
    }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t count) override {
        if (done) return false;
        for (std::size_t v = 0; v < names.size(); ++v) {
            if (!ids[v]) ids[v] = host.find_var(names[v]);
            const model::PathValue* b = ids[v] ? row.assignment.get(*ids[v]) : nullptr;
            KELVRA_CHECK(b != nullptr && b->is_node(), "a row of a batch projection without its node");
            nodes[v] = b->id();
        }
        total += count;
        for (std::uint64_t c = 0; c < count; ++c) {
            for (std::size_t v = 0; v < names.size(); ++v) batch[v][n] = nodes[v];
            ++n;
            if (!flush_if_due()) return false;
        }
        return true;
    }
    bool take_nodes(std::span<const std::uint32_t* const> given, const std::uint64_t* counts,
                    std::size_t rows) override {
        KELVRA_CHECK(given.size() == names.size(), "a node batch of a batch projection without its variables");
        if (done) return false;
        batched = true;
        for (std::size_t i = 0; i < rows; ++i) {
            total += counts[i];
            for (std::uint64_t c = counts[i]; c-- > 0;) {
                for (std::size_t v = 0; v < names.size(); ++v) batch[v][n] = given[v][i];
                ++n;
                if (!flush_if_due()) return false;
            }
        }
        return true;
    }
};

}  // namespace

// The batch projection compiled once per statement.
struct TypedRows::Impl {
    struct Project;
    struct Var {
        std::string name;
        // Empty for a variable without one label: read over each batch's nodes.
        std::string label;
    };

    static std::optional<Impl> of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                  const syntax::Query& query, std::size_t cut,
                                  std::span<const syntax::Expr* const> hidden);
    std::optional<engine::Table> run(Host& host, const StreamSource& source, std::size_t cap, std::size_t cut,
                                     std::uint64_t& rows, bool& batched) const;
    static std::optional<Impl> of_rows(const syntax::Query& query, std::span<const syntax::Expr* const> hidden);
    std::optional<engine::Table> run_rows(Host& host, const IntermediateResult& rows) const;

    std::vector<Var> vars_;
    // The labels of the pattern's node patterns, whose columns a variable
    // without a label may read.
    std::vector<std::string> labels_;
    // The condition parts tested, then the items, in one program over the
    // variables.
    std::shared_ptr<const columns::Program> program_;
    std::vector<std::size_t> filter_nodes_;
    std::vector<std::size_t> item_nodes_;
    engine::ConsumerKind kind_;
    // Whether each labelled variable binds a node of its label on every row
    // (a stream's pattern), or may bind nothing (collected rows).
    bool every_row_ = true;
    // RETURN DISTINCT: only the first of equal rows is kept.
    bool distinct_ = false;
};

std::optional<TypedRows::Impl> TypedRows::Impl::of(const plan::StreamShape& shape,
                                                   const plan::StreamedProjection& spec,
                                                   const syntax::Query& query, std::size_t cut,
                                                   std::span<const syntax::Expr* const> hidden) {
    using Route = plan::StreamShape::Route;
    if (spec.order == plan::StreamedProjection::Order::Keys || !query.returns ||
        shape.pattern == nullptr || shape.optional_tail != nullptr || shape.node_count || shape.counted ||
        shape.shortcut_first ||
        (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
    // DISTINCT under a cut of the rows as they come: the row that completes
    // the cut is known only once the rows before it are kept distinct, and
    // a batch would have the search go on past it.
    const bool unordered_cut = cut != 0 && spec.order == plan::StreamedProjection::Order::None;
    if (query.distinct && unordered_cut) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> labelled;
    labelled_nodes(*shape.pattern, labelled);
    std::vector<std::string> bound;
    bound_nodes(*shape.pattern, bound);
    const auto binds = [&](std::string_view var) { return std::find(bound.begin(), bound.end(), var) != bound.end(); };
    Impl out;
    const auto add_var = [&](std::string_view name) {
        for (const Var& v : out.vars_) {
            if (v.name == name) return;
        }
        const auto it = std::find_if(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == name; });
        out.vars_.push_back(Var{std::string(name), it != labelled.end() ? it->second : std::string()});
    };
    std::vector<const Expr*> exprs;
    for (const syntax::ReturnItem& item : *query.returns) exprs.push_back(&item.expr);
    exprs.insert(exprs.end(), hidden.begin(), hidden.end());
    for (const Expr* expr : exprs) {
        const bool ok = columns::compiles_over(*expr, [&](std::string_view var) {
            if (!binds(var)) return false;
            add_var(var);
            return true;
        });
        if (!ok) return std::nullopt;
    }
    if (out.vars_.empty()) return std::nullopt;
    // The parts of the conditions over two or more such variables: a
    // condition of one variable is left to where the search narrows its
    // nodes. Only on the join engine's route: the matcher tests the
    // conditions in its own operators. Not under a cut: the rows that pass
    // are known only once a batch is tested, and the search would go on
    // past the row that completes the cut.
    std::vector<const Expr*> parts;
    if (shape.route == Route::Engine && !shape.engine_declined && !unordered_cut) {
        parts = columns::pair_conditions(shape.conds, binds, add_var);
    }
    std::vector<std::string> names;
    for (const Var& v : out.vars_) names.push_back(v.name);
    auto program = std::make_shared<columns::Program>(columns::Program::over(names));
    for (const Expr* e : parts) out.filter_nodes_.push_back(program->add(*e));
    for (const Expr* expr : exprs) out.item_nodes_.push_back(program->add(*expr));
    out.program_ = std::move(program);
    out.kind_.batch_ends = std::move(names);
    out.kind_.tested = std::move(parts);
    out.distinct_ = query.distinct;
    for (const auto& l : labelled) out.labels_.push_back(l.second);
    return out;
}

// The projection of batches of rows: the columns are set up at the first
// batch handed on, and a stream of one batch reads every variable over its
// own nodes, so that a few rows never build a whole label's column. A row
// whose variable binds nothing holds kAbsentNode for it.
struct TypedRows::Impl::Project {
    const Impl& self;
    BatchPlaces& places;
    std::size_t cut;
    const columns::Program& program;
    bool started = false;
    // Per column the program reads: the label's, or null when it is
    // read over each batch.
    std::vector<std::shared_ptr<const columns::PropertyColumn>> fixed;
    bool per_batch = false;
    std::vector<std::shared_ptr<const columns::PropertyColumn>> read;
    std::optional<columns::BatchRun> run;
    std::optional<columns::TableColumns> out;
    std::vector<std::uint32_t> sel;
    // Collected rows: the run of the rows binding nothing to some variable,
    // which rows those are, and each part's nodes per variable.
    std::optional<columns::BatchRun> other;
    std::vector<std::uint8_t> absent;
    std::vector<std::vector<std::uint32_t>> parts[2];
    std::vector<const std::uint32_t*> part_ptrs[2];
    bool last_batch_only = false;
    // DISTINCT: the rows kept so far, and one row's items.
    GroupSet seen;
    std::vector<model::Value> key;

    Project(const Impl& s, BatchPlaces& p, std::size_t c)
        : self(s), places(p), cut(c), program(*s.program_), sel(kBatch), key(s.distinct_ ? s.item_nodes_.size() : 0) {}
    // Whether the n rows held should be handed on now: without a test,
    // once they reach the cut.
    bool wants(std::size_t n) const noexcept {
        return cut != 0 && self.filter_nodes_.empty() && (out ? out->rows() : 0) + n >= cut;
    }
    void start(bool one_batch) {
        started = true;
        last_batch_only = one_batch;
        places.start(one_batch);
        const std::size_t attrs = program.attrs().size();
        fixed.assign(attrs, nullptr);
        for (std::size_t i = 0; i < attrs; ++i) {
            const std::size_t v = program.attr_var(i);
            if (!places.fixed(v)) {
                per_batch = true;
                continue;
            }
            fixed[i] = places.column(v, program.attrs()[i]);
        }
        out.emplace(self.item_nodes_.size(), fixed);
        if (!per_batch) run.emplace(program, fixed);
    }
    // Evaluates the program over n rows, variable v of row i binding
    // ids[v][i], into `into` (`run` itself unless every column is read per
    // batch).
    columns::BatchRun& evaluate(std::span<const std::uint32_t* const> ids, std::size_t n,
                                std::optional<columns::BatchRun>& into) {
        places.place(ids, n);
        if (per_batch) {
            read = fixed;
            for (std::size_t i = 0; i < read.size(); ++i) {
                if (read[i] != nullptr) continue;
                bool fresh = false;
                read[i] = places.column(program.attr_var(i), program.attrs()[i], &fresh);
                // A label's column the batch borrows keeps its strings for the table.
                if (fresh) out->add_source(read[i]);
            }
            into.reset();
            into.emplace(program, read);
        }
        into->run_at(places.at(), n);
        return *into;
    }
    // Collected rows binding nothing to some variable (`absent[i]`) are
    // evaluated apart from the others, over columns of their own nodes, so
    // that the others still read the labels' columns; the items are taken
    // from the two runs in the rows' order.
    void split(const std::vector<std::vector<std::uint32_t>>& ids, std::size_t n, const std::vector<std::uint8_t>& absent) {
        const std::size_t nv = self.vars_.size();
        for (std::size_t k = 0; k < 2; ++k) {
            parts[k].assign(nv, std::vector<std::uint32_t>());
            part_ptrs[k].assign(nv, nullptr);
        }
        std::size_t sizes[2] = {0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t v = 0; v < nv; ++v) parts[absent[i]][v].push_back(ids[v][i]);
            ++sizes[absent[i]];
        }
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t v = 0; v < nv; ++v) part_ptrs[k][v] = parts[k][v].data();
        columns::BatchRun& present = evaluate(part_ptrs[0], sizes[0], run);
        columns::BatchRun& missing = evaluate(part_ptrs[1], sizes[1], other);
        std::size_t taken[2] = {0, 0};
        for (std::size_t i = 0; i < n;) {
            const std::uint8_t k = absent[i];
            std::size_t end = i + 1;
            while (end < n && absent[end] == k) ++end;
            const std::size_t len = end - i;
            for (std::size_t j = 0; j < len; ++j) sel[j] = static_cast<std::uint32_t>(taken[k] + j);
            const columns::BatchRun& from = k == 0 ? present : missing;
            for (std::size_t c = 0; c < self.item_nodes_.size(); ++c) {
                out->append(c, from.vec(self.item_nodes_[c]), sel.data(), len);
            }
            taken[k] += len;
            i = end;
        }
        out->add_rows(n);
    }
    bool operator()(const std::vector<std::vector<std::uint32_t>>& ids, std::size_t n, bool last) {
        if (!started) start(last);
        if (n == 0) return true;
        if (!self.every_row_ && !last_batch_only) {
            bool any = false;
            bool all = true;
            absent.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t v = 0; v < self.vars_.size(); ++v) absent[i] |= ids[v][i] == kAbsentNode ? 1 : 0;
                any |= absent[i] != 0;
                all = all && absent[i] != 0;
            }
            if (any && !all) {
                split(ids, n, absent);
                return true;
            }
        }
        std::vector<const std::uint32_t*> given;
        for (const std::vector<std::uint32_t>& v : ids) given.push_back(v.data());
        evaluate(given, n, run);
        std::size_t m = n;
        const std::uint32_t* rows = nullptr;
        if (!self.filter_nodes_.empty()) {
            m = 0;
            for (std::size_t i = 0; i < n; ++i) {
                bool keep = true;
                for (const std::size_t f : self.filter_nodes_) keep = keep && run->vec(f).is_true(i);
                sel[m] = static_cast<std::uint32_t>(i);
                m += keep;
            }
            rows = sel.data();
        }
        if (self.distinct_) {
            // The rows whose items no row before gave, in order, up to the
            // cut; kept in `sel`, each no later than the row it was read from.
            const std::size_t room = cut != 0 ? cut - out->rows() : m;
            std::size_t kept = 0;
            for (std::size_t j = 0; j < m && kept < room; ++j) {
                const std::uint32_t i = rows != nullptr ? rows[j] : static_cast<std::uint32_t>(j);
                for (std::size_t c = 0; c < key.size(); ++c) key[c] = run->vec(self.item_nodes_[c]).value(i);
                if (seen.find(std::span<const model::Value>(key)) != seen.end()) continue;
                seen.insert(GroupKey{key});
                sel[kept++] = i;
            }
            m = kept;
            rows = sel.data();
        }
        if (cut != 0) m = std::min(m, cut - out->rows());
        for (std::size_t c = 0; c < self.item_nodes_.size(); ++c) out->append(c, run->vec(self.item_nodes_[c]), rows, m);
        out->add_rows(m);
        return cut == 0 || out->rows() < cut;
    }
};

std::optional<engine::Table> TypedRows::Impl::run(Host& host, const StreamSource& source, std::size_t cap,
                                                  std::size_t cut, std::uint64_t& rows, bool& batched) const {
    std::vector<std::string> labels;
    for (const Var& v : vars_) labels.push_back(v.label);
    std::optional<BatchPlaces> places = BatchPlaces::open(host, labels, every_row_, labels_);
    if (!places) return std::nullopt;
    Project project(*this, *places, cut);

    BatchNodes<Project> batch(host, kind_, project);
    if (!source.stream(host, cap, batch)) return std::nullopt;
    batched = batch.batched;
    if (!batch.done) project(batch.batch, batch.n, true);
    if (!project.started) project.start(true);
    rows = batch.total;
    return project.out->take();
}

std::optional<TypedRows::Impl> TypedRows::Impl::of_rows(const syntax::Query& query,
                                                        std::span<const syntax::Expr* const> hidden) {
    if (query.distinct || !query.returns || query.nearest || query.matches.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> labelled;
    std::vector<std::string> bound;
    for (const syntax::MatchStatement& m : query.matches) {
        labelled_nodes(m.pattern, labelled);
        bound_nodes(m.pattern, bound);
    }
    Impl out;
    out.every_row_ = false;
    std::vector<const Expr*> exprs;
    for (const syntax::ReturnItem& item : *query.returns) exprs.push_back(&item.expr);
    exprs.insert(exprs.end(), hidden.begin(), hidden.end());
    for (const Expr* expr : exprs) {
        const bool ok = columns::compiles_over(*expr, [&](std::string_view var) {
            if (std::find(bound.begin(), bound.end(), var) == bound.end()) return false;
            if (std::none_of(out.vars_.begin(), out.vars_.end(), [&](const Var& v) { return v.name == var; })) {
                const auto it =
                    std::find_if(labelled.begin(), labelled.end(), [&](const auto& l) { return l.first == var; });
                out.vars_.push_back(Var{std::string(var), it != labelled.end() ? it->second : std::string()});
            }
            return true;
        });
        if (!ok) return std::nullopt;
    }
    if (out.vars_.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const Var& v : out.vars_) names.push_back(v.name);
    auto program = std::make_shared<columns::Program>(columns::Program::over(std::move(names)));
    for (const Expr* expr : exprs) out.item_nodes_.push_back(program->add(*expr));
    out.program_ = std::move(program);
    for (const auto& l : labelled) out.labels_.push_back(l.second);
    return out;
}

std::optional<engine::Table> TypedRows::Impl::run_rows(Host& host, const IntermediateResult& rows) const {
    const std::size_t nv = vars_.size();
    std::vector<std::optional<VarId>> ids(nv);
    for (std::size_t v = 0; v < nv; ++v) ids[v] = host.find_var(vars_[v].name);
    // Every variable read binds a node or nothing on every row; anything
    // else leaves the rows to the evaluator.
    for (const ResultRow& row : rows) {
        for (std::size_t v = 0; v < nv; ++v) {
            if (!ids[v]) continue;
            if (row.assignment.get_scalar(*ids[v]) != nullptr) return std::nullopt;
            const model::PathValue* b = row.assignment.get(*ids[v]);
            if (b != nullptr && !b->is_null() && !b->is_node()) return std::nullopt;
        }
    }
    std::vector<std::string> labels;
    for (const Var& v : vars_) labels.push_back(v.label);
    std::optional<BatchPlaces> places = BatchPlaces::open(host, labels, every_row_, labels_);
    if (!places) return std::nullopt;
    Project project(*this, *places, 0);
    std::vector<std::vector<std::uint32_t>> batch(nv, std::vector<std::uint32_t>(kBatch));
    for (std::size_t begin = 0; begin < rows.size(); begin += kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(kBatch, rows.size() - begin);
        for (std::size_t i = 0; i < n; ++i) {
            const Assignment& row = rows[begin + i].assignment;
            for (std::size_t v = 0; v < nv; ++v) {
                const model::PathValue* b = ids[v] ? row.get(*ids[v]) : nullptr;
                batch[v][i] = b != nullptr && b->is_node() ? b->id() : kAbsentNode;
            }
        }
        project(batch, n, rows.size() <= kBatch);
    }
    if (!project.started) project.start(true);
    return project.out->take();
}

// Unordered, or ordered by projected columns above it; `hidden` expressions are
// projected as further columns after the items.
std::optional<TypedRows> TypedRows::of(const plan::StreamShape& shape, const plan::StreamedProjection& spec,
                                       const syntax::Query& query, std::size_t cut,
                                       std::span<const syntax::Expr* const> hidden) {
    std::optional<Impl> impl = Impl::of(shape, spec, query, cut, hidden);
    if (!impl) return std::nullopt;
    TypedRows out;
    out.impl_ = std::make_shared<const Impl>(std::move(*impl));
    return out;
}

std::optional<TypedRows> TypedRows::of_rows(const syntax::Query& query, std::span<const syntax::Expr* const> hidden) {
    std::optional<Impl> impl = Impl::of_rows(query, hidden);
    if (!impl) return std::nullopt;
    TypedRows out;
    out.impl_ = std::make_shared<const Impl>(std::move(*impl));
    return out;
}

const engine::ConsumerKind& TypedRows::kind() const noexcept { return impl_->kind_; }

std::optional<engine::Table> TypedRows::run(Host& host, const StreamSource& source, std::size_t cap, std::size_t cut,
                                            std::uint64_t& rows, bool& batched) const {
    return impl_->run(host, source, cap, cut, rows, batched);
}

std::optional<engine::Table> TypedRows::run_rows(Host& host, const IntermediateResult& rows) const {
    return impl_->run_rows(host, rows);
}

}  // namespace kelvra::runtime::exec
