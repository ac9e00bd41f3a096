#include "runtime/exec/left_join.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/columns/row_fold.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::exec {

namespace {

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
    if (!heads.empty()) {
        MatchesByNode tally(host, join.head.var, counts);
        plan::StreamAnswer answered = plan::StreamAnswer::Declined;
        const bool streamed = host.stream(join.body, nullptr, 0, tally, &answered);
        KELVRA_CHECK(streamed, "a left join's body that does not stream");
        answered_ = answered;
        matches_ += tally.total;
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
                switch (g->kind) {
                    case syntax::GeneralSetKind::Count: a.kind = K::Count; break;
                    case syntax::GeneralSetKind::Sum: a.kind = K::Sum; break;
                    case syntax::GeneralSetKind::Avg: a.kind = K::Avg; break;
                    case syntax::GeneralSetKind::Min: a.kind = K::Min; break;
                    case syntax::GeneralSetKind::Max: a.kind = K::Max; break;
                    case syntax::GeneralSetKind::CollectList:
                        throw support::InternalError("a left join fold given COLLECT_LIST");
                }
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
    if (runs_ != 0) {
        head.rows = heads_;
        body.rows = matches_;
        if (answered_ == plan::StreamAnswer::Engine) body.ran = "join engine";
        if (answered_ == plan::StreamAnswer::Matcher) body.ran = "matcher";
    }
    engine::Operator join_op = node(engine::OpKind::OptionalJoin, "left join, counted per node", {std::move(head), std::move(body)});
    join_op.route = std::string(plan::left_join_route);
    if (runs_ != 0) join_op.ran = "left join over the head's nodes";
    return node(engine::OpKind::Aggregate, detail + " (left join)", {std::move(join_op)});
}

LeftJoinRows::LeftJoinRows(const plan::NodeLeftJoin& join, const syntax::Query& query, std::size_t cap)
    : join_(&join), query_(&query), cap_(cap), filter_(join.head) {
    for (const std::string& name : query.matches.back().pattern.freevars()) {
        if (name != join.head.var) new_vars_.push_back(name);
    }
    std::sort(new_vars_.begin(), new_vars_.end());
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
    std::vector<std::uint32_t> slot(heads.empty() ? 0 : std::size_t{top} + 1, 0);
    for (std::size_t h = 0; h < heads.size(); ++h) slot[list->ids[heads[h]]] = static_cast<std::uint32_t>(h + 1);

    MatchesOfHeads found(host, join.head.var, slot);
    if (!heads.empty()) {
        plan::StreamAnswer answered = plan::StreamAnswer::Declined;
        const bool streamed = host.stream(join.body, nullptr, 0, found, &answered);
        KELVRA_CHECK(streamed, "a left join's body that does not stream");
        answered_ = answered;
    }
    const std::optional<VarId> head_id = host.find_var(join.head.var);
    std::vector<VarId> new_ids;
    for (const std::string& name : new_vars_) {
        const std::optional<VarId> id = host.find_var(name);
        if (!id) return std::nullopt;
        new_ids.push_back(*id);
    }
    if (!head_id && !heads.empty()) return std::nullopt;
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
        ResultRow head(model::Path{{node}}, Assignment::from_optional(*head_id, node));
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
    engine::Operator body = join.body.core != nullptr
                                ? node(engine::OpKind::EngineStream, join.body.core->to_string())
                                : node(engine::OpKind::MatchChain, join.body.pattern->to_string());
    body.route = plan::route_text(join.body);
    if (runs_ != 0) {
        head.rows = heads_;
        body.rows = matches_;
        if (answered_ == plan::StreamAnswer::Engine) body.ran = "join engine";
        if (answered_ == plan::StreamAnswer::Matcher) body.ran = "matcher";
    }
    engine::Operator out =
        node(engine::OpKind::OptionalJoin, "left join, rows per head node", {std::move(head), std::move(body)});
    out.route = std::string(plan::left_join_route);
    if (runs_ != 0) out.ran = "left join over the head's nodes";
    return out;
}

}  // namespace kelvra::runtime::exec
