#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/fold_parts.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/typed_routes.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"

// A fold over a head and one OPTIONAL statement answered as a left join over
// the head's nodes (`left_join_fold`, the plan's `NodeLeftJoin`): the head's
// nodes selected over their label's property columns, the body's matches
// counted per node by one streamed run of head and body joined, and each
// head node folded as max(1, its matches) equal rows by the typed row fold, in the
// order of the label's node list. Declines when the host reads no columns.
//
// The binding rows of a head and one OPTIONAL statement of one edge step
// (`left_join_rows`, the plan's `NodeLeftJoin` without a fold): the head's
// nodes selected over their label's columns, in the order of its node list;
// each head row joined with its matches, or with nulls for the body's other
// variables when it has none, as the OPTIONAL pushdown joins them. The
// matches come by one of two ways, chosen per run from the counts:
//   adjacency  when the heads are few against the store's edges, the step
//              leaves the head's node written first and a named edge
//              carries one label: each head node's matches read from its
//              adjacency (`columns::NodeSteps`), the step's conditions
//              evaluated per match, in the order a run pinned to the node
//              gives them (by far node, then by edge);
//   whole      else: one streamed run of head and body joined, the matches
//              taken per node in the order they came.
// `adjacency` (the plan's KELVRA_LEFT_JOIN_ADJACENCY) forces the whole run
// (never) or the adjacency wherever the step allows it (always) whatever the
// counts.
//
// For rows the plan streams through the OPTIONAL pushdown (a projection
// without an order, or ordered by keys of the binding rows under a cut,
// which takes every row), `streamed_left_join_rows` is the same left join by
// adjacency alone, which declines whenever it would take the whole run, the
// stream then answering. It is null when the statement is no head and one
// edge step that the adjacency answers, under a cut of rows taken as they
// come (`cap`: the stream stops there itself, having read no more of the
// head than it needs, where the heads' selection reads the label's columns
// whole), when the switches turn it off, and when the host reads no columns
// (as the route is none of the plan's, it is left out of the tree where it
// could only decline).

namespace kelvra::runtime::exec {

namespace {

// The print of a left join whose body's edge step counts its matches per node.
constexpr std::string_view left_join_step_route =
    "left join over the head's nodes, the body's matches counted per node from its edge list when the heads are many "
    "against the edges, else the body run once for them all; else the next route";

class LeftJoinFold final : public TableOperator {
public:
    // `join`, `spec` and `query` are the plan's.
    LeftJoinFold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec, const syntax::Query& query);
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

    // The heads are many enough for the step's edge list: at least one per
    // `kEdgeListRatio` of the store's edges.
    static constexpr std::size_t kEdgeListRatio = 8;
    // The same when the body's conditions read both ends (`Pairs`): the
    // whole run tests them row by row, the edge list a batch of edges at a
    // time over columns, so fewer heads already pay for the list.
    static constexpr std::size_t kPairEdgeListRatio = 64;

private:
    const plan::NodeLeftJoin* join_;
    const plan::StreamedAggregate* spec_;
    const syntax::Query* query_;
    columns::NodeFilter filter_;
    // Over the runs: the head's nodes selected, the body's matches.
    mutable std::uint64_t heads_ = 0;
    mutable std::uint64_t matches_ = 0;
    mutable std::uint64_t runs_ = 0;
    // Of the runs, those whose matches the step's edge list counted.
    mutable std::uint64_t by_edges_ = 0;
    mutable plan::StreamAnswer answered_ = plan::StreamAnswer::Declined;
};

class LeftJoinRows final : public RowsOperator {
public:
    // `join` and `query` are the plan's.
    LeftJoinRows(const plan::NodeLeftJoin& join, const syntax::Query& query, std::size_t cap,
                 plan::LeftJoinAdjacency adjacency);
    // For rows the plan streams through the OPTIONAL pushdown (a projection
    // without an order, or ordered by keys of the binding rows under a cut,
    // which takes every row): the same left join by adjacency alone, which
    // declines whenever it would take the whole run, the stream then
    // answering. Null when the statement is no head and one edge step that
    // the adjacency answers, under a cut of rows taken as they come (`cap`:
    // the stream stops there itself, having read no more of the head than
    // it needs, where the heads' selection reads the label's columns
    // whole), when the switches turn it off,
    // and when `host` reads no columns (as the route is none of the plan's,
    // it is left out of the tree where it could only decline).
    static std::unique_ptr<const LeftJoinRows> streamed(const syntax::Query& query,
                                                        const plan::PlanSettings& settings, std::size_t cap,
                                                        Host& host);
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

    // The heads are few enough for their adjacency: at most one per
    // `kAdjacencyRatio` of the store's edges.
    static constexpr std::size_t kAdjacencyRatio = 8;

private:
    // The step of the body from the head's node written first, when the
    // adjacency can answer it.
    struct Step {
        bool outgoing = true;
        const syntax::Descriptor* edge = nullptr;
        const syntax::Descriptor* far = nullptr;
        std::string edge_var;
        std::string far_var;
        // The body's conditions, innermost first.
        std::vector<const syntax::Expr*> conds;
    };
    using Adjacency = plan::LeftJoinAdjacency;

    LeftJoinRows(std::unique_ptr<const plan::NodeLeftJoin> owned, const syntax::Query& query, std::size_t cap,
                 Adjacency adjacency);

    // The join of `streamed`, whose body shape is empty: no whole run.
    std::unique_ptr<const plan::NodeLeftJoin> owned_;
    const plan::NodeLeftJoin* join_;
    const syntax::Query* query_;
    std::size_t cap_;
    columns::NodeFilter filter_;
    // The body's variables the head does not bind, sorted.
    std::vector<std::string> new_vars_;
    std::optional<Step> step_;
    // The names the step binds: the head's, the edge's and the far node's.
    std::vector<std::string> names_;
    Adjacency adjacency_ = Adjacency::ByCounts;
    mutable std::uint64_t heads_ = 0;
    mutable std::uint64_t matches_ = 0;
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t by_adjacency_ = 0;
    mutable plan::StreamAnswer answered_ = plan::StreamAnswer::Declined;
};


using syntax::Expr;

// Counts the rows handed to it per node of one variable into an array by
// node id; nodes past its end are not counted (they are no head's).
struct MatchesByNode final : engine::RowConsumer {
    Host& host;
    std::string var;
    std::optional<VarId> id;
    std::vector<std::uint64_t>& counts;
    std::uint64_t total = 0;
    MatchesByNode(Host& h, std::string_view v, std::vector<std::uint64_t>& c) : host(h), var(v), counts(c) {}
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override { return std::set<std::string>{var}; }
    bool accept(ResultRow& row) override { return accept_count(row, 1); }
    bool accept_count(ResultRow& row, std::uint64_t n) override {
        if (!id) id = host.find_var(var);
        KELVRA_CHECK(id.has_value(), "a match of a left join's body without its head variable");
        const model::PathValue* b = row.assignment.get(*id);
        KELVRA_CHECK(b != nullptr && b->is_node(), "a match of a left join's body without its head node");
        if (b->id() < counts.size()) counts[b->id()] += n;
        total += n;
        return true;
    }
};

}  // namespace

LeftJoinFold::LeftJoinFold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec,
                           const syntax::Query& query)
    : join_(&join), spec_(&spec), query_(&query), filter_(join.head) {}

std::optional<engine::Table> LeftJoinFold::execute(Host& host) const {
    const plan::NodeLeftJoin& join = *join_;
    std::unique_ptr<columns::ColumnSource> source = host.label_columns(join.head.label);
    if (source == nullptr) return std::nullopt;
    const std::shared_ptr<const columns::LabelNodes> list = source->label_nodes();
    if (list == nullptr) return std::nullopt;
    const std::vector<std::uint32_t>* nodes = &list->ids;
    ++runs_;
    const std::vector<std::uint32_t> heads = filter_.rows(*source);
    heads_ += heads.size();
    std::uint32_t top = 0;
    for (const std::uint32_t r : heads) top = std::max(top, (*nodes)[r]);

    // The body's matches per node, every node at once.
    std::vector<std::uint64_t> counts(heads.empty() ? 0 : std::size_t{top} + 1, 0);
    // The step's edge list when the heads are many against the edges it
    // passes over; else the whole run, which reads the heads' edges alone.
    bool by_edges = false;
    if (!heads.empty() && join.step) {
        const std::unique_ptr<columns::NodeSteps> steps = source->steps();
        const std::size_t edges = steps != nullptr ? steps->edge_count() : 0;
        const std::size_t ratio =
            join.step_matches == plan::StepMatches::Pairs ? kPairEdgeListRatio : kEdgeListRatio;
        if (heads.size() >= edges / ratio) {
            by_edges = host.count_step_matches(*join.step, join.step_conds, join.step_matches, counts);
        }
        if (by_edges) ++by_edges_;
    }
    if (!heads.empty() && !by_edges) {
        MatchesByNode tally(host, join.head.var, counts);
        plan::StreamAnswer answered = plan::StreamAnswer::Declined;
        const bool streamed = host.stream(join.body, nullptr, 0, tally, &answered);
        KELVRA_CHECK(streamed, "a left join's body that does not stream");
        answered_ = answered;
        matches_ += tally.total;
    }
    if (by_edges) {
        for (const std::uint32_t r : heads) matches_ += counts[(*nodes)[r]];
    }

    // The fold's columns, each property of the head read once: the label's
    // columns, or for heads that fit in one batch columns over the heads
    // alone (their positions then 0, 1, ...), so that a few heads never
    // build a whole label's column.
    const plan::StreamedAggregate& spec = *spec_;
    const bool few = heads.size() <= columns::kBatch;
    std::vector<std::uint32_t> head_nodes;
    std::vector<std::uint32_t> head_at;
    if (few) {
        for (std::size_t h = 0; h < heads.size(); ++h) {
            head_nodes.push_back((*nodes)[heads[h]]);
            head_at.push_back(static_cast<std::uint32_t>(h));
        }
    }
    columns::RowFoldSpec fold;
    std::vector<std::string_view> attrs;
    const auto column = [&](std::string_view attr) {
        const auto it = std::find(attrs.begin(), attrs.end(), attr);
        if (it != attrs.end()) return static_cast<std::size_t>(it - attrs.begin());
        std::shared_ptr<const columns::PropertyColumn> c;
        if (few) {
            c = std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
                head_nodes, [&](std::span<const std::uint32_t> chunk, std::span<model::Value> out) {
                    host.node_properties(chunk, attr, out, 1);
                }));
        } else {
            c = source->column(attr);
            KELVRA_CHECK(c != nullptr && c->size() == nodes->size(),
                         "a property column of another length than its label");
        }
        attrs.push_back(attr);
        fold.columns.push_back(columns::RowFoldSpec::Column{0, std::move(c)});
        return attrs.size() - 1;
    };
    using K = columns::RowFoldSpec::AggKind;
    for (const engine::KeyRead& k : spec.keys) fold.keys.push_back(column(k.attr));
    for (std::size_t i = 0; i < spec.aggs.size(); ++i) {
        const syntax::Aggregator* agg = spec.aggs[i];
        if (agg == nullptr) {
            fold.items.push_back({false, column(spec.plain[i].attr)});
            continue;
        }
        columns::RowFoldSpec::Agg a;
        if (const syntax::Aggregator::GeneralSet* g = agg->general()) {
            if (const auto* v = g->expr.get_if<Expr::Var>()) {
                a.kind = v->name == join.head.var ? K::CountStar : K::CountMatches;
            } else {
                const auto& lookup = g->expr.as<Expr::AttrLookup>();
                const std::optional<K> kind = property_fold_kind(g->kind);
                if (!kind) throw support::InternalError("a left join fold given COLLECT_LIST");
                a.kind = *kind;
                a.column = column(lookup.attr);
            }
        }
        fold.items.push_back({true, fold.aggs.size()});
        fold.aggs.push_back(a);
    }

    // Each head node as max(1, its matches) rows, a batch at a time.
    columns::RowFold rows(std::move(fold));
    std::vector<std::uint64_t> weight(columns::kBatch);
    std::vector<std::uint64_t> matches(columns::kBatch);
    for (std::size_t begin = 0; begin < heads.size(); begin += columns::kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(columns::kBatch, heads.size() - begin);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t c = counts[(*nodes)[heads[begin + i]]];
            matches[i] = c;
            weight[i] = std::max<std::uint64_t>(c, 1);
        }
        const std::uint32_t* at = (few ? head_at.data() : heads.data()) + begin;
        rows.add(std::span<const std::uint32_t* const>(&at, 1), n, weight.data(), matches.data());
    }
    return rows.finish();
}

engine::Operator LeftJoinFold::describe() const {
    std::string detail = plan::items_text(*query_->returns);
    if (query_->group_by) detail += " GROUP BY " + plan::exprs_text(*query_->group_by);
    const plan::NodeLeftJoin& join = *join_;
    engine::Operator head = node(engine::OpKind::ColumnScan, join.head.describe_head());
    engine::Operator body = join.body.core != nullptr
                                ? node(engine::OpKind::EngineStream, join.body.core->to_string())
                                : node(engine::OpKind::MatchChain, join.body.pattern->to_string());
    body.route = plan::route_text(join.body);
    const bool whole = runs_ != by_edges_;
    if (join.step) {
        body.route = support::format("the step's edge list{} when the heads are many against the edges, else {}",
                                     plan::step_matches_text(join.step_matches), body.route);
    }
    if (runs_ != 0) {
        head.rows = heads_;
        body.rows = matches_;
        if (by_edges_ != 0) body.ran = "the step's edge list";
        if (whole && answered_ == plan::StreamAnswer::Engine) body.ran = "join engine";
        if (whole && answered_ == plan::StreamAnswer::Matcher) body.ran = "matcher";
    }
    engine::Operator join_op = node(engine::OpKind::OptionalJoin, "left join, counted per node", {std::move(head), std::move(body)});
    join_op.route = join.step ? std::string(left_join_step_route) : std::string(plan::left_join_route);
    if (runs_ != 0) {
        join_op.ran = by_edges_ == 0 ? "left join over the head's nodes"
                      : whole        ? "left join over the head's nodes, by the step's edge list and by the body run once"
                                     : "left join over the head's nodes, by the step's edge list";
    }
    return node(engine::OpKind::Aggregate, detail + " (left join)", {std::move(join_op)});
}

namespace {

using P = syntax::PathPattern;

std::string var_of(const std::optional<syntax::Descriptor>& desc) {
    return desc && desc->var ? *desc->var : std::string();
}

}  // namespace

LeftJoinRows::LeftJoinRows(std::unique_ptr<const plan::NodeLeftJoin> owned, const syntax::Query& query,
                           std::size_t cap, Adjacency adjacency)
    : LeftJoinRows(*owned, query, cap, adjacency) {
    owned_ = std::move(owned);
}

std::unique_ptr<const LeftJoinRows> LeftJoinRows::streamed(const syntax::Query& query,
                                                           const plan::PlanSettings& settings, std::size_t cap,
                                                           Host& host) {
    if (!settings.left_join || !settings.join_engine || !settings.column_scan || query.matches.size() != 2 ||
        !query.matches.back().is_optional() || query.has_any_selected() || query.nearest || cap != 0) {
        return nullptr;
    }
    std::optional<columns::ColumnScanShape> head =
        columns::node_filter_shape(query.matches.front().pattern, settings.equality_indexed);
    if (!head || host.label_columns(head->label) == nullptr) return nullptr;
    const P& body = query.matches.back().pattern;
    const engine::VarBinders binders = engine::binders_of(body, head->var);
    if (engine::pattern_filters_contain_subquery(body) || !body.freevars().contains(std::string(head->var)) ||
        !binders.node || binders.edge || body.group_vars().contains(std::string(head->var))) {
        return nullptr;
    }
    auto join = std::make_unique<const plan::NodeLeftJoin>(plan::NodeLeftJoin{std::move(*head), plan::StreamShape{}});
    std::unique_ptr<const LeftJoinRows> out(new LeftJoinRows(std::move(join), query, cap, settings.left_join_adjacency));
    if (!out->step_ || out->adjacency_ == Adjacency::Never) return nullptr;
    return out;
}

LeftJoinRows::LeftJoinRows(const plan::NodeLeftJoin& join, const syntax::Query& query, std::size_t cap,
                           Adjacency adjacency)
    : join_(&join), query_(&query), cap_(cap), filter_(join.head), adjacency_(adjacency) {
    const P& body = query.matches.back().pattern;
    for (const std::string& name : body.freevars()) {
        if (name != join.head.var) new_vars_.push_back(name);
    }
    std::sort(new_vars_.begin(), new_vars_.end());

    // The step as the matcher runs it from a pinned head node: from the
    // node written first, so only a step written from the head's node.
    Step step;
    const P* core = &body;
    while (const auto* f = core->get_if<P::Filter>()) {
        step.conds.push_back(&f->cond);
        core = f->pattern.get();
    }
    std::reverse(step.conds.begin(), step.conds.end());
    std::vector<const P*> parts;
    if (!engine::edge_step_from(*core, join.head.var) || !engine::chain_elements(*core, parts) || parts.size() != 3 ||
        var_of(*parts[0]->element_desc()) != join.head.var) {
        return;
    }
    step.outgoing = parts[1]->kind() == P::Kind::EdgeRight;
    const std::optional<syntax::Descriptor>& edge = *parts[1]->element_desc();
    // A run pinned to the node gives parallel edges to one far node in the
    // order of their labels as its index numbers them, then by edge: the
    // adjacency answers a named edge only under one label, where that
    // order is the edges'.
    if (!var_of(edge).empty() && !edge->dtype.label.is(types::LabelType::Kind::Label)) return;
    const std::optional<syntax::Descriptor>& far = *parts[2]->element_desc();
    step.edge = edge ? &*edge : nullptr;
    step.far = far ? &*far : nullptr;
    step.edge_var = var_of(edge);
    step.far_var = var_of(far);
    for (const std::string_view name : {join.head.var, std::string_view(step.edge_var), std::string_view(step.far_var)})
        if (!name.empty()) names_.emplace_back(name);
    step_ = std::move(step);
}

namespace {

// Keeps the rows of the body whose head variable is one of the head's
// nodes (`slot`: per node id, its position among the heads plus one, 0 for
// none), with that position.
struct MatchesOfHeads final : engine::RowConsumer {
    Host& host;
    std::string var;
    std::optional<VarId> id;
    const std::vector<std::uint32_t>& slot;
    IntermediateResult rows;
    std::vector<std::uint32_t> head_of;
    std::uint64_t total = 0;
    MatchesOfHeads(Host& h, std::string_view v, const std::vector<std::uint32_t>& s) : host(h), var(v), slot(s) {}
    // The body is one edge step between two node patterns: its rows bind
    // what they match and carry no path a later read could see.
    Content content() const override { return Content::Bindings; }
    bool accept(ResultRow& row) override {
        if (!id) id = host.find_var(var);
        KELVRA_CHECK(id.has_value(), "a match of a left join's body without its head variable");
        const model::PathValue* b = row.assignment.get(*id);
        KELVRA_CHECK(b != nullptr && b->is_node(), "a match of a left join's body without its head node");
        ++total;
        const std::uint32_t s = b->id() < slot.size() ? slot[b->id()] : 0;
        if (s == 0) return true;
        head_of.push_back(s - 1);
        rows.push_back(std::move(row));
        return true;
    }
};

}  // namespace

std::optional<IntermediateResult> LeftJoinRows::execute(Host& host) const {
    const plan::NodeLeftJoin& join = *join_;
    std::unique_ptr<columns::ColumnSource> source = host.label_columns(join.head.label);
    if (source == nullptr) return std::nullopt;
    const std::shared_ptr<const columns::LabelNodes> list = source->label_nodes();
    if (list == nullptr) return std::nullopt;
    const std::vector<std::uint32_t> heads = filter_.rows(*source);
    std::uint32_t top = 0;
    for (const std::uint32_t r : heads) top = std::max(top, list->ids[r]);
    // Filled only for the whole run, which finds the heads' rows by node id.
    std::vector<std::uint32_t> slot;

    MatchesOfHeads found(host, join.head.var, slot);

    // The adjacency of each head node when the heads are few against the
    // edges a whole run reads.
    std::unique_ptr<columns::NodeSteps> steps;
    if (step_ && !heads.empty() && adjacency_ != Adjacency::Never) {
        steps = source->steps();
        if (steps != nullptr && adjacency_ == Adjacency::ByCounts &&
            heads.size() > steps->edge_count() / kAdjacencyRatio) {
            steps.reset();
        }
    }
    // A name the step binds that no row bound yet gets its id here.
    if (steps != nullptr)
        for (const std::string& name : names_) (void)host.intern_var(name);
    const std::optional<VarId> head_id = host.find_var(join.head.var);
    std::optional<VarId> edge_id;
    std::optional<VarId> far_id;
    if (steps != nullptr) {
        if (!head_id) steps.reset();
        if (!step_->edge_var.empty() && !(edge_id = host.find_var(step_->edge_var))) steps.reset();
        if (!step_->far_var.empty() && !(far_id = host.find_var(step_->far_var))) steps.reset();
    }

    if (steps != nullptr) {
        // Each head's matches in the order its adjacency gives them, the
        // conditions kept per match; past the cut no head is read.
        const Step& step = *step_;
        std::vector<columns::StepMatch> step_matches;
        std::size_t produced = 0;
        for (std::size_t h = 0; h < heads.size(); ++h) {
            if (h % columns::kBatch == 0) support::poll_interrupt();
            const std::uint32_t node = list->ids[heads[h]];
            step_matches.clear();
            steps->matches(node, step.outgoing, step.edge, step.far, step_matches);
            // A run pinned to the node gives its matches by far node, and
            // parallel edges to one far node by edge.
            std::sort(step_matches.begin(), step_matches.end(), [](const columns::StepMatch& a, const columns::StepMatch& b) {
                return a.far != b.far ? a.far < b.far : a.edge < b.edge;
            });
            std::size_t kept = 0;
            for (const columns::StepMatch& m : step_matches) {
                const model::PathValue near = model::PathValue::node(node);
                const model::PathValue edge = model::PathValue::directed_edge(m.edge);
                const model::PathValue far = model::PathValue::node(m.far);
                Assignment a = Assignment::from_optional(*head_id, near);
                if (edge_id) a.extend(*edge_id, edge);
                if (far_id) a.extend(*far_id, far);
                const bool keep = std::all_of(step.conds.begin(), step.conds.end(), [&](const Expr* cond) {
                    const engine::ExprResult r = host.eval(*cond, a);
                    return r.has_value() && r->kind() == model::Value::Kind::Bool && r->as_bool();
                });
                if (!keep) continue;
                found.rows.emplace_back(model::Path{{near, edge, far}}, std::move(a));
                found.head_of.push_back(static_cast<std::uint32_t>(h));
                ++kept;
            }
            found.total += kept;
            produced += std::max<std::size_t>(kept, 1);
            if (cap_ != 0 && produced >= cap_) break;
        }
        ++by_adjacency_;
    } else if (owned_ != nullptr) {
        // Only the adjacency: the plan's stream answers otherwise.
        return std::nullopt;
    } else if (!heads.empty()) {
        slot.assign(std::size_t{top} + 1, 0);
        for (std::size_t h = 0; h < heads.size(); ++h) slot[list->ids[heads[h]]] = static_cast<std::uint32_t>(h + 1);
        plan::StreamAnswer answered = plan::StreamAnswer::Declined;
        const bool streamed = host.stream(join.body, nullptr, 0, found, &answered);
        KELVRA_CHECK(streamed, "a left join's body that does not stream");
        answered_ = answered;
    }
    const std::optional<VarId> joined_head_id = head_id ? head_id : host.find_var(join.head.var);
    std::vector<VarId> new_ids;
    for (const std::string& name : new_vars_) {
        const std::optional<VarId> id = host.find_var(name);
        if (!id) return std::nullopt;
        new_ids.push_back(*id);
    }
    if (!joined_head_id && !heads.empty()) return std::nullopt;
    ++runs_;
    heads_ += heads.size();
    matches_ += found.total;

    // The kept matches by head, each head's in the order they came.
    std::vector<std::uint32_t> start(heads.size() + 1, 0);
    for (const std::uint32_t h : found.head_of) ++start[h + 1];
    for (std::size_t h = 0; h < heads.size(); ++h) start[h + 1] += start[h];
    std::vector<std::uint32_t> order(found.rows.size());
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < found.head_of.size(); ++i) order[next[found.head_of[i]]++] = static_cast<std::uint32_t>(i);
    }

    IntermediateResult out;
    for (std::size_t h = 0; h < heads.size(); ++h) {
        if (h % columns::kBatch == 0) support::poll_interrupt();
        const model::PathValue node = model::PathValue::node(list->ids[heads[h]]);
        ResultRow head(model::Path{{node}}, Assignment::from_optional(*joined_head_id, node));
        bool any = false;
        for (std::uint32_t k = start[h]; k < start[h + 1]; ++k) {
            const ResultRow& q = found.rows[order[k]];
            if (!Assignment::can_unify(head.assignment, q.assignment)) continue;
            out.push_back(head.join(q, Assignment::unify(head.assignment, q.assignment)));
            any = true;
            if (cap_ != 0 && out.size() >= cap_) return out;
        }
        if (!any) {
            for (const VarId v : new_ids) head.assignment.extend(v, model::PathValue::null());
            out.push_back(std::move(head));
            if (cap_ != 0 && out.size() >= cap_) return out;
        }
    }
    return out;
}

engine::Operator LeftJoinRows::describe() const {
    const plan::NodeLeftJoin& join = *join_;
    engine::Operator head = node(engine::OpKind::ColumnScan, join.head.describe_head());
    engine::Operator body = join.body.core != nullptr      ? node(engine::OpKind::EngineStream, join.body.core->to_string())
                            : join.body.pattern != nullptr ? node(engine::OpKind::MatchChain, join.body.pattern->to_string())
                                                           : node(engine::OpKind::MatchChain, query_->matches.back().pattern.to_string());
    body.route = owned_ != nullptr ? "each head node's adjacency" : plan::route_text(join.body);
    const bool whole = runs_ != by_adjacency_;
    if (runs_ != 0) {
        head.rows = heads_;
        body.rows = matches_;
        if (by_adjacency_ != 0) body.ran = "each head node's adjacency";
        if (whole && answered_ == plan::StreamAnswer::Engine) body.ran = "join engine";
        if (whole && answered_ == plan::StreamAnswer::Matcher) body.ran = "matcher";
    }
    engine::Operator out =
        node(engine::OpKind::OptionalJoin, "left join, rows per head node", {std::move(head), std::move(body)});
    if (owned_ != nullptr) {
        out.route = "left join over the head's nodes by each one's adjacency when they are few against the edges; "
                    "else the next route";
        if (runs_ != 0) out.ran = "left join over the head's nodes, by adjacency";
        return out;
    }
    out.route = step_ ? "left join over the head's nodes, by each one's adjacency when they are few against the "
                        "edges, else the body run once for them all; else the next route"
                      : std::string(plan::left_join_route);
    if (runs_ != 0) {
        out.ran = by_adjacency_ == 0 ? "left join over the head's nodes, the body run once"
                  : whole            ? "left join over the head's nodes, by adjacency and by the body run once"
                                     : "left join over the head's nodes, by adjacency";
    }
    return out;
}

std::unique_ptr<const TableOperator> left_join_fold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec,
                                                    const syntax::Query& query) {
    return std::make_unique<const LeftJoinFold>(join, spec, query);
}

std::unique_ptr<const RowsOperator> left_join_rows(const plan::NodeLeftJoin& join, const syntax::Query& query,
                                                   std::size_t cap, plan::LeftJoinAdjacency adjacency) {
    return std::make_unique<const LeftJoinRows>(join, query, cap, adjacency);
}

std::unique_ptr<const RowsOperator> streamed_left_join_rows(const syntax::Query& query,
                                                            const plan::PlanSettings& settings, std::size_t cap,
                                                            Host& host) {
    return LeftJoinRows::streamed(query, settings, cap, host);
}

}  // namespace kelvra::runtime::exec
