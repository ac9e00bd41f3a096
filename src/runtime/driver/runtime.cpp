// The query driver: per-query reset, the plan and its executor, the host the
// executor's operators call; the runtime's settings and the seams to the
// pieces it dispatches to.
#include "runtime/driver/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>

#include "runtime/columns/column_cache.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/node_filter.hpp"
#include "runtime/columns/node_steps.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/driver/subquery_bodies.hpp"
#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/eval_expr.hpp"
#include "runtime/engine/index_ordered.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/offer_filter.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "runtime/exec/executor.hpp"
#include "runtime/exec/row_eval.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::driver {

namespace {

using support::env_text;

// The steps of `NodeSteps` over the store's own adjacency lists, tested by
// the matcher's element filters; the list a node's adjacency answers is
// borrowed or built in a buffer kept across nodes.
template <model::GraphAccess G>
class StoreSteps final : public columns::NodeSteps {
public:
    explicit StoreSteps(const G& store) : store_(store) {}

    void matches(std::uint32_t node, bool outgoing, const syntax::Descriptor* edge, const syntax::Descriptor* far,
                 std::vector<columns::StepMatch>& out) override {
        const std::span<const std::uint32_t> list = outgoing ? model::outgoing_edges_view(store_, node, scratch_)
                                                             : model::incoming_edges_view(store_, node, scratch_);
        for (const std::uint32_t e : list) {
            if (!engine::filter_edge(store_, e, edge)) continue;
            const std::uint32_t m = outgoing ? store_.tgt(e) : store_.src(e);
            if (!engine::filter_node(store_, m, far)) continue;
            out.push_back(columns::StepMatch{e, m});
        }
    }

    std::size_t edge_count() override {
        if constexpr (requires { store_.edge_count(); }) {
            return store_.edge_count();
        } else {
            return store_.edges_directed().size();
        }
    }

private:
    const G& store_;
    model::IdList scratch_;
};

// The rows of one label as a store gives them to a column scan
// (`StoreColumns`): its node list in the store's order (the order of the
// matcher's scan of a one-label node pattern), with the unsaved changes of
// the store's overlay, and a column per property read from the records a
// chunk of nodes at a time. Made without a label, its rows are every node of
// the store in the order of `nodes()`, kept in the cache under
// `kEveryNodeKey`. What it reads goes into the cache it is given,
// and what the cache holds is taken from there: the cache must hold columns
// of this store in its present state only.
// `read(ids, out)` reads the property `attr` of each of `ids` into `out`
// (null where absent).
// The cache key of the columns over every node: a lone NUL, which the
// query language gives no way to write as a label.
inline constexpr std::string_view kEveryNodeKey{"\0", 1};

template <model::GraphAccess G, class Read>
class StoreColumns final : public columns::ColumnSource {
public:
    StoreColumns(const G& store, columns::ColumnCache& cache, std::string_view label, Read read)
        : store_(store), cache_(cache), label_(label), read_(std::move(read)) {}
    // Over every node of the store.
    StoreColumns(const G& store, columns::ColumnCache& cache, Read read)
        : store_(store), cache_(cache), label_(kEveryNodeKey), every_(true), read_(std::move(read)) {}

    std::size_t rows() override {
        if (const std::optional<std::size_t> n = cache_.rows(label_)) return *n;
        const std::size_t n = nodes().size();
        cache_.keep_rows(label_, n);
        return n;
    }

    std::shared_ptr<const columns::PropertyColumn> column(std::string_view attr) override {
        if (std::shared_ptr<const columns::PropertyColumn> kept = cache_.find(label_, attr)) return kept;
        const std::string name(attr);
        auto built = std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
            nodes(), [&](std::span<const std::uint32_t> ids, std::span<model::Value> out) { read_(ids, name, out); }));
        cache_.keep_rows(label_, built->size());
        cache_.keep(label_, attr, built);
        return built;
    }

    std::shared_ptr<const columns::ColumnStats> stats(std::string_view attr) override {
        if (std::shared_ptr<const columns::ColumnStats> kept = cache_.stats(label_, attr)) return kept;
        const std::shared_ptr<const columns::PropertyColumn> built = column(attr);
        // Kept with the column; made alone when the cap evicted it at once.
        if (std::shared_ptr<const columns::ColumnStats> kept = cache_.stats(label_, attr)) return kept;
        return std::make_shared<const columns::ColumnStats>(columns::ColumnStats::of(*built));
    }

    std::optional<std::span<const std::uint32_t>> node_ids() override { return std::span<const std::uint32_t>(nodes()); }

    std::shared_ptr<const columns::LabelNodes> label_nodes() override {
        nodes();
        return nodes_;
    }

    std::unique_ptr<columns::NodeSteps> steps() override { return std::make_unique<StoreSteps<G>>(store_); }

private:
    // The label's node list, read once while the cache keeps it.
    const model::IdList& nodes() {
        if (!nodes_) nodes_ = cache_.nodes(label_);
        if (!nodes_) {
            model::IdList ids;
            if (every_) {
                ids = store_.nodes();
            } else if (std::optional<model::IdList> labelled = store_.nodes_with_label(label_)) {
                ids = std::move(*labelled);
            }
            nodes_ = std::make_shared<const columns::LabelNodes>(columns::LabelNodes::of(std::move(ids)));
            cache_.keep_nodes(label_, nodes_);
        }
        return nodes_->ids;
    }

    const G& store_;
    columns::ColumnCache& cache_;
    std::string label_;
    bool every_ = false;
    Read read_;
    std::shared_ptr<const columns::LabelNodes> nodes_;
};

// One diagnostic line on standard error.
void debug_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// The print of the statement's EXISTS bodies that answered, one line each,
// by subquery.
std::string exists_lines(const engine::SubqueryState& state) {
    std::vector<std::pair<std::uint64_t, const engine::detail::BodyPlan*>> bodies;
    for (const auto& [id, body] : state.plans) bodies.emplace_back(id, body.get());
    std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [id, body] : bodies) {
        if (const std::optional<engine::Operator> line = engine::detail::describe_exists(*body, state.settings)) {
            out += engine::print_plan(*line);
        }
    }
    return out;
}

// Appends to each node of `tree` offered to the join engine what the engine
// chose for its pattern during the run.
void fill_offer_notes(engine::Operator& tree, const support::HashMap<const syntax::PathPattern*, std::string>& notes) {
    // Only a node that ran, as the matcher's fallback under an engine route
    // shares its pattern; an OPTIONAL statement pushed into the engine is
    // offered per head row, outside its operators.
    const bool ran = !tree.ran.empty() || tree.rows || tree.kind == engine::OpKind::OptionalJoin;
    if (tree.offered != nullptr && ran) {
        if (const auto it = notes.find(tree.offered); it != notes.end() && !it->second.empty()) {
            if (!tree.ran.empty()) tree.ran += "; ";
            tree.ran += it->second;
        }
    }
    for (engine::Operator& input : tree.inputs) fill_offer_notes(input, notes);
}

// Adds to the sort of binding rows in `tree` (a sort whose input is a source
// of binding rows, not projected rows) that ran what ordered the rows
// (`ran`) and the route planning settled for it.
void fill_sort_note(engine::Operator& tree, const plan::QueryPlan& plan, const std::string& ran) {
    using K = engine::OpKind;
    if ((tree.kind == K::Sort || tree.kind == K::TopK) && !tree.inputs.empty() && tree.rows && !ran.empty()) {
        const K below = tree.inputs.front().kind;
        if (below != K::Projection && below != K::Aggregate && below != K::Distinct && below != K::ColumnScan) {
            std::string planned = "no index may order the keys";
            if (plan.pre_sort) {
                std::string labels;
                for (const std::string_view l : plan.pre_sort->labels) {
                    labels += (labels.empty() ? "" : ", ") + std::string(l);
                }
                planned = support::format(
                    "index order of {}.{} over {} when an index holds every node of the label, else sort",
                    plan.pre_sort->var, plan.pre_sort->attr, labels);
            }
            tree.ran = support::format("{} (planned: {})", ran, planned);
        }
    }
    for (engine::Operator& input : tree.inputs) fill_sort_note(input, plan, ran);
}

// Adds to the NEAREST node of `tree` the route planning settled (`route`,
// when it says one) and, when it ran, how vector search answered.
void fill_nearest_note(engine::Operator& tree, const std::string& route, const std::string& note) {
    if (tree.kind == engine::OpKind::Nearest) {
        if (!route.empty()) tree.route = route;
        if (tree.rows && !note.empty()) tree.ran = note;
    }
    for (engine::Operator& input : tree.inputs) fill_nearest_note(input, route, note);
}

}  // namespace

const IntermediateResult* QueryOutput::rows() const noexcept {
    const Rows* r = std::get_if<Rows>(&value);
    return r != nullptr ? &r->rows : nullptr;
}

const engine::Table* QueryOutput::table() const noexcept {
    const Table* t = std::get_if<Table>(&value);
    return t != nullptr ? &t->rows : nullptr;
}

std::size_t QueryOutput::size() const noexcept {
    if (const IntermediateResult* r = rows()) return r->size();
    return table()->size();
}

namespace {

// The union of `PathPattern::group_vars` over the patterns of every MATCH
// statement of the query.
syntax::NameSet query_group_vars(const syntax::Query& query) {
    syntax::NameSet out;
    for (const syntax::MatchStatement& m : query.matches) {
        for (const std::string& name : m.pattern.group_vars()) out.insert(name);
    }
    return out;
}

RuntimeSettings read_runtime_settings() {
    RuntimeSettings s;
    s.chain = engine::ChainSettings::from_env();
    s.orderby_force = engine::orderby_force_from_env();
    s.subquery = engine::SubquerySettings::from_env();
    s.subquery.order_by_force = s.orderby_force;
    s.match.shortest_bfs_disabled = env_text("KELVRA_DISABLE_SHORTEST_BFS").has_value();
    s.match.shortest_meet_disabled = env_text("KELVRA_DISABLE_SHORTEST_MEET").has_value();
    s.match.seeded_repeat_disabled = engine::seeded_repeat_disabled();
    s.match.pair_join_disabled = env_text("KELVRA_DISABLE_PAIR_JOIN").has_value();
    s.debug_indexes = std::getenv("KELVRA_DEBUG_INDEXES") != nullptr;
    s.debug_plan = env_text("KELVRA_DEBUG_PLAN").has_value();
    s.subquery.count_keys = s.debug_plan;
    s.walk_counts_disabled = env_text("KELVRA_DISABLE_WALK_COUNTS").has_value();
    s.column_scan_disabled = env_text("KELVRA_DISABLE_COLUMN_SCAN").has_value();
    s.left_join_disabled = env_text("KELVRA_DISABLE_LEFT_JOIN").has_value();
    s.left_join_adjacency = plan::left_join_adjacency(env_text("KELVRA_LEFT_JOIN_ADJACENCY"));
    s.typed_topk_disabled = env_text("KELVRA_DISABLE_TYPED_TOPK").has_value();
    return s;
}

}  // namespace

RuntimeSettings RuntimeSettings::from_env() { return support::env_cached<&read_runtime_settings>(); }

// What the path pattern matcher calls back (`MatchHooks`): expression
// evaluation, the budget, the join engine, and path search with this
// runtime as its `PathSearchHost`.
template <model::GraphAccess G>
struct Runtime<G>::Hooks final : engine::MatchHooks {
    explicit Hooks(Runtime& runtime) noexcept : rt(runtime) {}
    Runtime& rt;

    engine::ExprResult run_expr(const syntax::Expr& cond, const Assignment& row) override {
        return rt.run_expr(cond, row);
    }
    bool budget_expired() override { return rt.budget_.expired(); }
    std::optional<IntermediateResult> try_join_engine(const syntax::PathPattern& pattern,
                                                      std::size_t limit) override {
        return rt.offer_to_engine(pattern, limit, {});
    }
    // Whether `try_join_engine` can answer for `pattern` at all: asked
    // once when the pattern is compiled.
    bool offers_engine(const syntax::PathPattern& pattern) override {
        return rt.join_engine_on() && !(rt.join_->declines_anydir() && rt.join_->needs_anydir(pattern));
    }
    // Path search over what the pattern operators decided when they
    // were built: the inner and endpoint patterns' rows come from their
    // compiled operators.
    std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                      const engine::SeededRepeat& seeded,
                                                                      std::size_t limit,
                                                                      const engine::SeededSelection* shortest)
        override;
    IntermediateResult run_repetition_unbounded_mode(const syntax::PathPattern& inner, engine::PatternRun rows,
                                                     std::size_t lb, syntax::PathMode mode,
                                                     std::size_t limit) override;
    IntermediateResult run_repetition_shortest(const syntax::PathPattern& inner, engine::PatternRun rows,
                                               std::size_t lb,
                                               std::size_t k, bool groups, std::size_t limit,
                                               const engine::NodeSet* sources,
                                               std::optional<std::size_t> ub) override;
    std::optional<IntermediateResult> try_shortest_bfs(const engine::ShortestBfsShape& shape,
                                                       engine::EndpointRuns ends,
                                                       std::size_t limit) override;
    bool pins_shortest_bfs() const override { return true; }
    std::unique_ptr<const engine::ColumnNodes> column_nodes(const syntax::PathPattern& node) override;
    bool read_node_properties(std::string_view attr, std::span<const std::uint32_t> nodes,
                              std::span<model::Value> out) override {
        if constexpr (requires { rt.store_.node_property_column(nodes, attr, out, 1); }) {
            rt.store_.node_property_column(nodes, attr, out, 1);
            return true;
        }
        return false;
    }
    std::optional<IntermediateResult> try_pinned_shortest_bfs(const engine::PinnedShortest& plan,
                                                              engine::EndpointRuns ends,
                                                              const IntermediateResult& left) override;
    IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) override;
};

template <model::GraphAccess G>
struct Runtime<G>::State {
    State(const G& store, engine::RuntimeParts& parts, Runtime& rt)
        : view_(store),
          triple_index_(std::move(parts.index)),
          anydir_index_(std::move(parts.anydir)),
          columns_(parts.columns ? std::move(parts.columns) : std::make_shared<columns::ColumnCache>()),
          hooks_(rt) {
        subquery_state_.settings = rt.settings_.subquery;
    }

    // The store as the matcher and the evaluator read it.
    engine::GraphViewOf<G> view_;
    engine::IndexHandle triple_index_;
    engine::IndexHandle anydir_index_;
    std::shared_ptr<columns::ColumnCache> columns_;
    bool join_engine_enabled_ = true;
    std::optional<Budget::Clock::duration> timeout_;
    syntax::NameSet group_vars_;
    // Outer rows of correlated evaluations, innermost last.
    engine::CorrelationStack correlation_;
    // Bindings of the list comprehensions being evaluated, innermost last.
    engine::ComprehensionScope comprehension_scope_;
    // The EXISTS and VALUE caches of the running statement.
    engine::SubqueryState subquery_state_;
    Hooks hooks_;
    // While KELVRA_DEBUG_PLAN prints the plan that ran: what the join engine
    // chose for each pattern offered during the statement, by its address.
    support::HashMap<const syntax::PathPattern*, std::string> offer_notes_;
    // What ordered the binding rows of the running plan, for the same print.
    std::string pre_sort_ran_;
    // The plan whose executor is running; its planned offers serve
    // `engine_offer`. Null outside `run_executor`.
    const plan::QueryPlan* running_plan_ = nullptr;
    // What `compile_statement` compiled, and its scope, which ends first.
    std::unique_ptr<const exec::CompiledMatch> statement_chain_;
    std::optional<ChainScope> statement_scope_;
};

template <model::GraphAccess G>
Runtime<G>::Runtime(const G& store, engine::RuntimeParts parts)
    : store_(store),
      join_(std::move(parts.join)),
      nearest_(std::move(parts.nearest)),
      settings_(RuntimeSettings::from_env()),
      st_(std::make_unique<State>(store, parts, *this)),
      matcher_(st_->view_, vars_, st_->hooks_, settings_.match) {}

template <model::GraphAccess G>
const engine::GraphView& Runtime<G>::graph() const noexcept {
    return st_->view_;
}

template <model::GraphAccess G>
const engine::IndexHandle& Runtime<G>::held_triple_index() const noexcept {
    return st_->triple_index_;
}

template <model::GraphAccess G>
const engine::IndexHandle& Runtime<G>::built_anydir_index() const noexcept {
    return st_->anydir_index_;
}

template <model::GraphAccess G>
void Runtime<G>::set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept {
    st_->timeout_ = timeout;
}

template <model::GraphAccess G>
const syntax::NameSet& Runtime<G>::group_vars() const noexcept {
    return st_->group_vars_;
}

template <model::GraphAccess G>
void Runtime<G>::set_join_engine_enabled(bool on) noexcept {
    st_->join_engine_enabled_ = on;
}

template <model::GraphAccess G>
bool Runtime<G>::join_engine_on() const noexcept {
    return st_->join_engine_enabled_ && join_ != nullptr;
}

template <model::GraphAccess G>
engine::CorrelationStack& Runtime<G>::correlation() noexcept {
    return st_->correlation_;
}

template <model::GraphAccess G>
engine::SubqueryState& Runtime<G>::subquery_state() noexcept {
    return st_->subquery_state_;
}

template <model::GraphAccess G>
Runtime<G>::~Runtime() {
    drop_statement();
}

template <model::GraphAccess G>
void Runtime<G>::compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                                   std::span<const syntax::PathPattern* const> patterns) {
    drop_statement();
    st_->statement_chain_ = compile_statement_chain(match, exprs, patterns);
    st_->statement_scope_.emplace(*this, st_->statement_chain_.get());
}

template <model::GraphAccess G>
void Runtime<G>::drop_statement() noexcept {
    st_->statement_scope_.reset();
    st_->statement_chain_.reset();
}

template <model::GraphAccess G>
bool Runtime<G>::statement_compiled() const noexcept {
    return st_->statement_chain_ != nullptr;
}

template <model::GraphAccess G>
engine::ExprResult Runtime<G>::eval_condition(const syntax::Expr& cond, const ResultRow& row) {
    return run_expr(cond, row.assignment);
}

template <model::GraphAccess G>
bool Runtime<G>::is_elementwise(const syntax::Aggregator& agg) const {
    return engine::agg_is_elementwise(agg, st_->group_vars_);
}

template <model::GraphAccess G>
engine::IndexHandle Runtime<G>::triple_index() {
    if (!st_->triple_index_ && join_) st_->triple_index_ = join_->load_triple_index();
    return st_->triple_index_;
}

template <model::GraphAccess G>
engine::IndexHandle Runtime<G>::anydir_index() {
    if (!st_->anydir_index_ && join_) st_->anydir_index_ = join_->build_anydir_index();
    return st_->anydir_index_;
}

// What runs a statement: its reset, its plan's bodies, its executor, and
// the reads and offers of its operators.
template <model::GraphAccess G>
struct Runtime<G>::Statements {
    // The per-query reset: subquery caches and offer bases emptied, budget
    // restarted.
    static void begin_statement(Runtime& rt);
    // The switches a statement's plan reads, from the runtime's settings.
    static plan::PlanSettings plan_settings(Runtime& rt);
    // Plans the subquery bodies of the plan's statement (`QueryPlan::bodies`).
    static void plan_bodies(Runtime& rt, plan::QueryPlan& p);
    // Runs the executor built from `plan`: the per-statement reset, then the tree.
    static QueryOutput run_executor(Runtime& rt, const plan::QueryPlan& p, const exec::Executor& executor);
    // The value of a grouping key or plain item on a row: variables and
    // properties read directly, anything else evaluated.
    // With `id`, the variable's id is looked up once and kept there.
    static model::Value read_key(Runtime& rt, const engine::KeyRead& key, const Assignment& row,
                                 std::optional<VarId>* id);
    // `pattern` made ready by the join engine over the slots' indexes; null
    // when the engine is off or declines it whatever the pins.
    static std::unique_ptr<engine::JoinOffer> engine_offer(Runtime& rt, const syntax::PathPattern& pattern);
    // One cursor per label through which `var` can be walked in `attr` order,
    // or nothing when some label lacks a B-tree index on attr that holds
    // every node of the label.
    static std::optional<std::vector<engine::BtreeMergeCursor>> index_cursors(const Runtime& rt,
                                                                              const syntax::Query& query,
                                                                              std::string_view var,
                                                                              std::string_view attr, bool ascending);
    // The index-ordered ORDER BY path: the binding rows in ORDER BY order and
    // cut to `limit`, or nothing when an index or the engine is missing.
    static std::optional<IntermediateResult> index_ordered(Runtime& rt, const syntax::Query& query,
                                                           const plan::IndexOrder& order, std::size_t limit);
};

template <model::GraphAccess G>
void Runtime<G>::Statements::begin_statement(Runtime& rt) {
    rt.st_->subquery_state_.reset();
    if (rt.join_) rt.join_->begin_statement();
    rt.budget_.restart(rt.st_->timeout_);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run(const syntax::PathPattern& pattern) {
    Statements::begin_statement(*this);
    start_plain_chain();
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
plan::PlanSettings Runtime<G>::Statements::plan_settings(Runtime& rt) {
    return plan::PlanSettings{
        .orderby_force = rt.settings_.orderby_force,
        .anydir_disabled = rt.join_ == nullptr || rt.join_->declines_anydir(),
        .join_engine = rt.join_engine_on(),
        .optional_pushdown = rt.settings_.chain.optional_pushdown,
        .left_join = !rt.settings_.left_join_disabled,
        .left_join_adjacency = rt.settings_.left_join_adjacency,
        .semi_join = rt.settings_.subquery.semi_join,
        .walk_counts = !rt.settings_.walk_counts_disabled,
        .column_scan = !rt.settings_.column_scan_disabled,
        .typed_topk = !rt.settings_.typed_topk_disabled,
        .equality_indexed =
            [&rt](std::string_view label, std::string_view prop, const model::Value& value) {
                return rt.store_.lookup_node_eq(label, prop, value).has_value();
            },
        .shortest_bfs = !rt.settings_.match.shortest_bfs_disabled,
        .seeded_repeat = !rt.settings_.match.seeded_repeat_disabled,
    };
}

template <model::GraphAccess G>
plan::QueryPlan Runtime<G>::plan_query(const syntax::Query& query, std::size_t limit) {
    const plan::PlanSettings ps = Statements::plan_settings(*this);
    plan::QueryPlan p = plan::make_plan(query, limit, query_group_vars(query), ps);
    if (!p.empty) Statements::plan_bodies(*this, p);
    if (!p.empty && query.nearest && nearest_ != nullptr) p.nearest_route = nearest_->plan_route(query);
    if (ps.join_engine) {
        plan::settle_offers(p, [this](const syntax::PathPattern& pattern) -> std::shared_ptr<const engine::PlannedOffer> {
            const bool any = join_->needs_anydir(pattern);
            // The any-direction index is built by the run that needs it.
            if (any && (join_->declines_anydir() || !st_->anydir_index_)) return nullptr;
            engine::IndexHandle index = triple_index();
            if (!index) return nullptr;
            return join_->plan(pattern, std::move(index), any ? st_->anydir_index_ : nullptr, settings_.debug_plan);
        });
    }
    return p;
}

template <model::GraphAccess G>
void Runtime<G>::Statements::plan_bodies(Runtime& rt, plan::QueryPlan& p) {
    // Each subquery once, with the bodies nested in it.
    struct Visit {
        Runtime& rt;
        plan::QueryPlan& p;
        void operator()(const syntax::Expr::Subquery& sub) {
            const std::uint64_t id = sub.id.value;
            if (std::any_of(p.bodies.begin(), p.bodies.end(), [&](const auto& b) { return b.first == id; })) return;
            auto body = engine::detail::plan_body(
                *sub.body, rt.settings_.subquery.semi_join,
                [this](const syntax::Query& b, std::string_view var) { return rt.step_keys(b, var); });
            p.bodies.emplace_back(id, body);
            // The nested bodies of the patterns the body runs: its plan's
            // collapsed copy, or its statements one by one.
            for_each_body(*sub.body, *this);
            for_each_body(engine::detail::planned_collapsed(*body), *this);
            if (sub.body->has_any_optional() || sub.body->has_any_selected()) {
                for (const syntax::MatchStatement& m : sub.body->matches) for_each_body(m.pattern, *this);
            }
        }
    } visit{rt, p};
    // A copy of a pattern numbers its subqueries afresh, so the bodies are
    // planned from the patterns that run: the streamed shape's own, the
    // statements themselves when the chain runs them one by one, the
    // index-ordered route's own. A chain that runs as one collapsed pattern
    // without a streamed shape makes its copy when its executor is built,
    // and its bodies are planned at their first run.
    const syntax::Query& query = *p.query;
    for_each_body(query, visit);
    if (p.stream && p.stream->pattern) {
        for_each_body(*p.stream->pattern, visit);
    } else if (query.has_any_optional() || query.has_any_selected()) {
        for (const syntax::MatchStatement& m : query.matches) for_each_body(m.pattern, visit);
    }
    if (p.index_order) for_each_body(*p.index_order->pattern, visit);
    p.bodies_vars = &rt.vars_;
}

// What the executor of a statement calls on this runtime.
template <model::GraphAccess G>
struct Runtime<G>::ExecHost final : exec::Host {
    Runtime& rt;

    explicit ExecHost(Runtime& r) : rt(r) {}
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override { return rt.run_expr(expr, row); }
    bool is_elementwise(const syntax::Aggregator& agg) override { return rt.is_elementwise(agg); }
    model::Value read_key(const engine::KeyRead& key, const Assignment& row, std::optional<VarId>* id) override {
        return Statements::read_key(rt, key, row, id);
    }
    std::optional<VarId> find_var(std::string_view name) const override { return rt.vars_.find(name); }
    VarId intern_var(std::string_view name) override { return rt.vars_.intern(name); }
    model::Value node_property(std::uint32_t node, std::string_view attr) override {
        return engine::read_property(rt.store_, false, node, attr);
    }
    void node_properties(std::span<const std::uint32_t> nodes, std::string_view attr, std::span<model::Value> cells,
                         std::size_t stride) override {
        if constexpr (requires { rt.store_.node_property_column(nodes, attr, cells, stride); }) {
            rt.store_.node_property_column(nodes, attr, cells, stride);
        } else {
            exec::Host::node_properties(nodes, attr, cells, stride);
        }
    }
    bool node_int_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                             std::span<std::int64_t> out) override {
        if constexpr (requires { rt.store_.node_int_property_column(nodes, attr, out); }) {
            return rt.store_.node_int_property_column(nodes, attr, out);
        } else {
            return false;
        }
    }
    std::unique_ptr<const exec::CompiledMatch> compile_chain(const syntax::Query& query,
                                                             const plan::StreamShape* shape,
                                                             std::size_t counted_from) override {
        return rt.compile_chain(query, shape, counted_from);
    }
    bool stream(const plan::StreamShape& shape, const exec::CompiledMatch* compiled, std::size_t limit,
                engine::RowConsumer& consumer, plan::StreamAnswer* answered) override {
        const ChainScope scope(rt, compiled);
        return rt.stream_shape(shape, limit, consumer, answered);
    }
    bool stream_shortest_ends(const syntax::PathPattern& pattern, exec::EndsSink& sink) override {
        // The rows one at a time, or a search's rows at once.
        struct Take final : engine::ShortestEndsTaker {
            exec::EndsSink& sink;
            explicit Take(exec::EndsSink& s) : sink(s) {}
            bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) override {
                return sink.take(from, to, length);
            }
            bool take_all(std::span<const engine::PathEnds> rows) override { return sink.take(rows); }
            void expect(std::size_t rows) override { sink.expect(rows); }
        } take(sink);
        return engine::stream_shortest_ends(rt, pattern, take);
    }
    IntermediateResult match_chain(const syntax::Query& query, const exec::CompiledMatch* compiled,
                                   std::size_t cap) override {
        const ChainScope scope(rt, compiled);
        return rt.run_match_chain_or_nearest(query, cap);
    }
    std::unique_ptr<const exec::CompiledMatch> compile_pattern(const syntax::PathPattern& pattern) override {
        return rt.compile_pattern(pattern);
    }
    std::optional<IntermediateResult> index_ordered(const syntax::Query& query, const plan::IndexOrder& order,
                                                    const exec::CompiledMatch* compiled, std::size_t limit) override {
        const ChainScope scope(rt, compiled);
        return Statements::index_ordered(rt, query, order, limit);
    }
    void sort_binding_rows(IntermediateResult& rows, const syntax::Query& query, std::size_t n,
                           engine::OrderByForce force) override {
        exec::RowEval ev{*this, rows};
        // The plan running settled what the statement says of the index
        // route; whether an index covers the label is the store's now.
        if (const plan::QueryPlan* p = rt.st_->running_plan_; p != nullptr && p->query == &query &&
                                                          p->settings.orderby_force == force) {
            const bool indexed =
                engine::route_pre_sort(rows, p->pre_sort ? &*p->pre_sort : nullptr, *query.order_by, n, force,
                                       engine::OrderedNodeSourceRef(rt.store_), rt.vars_, engine::SortKeyEvalRef(ev));
            rt.st_->pre_sort_ran_ = indexed ? "B-tree index order" : "sort";
            return;
        }
        route_pre_sort(rows, *query.order_by, query.matches, n, force, engine::OrderedNodeSourceRef(rt.store_), rt.vars_,
                       engine::SortKeyEvalRef(ev));
    }
    std::optional<std::int64_t> walk_count(const engine::WalkCountShape& shape) override {
        return count_walks(rt, shape);
    }
    std::unique_ptr<columns::ColumnSource> label_columns(std::string_view label) override {
        auto read = [this](std::span<const std::uint32_t> ids, std::string_view attr, std::span<model::Value> out) {
            node_properties(ids, attr, out, 1);
        };
        return std::make_unique<StoreColumns<G, decltype(read)>>(rt.store_, *rt.st_->columns_, label,
                                                                         std::move(read));
    }
    bool index_orders(const syntax::Query& query, engine::OrderByForce force) override {
        return pre_sort_index(*query.order_by, query.matches, force, engine::OrderedNodeSourceRef(rt.store_)).has_value();
    }
};

template <model::GraphAccess G>
QueryOutput Runtime<G>::run_query(const syntax::Query& query, std::size_t limit) {
    const plan::QueryPlan p = plan_query(query, limit);
    ExecHost host(*this);
    const exec::Executor executor = exec::build(p, host);
    if (!settings_.debug_plan) return Statements::run_executor(*this, p, executor);
    // The tree that ran, with its rows and the routes that answered, printed
    // after the run (also when it fails, with what was counted so far).
    st_->offer_notes_.clear();
    st_->pre_sort_ran_.clear();
    struct Print {
        Runtime& rt;
        const plan::QueryPlan& plan;
        const exec::Executor& executor;
        bool failed = true;
        ~Print() {
            // A diagnostic only: nothing it meets may leave the destructor.
            try {
                engine::Operator tree = executor.describe();
                fill_offer_notes(tree, rt.st_->offer_notes_);
                if (rt.nearest_ != nullptr) fill_nearest_note(tree, plan.nearest_route, rt.nearest_->describe_last());
                if (plan.ordered && !plan.project) fill_sort_note(tree, plan, rt.st_->pre_sort_ran_);
                std::string text = (failed ? "plan (the statement failed):\n" : "plan:\n") + engine::print_plan(tree);
                text += exists_lines(rt.st_->subquery_state_);
                std::fputs(text.c_str(), stderr);
            } catch (...) {
                std::fputs("plan: not printed\n", stderr);
            }
            rt.st_->offer_notes_.clear();
        }
    } print{*this, p, executor};
    QueryOutput out = Statements::run_executor(*this, p, executor);
    print.failed = false;
    return out;
}

template <model::GraphAccess G>
QueryOutput Runtime<G>::execute(const plan::QueryPlan& p) {
    ExecHost host(*this);
    return Statements::run_executor(*this, p, exec::build(p, host));
}

template <model::GraphAccess G>
QueryOutput Runtime<G>::Statements::run_executor(Runtime& rt, const plan::QueryPlan& p,
                                                 const exec::Executor& executor) {
    begin_statement(rt);
    rt.st_->group_vars_ = query_group_vars(*p.query);
    // The bodies planned with the statement; the ids they take at their first
    // run are this runtime's, so a plan made by another keeps its own.
    if (p.bodies_vars == &rt.vars_) {
        for (const auto& [id, body] : p.bodies) rt.st_->subquery_state_.plans.emplace(id, body);
    }
    struct Running {
        Runtime& rt;
        const plan::QueryPlan* outer;
        ~Running() { rt.st_->running_plan_ = outer; }
    } running{rt, rt.st_->running_plan_};
    rt.st_->running_plan_ = &p;
    ExecHost host(rt);
    const ChainScope scope(rt, executor.statement_chain());
    exec::Output out = executor.execute(host);
    if (IntermediateResult* rows = std::get_if<IntermediateResult>(&out)) {
        return QueryOutput{QueryOutput::Rows{std::move(*rows)}};
    }
    return QueryOutput{QueryOutput::Table{std::move(std::get<engine::Table>(out))}};
}

template <model::GraphAccess G>
model::Value Runtime<G>::Statements::read_key(Runtime& rt, const engine::KeyRead& key, const Assignment& row,
                                             std::optional<VarId>* id) {
    // Outside the evaluator a name is read from the row's element bindings;
    // a name held as a scalar, or bound by no element, goes the general way.
    if (key.kind != engine::KeyRead::Kind::General) {
        std::optional<VarId> found;
        if (id == nullptr || !*id) found = rt.vars_.find(key.var);
        if (id != nullptr) {
            if (!*id) *id = found;
            found = *id;
        }
        if (found && row.get_scalar(*found) == nullptr) {
            if (const model::PathValue* b = row.get(*found)) {
                switch (key.kind) {
                    case engine::KeyRead::Kind::Var: return path_value_to_value(*b);
                    case engine::KeyRead::Kind::Property:
                        if (b->is_node()) return engine::read_property(rt.store_, false, b->id(), key.attr);
                        if (b->is_edge()) return engine::read_property(rt.store_, true, b->id(), key.attr);
                        break;
                    case engine::KeyRead::Kind::PathLength:
                        // The path itself is not copied to count its edges.
                        if (b->kind() == model::PathValue::Kind::Path) {
                            const std::vector<model::PathValue>& elements = b->items();
                            return model::Value(static_cast<std::int64_t>(std::count_if(
                                elements.begin(), elements.end(), [](const model::PathValue& e) { return e.is_edge(); })));
                        }
                        break;
                    case engine::KeyRead::Kind::General: break;
                }
            }
        }
    }
    engine::ExprResult r = rt.run_expr(*key.expr, row);
    return r ? std::move(*r) : model::Value();
}

template <model::GraphAccess G>
struct Runtime<G>::ConditionAdapter final : engine::ConditionEval {
    Runtime& rt;
    explicit ConditionAdapter(Runtime& r) : rt(r) {}
    engine::ExprResult eval(const syntax::Expr& cond, const Assignment& row) override { return rt.run_expr(cond, row); }
};

template <model::GraphAccess G>
bool Runtime<G>::stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
                              std::span<const engine::Pin> pins, engine::RowConsumer& consumer) {
    const std::unique_ptr<engine::JoinOffer> offer = Statements::engine_offer(*this, pattern);
    if (!offer) return false;
    // A condition that is never true keeps none of the engine's rows.
    if (std::any_of(conds.begin(), conds.end(), [](const syntax::Expr* c) { return engine::never_true(*c); })) {
        return true;
    }
    ConditionAdapter eval(*this);
    engine::OfferFilter kept(conds, *offer, vars_, st_->comprehension_scope_, eval, consumer);
    if (kept.only_absent() && offer->count_without(pins, kept.compared(), kept.absent(), consumer)) return true;
    engine::RowConsumer& sink = kept.nothing_to_test() ? consumer : kept;
    return offer->stream(pins, kept.compared(), sink);
}

template <model::GraphAccess G>
std::unique_ptr<columns::ColumnSource> Runtime<G>::column_source(std::optional<std::string_view> label) {
    auto read = [this](std::span<const std::uint32_t> ids, std::string_view attr, std::span<model::Value> out) {
        if constexpr (requires { store_.node_property_column(ids, attr, out, 1); }) {
            store_.node_property_column(ids, attr, out, 1);
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i) out[i] = engine::read_property(store_, false, ids[i], attr);
        }
    };
    using Source = StoreColumns<G, decltype(read)>;
    if (label) return std::make_unique<Source>(store_, *st_->columns_, *label, std::move(read));
    return std::make_unique<Source>(store_, *st_->columns_, std::move(read));
}

// A node scan's route over its label's property columns, as the plan
// settled it: the filters' column program compiled once, run over the
// columns this runtime keeps or reads.
template <model::GraphAccess G>
class Runtime<G>::StoreColumnNodes final : public engine::ColumnNodes {
public:
    StoreColumnNodes(Runtime& rt, const columns::ColumnScanShape& shape)
        : rt_(rt), label_(shape.label), filter_(shape) {}
    std::optional<model::IdList> nodes() const override {
        const std::unique_ptr<columns::ColumnSource> source = rt_.column_source(label_);
        const std::optional<std::span<const std::uint32_t>> ids = source->node_ids();
        if (!ids) return std::nullopt;
        const std::vector<std::uint32_t> rows = filter_.rows(*source);
        model::IdList kept;
        kept.reserve(rows.size());
        for (const std::uint32_t row : rows) kept.push_back((*ids)[row]);
        return kept;
    }

private:
    Runtime& rt_;
    std::string_view label_;
    columns::NodeFilter filter_;
};

template <model::GraphAccess G>
std::unique_ptr<const engine::ColumnNodes> Runtime<G>::Hooks::column_nodes(const syntax::PathPattern& node) {
    const std::optional<columns::ColumnScanShape> shape =
        plan::node_scan_columns(node, Statements::plan_settings(rt));
    if (!shape) return nullptr;
    return std::make_unique<const StoreColumnNodes>(rt, *shape);
}

template <model::GraphAccess G>
std::unique_ptr<engine::JoinOffer> Runtime<G>::Statements::engine_offer(Runtime& rt,
                                                                        const syntax::PathPattern& pattern) {
    if (!rt.join_engine_on()) return nullptr;
    const bool any = rt.join_->needs_anydir(pattern);
    if (any && rt.join_->declines_anydir()) return nullptr;
    engine::OfferScope scope{rt.triple_index(), any ? rt.anydir_index() : nullptr, &rt.budget_, &rt.vars_, {}};
    scope.columns = [&rt](std::optional<std::string_view> label) { return rt.column_source(label); };
    const std::shared_ptr<const engine::PlannedOffer>* planned =
        rt.st_->running_plan_ != nullptr ? rt.st_->running_plan_->offer_of(&pattern) : nullptr;
    std::unique_ptr<engine::JoinOffer> offer =
        planned != nullptr ? rt.join_->prepare(*planned, std::move(scope))
                           : rt.join_->prepare(pattern, std::move(scope));
    // What the engine chose, for the print of the plan that ran (only
    // while that print is on; once per offered pattern).
    if (offer && rt.settings_.debug_plan && !rt.st_->offer_notes_.contains(&pattern)) {
        std::string note = offer->describe();
        // The order of the search follows the run's pins: the planned one
        // holds unless a pin (an index lookup's node) left it.
        if (planned != nullptr && (*planned)->describe() != note) note += " (order chosen for the run's pins)";
        rt.st_->offer_notes_.emplace(&pattern, std::move(note));
    }
    return offer;
}

template <model::GraphAccess G>
std::optional<std::vector<engine::BtreeMergeCursor>> Runtime<G>::Statements::index_cursors(
    const Runtime& rt, const syntax::Query& query, std::string_view var, std::string_view attr, bool ascending) {
    // Node indexes order nodes only: a variable that an edge pattern binds is
    // never served here, and a pinned run could not fix it to a node.
    if (engine::bound_by_edge(query.matches, var)) return std::nullopt;
    std::vector<engine::BtreeMergeCursor> cursors;
    const std::vector<std::string> labels = engine::labels_for_var(query.matches, var);
    if (!labels.empty()) {
        // The first label with an index on attr serves alone, and only when
        // its index holds every node of the label.
        for (const std::string& label : labels) {
            std::optional<std::vector<std::uint32_t>> ordered = rt.store_.lookup_node_ordered(label, attr, ascending);
            if (!ordered) continue;
            const std::optional<std::vector<std::uint32_t>> all = rt.store_.nodes_with_label(label);
            if (!all || all->size() != ordered->size()) return std::nullopt;
            cursors.push_back(engine::BtreeMergeCursor::create(rt.store_, label, std::move(*ordered), attr));
            return cursors;
        }
        return std::nullopt;
    }

    // A disjunction of labels: one cursor per label, every label indexed
    // and covered.
    const std::optional<std::vector<std::string>> candidates = engine::or_candidate_labels_for_var(query.matches, var);
    if (!candidates) return std::nullopt;
    const bool debug = rt.settings_.debug_indexes;
    if (debug) {
        std::string list = "[";
        for (std::size_t i = 0; i < candidates->size(); ++i) {
            if (i != 0) list += ", ";
            support::append_quoted_debug(list, (*candidates)[i]);
        }
        list += ']';
        std::string quoted_attr;
        support::append_quoted_debug(quoted_attr, attr);
        debug_line(support::format("btree-ltj-real: or-merge over labels {} on attr {}", list, quoted_attr));
    }
    for (const std::string& label : *candidates) {
        std::optional<std::vector<std::uint32_t>> ordered = rt.store_.lookup_node_ordered(label, attr, ascending);
        if (!ordered) {
            if (debug) debug_line(support::format("btree-ltj-real:   {} no btree on (label, attr) — fallback", label));
            return std::nullopt;
        }
        const std::optional<std::vector<std::uint32_t>> all = rt.store_.nodes_with_label(label);
        if (!all) return std::nullopt;
        if (debug) {
            debug_line(support::format("btree-ltj-real:   {} ids={} label_total={}", label, ordered->size(),
                                       all->size()));
        }
        if (all->size() != ordered->size()) return std::nullopt;
        cursors.push_back(engine::BtreeMergeCursor::create(rt.store_, label, std::move(*ordered), attr));
    }
    return cursors;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Statements::index_ordered(Runtime& rt, const syntax::Query& query,
                                                                        const plan::IndexOrder& order,
                                                                        std::size_t limit) {
    const std::vector<syntax::SortSpec>& specs = *query.order_by;
    const bool ascending = order.ascending;
    std::optional<std::vector<engine::BtreeMergeCursor>> cursors =
        index_cursors(rt, query, order.var, order.attr, ascending);
    if (!cursors) return std::nullopt;
    // Nodes are run in key order; with one key the rows arrive sorted and the
    // scan stops at the limit, with more keys it goes on through the nodes
    // that tie with the last admitted key and then sorts.
    const syntax::PathPattern& pattern = *order.pattern;
    const bool several_keys = specs.size() > 1;
    const bool merging = cursors->size() > 1;
    IntermediateResult rows;
    support::HashSet<std::uint32_t> already_run;
    std::optional<model::Value> prev;
    while (const std::optional<std::size_t> i = engine::pick_best_cursor(*cursors, ascending)) {
        engine::BtreeMergeCursor& cursor = (*cursors)[*i];
        const std::uint32_t node = cursor.node();
        std::optional<model::Value> key = cursor.current_key;
        if (merging && !already_run.insert(node).second) {
            cursor.advance(rt.store_, order.attr);
            continue;
        }
        if (several_keys && limit != 0 && rows.size() >= limit && prev && (!key || *key != *prev)) break;
        std::optional<IntermediateResult> node_rows = rt.pinned_run(pattern, order.var, node);
        if (!node_rows) return std::nullopt;
        for (ResultRow& row : *node_rows) {
            rows.push_back(std::move(row));
            if (!several_keys && limit != 0 && rows.size() == limit) return rows;
        }
        prev = std::move(key);
        cursor.advance(rt.store_, order.attr);
    }
    if (several_keys && !rows.empty()) {
        ExecHost host(rt);
        exec::RowEval ev{host, rows};
        sort_rows(rows, specs, limit, rt.settings_.orderby_force, engine::SortKeyEvalRef(ev));
    }
    if (limit != 0 && rows.size() > limit) rows.resize(limit);
    return rows;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    if (const MatchOp* op = compiled_op(&pattern)) return matcher_.run(*op, limit);
    return matcher_.run_path_pattern(pattern, limit);
}

template <model::GraphAccess G>
void Runtime<G>::start_plain_chain() {
    matcher_.set_path_search_context(engine::PathSearchContext{});
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                                     const engine::SeededRepeat& seeded,
                                                                                     std::size_t limit,
                                                                                     const engine::SeededSelection* shortest) {
    return engine::concat_with_edge_repetition(rt, left, seeded, limit, shortest);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_unbounded_mode(const syntax::PathPattern& inner,
                                                                    engine::PatternRun rows,
                                                                    std::size_t lb, syntax::PathMode mode,
                                                                    std::size_t limit) {
    return engine::run_repetition_unbounded_mode(rt, inner, lb, mode, limit, rows);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_shortest(const syntax::PathPattern& inner, engine::PatternRun rows,
                                                              std::size_t lb, std::size_t k, bool groups,
                                                              std::size_t limit, const engine::NodeSet* sources,
                                                              std::optional<std::size_t> ub) {
    return engine::run_repetition_shortest(rt, inner, lb, k, groups, limit, sources, rows, ub);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_shortest_bfs(const engine::ShortestBfsShape& shape,
                                                                      engine::EndpointRuns ends, std::size_t limit) {
    return engine::shortest_bfs_rows(rt, shape, limit, ends);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_pinned_shortest_bfs(const engine::PinnedShortest& plan,
                                                                             engine::EndpointRuns ends,
                                                                             const IntermediateResult& left) {
    return engine::pinned_shortest_bfs(rt, plan, left, ends);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) {
    return engine::apply_path_prefix(std::move(rows), prefix);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) {
    const engine::CorrelationStack::Frame frame = st_->correlation_.push(outer);
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
engine::ExprResult Runtime<G>::run_expr(const syntax::Expr& expr, const Assignment& row) {
    const auto vectors = [this](std::string_view attribute, std::uint32_t node) {
        return nearest_ != nullptr ? nearest_->vector_row(attribute, node) : engine::VectorLookup{};
    };
    engine::EvalContext ctx{
        .store = st_->view_,
        .vars = vars_,
        .scope = st_->comprehension_scope_,
        .correlation = st_->correlation_,
        .subqueries = engine::SubqueryRunner(*this),
        .group_vars = &st_->group_vars_,
        .vectors = engine::VectorReader(vectors),
    };
    return engine::run_expr(ctx, row, expr);
}

template <model::GraphAccess G>
engine::ExprResult Runtime<G>::exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                                      bool negate) {
    const engine::PathSearchContext context = matcher_.path_search_context();
    engine::ExprResult result = engine::eval_exists(*this, row, body, id, negate);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
engine::ExprResult Runtime<G>::value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) {
    const engine::PathSearchContext context = matcher_.path_search_context();
    engine::ExprResult result = engine::eval_value_subquery(*this, row, body, id);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                              std::span<const engine::Pin> pins) {
    if (!join_engine_on()) return std::nullopt;
    // The engine does not evaluate Filter conditions: under a limit the rows
    // stream through them, so that the limit counts only rows that hold.
    const std::vector<const syntax::Expr*> conds = engine::filter_conditions(pattern);
    if (limit != 0 && !conds.empty()) {
        engine::CollectRows collect(limit);
        if (!stream_offer(pattern, conds, pins, collect)) return std::nullopt;
        return std::move(collect).take();
    }
    const std::unique_ptr<engine::JoinOffer> offer = Statements::engine_offer(*this, pattern);
    if (!offer) return std::nullopt;
    if (std::any_of(conds.begin(), conds.end(), [](const syntax::Expr* c) { return engine::never_true(*c); }))
        return IntermediateResult();
    return offer->rows(pins, limit);
}

template class Runtime<store::LazyGraphStore>;

}  // namespace kelvra::runtime::driver
