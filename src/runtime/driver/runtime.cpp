// The query driver (`Runtime`): per-query reset, the plan and its executor,
// the host the executor's operators call (`exec::Host`); the runtime's
// settings and the seams to the pieces it dispatches to. The runtime compiles
// the pattern side of each source once, when the tree is built (the pattern
// operators of match_pattern.hpp and the chain's statement steps of
// joins.hpp); its MATCH chain and pinned runs go through the joins of
// joins.hpp, for which it is the `MatchRuntime`. It is also the
// `SubqueryRuntime` of subquery evaluation. The matcher, the evaluator and
// path search read the store through the runtime's `engine::GraphView` and
// call back through its hooks and its `PathSearchHost` side.
//
// Seams to pieces of the runtime that other parts of the system provide:
//   offer_to_engine       the worst-case-optimal join engine (runtime::ltj),
//                         over the triple index this runtime holds or builds.
//   stream_shape          the same engine (or the breadth-first shortcut, or
//                         the matcher) handing rows one at a time to a
//                         consumer: counts, aggregates and projection take
//                         them as they come, a row cap ends the search.
//   index_ordered         the index-ordered ORDER BY path, which runs the
//                         pattern per node through pinned runs of the join
//                         engine, so it applies only where the engine answers.
//   NEAREST               vector search (runtime/vsearch), reached through
//                         the runtime's `NearestAdapter`.
//
// The public face: a query's plan (`plan_query`) and the tree of executor
// operators built from it (runtime/exec) shape the binding rows into the
// result by ordering, projection, aggregation, DISTINCT and the final cut;
// the join engine makes ready the patterns the plan hands it whole. The
// runtime reads the environment switches when it is made:
// KELVRA_DISABLE_OPTIONAL_PUSHDOWN (the chain settings),
// KELVRA_DISABLE_COLUMN_SCAN (one-label node statements go through binding
// rows instead of property columns), KELVRA_DISABLE_BATCH_SET (SET and REMOVE
// are applied row by row) and KELVRA_DEBUG_PLAN.
//
// For data manipulation, `run` gives the rows of one path pattern, the
// group-variable set left as it was, and `compile_statement` compiles what a
// statement run outside an executor tree evaluates: the chain of its MATCH
// part and the bodies of the subqueries in its expressions and in the
// conditions of its INSERT patterns. Until `drop_statement`, runs of those
// chains and bodies take its operators; a statement compiled before is
// dropped first. A compiled statement whose searches run for many rows
// builds no pattern operators while it runs (`pattern_ops_built`). Without
// one, each `run_match_chain` compiles its patterns for that run alone
// (`uncompiled_chain_runs` counts those runs).
//
// Pinned runs go to the join engine with no fallback: `pinned_run_multi`
// takes unions branch by branch and filters on their inner pattern's rows,
// and declines when the engine declines any part. With the join engine
// switched off (`set_join_engine_enabled`, a test hook for comparing the
// two), every offer is declined and the matcher answers alone.
//
// Index slots: `warm_triple_index` loads or builds the directed index now
// for a caller that keeps it for later runtimes; `held_triple_index` is the
// directed slot as it stands, for a caller that keeps the index a statement
// loaded; the any-direction slot is filled by the join engine on first use
// and `built_anydir_index` hands it to a caller that keeps it for later
// runtimes over the same graph.
#include "runtime/driver/runtime.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/index_ordered.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/engine/subquery.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/host.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::driver {

namespace {

using Store = store::LazyGraphStore;

// Property `attr` of the node `id`, or of the edge `id` when `edge`; null when absent.
model::Value read_property(const Store& store, bool edge, std::uint32_t id, std::string_view attr) {
    return engine::GraphViewOf<Store>(store).property(edge, id, attr);
}

// The environment switches a runtime reads once, when it is built. A switch
// whose value is not valid UTF-8 counts as unset.
struct RuntimeSettings {
    // KELVRA_DISABLE_OPTIONAL_PUSHDOWN present: OPTIONAL MATCH is not pushed
    // into the join engine row by row.
    engine::ChainSettings chain;
    // KELVRA_ORDERBY_FORCE, compared exactly.
    engine::OrderByForce orderby_force = engine::OrderByForce::None;
    // The subquery switches (KELVRA_DISABLE_EXISTS_PIN, ...), with the
    // ORDER BY force above.
    engine::SubquerySettings subquery;
    // KELVRA_DISABLE_SHORTEST_BFS present: SHORTEST 1 patterns never take the
    // breadth-first shortcut; KELVRA_DISABLE_SHORTEST_MEET present: the
    // shortcut searches from the source side only.
    engine::MatchSettings match;
    // KELVRA_DEBUG_INDEXES present (whatever its value, as the join engine
    // reads it): the index-ordered path prints how it merges the indexes of
    // several labels.
    bool debug_indexes = false;
    // KELVRA_DEBUG_PLAN present: after each query the executor tree that ran
    // is printed on standard error, with the route each operator took and
    // the rows it gave (`engine::print_plan`).
    bool debug_plan = false;
    // KELVRA_DISABLE_WALK_COUNTS present: counts over repetitions list their
    // walks instead of counting them by frontiers.
    bool walk_counts_disabled = false;
    // KELVRA_DISABLE_COLUMN_SCAN present: one-label node statements go
    // through binding rows instead of property columns.
    bool column_scan_disabled = false;
    // KELVRA_DISABLE_LEFT_JOIN present: a counted OPTIONAL statement after
    // one label's nodes is counted per head row, never over the nodes at once.
    bool left_join_disabled = false;
    // KELVRA_LEFT_JOIN_ADJACENCY (`plan::LeftJoinAdjacency`).
    plan::LeftJoinAdjacency left_join_adjacency = plan::LeftJoinAdjacency::ByCounts;
    // KELVRA_DISABLE_TYPED_TOPK present: an ordered cut over properties of
    // labelled nodes is kept in the heap of binding rows, never read as
    // columns.
    bool typed_topk_disabled = false;
    // KELVRA_DISABLE_BATCH_SET present: data manipulation applies SET and
    // REMOVE row by row, never as a batch over nodes.
    bool batch_set_disabled = false;

    // Parsed once and kept until the environment changes (support::env_cached).
    static RuntimeSettings from_env();
};

// What the walk over a statement's subqueries hands each subquery to: the walk
// (`for_each_body`) goes over the expressions of a query, of a pattern's
// conditions and element filters, and hands each subquery to the visitor
// without entering its body (the visitor decides whether to).
using BodyVisit = std::function<void(const syntax::Expr::Subquery&)>;

// Calls `visit(subquery)` for each subquery `e` holds, not entering the
// bodies themselves.
void for_each_body(const syntax::Expr& e, const BodyVisit& visit);
// The same for the conditions and element filters of a pattern.
void for_each_body(const syntax::PathPattern& p, const BodyVisit& visit);
// The same for the expressions of a query outside its patterns.
void for_each_body(const syntax::Query& q, const BodyVisit& visit);

void for_each_body(const syntax::Expr& e, const BodyVisit& visit) {
    if (const syntax::Expr::Subquery* sub = e.subquery()) {
        visit(*sub);
        return;
    }
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            using E = syntax::Expr;
            if constexpr (std::is_same_v<T, E::FieldAccess>) {
                for_each_body(*n.base, visit);
            } else if constexpr (std::is_same_v<T, E::Binop>) {
                for_each_body(*n.left, visit);
                for_each_body(*n.right, visit);
            } else if constexpr (std::is_same_v<T, E::Unop> || std::is_same_v<T, E::IsNull>) {
                for_each_body(*n.operand, visit);
            } else if constexpr (std::is_same_v<T, E::Coalesce> || std::is_same_v<T, E::Call>) {
                for (const E& a : n.args) for_each_body(a, visit);
            } else if constexpr (std::is_same_v<T, E::Record>) {
                for (const auto& field : n.fields) for_each_body(field.second, visit);
            } else if constexpr (std::is_same_v<T, E::Case>) {
                for (const auto& [cond, result] : n.branches) {
                    for_each_body(cond, visit);
                    for_each_body(result, visit);
                }
                if (n.else_expr) for_each_body(**n.else_expr, visit);
            } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
                for_each_body(*n.source, visit);
                if (n.filter) for_each_body(**n.filter, visit);
                for_each_body(*n.body, visit);
            } else if constexpr (std::is_same_v<T, E::Agg>) {
                if (const auto* g = std::get_if<syntax::Aggregator::GeneralSet>(&n.agg->node))
                    for_each_body(g->expr, visit);
            }
        },
        e.node());
}

void for_each_body(const syntax::PathPattern& p, const BodyVisit& visit) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (requires { n.desc; }) {
                if (n.desc)
                    for (const auto& entry : n.desc->value_filters) for_each_body(entry.second, visit);
            }
            if constexpr (requires { n.left; }) {
                for_each_body(*n.left, visit);
                for_each_body(*n.right, visit);
            }
            if constexpr (std::is_same_v<T, syntax::PathPattern::Filter>) for_each_body(n.cond, visit);
            if constexpr (requires { n.pattern; }) for_each_body(*n.pattern, visit);
        },
        p.node());
}

void for_each_body(const syntax::Query& q, const BodyVisit& visit) {
    if (q.nearest) for_each_body(q.nearest->query, visit);
    if (q.group_by)
        for (const syntax::Expr& e : *q.group_by) for_each_body(e, visit);
    if (q.returns)
        for (const syntax::ReturnItem& item : *q.returns) for_each_body(item.expr, visit);
    if (q.order_by)
        for (const syntax::SortSpec& spec : *q.order_by)
            if (const syntax::Expr* e = std::get_if<syntax::Expr>(&spec.key.node)) for_each_body(*e, visit);
}


using support::env_text;

// The steps of `NodeSteps` over the store's own adjacency lists, tested by
// the matcher's element filters; the list a node's adjacency answers is
// borrowed or built in a buffer kept across nodes. A node's matches are its
// outgoing (or incoming) directed edges as its adjacency lists them, with
// the unsaved changes of the store's overlay, each kept when the edge passes
// the edge's descriptor and its far end the far node's. A self-loop is among
// its node's outgoing edges once and among its incoming ones once; parallel
// edges give a match each.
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

// The print of the statement's EXISTS and VALUE bodies that answered, one line each,
// by subquery.
std::string exists_lines(const engine::SubqueryState& state,
                         const support::HashMap<const syntax::PathPattern*, engine::PinnedTailRows>& tail_rows) {
    std::vector<std::pair<std::uint64_t, const engine::detail::BodyPlan*>> bodies;
    for (const auto& [id, body] : state.plans) bodies.emplace_back(id, body.get());
    std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    // Under a body's line, each OPTIONAL statement its chain met with pins:
    // the route settled when the body was planned and what its rows took.
    const auto print = [&](const engine::detail::BodyPlan& body, engine::Operator line) {
        for (const auto& [pattern, route] : engine::detail::planned_pinned_tails(body)) {
            engine::Operator tail = engine::node(engine::OpKind::OptionalJoin, "pushdown " + pattern->to_string());
            tail.route = plan::pinned_tail_route_text(route);
            if (const auto it = tail_rows.find(pattern); it != tail_rows.end()) {
                tail.ran = plan::pinned_tail_ran_text(it->second);
            }
            line.inputs.push_back(std::move(tail));
        }
        out += engine::print_plan(line);
    };
    for (const auto& [id, body] : bodies) {
        if (std::optional<engine::Operator> line = engine::detail::describe_exists(*body, state.settings)) {
            print(*body, std::move(*line));
        }
        if (std::optional<engine::Operator> line = engine::detail::describe_value(*body, state.settings)) {
            print(*body, std::move(*line));
        }
    }
    return out;
}

// Appends to each node of `tree` offered to the join engine what the engine
// chose for its pattern during the run.
void fill_offer_notes(engine::Operator& tree,
                      const support::HashMap<const syntax::PathPattern*, std::shared_ptr<std::string>>& notes) {
    // Only a node that ran, as the matcher's fallback under an engine route
    // shares its pattern; an OPTIONAL statement pushed into the engine is
    // offered per head row, outside its operators.
    const bool ran = !tree.ran.empty() || tree.rows || tree.kind == engine::OpKind::OptionalJoin;
    if (tree.offered != nullptr && ran) {
        if (const auto it = notes.find(tree.offered); it != notes.end() && !it->second->empty()) {
            if (!tree.ran.empty()) tree.ran += "; ";
            tree.ran += *it->second;
        }
    }
    for (engine::Operator& input : tree.inputs) fill_offer_notes(input, notes);
}

// The print of the chains a statement ran without compiled operators (its
// chain and its subquery bodies are compiled with its executor, so none
// should): a line of their own when there were any.
std::string uncompiled_chains_line(std::uint64_t runs) {
    if (runs == 0) return {};
    engine::Operator line = engine::node(engine::OpKind::MatchChain, "uncompiled");
    line.route = "a chain no compiled chain of the statement holds: its operators made for each run";
    line.ran = support::format("x{}", runs);
    return engine::print_plan(line);
}

// Adds to each OPTIONAL join of `tree` whose statement the chain meets row by
// row with pins the route planning settled for it and, when it ran, what its
// rows took.
void fill_pinned_tail_notes(engine::Operator& tree, const plan::QueryPlan& plan,
                            const support::HashMap<const syntax::PathPattern*, engine::PinnedTailRows>& rows) {
    if (tree.kind == engine::OpKind::OptionalJoin && tree.offered != nullptr) {
        const auto planned = std::find_if(plan.pinned_tails.begin(), plan.pinned_tails.end(),
                                          [&](const auto& t) { return t.first == tree.offered; });
        if (planned != plan.pinned_tails.end()) tree.route = plan::pinned_tail_route_text(planned->second);
        if (const auto it = rows.find(tree.offered); it != rows.end()) {
            const std::string ran = plan::pinned_tail_ran_text(it->second);
            if (!ran.empty()) tree.ran = tree.ran.empty() ? ran : tree.ran + "; " + ran;
        }
    }
    for (engine::Operator& input : tree.inputs) fill_pinned_tail_notes(input, plan, rows);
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
    s.batch_set_disabled = env_text("KELVRA_DISABLE_BATCH_SET").has_value();
    return s;
}

}  // namespace

RuntimeSettings RuntimeSettings::from_env() { return support::env_cached<&read_runtime_settings>(); }

// The runtime itself: the `MatchRuntime` of the joins, the `SubqueryRuntime`
// of subquery evaluation and the `PathSearchHost` of path search. The members
// `Runtime` forwards to are described in runtime.hpp.
class Runtime::Impl final : public engine::MatchRuntime,
                            public engine::SubqueryRuntime,
                            public engine::PathSearchHost,
                            public engine::SubqueryRunner {
public:
    // Reads the environment switches. The parts' join engine and vector
    // search serve the runtime (either may be absent) and their indexes fill
    // its slots.
    Impl(const Store& store, engine::RuntimeParts parts);
    ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    QueryOutput run_query(const syntax::Query& query, std::size_t limit);
    plan::QueryPlan plan_query(const syntax::Query& query, std::size_t limit);
    QueryOutput execute(const plan::QueryPlan& plan);
    IntermediateResult run(const syntax::PathPattern& pattern);

    // The binding rows of the query's MATCH part, or of its NEAREST clause
    // when it has one (`cap` is then not used).
    IntermediateResult run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap);

    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) override;
    IntermediateResult run_compiled_chain(const syntax::Query& query, std::size_t cap);
    void compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                           std::span<const syntax::PathPattern* const> patterns);
    void drop_statement() noexcept;
    bool statement_compiled() const noexcept;
    std::optional<engine::Operator> describe_statement() const;
    std::uint64_t uncompiled_chain_runs() const noexcept { return uncompiled_chain_runs_; }
    std::uint64_t pattern_ops_built() const noexcept { return matcher_.compiled_ops(); }

    std::optional<IntermediateResult> pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                 std::uint32_t node);
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins,
                                                       std::size_t limit) override;
    // Whether `pattern` has a row with the variables of `pins` fixed: absent
    // when the join engine declines (as `pinned_run_multi`). A single
    // directed edge between two pinned nodes is looked up in the adjacency.
    std::optional<bool> pinned_exists(const syntax::PathPattern& pattern, std::span<const engine::Pin> pins,
                                      engine::PinnedRoute route, engine::BodyRoute& by) override;
    // `Adjacency` for a body of one directed edge between two distinct node
    // variables, none of the three carrying expression entries, while the
    // join engine is on (its pinned run answers the others).
    engine::PinnedRoute pinned_route(const syntax::PathPattern& collapsed) override;
    // How the semi join of an EXISTS body on `var` makes its set of keys,
    // from the body's shape and the switches: by edge steps when the body is
    // one MATCH statement of one edge step from `var` and the join engine is
    // on (`Edges`), with the far node's tests over property columns when it
    // has some that column programs compile and the column switch is on
    // (`Columns`), and edge by edge over both ends' columns when some of its
    // conditions read both ends and compile over them (`Pairs`); else one
    // run of the body.
    engine::StepKeys step_keys(const syntax::Query& body, std::string_view var) override;
    // The nodes from which `body` finds a row, as a bitset over node ids, by
    // the route `step_keys` settled; absent when the far label's node list
    // cannot be read.
    std::optional<std::vector<std::uint64_t>> step_node_set(const syntax::Query& body, std::string_view var,
                                                            engine::StepKeys route) override;
    // How a body's chain meets its OPTIONAL statement `pattern` row by row
    // with pins, settled as the statement's own are: absent when the chain
    // does not push it down; else by the join engine's planned offer of its
    // pattern (kept in `offers`, when given, for the runs).
    std::optional<engine::PinnedTailRoute> pinned_tail_plan(const syntax::PathPattern& pattern,
                                                            const syntax::NameSet& bound) override;
    std::optional<engine::PinnedTailRoute> settle_body_tail(
        const syntax::PathPattern& pattern, const syntax::NameSet& bound,
        std::vector<std::pair<const syntax::PathPattern*, std::shared_ptr<const engine::PlannedOffer>>>* offers);
    // The join engine's offer of `pattern` made ready at planning; null when
    // it is left to the run (no index yet, an any-direction index unbuilt).
    std::shared_ptr<const engine::PlannedOffer> plan_offer(const syntax::PathPattern& pattern);
    // A filtered node scan's batch: appends to `kept` those of `nodes` on
    // which `cond` holds for a row binding `var` alone, when `cond` is a
    // conjunction of EXISTS and NOT EXISTS that are semi joins on `var`, each
    // tested against its set of nodes (an anti join for NOT EXISTS); false
    // for any other condition, and for a batch below the keys a semi join
    // answers by pinned runs first (the scan's only batch: it stays row by
    // row).
    bool filter_nodes(const syntax::Expr& cond, VarId var, std::span<const std::uint32_t> nodes,
                      std::vector<std::uint32_t>& kept);

    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row);

    const Store& store() const noexcept { return store_; }
    // The store as path search and the matcher read it (`PathSearchHost`).
    const engine::GraphView& graph() const noexcept override;

    // The directed triple index: the slot's, loaded or built by the join
    // engine on first use; null without a join engine.
    engine::IndexHandle triple_index();
    const engine::IndexHandle& held_triple_index() const noexcept;
    engine::IndexHandle anydir_index();
    const engine::IndexHandle& built_anydir_index() const noexcept;
    engine::NearestSearch* nearest_search() const noexcept { return nearest_.get(); }

    const VarTable& vars() const noexcept { return vars_; }
    VarTable& vars() noexcept override { return vars_; }

    // One poll of the budget (`PathSearchHost`).
    bool budget_expired() override { return budget_.expired(); }
    void set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept;

    // The variables bound under a repetition quantifier in the running query.
    const syntax::NameSet& group_vars() const noexcept;
    const RuntimeSettings& settings() const noexcept { return settings_; }
    bool shortest_bfs_disabled() const noexcept override { return settings_.match.shortest_bfs_disabled; }
    bool shortest_meet_disabled() const noexcept override { return settings_.match.shortest_meet_disabled; }
    std::optional<std::vector<std::uint32_t>> label_nodes_passing(const syntax::Descriptor& desc) override;

    // What the joins and the MATCH chain call (`MatchRuntime`):
    // The rows matching one path pattern, at most `limit` (0: none).
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) override;
    std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                      std::span<const engine::Pin> pins) override;
    void set_join_engine_enabled(bool on) noexcept;
    // Whether offers reach a join engine: one is wired and not switched off.
    bool join_engine_on() const noexcept;
    // `run_path_pattern(pattern, 0)` with `outer` as the innermost outer row.
    IntermediateResult run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) override;
    engine::ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) override;
    // A chain starts outside every path search prefix.
    void start_plain_chain() override;
    // The breadth-first shortcut's rows of a later statement between the
    // nodes the rows before it bind (`engine::pinned_shortest_rows`).
    std::optional<IntermediateResult> run_pinned_shortest(const engine::PinnedShortest* plan,
                                                          const IntermediateResult& left) override;
    // The running plan's route for an OPTIONAL statement met with pins, and
    // what its runs took, kept for the plan's print.
    engine::PinnedTailRoute pinned_tail_route(const syntax::PathPattern& pattern) override;
    void note_pinned_tail(const syntax::PathPattern& pattern, const engine::PinnedTailRows& rows) override;

    // What expression evaluation calls for subqueries (`SubqueryRunner`).
    // The matcher's path search context is kept across the body's run.
    engine::ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                              bool negate) override;
    engine::ExprResult value_subquery(const Assignment& row, const syntax::Query& body,
                                      syntax::SubqueryId id) override;

    // What subquery evaluation calls (`SubqueryRuntime`).
    engine::CorrelationStack& correlation() noexcept override;
    engine::SubqueryState& subquery_state() noexcept override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override { return run_expr(expr, row); }
    bool is_elementwise(const syntax::Aggregator& agg) const override;
    // The rows `run_match_chain(body, 0)` gives, handed to `consumer` as they
    // are found: a body of plain statements offered to the join engine whole
    // (its conditions applied to the engine's rows), else the chain's rows.
    // `collapsed` is the body's collapsed pattern; the order is not kept.
    engine::BodyRoute stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed, bool offer,
                                  engine::RowConsumer& consumer) override;
    // A body of plain statements whose core (a concatenation or join under
    // conditions the engine's rows can take) goes to the join engine whole,
    // while the engine is on.
    bool streams_body(const syntax::Query& body, const syntax::PathPattern& collapsed) override;

    // The innermost enclosing path selector while a pattern is matched.
    engine::PathSearchContext path_search_context() const noexcept { return matcher_.path_search_context(); }

private:
    // The runtime's own routines: the statement's reset, plan and executor.
    struct Statements;
    // What the path pattern matcher calls back (`MatchHooks`).
    struct Hooks;
    // A node scan's settled route over property columns (`ColumnNodes`).
    class StoreColumnNodes;

    // The rows of a streaming shape, from the breadth-first shortcut, the
    // join engine or else the matcher, handed to `consumer` until it answers
    // false; at most `limit` from the matcher (0: no limit). False, with
    // nothing handed over, only for a path search the shortcut declines.
    // The route is the plan's (`StreamShape::route`); `answered`, when
    // given, learns which alternative gave the rows, and `searches` the
    // searches the breadth-first shortcut made.
    bool stream_shape(const plan::StreamShape& shape, std::size_t limit, engine::RowConsumer& consumer,
                      plan::StreamAnswer* answered = nullptr, engine::BfsSearchRuns* searches = nullptr);
    // The counted routes of `stream_shape` (the counted OPTIONAL tail and
    // the counts over one label's nodes), with what they learn of the
    // matches on the way.
    struct Counts;
    // What the executor of a statement calls (`exec::Host`).
    struct ExecHost;
    // The pattern side of one source of a statement compiled once: the
    // pattern operators of its MATCH statements, or of their collapsed
    // pattern, and of the shape it streams.
    struct CompiledChain;
    using MatchOp = engine::PathMatcher::Op;
    // `query`'s chain compiled, with `shape`'s patterns when given; null for
    // a query without statements.
    std::unique_ptr<const exec::CompiledMatch> compile_chain(const syntax::Query& query,
                                                             const plan::StreamShape* shape,
                                                             std::size_t counted_from);
    // The compiled operator of `pattern` in the source running now; null
    // when none is running or it holds none for this pattern.
    const MatchOp* compiled_op(const syntax::PathPattern* pattern) const;
    // The compiled collapsed pattern of `query` in the source running now,
    // when its chain runs as one pattern; null otherwise.
    const MatchOp* compiled_collapsed(const syntax::Query& query) const;
    // The steps of `query`'s statements decided when the source running now
    // was compiled, when its chain runs statement by statement; null
    // otherwise.
    const std::vector<engine::StatementStep>* compiled_steps(const syntax::Query& query) const;
    // `pattern` alone compiled, with the subquery bodies of its conditions.
    std::unique_ptr<const exec::CompiledMatch> compile_pattern(const syntax::PathPattern& pattern);
    // The chain and subquery bodies `compile_statement` compiles.
    std::unique_ptr<const exec::CompiledMatch> compile_statement_chain(
        const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
        std::span<const syntax::PathPattern* const> patterns);
    // Makes `compiled` (a `CompiledChain` of this runtime, or null) the
    // running source's for the scope's life. Scopes nest: a lookup takes the
    // innermost chain that compiled the pattern or query it asks for, so a
    // source's own scope inside the statement's still finds the statement's
    // subquery bodies.
    class ChainScope {
    public:
        ChainScope(Impl& rt, const exec::CompiledMatch* compiled);
        ~ChainScope() { rt_.active_scope_ = outer_; }
        ChainScope(const ChainScope&) = delete;
        ChainScope& operator=(const ChainScope&) = delete;

        const CompiledChain* chain() const noexcept { return chain_; }
        const ChainScope* outer() const noexcept { return outer_; }

    private:
        Impl& rt_;
        const CompiledChain* chain_ = nullptr;
        const ChainScope* outer_;
    };
    // The property columns of a label's nodes (of every node without one),
    // kept in the connection's column cache.
    std::unique_ptr<columns::ColumnSource> column_source(std::optional<std::string_view> label);
    // The join engine's rows of `pattern` handed to `consumer`, each on which
    // every condition of `conds` holds; false when the engine declines.
    bool stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
                      std::span<const engine::Pin> pins, engine::RowConsumer& consumer);
    // What vector search calls back (`NearestCaller`), for one evaluation.
    struct NearestAdapter;
    // The runtime's conditions evaluator for `OfferFilter`.
    struct ConditionAdapter;

    // The per-statement state, the hooks, the index slots and the column
    // cache; made before the matcher, which reads the view and
    // calls the hooks.
    struct State;

    const Store& store_;
    std::unique_ptr<engine::JoinEngine> join_;
    std::unique_ptr<engine::NearestSearch> nearest_;
    RuntimeSettings settings_;
    VarTable vars_;
    Budget budget_;
    std::unique_ptr<State> st_;
    engine::PathMatcher matcher_;
    // The innermost compiled chain in effect; null outside any.
    const ChainScope* active_scope_ = nullptr;
    std::uint64_t uncompiled_chain_runs_ = 0;
};

// What the path pattern matcher calls back (`MatchHooks`): expression
// evaluation, the budget, the join engine, and path search with this
// runtime as its `PathSearchHost`.
struct Runtime::Impl::Hooks final : engine::MatchHooks {
    explicit Hooks(Impl& runtime) noexcept : rt(runtime) {}
    Impl& rt;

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
    bool filter_nodes(const syntax::Expr& cond, VarId var, std::span<const std::uint32_t> nodes,
                      std::vector<std::uint32_t>& kept) override {
        return rt.filter_nodes(cond, var, nodes, kept);
    }
    std::unique_ptr<const engine::ColumnNodes> column_nodes(const syntax::PathPattern& node) override;
    bool read_node_properties(std::string_view attr, std::span<const std::uint32_t> nodes,
                              std::span<model::Value> out) override {
        rt.store_.node_property_column(nodes, attr, out, 1);
        return true;
    }
    std::optional<IntermediateResult> try_pinned_shortest_bfs(const engine::PinnedShortest& plan,
                                                              engine::EndpointRuns ends,
                                                              const IntermediateResult& left) override;
    IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) override;
};

struct Runtime::Impl::State {
    State(const Store& store, engine::RuntimeParts& parts, Impl& rt)
        : view_(store),
          triple_index_(std::move(parts.index)),
          anydir_index_(std::move(parts.anydir)),
          columns_(parts.columns ? std::move(parts.columns) : std::make_shared<columns::ColumnCache>()),
          hooks_(rt) {
        subquery_state_.settings = rt.settings_.subquery;
    }

    // The store as the matcher and the evaluator read it.
    engine::GraphViewOf<Store> view_;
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
    support::HashMap<const syntax::PathPattern*, std::shared_ptr<std::string>> offer_notes_;
    // What ordered the binding rows of the running plan, for the same print.
    std::string pre_sort_ran_;
    // What the rows of each OPTIONAL statement met with pins took, by its
    // pattern's address, for the same print.
    support::HashMap<const syntax::PathPattern*, engine::PinnedTailRows> pinned_tail_rows_;
    // The plan whose executor is running; its planned offers serve
    // `engine_offer`. Null outside `run_executor`.
    const plan::QueryPlan* running_plan_ = nullptr;
    // What `compile_statement` compiled, and its scope, which ends first.
    std::unique_ptr<const exec::CompiledMatch> statement_chain_;
    std::optional<ChainScope> statement_scope_;
};

Runtime::Impl::Impl(const Store& store, engine::RuntimeParts parts)
    : store_(store),
      join_(std::move(parts.join)),
      nearest_(std::move(parts.nearest)),
      settings_(RuntimeSettings::from_env()),
      st_(std::make_unique<State>(store, parts, *this)),
      matcher_(st_->view_, vars_, st_->hooks_, settings_.match) {}

const engine::GraphView& Runtime::Impl::graph() const noexcept {
    return st_->view_;
}

const engine::IndexHandle& Runtime::Impl::held_triple_index() const noexcept {
    return st_->triple_index_;
}

const engine::IndexHandle& Runtime::Impl::built_anydir_index() const noexcept {
    return st_->anydir_index_;
}

void Runtime::Impl::set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept {
    st_->timeout_ = timeout;
}

const syntax::NameSet& Runtime::Impl::group_vars() const noexcept {
    return st_->group_vars_;
}

void Runtime::Impl::set_join_engine_enabled(bool on) noexcept {
    st_->join_engine_enabled_ = on;
}

bool Runtime::Impl::join_engine_on() const noexcept {
    return st_->join_engine_enabled_ && join_ != nullptr;
}

engine::CorrelationStack& Runtime::Impl::correlation() noexcept {
    return st_->correlation_;
}

engine::SubqueryState& Runtime::Impl::subquery_state() noexcept {
    return st_->subquery_state_;
}

Runtime::Impl::~Impl() {
    drop_statement();
}

void Runtime::Impl::compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                                   std::span<const syntax::PathPattern* const> patterns) {
    drop_statement();
    st_->statement_chain_ = compile_statement_chain(match, exprs, patterns);
    st_->statement_scope_.emplace(*this, st_->statement_chain_.get());
}

void Runtime::Impl::drop_statement() noexcept {
    st_->statement_scope_.reset();
    st_->statement_chain_.reset();
}

bool Runtime::Impl::statement_compiled() const noexcept {
    return st_->statement_chain_ != nullptr;
}

engine::ExprResult Runtime::Impl::eval_condition(const syntax::Expr& cond, const ResultRow& row) {
    return run_expr(cond, row.assignment);
}

bool Runtime::Impl::is_elementwise(const syntax::Aggregator& agg) const {
    return engine::agg_is_elementwise(agg, st_->group_vars_);
}

engine::IndexHandle Runtime::Impl::triple_index() {
    if (!st_->triple_index_ && join_) st_->triple_index_ = join_->load_triple_index();
    return st_->triple_index_;
}

engine::IndexHandle Runtime::Impl::anydir_index() {
    if (!st_->anydir_index_ && join_) st_->anydir_index_ = join_->build_anydir_index();
    return st_->anydir_index_;
}

// What runs a statement: its reset, its plan's bodies, its executor, and
// the reads and offers of its operators.
struct Runtime::Impl::Statements {
    // The per-query reset: subquery caches and offer bases emptied, budget
    // restarted.
    static void begin_statement(Impl& rt);
    // The switches a statement's plan reads, from the runtime's settings.
    static plan::PlanSettings plan_settings(Impl& rt);
    // Plans the subquery bodies of the plan's statement (`QueryPlan::bodies`).
    static void plan_bodies(Impl& rt, plan::QueryPlan& p);
    // Runs the executor built from `plan`: the per-statement reset, then the tree.
    static QueryOutput run_executor(Impl& rt, const plan::QueryPlan& p, const exec::Executor& executor);
    // The value of a grouping key or plain item on a row: variables and
    // properties read directly, anything else evaluated.
    // With `id`, the variable's id is looked up once and kept there.
    static model::Value read_key(Impl& rt, const engine::KeyRead& key, const Assignment& row,
                                 std::optional<VarId>* id);
    // `pattern` made ready by the join engine over the slots' indexes; null
    // when the engine is off or declines it whatever the pins.
    static std::unique_ptr<engine::JoinOffer> engine_offer(Impl& rt, const syntax::PathPattern& pattern);
    // One cursor per label through which `var` can be walked in `attr` order,
    // or nothing when some label lacks a B-tree index on attr that holds
    // every node of the label.
    static std::optional<std::vector<engine::BtreeMergeCursor>> index_cursors(const Impl& rt,
                                                                              const syntax::Query& query,
                                                                              std::string_view var,
                                                                              std::string_view attr, bool ascending);
    // The index-ordered ORDER BY path: the binding rows in ORDER BY order and
    // cut to `limit`, or nothing when an index or the engine is missing.
    static std::optional<IntermediateResult> index_ordered(Impl& rt, const syntax::Query& query,
                                                           const plan::IndexOrder& order, std::size_t limit);
};

void Runtime::Impl::Statements::begin_statement(Impl& rt) {
    rt.st_->subquery_state_.reset();
    if (rt.join_) rt.join_->begin_statement();
    rt.budget_.restart(rt.st_->timeout_);
}

IntermediateResult Runtime::Impl::run(const syntax::PathPattern& pattern) {
    Statements::begin_statement(*this);
    start_plain_chain();
    return run_path_pattern(pattern, 0);
}

plan::PlanSettings Runtime::Impl::Statements::plan_settings(Impl& rt) {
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
        .shortest_meet = !rt.settings_.match.shortest_meet_disabled,
        .seeded_repeat = !rt.settings_.match.seeded_repeat_disabled,
    };
}

plan::QueryPlan Runtime::Impl::plan_query(const syntax::Query& query, std::size_t limit) {
    const plan::PlanSettings ps = Statements::plan_settings(*this);
    plan::QueryPlan p = plan::make_plan(query, limit, query_group_vars(query), ps);
    if (!p.empty) Statements::plan_bodies(*this, p);
    if (!p.empty && query.nearest && nearest_ != nullptr) p.nearest_route = nearest_->plan_route(query);
    if (ps.join_engine) {
        const auto plan_offer = [this](const syntax::PathPattern& pattern) { return this->plan_offer(pattern); };
        plan::settle_offers(p, plan_offer);
        plan::settle_pinned_tails(p, plan_offer);
    } else {
        plan::settle_pinned_tails(p, {});
    }
    return p;
}

std::shared_ptr<const engine::PlannedOffer> Runtime::Impl::plan_offer(const syntax::PathPattern& pattern) {
    const bool any = join_->needs_anydir(pattern);
    // The any-direction index is built by the run that needs it.
    if (any && (join_->declines_anydir() || !st_->anydir_index_)) return nullptr;
    engine::IndexHandle index = triple_index();
    if (!index) return nullptr;
    return join_->plan(pattern, std::move(index), any ? st_->anydir_index_ : nullptr, settings_.debug_plan);
}

std::optional<engine::PinnedTailRoute> Runtime::Impl::settle_body_tail(
    const syntax::PathPattern& pattern, const syntax::NameSet& bound,
    std::vector<std::pair<const syntax::PathPattern*, std::shared_ptr<const engine::PlannedOffer>>>* offers) {
    using R = engine::PinnedTailRoute;
    if (!engine::optional_pushes_down(pattern, bound, settings_.chain)) return std::nullopt;
    if (!join_engine_on()) return R::General;
    const std::shared_ptr<const engine::PlannedOffer> offer = plan_offer(pattern);
    if (offer == nullptr) return R::AtRun;
    // The runs take the pattern as the engine made it ready here.
    if (offers != nullptr) offers->emplace_back(&pattern, offer);
    return offer->accepted() ? R::Engine : R::General;
}

std::optional<engine::PinnedTailRoute> Runtime::Impl::pinned_tail_plan(const syntax::PathPattern& pattern,
                                                                     const syntax::NameSet& bound) {
    return settle_body_tail(pattern, bound, nullptr);
}

void Runtime::Impl::Statements::plan_bodies(Impl& rt, plan::QueryPlan& p) {
    // Each subquery once, with the bodies nested in it.
    struct Visit {
        Impl& rt;
        plan::QueryPlan& p;
        void operator()(const syntax::Expr::Subquery& sub) {
            const std::uint64_t id = sub.id.value;
            if (std::any_of(p.bodies.begin(), p.bodies.end(), [&](const auto& b) { return b.first == id; })) return;
            auto body = engine::detail::plan_body(
                *sub.body, rt.settings_.subquery.semi_join,
                engine::BodyRoutes{
                    .step = [this](const syntax::Query& b, std::string_view var) { return rt.step_keys(b, var); },
                    .pinned = [this](const syntax::PathPattern& c) { return rt.pinned_route(c); },
                    .streams = [this](const syntax::Query& b,
                                      const syntax::PathPattern& c) { return rt.streams_body(b, c); },
                    .pinned_tail = [this](const syntax::PathPattern& pattern,
                                          const syntax::NameSet& bound) {
                        return rt.settle_body_tail(pattern, bound, &p.offers);
                    },
                });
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
struct Runtime::Impl::ExecHost final : exec::Host {
    Impl& rt;

    explicit ExecHost(Impl& r) : rt(r) {}
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override { return rt.run_expr(expr, row); }
    bool is_elementwise(const syntax::Aggregator& agg) override { return rt.is_elementwise(agg); }
    model::Value read_key(const engine::KeyRead& key, const Assignment& row, std::optional<VarId>* id) override {
        return Statements::read_key(rt, key, row, id);
    }
    std::optional<VarId> find_var(std::string_view name) const override { return rt.vars_.find(name); }
    VarId intern_var(std::string_view name) override { return rt.vars_.intern(name); }
    model::Value node_property(std::uint32_t node, std::string_view attr) override {
        return read_property(rt.store_, false, node, attr);
    }
    void node_properties(std::span<const std::uint32_t> nodes, std::string_view attr, std::span<model::Value> cells,
                         std::size_t stride) override {
        rt.store_.node_property_column(nodes, attr, cells, stride);
    }
    bool node_int_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                             std::span<std::int64_t> out) override {
        return rt.store_.node_int_property_column(nodes, attr, out);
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
    bool stream_noting_searches(const plan::StreamShape& shape, const exec::CompiledMatch* compiled,
                                std::size_t limit, engine::RowConsumer& consumer, plan::StreamAnswer* answered,
                                engine::BfsSearchRuns& searches) override {
        const ChainScope scope(rt, compiled);
        return rt.stream_shape(shape, limit, consumer, answered, &searches);
    }
    bool stream_shortest_ends(const syntax::PathPattern& pattern, exec::EndsSink& sink,
                              engine::BfsSearchRuns& searches) override {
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
        return engine::stream_shortest_ends(rt, pattern, take, &searches);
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
                                       *engine::ordered_nodes_of(rt.store_), rt.vars_, ev);
            rt.st_->pre_sort_ran_ = indexed ? "B-tree index order" : "sort";
            return;
        }
        route_pre_sort(rows, *query.order_by, query.matches, n, force, *engine::ordered_nodes_of(rt.store_), rt.vars_,
                       ev);
    }
    std::optional<std::int64_t> walk_count(const engine::WalkCountShape& shape) override {
        return count_walks(rt, shape);
    }
    bool count_step_matches(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                            plan::StepMatches route, std::span<std::uint64_t> counts) override;
    std::unique_ptr<columns::ColumnSource> label_columns(std::string_view label) override {
        auto read = [this](std::span<const std::uint32_t> ids, std::string_view attr, std::span<model::Value> out) {
            node_properties(ids, attr, out, 1);
        };
        return std::make_unique<StoreColumns<Store, decltype(read)>>(rt.store_, *rt.st_->columns_, label,
                                                                         std::move(read));
    }
    bool index_orders(const syntax::Query& query, engine::OrderByForce force) override {
        return pre_sort_index(*query.order_by, query.matches, force, *engine::ordered_nodes_of(rt.store_)).has_value();
    }
};

QueryOutput Runtime::Impl::run_query(const syntax::Query& query, std::size_t limit) {
    const plan::QueryPlan p = plan_query(query, limit);
    ExecHost host(*this);
    const exec::Executor executor = exec::build(p, host);
    if (!settings_.debug_plan) return Statements::run_executor(*this, p, executor);
    // The tree that ran, with its rows and the routes that answered, printed
    // after the run (also when it fails, with what was counted so far).
    st_->offer_notes_.clear();
    st_->pre_sort_ran_.clear();
    st_->pinned_tail_rows_.clear();
    struct Print {
        Impl& rt;
        const plan::QueryPlan& plan;
        const exec::Executor& executor;
        // Chains run without compiled operators before the statement.
        std::uint64_t uncompiled = rt.uncompiled_chain_runs_;
        bool failed = true;
        ~Print() {
            // A diagnostic only: nothing it meets may leave the destructor.
            try {
                engine::Operator tree = executor.describe();
                fill_pinned_tail_notes(tree, plan, rt.st_->pinned_tail_rows_);
                fill_offer_notes(tree, rt.st_->offer_notes_);
                if (rt.nearest_ != nullptr) fill_nearest_note(tree, plan.nearest_route, rt.nearest_->describe_last());
                if (plan.ordered && !plan.project) fill_sort_note(tree, plan, rt.st_->pre_sort_ran_);
                std::string text = (failed ? "plan (the statement failed):\n" : "plan:\n") + engine::print_plan(tree);
                text += exists_lines(rt.st_->subquery_state_, rt.st_->pinned_tail_rows_);
                text += uncompiled_chains_line(rt.uncompiled_chain_runs_ - uncompiled);
                std::fputs(text.c_str(), stderr);
            } catch (...) {
                std::fputs("plan: not printed\n", stderr);
            }
            rt.st_->offer_notes_.clear();
            rt.st_->pinned_tail_rows_.clear();
        }
    } print{*this, p, executor};
    QueryOutput out = Statements::run_executor(*this, p, executor);
    print.failed = false;
    return out;
}

QueryOutput Runtime::Impl::execute(const plan::QueryPlan& p) {
    ExecHost host(*this);
    return Statements::run_executor(*this, p, exec::build(p, host));
}

QueryOutput Runtime::Impl::Statements::run_executor(Impl& rt, const plan::QueryPlan& p,
                                                 const exec::Executor& executor) {
    begin_statement(rt);
    rt.st_->group_vars_ = query_group_vars(*p.query);
    // The bodies planned with the statement; the ids they take at their first
    // run are this runtime's, so a plan made by another keeps its own.
    if (p.bodies_vars == &rt.vars_) {
        for (const auto& [id, body] : p.bodies) rt.st_->subquery_state_.plans.emplace(id, body);
    }
    struct Running {
        Impl& rt;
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

model::Value Runtime::Impl::Statements::read_key(Impl& rt, const engine::KeyRead& key, const Assignment& row,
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
                        if (b->is_node()) return read_property(rt.store_, false, b->id(), key.attr);
                        if (b->is_edge()) return read_property(rt.store_, true, b->id(), key.attr);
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

struct Runtime::Impl::ConditionAdapter final : engine::ConditionEval {
    Impl& rt;
    explicit ConditionAdapter(Impl& r) : rt(r) {}
    engine::ExprResult eval(const syntax::Expr& cond, const Assignment& row) override { return rt.run_expr(cond, row); }
};

bool Runtime::Impl::stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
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

std::unique_ptr<columns::ColumnSource> Runtime::Impl::column_source(std::optional<std::string_view> label) {
    auto read = [this](std::span<const std::uint32_t> ids, std::string_view attr, std::span<model::Value> out) {
        store_.node_property_column(ids, attr, out, 1);
    };
    using Source = StoreColumns<Store, decltype(read)>;
    if (label) return std::make_unique<Source>(store_, *st_->columns_, *label, std::move(read));
    return std::make_unique<Source>(store_, *st_->columns_, std::move(read));
}

std::optional<std::vector<std::uint32_t>> Runtime::Impl::label_nodes_passing(const syntax::Descriptor& desc) {
    const std::optional<std::optional<std::string_view>> label = engine::plain_label(&desc, true);
    if (settings_.column_scan_disabled || !label || !*label || !desc.var || desc.value_preds.empty()) {
        return std::nullopt;
    }
    for (const syntax::ValuePred& pred : desc.value_preds) {
        if (!syntax::is_comparison(pred.op)) return std::nullopt;
    }
    columns::ColumnScanShape shape;
    shape.var = *desc.var;
    shape.preds = &desc.value_preds;
    const std::unique_ptr<columns::ColumnSource> source = column_source(**label);
    const std::optional<std::span<const std::uint32_t>> ids = source->node_ids();
    if (!ids) return std::nullopt;
    std::vector<std::uint32_t> nodes;
    for (const std::uint32_t row : columns::NodeFilter(shape).rows(*source)) nodes.push_back((*ids)[row]);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// A node scan's route over its label's property columns, as the plan
// settled it: the filters' column program compiled once, run over the
// columns this runtime keeps or reads.
class Runtime::Impl::StoreColumnNodes final : public engine::ColumnNodes {
public:
    StoreColumnNodes(Impl& rt, const columns::ColumnScanShape& shape)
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
    Impl& rt_;
    std::string_view label_;
    columns::NodeFilter filter_;
};

std::unique_ptr<const engine::ColumnNodes> Runtime::Impl::Hooks::column_nodes(const syntax::PathPattern& node) {
    const std::optional<columns::ColumnScanShape> shape =
        plan::node_scan_columns(node, Statements::plan_settings(rt));
    if (!shape) return nullptr;
    return std::make_unique<const StoreColumnNodes>(rt, *shape);
}

std::unique_ptr<engine::JoinOffer> Runtime::Impl::Statements::engine_offer(Impl& rt,
                                                                        const syntax::PathPattern& pattern) {
    if (!rt.join_engine_on()) return nullptr;
    const bool any = rt.join_->needs_anydir(pattern);
    if (any && rt.join_->declines_anydir()) return nullptr;
    engine::OfferScope scope{rt.triple_index(), any ? rt.anydir_index() : nullptr, &rt.budget_, &rt.vars_, {}, {}};
    scope.columns = [&rt](std::optional<std::string_view> label) { return rt.column_source(label); };
    // What the engine's runs of the pattern took, for the print of the plan
    // that ran (only while that print is on).
    if (rt.settings_.debug_plan) {
        std::shared_ptr<std::string>& ran = rt.st_->offer_notes_[&pattern];
        if (ran == nullptr) ran = std::make_shared<std::string>();
        scope.ran = ran;
    }
    const std::shared_ptr<const engine::PlannedOffer>* planned =
        rt.st_->running_plan_ != nullptr ? rt.st_->running_plan_->offer_of(&pattern) : nullptr;
    return planned != nullptr ? rt.join_->prepare(*planned, std::move(scope))
                              : rt.join_->prepare(pattern, std::move(scope));
}

std::optional<std::vector<engine::BtreeMergeCursor>> Runtime::Impl::Statements::index_cursors(
    const Impl& rt, const syntax::Query& query, std::string_view var, std::string_view attr, bool ascending) {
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

std::optional<IntermediateResult> Runtime::Impl::Statements::index_ordered(Impl& rt, const syntax::Query& query,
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
        sort_rows(rows, specs, limit, rt.settings_.orderby_force, ev);
    }
    if (limit != 0 && rows.size() > limit) rows.resize(limit);
    return rows;
}

IntermediateResult Runtime::Impl::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    if (const MatchOp* op = compiled_op(&pattern)) return matcher_.run(*op, limit);
    return matcher_.run_path_pattern(pattern, limit);
}

void Runtime::Impl::start_plain_chain() {
    matcher_.set_path_search_context(engine::PathSearchContext{});
}

std::optional<IntermediateResult> Runtime::Impl::Hooks::try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                                     const engine::SeededRepeat& seeded,
                                                                                     std::size_t limit,
                                                                                     const engine::SeededSelection* shortest) {
    return engine::concat_with_edge_repetition(rt, left, seeded, limit, shortest);
}

IntermediateResult Runtime::Impl::Hooks::run_repetition_unbounded_mode(const syntax::PathPattern& inner,
                                                                    engine::PatternRun rows,
                                                                    std::size_t lb, syntax::PathMode mode,
                                                                    std::size_t limit) {
    return engine::run_repetition_unbounded_mode(rt, inner, lb, mode, limit, rows);
}

IntermediateResult Runtime::Impl::Hooks::run_repetition_shortest(const syntax::PathPattern& inner, engine::PatternRun rows,
                                                              std::size_t lb, std::size_t k, bool groups,
                                                              std::size_t limit, const engine::NodeSet* sources,
                                                              std::optional<std::size_t> ub) {
    return engine::run_repetition_shortest(rt, inner, lb, k, groups, limit, sources, rows, ub);
}

std::optional<IntermediateResult> Runtime::Impl::Hooks::try_shortest_bfs(const engine::ShortestBfsShape& shape,
                                                                      engine::EndpointRuns ends, std::size_t limit) {
    return engine::shortest_bfs_rows(rt, shape, limit, ends);
}

std::optional<IntermediateResult> Runtime::Impl::Hooks::try_pinned_shortest_bfs(const engine::PinnedShortest& plan,
                                                                             engine::EndpointRuns ends,
                                                                             const IntermediateResult& left) {
    return engine::pinned_shortest_bfs(rt, plan, left, ends);
}

IntermediateResult Runtime::Impl::Hooks::apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) {
    return engine::apply_path_prefix(std::move(rows), prefix);
}

IntermediateResult Runtime::Impl::run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) {
    const engine::CorrelationStack::Frame frame = st_->correlation_.push(outer);
    return run_path_pattern(pattern, 0);
}

engine::ExprResult Runtime::Impl::run_expr(const syntax::Expr& expr, const Assignment& row) {
    engine::EvalContext ctx{
        .store = st_->view_,
        .vars = vars_,
        .scope = st_->comprehension_scope_,
        .correlation = st_->correlation_,
        .subqueries = this,
        .group_vars = &st_->group_vars_,
        .vectors = nearest_.get(),
    };
    return engine::run_expr(ctx, row, expr);
}

engine::ExprResult Runtime::Impl::exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                                      bool negate) {
    const engine::PathSearchContext context = matcher_.path_search_context();
    engine::ExprResult result = engine::eval_exists(*this, row, body, id, negate);
    matcher_.set_path_search_context(context);
    return result;
}

engine::ExprResult Runtime::Impl::value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) {
    const engine::PathSearchContext context = matcher_.path_search_context();
    engine::ExprResult result = engine::eval_value_subquery(*this, row, body, id);
    matcher_.set_path_search_context(context);
    return result;
}

std::optional<IntermediateResult> Runtime::Impl::offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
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

// The runtime's MATCH chain: the hand-off of NEAREST, the chain of MATCH and
// OPTIONAL MATCH statements and the pinned runs, each through the joins of
// joins.hpp with this runtime as their `MatchRuntime`.

namespace {

using P = syntax::PathPattern;

// The node a pin fixes `desc`'s variable to, if any.
std::optional<std::uint32_t> pinned_node_of(const std::optional<syntax::Descriptor>& desc,
                                            std::span<const engine::Pin> pins) {
    if (!desc || !desc->var) return std::nullopt;
    for (const engine::Pin& pin : pins) {
        if (pin.var == *desc->var) return pin.node;
    }
    return std::nullopt;
}

// Whether a descriptor carries expression entries, which only the matcher
// evaluates.
bool has_value_filters(const std::optional<syntax::Descriptor>& desc) {
    return desc && !desc->value_filters.empty();
}

}  // namespace

struct Runtime::Impl::NearestAdapter final : engine::NearestCaller {
    Impl& rt;

    explicit NearestAdapter(Impl& runtime) : rt(runtime) {}

    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) override {
        return rt.run_match_chain(query, cap);
    }
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins,
                                                       std::size_t limit) override {
        return rt.pinned_run_multi(pattern, pins, limit);
    }
    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) override {
        return rt.run_expr(expr, row);
    }
    Budget& budget() override { return rt.budget_; }
    VarTable& vars() override { return rt.vars_; }
    bool join_engine_on() const override { return rt.join_engine_on(); }
    engine::IndexHandle triple_index() override { return rt.triple_index(); }
};

IntermediateResult Runtime::Impl::run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap) {
    if (!query.nearest) return run_match_chain(query, cap);
    // Without vector search NEAREST finds nothing.
    if (nearest_ == nullptr) return {};
    NearestAdapter host(*this);
    return nearest_->evaluate(host, query);
}

IntermediateResult Runtime::Impl::run_match_chain(const syntax::Query& query, std::size_t cap) {
    if (const MatchOp* op = compiled_collapsed(query)) {
        // What `engine::run_match_chain` does with a chain of one collapsed
        // pattern, over its compiled operators.
        start_plain_chain();
        return matcher_.run(*op, cap);
    }
    if (const std::vector<engine::StatementStep>* steps = compiled_steps(query)) {
        // The same for a chain run statement by statement, over its steps.
        start_plain_chain();
        IntermediateResult rows =
            engine::run_steps(*this, std::span<const engine::StatementStep>(*steps),
                              engine::first_statement_cap(query, cap));
        if (cap > 0 && rows.size() > cap) rows.resize(cap);
        return rows;
    }
    ++uncompiled_chain_runs_;
    return engine::run_match_chain(*this, query, cap, settings_.chain);
}

IntermediateResult Runtime::Impl::run_compiled_chain(const syntax::Query& query, std::size_t cap) {
    const std::unique_ptr<const exec::CompiledMatch> compiled = compile_chain(query, nullptr, 0);
    const ChainScope scope(*this, compiled.get());
    return run_match_chain(query, cap);
}

std::optional<IntermediateResult> Runtime::Impl::pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                         std::uint32_t node) {
    return engine::pinned_run(*this, pattern, name, node);
}

std::optional<IntermediateResult> Runtime::Impl::pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const engine::Pin> pins, std::size_t limit) {
    return engine::pinned_run_multi(*this, pattern, pins, limit);
}

std::optional<IntermediateResult> Runtime::Impl::run_pinned_shortest(const engine::PinnedShortest* plan,
                                                                  const IntermediateResult& left) {
    return engine::pinned_shortest_rows(*this, plan, left);
}

engine::PinnedTailRoute Runtime::Impl::pinned_tail_route(const syntax::PathPattern& pattern) {
    const plan::QueryPlan* p = st_->running_plan_;
    if (p != nullptr) {
        for (const auto& [at, route] : p->pinned_tails) {
            if (at == &pattern) return route;
        }
    }
    // An OPTIONAL statement of a subquery body, settled when the body was
    // planned.
    for (const auto& [id, body] : st_->subquery_state_.plans) {
        for (const auto& [at, route] : engine::detail::planned_pinned_tails(*body)) {
            if (at == &pattern) return route;
        }
    }
    return engine::PinnedTailRoute::AtRun;
}

void Runtime::Impl::note_pinned_tail(const syntax::PathPattern& pattern, const engine::PinnedTailRows& rows) {
    if (settings_.debug_plan) st_->pinned_tail_rows_[&pattern].add(rows);
}

namespace {

// A body of one directed edge between two node variables: (a)-[e]->(b) or
// (a)<-[e]-(b), a and b distinct, e (if named) neither, and no expression
// entries, so that the element tests decide a row.
struct AdjacencyShape {
    const syntax::Descriptor* a;
    const syntax::Descriptor* b;
    const std::optional<syntax::Descriptor>* edge;
    bool forward;
};

std::optional<AdjacencyShape> adjacency_shape(const syntax::PathPattern& pattern) {
    const auto* outer = pattern.get_if<P::Concat>();
    const auto* inner = outer != nullptr ? outer->left->get_if<P::Concat>() : nullptr;
    const auto* a = inner != nullptr ? inner->left->get_if<P::Node>() : nullptr;
    const auto* b = outer != nullptr ? outer->right->get_if<P::Node>() : nullptr;
    const auto* right = inner != nullptr ? inner->right->get_if<P::EdgeRight>() : nullptr;
    const auto* left = inner != nullptr ? inner->right->get_if<P::EdgeLeft>() : nullptr;
    if (a == nullptr || b == nullptr || (right == nullptr && left == nullptr)) return std::nullopt;
    if (!a->desc || !a->desc->var || !b->desc || !b->desc->var || *a->desc->var == *b->desc->var) return std::nullopt;
    const std::optional<syntax::Descriptor>& edge = right != nullptr ? right->desc : left->desc;
    const bool edge_free = !edge || !edge->var || (*edge->var != *a->desc->var && *edge->var != *b->desc->var);
    if (!edge_free || has_value_filters(a->desc) || has_value_filters(b->desc) || has_value_filters(edge))
        return std::nullopt;
    return AdjacencyShape{&*a->desc, &*b->desc, &edge, right != nullptr};
}

}  // namespace

engine::PinnedRoute Runtime::Impl::pinned_route(const syntax::PathPattern& collapsed) {
    return join_engine_on() && adjacency_shape(collapsed) ? engine::PinnedRoute::Adjacency
                                                          : engine::PinnedRoute::Engine;
}

std::optional<bool> Runtime::Impl::pinned_exists(const syntax::PathPattern& pattern, std::span<const engine::Pin> pins,
                                                 engine::PinnedRoute route, engine::BodyRoute& by) {
    by = engine::BodyRoute::Engine;
    // The planned lookup, when the outer row pins both ends.
    if (route == engine::PinnedRoute::Adjacency && join_engine_on()) {
        const std::optional<AdjacencyShape> shape = adjacency_shape(pattern);
        KELVRA_CHECK(shape.has_value(), "an adjacency lookup planned for a body of another shape");
        const std::optional<syntax::Descriptor>& edge = *shape->edge;
        const auto pin_of = [&](const syntax::Descriptor& desc) -> std::optional<std::uint32_t> {
            for (const engine::Pin& pin : pins) {
                if (pin.var == *desc.var) return pin.node;
            }
            return std::nullopt;
        };
        const std::optional<std::uint32_t> na = pin_of(*shape->a);
        const std::optional<std::uint32_t> nb = pin_of(*shape->b);
        if (na && nb && !pinned_node_of(edge, pins)) {
            const syntax::Descriptor* edge_desc = edge ? &*edge : nullptr;
            by = engine::BodyRoute::Fallback;
            if (!engine::filter_node(store_, *na, shape->a) || !engine::filter_node(store_, *nb, shape->b)) {
                return false;
            }
            const std::uint32_t from = shape->forward ? *na : *nb;
            const std::uint32_t to = shape->forward ? *nb : *na;
            for (const std::uint32_t e : store_.outgoing_edges(from)) {
                if (store_.tgt(e) == to && engine::filter_edge(store_, e, edge_desc)) return true;
            }
            return false;
        }
    }
    std::optional<IntermediateResult> rows = pinned_run_multi(pattern, pins, 1);
    if (!rows) return std::nullopt;
    return !rows->empty();
}

namespace {

// The EXISTS and NOT EXISTS conjuncts of `cond`, in order, into `terms`;
// false when some conjunct is anything else.
bool exists_conjuncts(const syntax::Expr& cond, std::vector<std::pair<const syntax::Expr::Subquery*, bool>>& terms) {
    if (const auto* b = cond.get_if<syntax::Expr::Binop>(); b != nullptr && b->op == syntax::BinOp::And)
        return exists_conjuncts(*b->left, terms) && exists_conjuncts(*b->right, terms);
    if (const auto* e = cond.get_if<syntax::Expr::Exists>()) {
        terms.emplace_back(e, false);
        return true;
    }
    if (const auto* n = cond.get_if<syntax::Expr::NotExists>()) {
        terms.emplace_back(n, true);
        return true;
    }
    return false;
}

}  // namespace

bool Runtime::Impl::filter_nodes(const syntax::Expr& cond, VarId var, std::span<const std::uint32_t> nodes,
                                 std::vector<std::uint32_t>& kept) {
    const engine::SubquerySettings& settings = subquery_state().settings;
    if (nodes.empty() || !settings.semi_join) return false;
    if (settings.exists_pin && nodes.size() < settings.pinned_keys_before_semi_join) return false;
    std::vector<std::pair<const syntax::Expr::Subquery*, bool>> terms;
    if (!exists_conjuncts(cond, terms)) return false;
    // Each term's set, made once for the statement (the first batch makes it).
    std::vector<std::pair<std::shared_ptr<const std::vector<std::uint64_t>>, bool>> sets;
    sets.reserve(terms.size());
    {
        const engine::PathSearchContext context = matcher_.path_search_context();
        for (const auto& [sub, negate] : terms) {
            auto set = engine::exists_node_set(*this, nodes.front(), var, *sub->body, sub->id);
            if (!set) break;
            sets.emplace_back(std::move(set), negate);
        }
        matcher_.set_path_search_context(context);
    }
    if (sets.size() != terms.size()) return false;
    for (const auto& [sub, negate] : terms) engine::note_node_batch(*this, sub->id);
    for (const std::uint32_t node : nodes) {
        const std::size_t word = node >> 6;
        bool holds = true;
        for (const auto& [set, negate] : sets) {
            const std::vector<std::uint64_t>& bits = *set;
            const bool found = word < bits.size() && ((bits[word] >> (node & 63)) & 1) != 0;
            if (found == negate) {
                holds = false;
                break;
            }
        }
        if (holds) kept.push_back(node);
    }
    return true;
}

namespace {

// The core of a body's collapsed pattern under its conditions, as a streamed
// statement's goes to the join engine (`plan::pattern_shape`), with the
// conditions the engine's rows take (the core's own first); absent when the
// shape does not go whole.
std::optional<std::pair<const P*, std::vector<const syntax::Expr*>>> streamed_core(const syntax::Query& body,
                                                                                  const P& collapsed) {
    if (body.has_any_optional() || body.has_any_selected()) return std::nullopt;
    std::vector<const syntax::Expr*> outer;
    const P* core = &collapsed;
    while (const auto* f = core->get_if<P::Filter>()) {
        if (f->pattern->kind() == P::Kind::Node || engine::move_endpoint_conditions(*f)) return std::nullopt;
        outer.push_back(&f->cond);
        core = f->pattern.get();
    }
    if (core->kind() != P::Kind::Concat && core->kind() != P::Kind::Join) return std::nullopt;
    std::vector<const syntax::Expr*> conds = engine::filter_conditions(*core);
    conds.insert(conds.end(), outer.begin(), outer.end());
    return std::pair{core, std::move(conds)};
}

}  // namespace

bool Runtime::Impl::streams_body(const syntax::Query& body, const syntax::PathPattern& collapsed) {
    return join_engine_on() && streamed_core(body, collapsed).has_value();
}

engine::BodyRoute Runtime::Impl::stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed, bool offer,
                                             engine::RowConsumer& consumer) {
    // As planned, the core goes to the engine, which may decline it.
    if (offer && join_engine_on()) {
        if (auto core = streamed_core(body, collapsed)) {
            start_plain_chain();
            if (stream_offer(*core->first, core->second, {}, consumer)) return engine::BodyRoute::Engine;
        }
    }
    for (ResultRow& row : run_match_chain(body, 0)) {
        if (!consumer.accept(row)) break;
    }
    return engine::BodyRoute::Fallback;
}

namespace {

// Counts the rows handed to it; reads the bindings, so that the engine does
// not set up a count of its own for a search this small.
struct Tally final : engine::RowConsumer {
    std::uint64_t rows = 0;
    Content content() const override { return Content::Bindings; }
    bool accept(ResultRow&) override {
        ++rows;
        return true;
    }
    bool accept_count(ResultRow&, std::uint64_t n) override {
        rows += n;
        return true;
    }
};

// Counts the rows handed to it per node of one variable, in an array by
// node id: one that grows to the largest node seen, or one of a fixed length
// (nodes past its end are not counted).
struct TallyByNode final : engine::RowConsumer {
    std::string_view var;
    VarId id;
    std::vector<std::uint64_t>* growing = nullptr;
    std::span<std::uint64_t> fixed;
    TallyByNode(std::string_view v, VarId i, std::vector<std::uint64_t>& c) : var(v), id(i), growing(&c) {}
    TallyByNode(std::string_view v, VarId i, std::span<std::uint64_t> c) : var(v), id(i), fixed(c) {}
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override { return std::set<std::string>{std::string(var)}; }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t n) override {
        const model::PathValue* b = row.assignment.get(id);
        KELVRA_CHECK(b != nullptr && b->is_node(), "a counted row without its node");
        const std::uint32_t node = b->id();
        if (growing != nullptr) {
            std::vector<std::uint64_t>& counts = *growing;
            if (node >= counts.size()) counts.resize(std::max<std::size_t>(std::size_t{node} + 1, counts.size() * 2), 0);
            counts[node] += n;
        } else if (node < fixed.size()) {
            fixed[node] += n;
        }
        return true;
    }
};

// Sets `node`'s bit, growing the set to at least twice its words.
void mark_node(std::vector<std::uint64_t>& bits, std::uint32_t node) {
    const std::size_t word = node >> 6;
    if (word >= bits.size()) bits.resize(std::max(word + 1, bits.size() * 2), 0);
    bits[word] |= std::uint64_t{1} << (node & 63);
}

// A counted statement's matches are counted for every node at once after a
// pinned run per this many tuples of the triple index (at least
// `kMinProbes`): a pinned run costs far more than a step of that count, and
// a few head rows still take only their own nodes' runs.
constexpr std::size_t kTuplesPerProbe = 1024;
constexpr std::size_t kMinProbes = 16;

// The nodes carrying the far node's label of `step`, as a bitset over node
// ids (empty without one).
template <model::GraphAccess G>
std::vector<std::uint64_t> allowed_far_nodes(const G& store, const engine::EdgeStep& step) {
    std::vector<std::uint64_t> bits;
    if (!step.far_label) return bits;
    if (std::optional<model::IdList> ids = store.nodes_with_label(*step.far_label)) {
        for (const std::uint32_t n : *ids) mark_node(bits, n);
    }
    return bits;
}

// The directed edges of `step`'s edge label (any, without one), in the
// store's order; absent when the label has none listed.
template <model::GraphAccess G>
std::optional<model::IdList> step_edges(const G& store, const engine::EdgeStep& step) {
    if (step.edge_label) return store.directed_edges_with_label(*step.edge_label);
    return store.edges_directed();
}

// Hands `take` the near end of every directed edge of `step`'s edge label
// (any, without one) whose far end is in `allowed` (a bitset over node ids;
// null: any node).
template <model::GraphAccess G, class Take>
void for_each_step_match(const G& store, const engine::EdgeStep& step, const std::vector<std::uint64_t>* allowed,
                         Take&& take) {
    model::IdList edges;
    if (step.edge_label) {
        std::optional<model::IdList> labelled = store.directed_edges_with_label(*step.edge_label);
        if (!labelled) return;
        edges = std::move(*labelled);
    } else {
        edges = store.edges_directed();
    }
    constexpr std::size_t kPollEvery = 1 << 16;
    // Kept in locals: the compiler cannot see that `take` leaves them alone
    // and would read them again for every edge.
    const bool outgoing = step.outgoing;
    const std::size_t count = edges.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kPollEvery == 0) support::poll_interrupt();
        const std::uint32_t e = edges[i];
        if (allowed != nullptr) {
            const std::uint32_t to = outgoing ? store.tgt(e) : store.src(e);
            const std::size_t word = to >> 6;
            if (word >= allowed->size() || (((*allowed)[word] >> (to & 63)) & 1) == 0) continue;
        }
        take(outgoing ? store.src(e) : store.tgt(e));
    }
}

// The same handing `take` the near and the far end of each such edge.
template <model::GraphAccess G, class Take>
void for_each_step_edge(const G& store, const engine::EdgeStep& step, const std::vector<std::uint64_t>* allowed,
                        Take&& take) {
    const std::optional<model::IdList> listed = step_edges(store, step);
    if (!listed) return;
    const model::IdList& edges = *listed;
    constexpr std::size_t kPollEvery = 1 << 16;
    const bool outgoing = step.outgoing;
    const std::size_t count = edges.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kPollEvery == 0) support::poll_interrupt();
        const std::uint32_t e = edges[i];
        const std::uint32_t near = outgoing ? store.src(e) : store.tgt(e);
        const std::uint32_t far = outgoing ? store.tgt(e) : store.src(e);
        if (allowed != nullptr) {
            const std::size_t word = far >> 6;
            if (word >= allowed->size() || (((*allowed)[word] >> (far & 63)) & 1) == 0) continue;
        }
        take(near, far);
    }
}

// Whether `consumer` reads of a row only names in `vars`, and takes rows that
// agree on them as one row and a count.
bool counts_suffice(const engine::RowConsumer& consumer, const syntax::NameSet& vars) {
    using Content = engine::RowConsumer::Content;
    if (consumer.content() == Content::Nothing) return true;
    if (consumer.content() != Content::Bindings) return false;
    const std::optional<std::set<std::string>> reads = consumer.read_vars();
    return reads && std::all_of(reads->begin(), reads->end(), [&](const std::string& v) { return vars.contains(v); });
}

}  // namespace

struct Runtime::Impl::Counts {
    // One counted OPTIONAL statement and what it has learnt of its matches.
    struct TailCount {
        const syntax::PathPattern* pattern = nullptr;
        std::vector<const syntax::Expr*> conds;
        std::span<const std::string> shared;
        std::vector<VarId> ids;
        std::vector<engine::Pin> pins;
        // With one shared variable: the matches per node probed so far; once
        // `whole`, those of every node by node id in `all` instead (a node past
        // its end has none).
        support::HashMap<std::uint32_t, std::uint64_t> matches;
        std::vector<std::uint64_t> all;
        bool whole = false;
        std::size_t probes = 0;
        // The probes after which every node's matches are counted at once.
        std::size_t probe_limit = 0;
        // Planning settled the general rows, or the engine declined a pinned
        // run: rows meet the general rows.
        bool declined = false;
        std::optional<IntermediateResult> general;
        // What the rows took, for the plan's print.
        engine::PinnedTailRows ran;

        // The factor statement `t` adds to the count of head row `row`:
        // max(1, the rows it matches with it).
        static std::uint64_t factor(Impl& rt, TailCount& t, const ResultRow& row) {
            t.pins.clear();
            bool unpinnable = false;
            for (std::size_t i = 0; i < t.ids.size(); ++i) {
                const model::PathValue* b = row.assignment.get(t.ids[i]);
                if (b != nullptr && b->is_node()) {
                    t.pins.push_back(engine::Pin{t.shared[i], b->id()});
                } else if (b != nullptr && b->is_null()) {
                    // The row cannot match: it stays once, with nulls.
                    ++t.ran.nulls;
                    return 1;
                } else {
                    unpinnable = true;
                }
            }
            const auto at_least_one = [](std::uint64_t n) { return std::max<std::uint64_t>(n, 1); };
            if (!unpinnable && !t.declined) {
                const bool single = t.pins.size() == 1;
                if (single) {
                    const std::uint32_t node = t.pins.front().node;
                    if (t.whole) {
                        ++t.ran.counted;
                        return node < t.all.size() ? at_least_one(t.all[node]) : 1;
                    }
                    if (const auto it = t.matches.find(node); it != t.matches.end()) {
                        ++t.ran.counted;
                        return at_least_one(it->second);
                    }
                    if (t.probes >= t.probe_limit) {
                        TallyByNode all(t.shared.front(), t.ids.front(), t.all);
                        if (rt.stream_offer(*t.pattern, t.conds, {}, all)) {
                            t.whole = true;
                            t.matches = {};
                            ++t.ran.whole_runs;
                            ++t.ran.counted;
                            return node < t.all.size() ? at_least_one(t.all[node]) : 1;
                        }
                        t.all = {};
                        t.probes = 0;
                    }
                }
                Tally tally;
                if (rt.stream_offer(*t.pattern, t.conds, t.pins, tally)) {
                    ++t.probes;
                    ++t.ran.pinned;
                    if (single) t.matches.emplace(t.pins.front().node, tally.rows);
                    return at_least_one(tally.rows);
                }
                t.declined = true;
                t.ran.declined = true;
            }
            ++t.ran.general;
            // What the left outer join gives the row: one row per general row that
            // agrees with it, or the row itself with nulls.
            if (!t.general) t.general = rt.run_path_pattern(*t.pattern, 0);
            const auto agreeing = std::count_if(t.general->begin(), t.general->end(), [&](const ResultRow& q) {
                return Assignment::can_unify(row.assignment, q.assignment);
            });
            return at_least_one(static_cast<std::uint64_t>(agreeing));
        }
    };

    // The counted tail of a streamed chain (`plan::CountedTail`): each head
    // row handed to `consumer` once, with the number of rows the chain makes
    // of it as its count. The consumer must read only the head's variables.
    static void optional_tail(Impl& rt, const plan::StreamShape& shape, engine::RowConsumer& consumer) {
        const syntax::Query& query = *shape.optional_tail;
        const plan::CountedTail& tail = *shape.counted;
        std::vector<TailCount> counts(query.matches.size() - tail.from);
        std::set<std::string> reads;
        if (consumer.content() != engine::RowConsumer::Content::Nothing) reads = *consumer.read_vars();
        const engine::IndexHandle index = rt.triple_index();
        const std::size_t tuples = rt.join_ != nullptr && index != nullptr ? rt.join_->tuple_count(*index) : 0;
        const std::size_t probe_limit = std::max(kMinProbes, tuples / kTuplesPerProbe);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            TailCount& t = counts[i];
            t.probe_limit = probe_limit;
            t.pattern = &query.matches[tail.from + i].pattern;
            // Planning asked the engine for the statement's pattern; where
            // it could not, the first pinned run tells.
            t.declined = rt.pinned_tail_route(*t.pattern) == engine::PinnedTailRoute::General;
            t.conds = engine::filter_conditions(*t.pattern);
            t.shared = tail.shared[i];
            for (const std::string& name : t.shared) {
                t.ids.push_back(rt.vars_.intern(name));
                reads.insert(name);
            }
        }

        // Each head row (or rows that agree on what is read, with their count)
        // passes on with the product of the factors.
        struct Head final : engine::RowConsumer {
            Impl& rt;
            std::vector<TailCount>& counts;
            const std::set<std::string>& reads;
            engine::RowConsumer& next;
            Head(Impl& r, std::vector<TailCount>& c, const std::set<std::string>& v, engine::RowConsumer& n)
                : rt(r), counts(c), reads(v), next(n) {}
            Content content() const override { return Content::Bindings; }
            std::optional<std::set<std::string>> read_vars() const override { return reads; }
            bool accept(ResultRow& row) override { return accept_count(row, 1); }
            bool accept_count(ResultRow& row, std::uint64_t n) override {
                support::poll_interrupt();
                for (TailCount& t : counts) n *= TailCount::factor(rt, t, row);
                return next.accept_count(row, n);
            }
        } head(rt, counts, reads, consumer);
        // What each statement's rows took goes to the plan's print when the
        // tail ends, however it ends.
        struct Note {
            Impl& rt;
            std::vector<TailCount>& counts;
            ~Note() {
                try {
                    for (const TailCount& t : counts) rt.note_pinned_tail(*t.pattern, t.ran);
                } catch (...) {
                }
            }
        } note{rt, counts};

        if (tail.head) {
            rt.stream_shape(*tail.head, 0, head);
            return;
        }
        rt.start_plain_chain();
        std::vector<engine::StatementStep> own;
        const std::vector<engine::StatementStep>* steps = rt.compiled_steps(query);
        if (steps == nullptr) {
            own = chain_steps(query, query.matches.size(), rt.settings_.chain);
            steps = &own;
        }
        const auto head_steps = std::span<const engine::StatementStep>(*steps).first(tail.from);
        for (ResultRow& row : engine::run_steps(rt, head_steps, 0)) {
            if (!head.accept(row)) return;
        }
    }

    // The nodes that carry `step`'s far label and pass its far node's
    // comparisons and `conds` (conditions on the far node alone), read from
    // property columns, as a bitset over node ids; absent when some test is
    // not one the columns answer.
    static std::optional<std::vector<std::uint64_t>> far_nodes_passing(Impl& rt, const engine::EdgeStep& step,
                                                                       std::vector<const syntax::Expr*> conds) {
        if (step.far == nullptr || !step.far->var) return std::nullopt;
        columns::ColumnScanShape shape;
        shape.var = *step.far->var;
        shape.preds = &step.far->value_preds;
        for (const syntax::ValuePred& pred : step.far->value_preds) {
            if (!syntax::is_comparison(pred.op)) return std::nullopt;
        }
        for (const syntax::Expr* cond : conds) {
            if (!columns::compiles(*cond, shape.var)) return std::nullopt;
        }
        shape.conds = std::move(conds);
        const std::unique_ptr<columns::ColumnSource> source = rt.column_source(step.far_label);
        const std::optional<std::span<const std::uint32_t>> ids = source->node_ids();
        if (!ids) return std::nullopt;
        std::vector<std::uint64_t> bits;
        for (const std::uint32_t row : columns::NodeFilter(shape).rows(*source)) mark_node(bits, (*ids)[row]);
        return bits;
    }

    // Hands `take` the near node of each match of `step` from `var` under
    // `conds` (the body's conditions, split at AND, each over the far node
    // alone or over both ends), by one pass over the step's edge list: the
    // far node's comparisons and its own parts as a set of allowed nodes
    // read from its columns, the parts that read both ends run a batch of
    // edges at a time over the near node's columns (over every node: the
    // near end carries no label of its own) and the far node's. A part that
    // is null or fails on an edge drops it, as the body's WHERE drops such a
    // row. False, nothing handed over, when the columns answer no test of
    // the far node's own or some part compiles over neither.
    template <class Take>
    static bool each_pair_match(Impl& rt, const engine::EdgeStep& step, std::string_view var,
                                std::span<const syntax::Expr* const> conds, Take&& take) {
        if (step.far == nullptr || !step.far->var) return false;
        const std::string_view far = *step.far->var;
        std::vector<const syntax::Expr*> own;
        std::vector<const syntax::Expr*> pairs;
        if (!columns::step_parts(conds, var, far, own, pairs)) return false;
        columns::Program program = columns::Program::over({std::string(var), std::string(far)});
        std::vector<std::size_t> tests;
        for (const syntax::Expr* part : pairs) tests.push_back(program.add(*part));
        std::optional<std::vector<std::uint64_t>> allowed;
        if (!own.empty() || !step.far->value_preds.empty()) {
            allowed = far_nodes_passing(rt, step, std::move(own));
            if (!allowed) return false;
        } else if (step.far_label) {
            allowed = allowed_far_nodes(rt.store_, step);
        }
        // Variable 0 is the near node, 1 the far one.
        const std::array<std::unique_ptr<columns::ColumnSource>, 2> sources{rt.column_source(std::nullopt),
                                                                           rt.column_source(step.far_label)};
        const std::array<std::shared_ptr<const columns::LabelNodes>, 2> rows{sources[0]->label_nodes(),
                                                                             sources[1]->label_nodes()};
        KELVRA_CHECK(rows[0] != nullptr && rows[1] != nullptr, "property columns without their node lists");
        std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
        for (std::size_t i = 0; i < program.attrs().size(); ++i) {
            cols.push_back(sources[program.attr_var(i)]->column(program.attrs()[i]));
        }
        columns::BatchRun run(program, std::move(cols));
        // A batch of edges: their ends' rows in the columns, and their near
        // nodes. Every node has a row over every node, and every allowed far
        // node one in its label's columns.
        std::vector<std::uint32_t> near_at(columns::kBatch), far_at(columns::kBatch), near_node(columns::kBatch);
        const std::array<const std::uint32_t*, 2> at{near_at.data(), far_at.data()};
        std::size_t n = 0;
        const auto flush = [&] {
            run.run_at(at, n);
            for (std::size_t i = 0; i < n; ++i) {
                bool keep = true;
                for (const std::size_t k : tests) keep = keep && run.vec(k).is_true(i);
                if (keep) take(near_node[i]);
            }
            n = 0;
        };
        for_each_step_edge(rt.store_, step, allowed ? &*allowed : nullptr, [&](std::uint32_t from, std::uint32_t to) {
            near_at[n] = rows[0]->at(from);
            far_at[n] = rows[1]->at(to);
            KELVRA_CHECK(near_at[n] != columns::LabelNodes::kNone && far_at[n] != columns::LabelNodes::kNone,
                         "an edge step's end without its row in the columns");
            near_node[n] = from;
            if (++n == columns::kBatch) flush();
        });
        if (n != 0) flush();
        return true;
    }

    // The near nodes `each_pair_match` gives for `body`'s step from `var`,
    // as a bitset over node ids; absent when the columns answer no test of
    // the far node's own. Kept out of line: inlined, it slows the loop of
    // the plain edge list beside it.
    [[gnu::noinline]] static std::optional<std::vector<std::uint64_t>> pair_step_nodes(
        Impl& rt, const engine::EdgeStep& step, std::string_view var, const syntax::Query& body) {
        const std::vector<const syntax::Expr*> conds = engine::filter_conditions(body.matches.front().pattern);
        std::vector<std::uint64_t> bits;
        if (!each_pair_match(rt, step, var, conds, [&](std::uint32_t from) { mark_node(bits, from); })) {
            return std::nullopt;
        }
        return bits;
    }

    // Adds to matches[n] the matches of `step` (under `conds`, conditions on
    // its far node alone, or on both ends under `Pairs`) from each node n
    // below matches.size(), by one pass over the step's edge list: the far
    // node's label as a set of allowed nodes (`Edges`), or its tests read
    // from property columns into that set (`Columns`), and the conditions
    // on both ends tested edge by edge over their columns (`Pairs`,
    // `each_pair_match`). False, nothing added, when the columns answer no
    // test (planning settles the route where they do).
    static bool edge_list_matches(Impl& rt, const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                                  plan::StepMatches route, std::span<std::uint64_t> matches) {
        // The near nodes gathered first, then counted a range of node ids at
        // a time: counted as they come, in the edges' order, nearly every
        // increment would miss the cache once the counts outgrow it.
        const std::size_t size = matches.size();
        std::vector<std::uint32_t> near;
        if (!each_edge_list_match(rt, step, conds, route, [&](std::uint32_t from) {
                if (from < size) near.push_back(from);
            })) {
            return false;
        }
        constexpr unsigned kRangeBits = 13;
        std::vector<std::uint32_t> start((size >> kRangeBits) + 2, 0);
        for (const std::uint32_t n : near) ++start[(n >> kRangeBits) + 1];
        for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
        std::vector<std::uint32_t> by_range(near.size());
        for (const std::uint32_t n : near) by_range[start[n >> kRangeBits]++] = n;
        std::uint64_t* const out = matches.data();
        for (const std::uint32_t n : by_range) ++out[n];
        return true;
    }

    // Hands `take` the near node of each match of `step` (under `conds`) by
    // the route `route`, as `edge_list_matches` counts them; false, nothing
    // handed over, when the columns answer no test.
    template <class Take>
    static bool each_edge_list_match(Impl& rt, const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                                     plan::StepMatches route, Take&& take) {
        KELVRA_CHECK(route != plan::StepMatches::Engine, "an edge list's matches routed to the join engine");
        if (route == plan::StepMatches::Pairs) return each_pair_match(rt, step, step.near, conds, take);
        std::vector<std::uint64_t> allowed;
        if (route == plan::StepMatches::Columns) {
            std::optional<std::vector<std::uint64_t>> passing =
                far_nodes_passing(rt, step, std::vector<const syntax::Expr*>(conds.begin(), conds.end()));
            if (!passing) return false;
            allowed = std::move(*passing);
        } else {
            allowed = allowed_far_nodes(rt.store_, step);
        }
        const bool tested = route == plan::StepMatches::Columns || step.far_label;
        for_each_step_match(rt.store_, step, tested ? &allowed : nullptr, take);
        return true;
    }

    // Adds to matches[n] the matches of a left join's edge step from each
    // node n below matches.size(), counted by the join engine (the far
    // node's tests are none the columns answer); false, nothing added, when
    // the engine declines.
    static bool step_matches(Impl& rt, const plan::NodeCount& count, std::span<std::uint64_t> matches) {
        // Comparisons on the far node: the join engine answers them over the
        // property columns as a set of allowed nodes, and counts the matches
        // per near node without listing them.
        TallyByNode dense(count.var, rt.vars_.intern(count.var), matches);
        const std::vector<const syntax::Expr*> conds = engine::filter_conditions(*count.body);
        rt.start_plain_chain();
        return rt.stream_offer(*count.body, conds, {}, dense);
    }

    // The count over the nodes of a head of one label (`shape.node_count`),
    // handed to `consumer` (which reads nothing) as one count; false when
    // the counted tail gave it, the join engine having declined the step.
    static bool head_nodes(Impl& rt, const plan::StreamShape& shape, engine::RowConsumer& consumer) {
        const plan::NodeCount& count = *shape.node_count;
        std::optional<model::IdList> head = rt.store_.nodes_with_label(count.label);
        if (!head || head->empty()) return true;
        std::uint64_t total = 0;
        if (count.kind == plan::NodeCount::Kind::LeftJoin && count.matches != plan::StepMatches::Engine) {
            // Each head node stays once with nulls when the step finds nothing
            // from it, else once per match: the heads, plus the matches from
            // them, less the heads with some. Sets of nodes as bits, small
            // enough to stay in cache where an array of counts by node would
            // not.
            const std::uint32_t top = *std::max_element(head->begin(), head->end());
            std::vector<std::uint64_t> heads((std::size_t{top} >> 6) + 1, 0);
            for (const std::uint32_t n : *head) heads[n >> 6] |= std::uint64_t{1} << (n & 63);
            std::vector<std::uint64_t> matched(heads.size(), 0);
            std::uint64_t matches = 0;
            const std::size_t words = heads.size();
            const bool answered = each_edge_list_match(rt, count.step, {}, count.matches, [&](std::uint32_t from) {
                const std::size_t word = from >> 6;
                const std::uint64_t bit = std::uint64_t{1} << (from & 63);
                if (word >= words || (heads[word] & bit) == 0) return;
                ++matches;
                matched[word] |= bit;
            });
            KELVRA_CHECK(answered, "a left join's matches the columns planned for did not answer");
            std::uint64_t with_some = 0;
            for (const std::uint64_t w : matched) with_some += static_cast<std::uint64_t>(std::popcount(w));
            total = head->size() + matches - with_some;
        } else if (count.kind == plan::NodeCount::Kind::LeftJoin) {
            // Each head node stays once with nulls when the step finds nothing
            // from it, else once per match.
            const std::uint32_t top = *std::max_element(head->begin(), head->end());
            std::vector<std::uint64_t> matches(std::size_t{top} + 1, 0);
            if (!step_matches(rt, count, matches)) {
                // The join engine declined: the head's rows, counted one by one.
                KELVRA_CHECK(shape.counted.has_value(), "a left join over nodes without its counted tail");
                optional_tail(rt, shape, consumer);
                return false;
            }
            for (const std::uint32_t n : *head) total += std::max<std::uint64_t>(matches[n], 1);
        } else {
            const auto* exists = count.exists->get_if<syntax::Expr::Exists>();
            const auto* absent = count.exists->get_if<syntax::Expr::NotExists>();
            KELVRA_CHECK(exists != nullptr || absent != nullptr, "a semi join over nodes without its subquery");
            const syntax::Expr::Subquery& sub = exists != nullptr ? static_cast<const syntax::Expr::Subquery&>(*exists)
                                                                  : static_cast<const syntax::Expr::Subquery&>(*absent);
            total = engine::count_exists(rt, *head, rt.vars_.intern(count.var), *sub.body, sub.id, absent != nullptr);
        }
        if (total == 0) return true;
        ResultRow row;
        consumer.accept_count(row, total);
        return true;
    }
};

bool Runtime::Impl::ExecHost::count_step_matches(const engine::EdgeStep& step,
                                                 std::span<const syntax::Expr* const> conds, plan::StepMatches route,
                                                 std::span<std::uint64_t> counts) {
    return Counts::edge_list_matches(rt, step, conds, route, counts);
}

bool Runtime::Impl::stream_shape(const plan::StreamShape& shape, std::size_t limit, engine::RowConsumer& consumer,
                              plan::StreamAnswer* answered, engine::BfsSearchRuns* searches) {
    using Route = plan::StreamShape::Route;
    using Answer = plan::StreamAnswer;
    const auto answer = [&](Answer a) {
        if (answered != nullptr) *answered = a;
    };
    auto pass = [&](ResultRow&& row) {
        support::poll_interrupt();
        return consumer.accept(row);
    };
    // The route was settled with the plan; only the shortcut and the join
    // engine may decline here, each for a reason only the data shows.
    if (shape.shortcut_first &&
        stream_shortest_bfs(*this, *shape.shortest, consumer, searches)) {
        answer(Answer::Shortcut);
        return true;
    }
    switch (shape.route) {
        case Route::LeftJoin:
        case Route::SemiJoin:
            KELVRA_CHECK(counts_suffice(consumer, syntax::NameSet{}),
                         "a count over the head's nodes streamed into a consumer that reads rows");
            answer(Counts::head_nodes(*this, shape, consumer) ? Answer::Planned : Answer::CountedTail);
            break;
        case Route::CountedTail:
            KELVRA_CHECK(counts_suffice(consumer, shape.counted->head_vars),
                         "a counted optional tail streamed into a consumer that reads beyond its head");
            Counts::optional_tail(*this, shape, consumer);
            answer(Answer::Planned);
            break;
        case Route::OptionalTail:
            if (const std::vector<engine::StatementStep>* steps = compiled_steps(*shape.optional_tail)) {
                stream_optional_tail(*this, std::span<const engine::StatementStep>(*steps), pass);
            } else {
                stream_optional_tail(*this, *shape.optional_tail, settings_.chain, pass);
            }
            answer(Answer::Planned);
            break;
        case Route::WalkEnds: {
            // Planning took this route only under a fold whose table does not
            // change when the rows of one end node come together as a count.
            const engine::WalkCountShape& walk = *shape.walk_ends;
            const VarId end = vars_.intern(*walk.end->var);
            if (walk.per_start) {
                // The fold reads the start node too: the ends of each start.
                // When it reads nothing of the end, the rows of one start
                // that come one after another are one row to it: they go
                // together as the first of them with their count.
                const VarId start = vars_.intern(*walk.start->var);
                const std::optional<std::set<std::string>> read = consumer.read_vars();
                const bool ends_read = !read || read->contains(*walk.end->var);
                std::optional<std::pair<std::uint32_t, std::uint32_t>> held;
                std::uint64_t held_walks = 0;
                const auto pass_held = [&] {
                    ResultRow row;
                    row.assignment.extend(start, model::PathValue::node(held->first));
                    row.assignment.extend(end, model::PathValue::node(held->second));
                    return consumer.accept_count(row, held_walks);
                };
                const bool went = engine::for_each_walk_pair(
                    *this, walk, [&](std::uint32_t from, std::uint32_t node, std::uint64_t walks) {
                        if (!ends_read && held && held->first == from) {
                            held_walks += walks;
                            return true;
                        }
                        if (held && !pass_held()) return false;
                        held.emplace(from, node);
                        held_walks = walks;
                        return true;
                    });
                if (went && held) pass_held();
                answer(Answer::Planned);
                break;
            }
            engine::for_each_walk_end(*this, walk, [&](std::uint32_t node, std::uint64_t walks) {
                ResultRow row;
                row.assignment.extend(end, model::PathValue::node(node));
                return consumer.accept_count(row, walks);
            });
            answer(Answer::Planned);
            break;
        }
        case Route::None:
            // A path search the shortcut declined streams nothing.
            answer(Answer::Declined);
            return false;
        case Route::Engine:
            if (join_engine_on() && stream_offer(*shape.core, shape.conds, {}, consumer)) {
                answer(Answer::Engine);
                return true;
            }
            [[fallthrough]];
        case Route::Matcher:
            // The same rows as `run_match_chain`, passed on as they come.
            start_plain_chain();
            if (const MatchOp* op = compiled_op(shape.pattern.get())) {
                // A consumer that only counts takes the number of rows when
                // the pattern's operator can tell it without making them.
                if (limit == 0 && consumer.content() == engine::RowConsumer::Content::Nothing) {
                    if (const std::optional<std::uint64_t> n = matcher_.count_compiled(*op)) {
                        ResultRow empty;
                        if (*n != 0) consumer.accept_count(empty, *n);
                        answer(Answer::Matcher);
                        return true;
                    }
                }
                matcher_.stream_compiled(*op, limit, pass);
            } else {
                matcher_.stream_path_pattern(*shape.pattern, limit, pass);
            }
            answer(Answer::Matcher);
            break;
    }
    return true;
}

namespace {

// The edge step of a body of one MATCH statement from `var`, with the body's
// pattern; absent for any other body.
std::optional<std::pair<engine::EdgeStep, const syntax::PathPattern*>> body_step(const syntax::Query& body,
                                                                                  std::string_view var) {
    if (body.matches.size() != 1 || body.matches.front().is_optional()) return std::nullopt;
    const syntax::PathPattern& pattern = body.matches.front().pattern;
    const syntax::PathPattern* core = &pattern;
    while (const auto* f = core->get_if<syntax::PathPattern::Filter>()) core = f->pattern.get();
    std::optional<engine::EdgeStep> step = engine::edge_step_from(*core, var);
    if (!step) return std::nullopt;
    return std::pair{*step, core};
}

}  // namespace

engine::StepKeys Runtime::Impl::step_keys(const syntax::Query& body, std::string_view var) {
    using K = engine::StepKeys;
    if (!join_engine_on()) return K::Body;
    const auto found = body_step(body, var);
    if (!found) return K::Body;
    const auto& [step, core] = *found;
    const syntax::PathPattern& pattern = body.matches.front().pattern;
    const bool tested = core != &pattern || (step.far != nullptr && !step.far->value_preds.empty());
    if (!tested) return K::Edges;
    // The far node's tests (its comparisons and the body's conditions on it
    // alone) as a column program.
    if (settings_.column_scan_disabled || step.far == nullptr || !step.far->var) return K::Body;
    for (const syntax::ValuePred& pred : step.far->value_preds) {
        if (!syntax::is_comparison(pred.op)) return K::Body;
    }
    // Parts of the conditions that read the near node too (split at AND)
    // are tested edge by edge over both ends' columns.
    std::vector<const syntax::Expr*> own;
    std::vector<const syntax::Expr*> pairs;
    if (!columns::step_parts(engine::filter_conditions(pattern), var, *step.far->var, own, pairs)) return K::Body;
    return pairs.empty() ? K::Columns : K::Pairs;
}

std::optional<std::vector<std::uint64_t>> Runtime::Impl::step_node_set(const syntax::Query& body, std::string_view var,
                                                                     engine::StepKeys route) {
    const auto found = body_step(body, var);
    KELVRA_CHECK(found.has_value() && route != engine::StepKeys::Body, "a semi join by edge steps without its step");
    const engine::EdgeStep& step = found->first;
    if (route == engine::StepKeys::Pairs) return Counts::pair_step_nodes(*this, step, var, body);
    // The far node's tests as a set of allowed nodes.
    std::vector<std::uint64_t> allowed;
    const bool tested = route == engine::StepKeys::Columns;
    if (tested) {
        std::optional<std::vector<std::uint64_t>> passing =
            Counts::far_nodes_passing(*this, step, engine::filter_conditions(body.matches.front().pattern));
        if (!passing) return std::nullopt;
        allowed = std::move(*passing);
    } else {
        allowed = allowed_far_nodes(store_, step);
    }
    std::vector<std::uint64_t> bits;
    for_each_step_match(store_, step, tested || step.far_label ? &allowed : nullptr,
                        [&](std::uint32_t from) { mark_node(bits, from); });
    return bits;
}

// The pattern side of a statement's source compiled once, when its executor
// is built: each pattern the MATCH chain runs through the matcher (the
// collapsed pattern of a chain of plain statements, else every statement's
// pattern, and the patterns of the shape the source streams) turned into its
// tree of pattern operators, and how each statement meets the rows before it
// (`StatementStep`) decided, with the endpoint patterns a pinned shortest
// search of a step may match. While the source runs, the runtime takes those
// operators and steps instead of making them again. The bodies of the
// subqueries the statement evaluates (and of theirs) are compiled with it, so
// that a body run once per outer row does not compile its patterns each time;
// a chain stays in effect for the whole statement (`ChainScope` around the
// executor tree, `CompiledStatement` around data manipulation), so that a
// body evaluated after the source has returned finds its operators too.

struct Runtime::Impl::CompiledChain final : exec::CompiledMatch {
    using Matcher = engine::PathMatcher;

    const syntax::Query* query = nullptr;
    // The chain's collapsed pattern when it runs as one, held apart so that
    // its operators' references stay valid (null when the streamed shape's
    // own pattern serves).
    std::unique_ptr<const syntax::PathPattern> collapsed;
    const MatchOp* collapsed_op = nullptr;
    support::HashMap<const syntax::PathPattern*, typename Matcher::OpPtr> ops;
    // For the print: statements from here on are counted (0: none), and
    // OPTIONAL statements are pushed into the join engine.
    std::size_t counted_from = 0;
    bool pushdown = false;
    // How each statement meets the rows before it, when the chain runs
    // statement by statement.
    std::vector<engine::StatementStep> steps;

    // A subquery body's chain, compiled as the statement's own.
    struct Body {
        std::unique_ptr<const syntax::PathPattern> collapsed;
        const MatchOp* collapsed_op = nullptr;
        std::vector<engine::StatementStep> steps;
    };
    // By the body's address; their patterns' operators are in `ops`.
    support::HashMap<const syntax::Query*, Body> bodies;

    const MatchOp* find(const syntax::PathPattern* pattern) const {
        const auto it = ops.find(pattern);
        return it != ops.end() ? it->second.get() : nullptr;
    }

    const MatchOp& add(Matcher& matcher, const syntax::PathPattern& pattern) {
        auto [it, inserted] = ops.try_emplace(&pattern);
        if (inserted) it->second = matcher.compile(pattern);
        return *it->second;
    }

    // Compiles the endpoint patterns that the pinned shortest searches of
    // `steps` may match, so that a search run for the step finds them here.
    void add_pinned_ends(Matcher& matcher, const std::vector<engine::StatementStep>& steps) {
        for (const engine::StatementStep& step : steps) {
            if (!step.pinned) continue;
            for (const engine::BfsEndpointPlan* end : {&step.pinned->shape.left_end, &step.pinned->shape.right_end})
                if (end->kind != engine::BfsEndpointPlan::Kind::Any) add(matcher, *end->pattern);
        }
    }

    const Body* body(const syntax::Query& q) const {
        const auto it = bodies.find(&q);
        return it != bodies.end() ? &it->second : nullptr;
    }

    // The collapsed operator and the steps compiled for `q`, the chain's own
    // query or one of its bodies; false when `q` is neither.
    bool compiled_for(const syntax::Query& q, const MatchOp*& op,
                      const std::vector<engine::StatementStep>*& out) const {
        if (query == &q) {
            op = collapsed_op;
            out = &steps;
            return true;
        }
        const Body* b = body(q);
        if (b == nullptr) return false;
        op = b->collapsed_op;
        out = &b->steps;
        return true;
    }

    // The same asked of the chains in effect, innermost first: the first
    // that compiled `q` answers.
    static bool compiled_for(const ChainScope* scope, const syntax::Query& q, const MatchOp*& op,
                             const std::vector<engine::StatementStep>*& out) {
        for (; scope != nullptr; scope = scope->outer()) {
            if (scope->chain() != nullptr && scope->chain()->compiled_for(q, op, out)) return true;
        }
        return false;
    }

    // Compiles the bodies of the subqueries that the compiled patterns and
    // `q`'s other expressions (when given) hold, and the bodies nested in
    // those.
    void add_bodies(Matcher& matcher, const engine::ChainSettings& settings, const syntax::Query* q) {
        std::vector<const syntax::PathPattern*> patterns;
        patterns.reserve(ops.size());
        for (const auto& entry : ops) patterns.push_back(entry.first);
        auto visit = [&](const syntax::Expr::Subquery& sub) { add_body(matcher, settings, *sub.body); };
        for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
        if (q != nullptr) for_each_body(*q, visit);
    }

    void add_body(Matcher& matcher, const engine::ChainSettings& settings, const syntax::Query& q) {
        if (q.matches.empty() || bodies.contains(&q)) return;
        Body b;
        // What the runtime's chain runs for the body: its collapsed pattern,
        // or its statements one by one.
        std::vector<const syntax::PathPattern*> patterns;
        if (!q.has_any_optional() && !q.has_any_selected()) {
            b.collapsed = std::make_unique<const syntax::PathPattern>(q.collapsed_pattern());
            b.collapsed_op = &add(matcher, *b.collapsed);
            patterns.push_back(b.collapsed.get());
        } else {
            for (const syntax::MatchStatement& m : q.matches) {
                add(matcher, m.pattern);
                patterns.push_back(&m.pattern);
            }
            b.steps = chain_steps(q, q.matches.size(), settings);
            add_pinned_ends(matcher, b.steps);
        }
        bodies.emplace(&q, std::move(b));
        auto visit = [&](const syntax::Expr::Subquery& sub) { add_body(matcher, settings, *sub.body); };
        for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
        for_each_body(q, visit);
    }

    // The chain's operators compiled for `query`, with the patterns of
    // `shape` when given; its subquery bodies are left to `add_bodies`.
    static std::unique_ptr<CompiledChain> of_query(Impl& rt, const syntax::Query& query,
                                                   const plan::StreamShape* shape, std::size_t counted_from);

    // Notes on the path search of a statement's operators (the first whose
    // route tries the shortcut, which the plan's print marks as pinned to
    // the nodes the statements before it bind) what its pinned runs took.
    static bool note_pinned_search(engine::Operator& tree, const engine::PinnedShortest& pinned) {
        if (tree.kind == engine::OpKind::PathSearch && !tree.route.empty()) {
            tree.ran = engine::pinned_search_ran(pinned);
            return true;
        }
        for (engine::Operator& input : tree.inputs) {
            if (note_pinned_search(input, pinned)) return true;
        }
        return false;
    }

    engine::Operator describe() const override {
        if (collapsed_op != nullptr) return collapsed_op->describe();
        KELVRA_CHECK(query != nullptr, "the print of a compiled chain without statements");
        return plan::statement_joins(*query, pushdown, counted_from, [&](std::size_t i) {
            const MatchOp* op = find(&query->matches[i].pattern);
            KELVRA_CHECK(op != nullptr, "a statement of a compiled chain without its operators");
            engine::Operator out = op->describe();
            if (i < steps.size() && steps[i].pinned) note_pinned_search(out, *steps[i].pinned);
            return out;
        });
    }
};

std::unique_ptr<typename Runtime::Impl::CompiledChain> Runtime::Impl::CompiledChain::of_query(
    Impl& rt, const syntax::Query& query, const plan::StreamShape* shape, std::size_t counted_from) {
    Matcher& matcher = rt.matcher_;
    auto chain = std::make_unique<CompiledChain>();
    chain->query = &query;
    chain->counted_from = counted_from;
    chain->pushdown = rt.settings_.chain.optional_pushdown && rt.join_engine_on();
    const bool collapsed = !query.has_any_optional() && !query.has_any_selected();
    if (shape != nullptr) {
        // A streamed shape's pattern is the chain's collapsed pattern, when
        // it has one.
        if (shape->pattern) {
            const MatchOp& op = chain->add(matcher, *shape->pattern);
            if (collapsed) chain->collapsed_op = &op;
        }
        if (shape->counted && shape->counted->head && shape->counted->head->pattern)
            chain->add(matcher, *shape->counted->head->pattern);
    }
    if (collapsed && chain->collapsed_op == nullptr) {
        chain->collapsed = std::make_unique<const syntax::PathPattern>(query.collapsed_pattern());
        chain->collapsed_op = &chain->add(matcher, *chain->collapsed);
    }
    if (!collapsed) {
        for (const syntax::MatchStatement& m : query.matches) chain->add(matcher, m.pattern);
        chain->steps = chain_steps(query, query.matches.size(), rt.settings_.chain);
        chain->add_pinned_ends(matcher, chain->steps);
    }
    return chain;
}

std::unique_ptr<const exec::CompiledMatch> Runtime::Impl::compile_chain(const syntax::Query& query,
                                                                     const plan::StreamShape* shape,
                                                                     std::size_t counted_from) {
    if (query.matches.empty()) return nullptr;
    std::unique_ptr<CompiledChain> chain = CompiledChain::of_query(*this, query, shape, counted_from);
    chain->add_bodies(matcher_, settings_.chain, &query);
    return chain;
}

std::unique_ptr<const exec::CompiledMatch> Runtime::Impl::compile_pattern(const syntax::PathPattern& pattern) {
    auto chain = std::make_unique<CompiledChain>();
    chain->collapsed_op = &chain->add(matcher_, pattern);
    chain->add_bodies(matcher_, settings_.chain, nullptr);
    return chain;
}

std::unique_ptr<const exec::CompiledMatch> Runtime::Impl::compile_statement_chain(
    const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
    std::span<const syntax::PathPattern* const> patterns) {
    std::unique_ptr<CompiledChain> chain = match != nullptr && !match->matches.empty()
                                               ? CompiledChain::of_query(*this, *match, nullptr, 0)
                                               : std::make_unique<CompiledChain>();
    chain->add_bodies(matcher_, settings_.chain, match);
    auto visit = [&](const syntax::Expr::Subquery& sub) { chain->add_body(matcher_, settings_.chain, *sub.body); };
    for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
    for (const syntax::Expr* e : exprs) for_each_body(*e, visit);
    return chain;
}

Runtime::Impl::ChainScope::ChainScope(Impl& rt, const exec::CompiledMatch* compiled)
    : rt_(rt), outer_(rt.active_scope_) {
    if (compiled != nullptr) {
        chain_ = dynamic_cast<const CompiledChain*>(compiled);
        KELVRA_CHECK(chain_ != nullptr, "a compiled chain of another host reached the runtime");
    }
    rt.active_scope_ = this;
}

const typename Runtime::Impl::MatchOp* Runtime::Impl::compiled_op(const syntax::PathPattern* pattern) const {
    if (pattern == nullptr) return nullptr;
    for (const ChainScope* scope = active_scope_; scope != nullptr; scope = scope->outer()) {
        if (scope->chain() == nullptr) continue;
        if (const MatchOp* op = scope->chain()->find(pattern)) return op;
    }
    return nullptr;
}

const typename Runtime::Impl::MatchOp* Runtime::Impl::compiled_collapsed(const syntax::Query& query) const {
    const MatchOp* op = nullptr;
    const std::vector<engine::StatementStep>* steps = nullptr;
    return CompiledChain::compiled_for(active_scope_, query, op, steps) ? op : nullptr;
}

const std::vector<engine::StatementStep>* Runtime::Impl::compiled_steps(const syntax::Query& query) const {
    const MatchOp* op = nullptr;
    const std::vector<engine::StatementStep>* steps = nullptr;
    if (!CompiledChain::compiled_for(active_scope_, query, op, steps)) return nullptr;
    return steps->empty() ? nullptr : steps;
}

std::optional<engine::Operator> Runtime::Impl::describe_statement() const {
    const auto* chain = dynamic_cast<const CompiledChain*>(st_->statement_chain_.get());
    if (chain == nullptr || (chain->collapsed_op == nullptr && chain->query == nullptr)) return std::nullopt;
    return chain->describe();
}

// The runtime's public side: each call goes to the runtime itself.

Runtime::Runtime(const Store& store, engine::RuntimeParts parts)
    : impl_(std::make_unique<Impl>(store, std::move(parts))) {}

Runtime::~Runtime() = default;

QueryOutput Runtime::run_query(const syntax::Query& query, std::size_t limit) {
    return impl_->run_query(query, limit);
}

plan::QueryPlan Runtime::plan_query(const syntax::Query& query, std::size_t limit) {
    return impl_->plan_query(query, limit);
}

QueryOutput Runtime::execute(const plan::QueryPlan& plan) { return impl_->execute(plan); }

IntermediateResult Runtime::run(const syntax::PathPattern& pattern) { return impl_->run(pattern); }

IntermediateResult Runtime::run_match_chain(const syntax::Query& query, std::size_t cap) {
    return impl_->run_match_chain(query, cap);
}

IntermediateResult Runtime::run_compiled_chain(const syntax::Query& query, std::size_t cap) {
    return impl_->run_compiled_chain(query, cap);
}

void Runtime::compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                                std::span<const syntax::PathPattern* const> patterns) {
    impl_->compile_statement(match, exprs, patterns);
}

void Runtime::drop_statement() noexcept { impl_->drop_statement(); }

bool Runtime::statement_compiled() const noexcept { return impl_->statement_compiled(); }

std::uint64_t Runtime::uncompiled_chain_runs() const noexcept { return impl_->uncompiled_chain_runs(); }

std::uint64_t Runtime::pattern_ops_built() const noexcept { return impl_->pattern_ops_built(); }

std::optional<IntermediateResult> Runtime::pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                      std::uint32_t node) {
    return impl_->pinned_run(pattern, name, node);
}

std::optional<IntermediateResult> Runtime::pinned_run_multi(const syntax::PathPattern& pattern,
                                                            std::span<const engine::Pin> pins, std::size_t limit) {
    return impl_->pinned_run_multi(pattern, pins, limit);
}

std::optional<IntermediateResult> Runtime::offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                           std::span<const engine::Pin> pins) {
    return impl_->offer_to_engine(pattern, limit, pins);
}

void Runtime::set_join_engine_enabled(bool on) noexcept { impl_->set_join_engine_enabled(on); }

engine::ExprResult Runtime::run_expr(const syntax::Expr& expr, const Assignment& row) {
    return impl_->run_expr(expr, row);
}

const Store& Runtime::store() const noexcept { return impl_->store(); }

const VarTable& Runtime::vars() const noexcept { return std::as_const(*impl_).vars(); }

VarTable& Runtime::vars() noexcept { return impl_->vars(); }

const engine::ChainSettings& Runtime::chain_settings() const noexcept { return impl_->settings().chain; }

bool Runtime::column_scan_disabled() const noexcept { return impl_->settings().column_scan_disabled; }

bool Runtime::batch_set_disabled() const noexcept { return impl_->settings().batch_set_disabled; }

bool Runtime::debug_plan() const noexcept { return impl_->settings().debug_plan; }

std::optional<engine::Operator> Runtime::describe_statement() const { return impl_->describe_statement(); }

void Runtime::set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept { impl_->set_timeout(timeout); }

engine::IndexHandle Runtime::warm_triple_index() { return impl_->triple_index(); }

const engine::IndexHandle& Runtime::held_triple_index() const noexcept { return impl_->held_triple_index(); }

engine::IndexHandle Runtime::anydir_index() { return impl_->anydir_index(); }

const engine::IndexHandle& Runtime::built_anydir_index() const noexcept { return impl_->built_anydir_index(); }

engine::NearestSearch* Runtime::nearest_search() const noexcept { return impl_->nearest_search(); }

}  // namespace kelvra::runtime::driver
