// The runtime's MATCH chain: the hand-off of NEAREST, the chain of MATCH and
// OPTIONAL MATCH statements and the pinned runs, each through the joins of
// joins.hpp with this runtime as their `MatchRuntime`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/node_filter.hpp"
#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/exec/host.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::driver {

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

template <model::GraphAccess G>
struct Runtime<G>::NearestAdapter final : engine::NearestCaller {
    Runtime& rt;

    explicit NearestAdapter(Runtime& runtime) : rt(runtime) {}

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

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap) {
    if (!query.nearest) return run_match_chain(query, cap);
    // Without vector search NEAREST finds nothing.
    if (nearest_ == nullptr) return {};
    NearestAdapter host(*this);
    return nearest_->evaluate(host, query);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain(const syntax::Query& query, std::size_t cap) {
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

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_compiled_chain(const syntax::Query& query, std::size_t cap) {
    const std::unique_ptr<const exec::CompiledMatch> compiled = compile_chain(query, nullptr, 0);
    const ChainScope scope(*this, compiled.get());
    return run_match_chain(query, cap);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                         std::uint32_t node) {
    return engine::pinned_run(*this, pattern, name, node);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const engine::Pin> pins, std::size_t limit) {
    return engine::pinned_run_multi(*this, pattern, pins, limit);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::run_pinned_shortest(const engine::PinnedShortest* plan,
                                                                  const IntermediateResult& left) {
    return engine::pinned_shortest_rows(*this, plan, left);
}

template <model::GraphAccess G>
std::optional<bool> Runtime<G>::pinned_exists(const syntax::PathPattern& pattern, std::span<const engine::Pin> pins) {
    // (a)-[e]->(b) or (a)<-[e]-(b) with a and b pinned, two variables, and
    // descriptors the element tests decide.
    const auto* outer = pattern.get_if<P::Concat>();
    const auto* inner = outer != nullptr ? outer->left->get_if<P::Concat>() : nullptr;
    const auto* a = inner != nullptr ? inner->left->get_if<P::Node>() : nullptr;
    const auto* b = outer != nullptr ? outer->right->get_if<P::Node>() : nullptr;
    const auto* right = inner != nullptr ? inner->right->get_if<P::EdgeRight>() : nullptr;
    const auto* left = inner != nullptr ? inner->right->get_if<P::EdgeLeft>() : nullptr;
    if (join_engine_on() && a != nullptr && b != nullptr && (right != nullptr || left != nullptr)) {
        const std::optional<syntax::Descriptor>& edge = right != nullptr ? right->desc : left->desc;
        const std::optional<std::uint32_t> na = pinned_node_of(a->desc, pins);
        const std::optional<std::uint32_t> nb = pinned_node_of(b->desc, pins);
        const bool edge_free = !edge || !edge->var || (*edge->var != *a->desc->var && *edge->var != *b->desc->var);
        if (na && nb && *a->desc->var != *b->desc->var && edge_free && !pinned_node_of(edge, pins) &&
            !has_value_filters(a->desc) && !has_value_filters(b->desc) && !has_value_filters(edge)) {
            const syntax::Descriptor* edge_desc = edge ? &*edge : nullptr;
            if (!engine::filter_node(store_, *na, &*a->desc) || !engine::filter_node(store_, *nb, &*b->desc)) {
                return false;
            }
            const std::uint32_t from = right != nullptr ? *na : *nb;
            const std::uint32_t to = right != nullptr ? *nb : *na;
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

template <model::GraphAccess G>
void Runtime<G>::stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed,
                             engine::RowConsumer& consumer) {
    // The core under the body's conditions goes to the engine as a streamed
    // statement's does (`plan::pattern_shape`).
    if (join_engine_on() && !body.has_any_optional() && !body.has_any_selected()) {
        std::vector<const syntax::Expr*> outer;
        const P* core = &collapsed;
        bool offered = true;
        while (const auto* f = core->get_if<P::Filter>()) {
            if (f->pattern->kind() == P::Kind::Node || engine::move_endpoint_conditions(*f)) {
                offered = false;
                break;
            }
            outer.push_back(&f->cond);
            core = f->pattern.get();
        }
        if (offered && (core->kind() == P::Kind::Concat || core->kind() == P::Kind::Join)) {
            std::vector<const syntax::Expr*> conds = engine::filter_conditions(*core);
            conds.insert(conds.end(), outer.begin(), outer.end());
            start_plain_chain();
            if (stream_offer(*core, conds, {}, consumer)) return;
        }
    }
    for (ResultRow& row : run_match_chain(body, 0)) {
        if (!consumer.accept(row)) return;
    }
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
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i % kPollEvery == 0) support::poll_interrupt();
        const std::uint32_t e = edges[i];
        if (allowed != nullptr) {
            const std::uint32_t to = step.outgoing ? store.tgt(e) : store.src(e);
            const std::size_t word = to >> 6;
            if (word >= allowed->size() || (((*allowed)[word] >> (to & 63)) & 1) == 0) continue;
        }
        take(step.outgoing ? store.src(e) : store.tgt(e));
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

template <model::GraphAccess G>
struct Runtime<G>::Counts {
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
        // The engine declined a pinned run: rows meet the general rows.
        bool declined = false;
        std::optional<IntermediateResult> general;

        // The factor statement `t` adds to the count of head row `row`:
        // max(1, the rows it matches with it).
        static std::uint64_t factor(Runtime& rt, TailCount& t, const ResultRow& row) {
            t.pins.clear();
            bool unpinnable = false;
            for (std::size_t i = 0; i < t.ids.size(); ++i) {
                const model::PathValue* b = row.assignment.get(t.ids[i]);
                if (b != nullptr && b->is_node()) {
                    t.pins.push_back(engine::Pin{t.shared[i], b->id()});
                } else if (b != nullptr && b->is_null()) {
                    // The row cannot match: it stays once, with nulls.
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
                    if (t.whole) return node < t.all.size() ? at_least_one(t.all[node]) : 1;
                    if (const auto it = t.matches.find(node); it != t.matches.end()) return at_least_one(it->second);
                    if (t.probes >= t.probe_limit) {
                        TallyByNode all(t.shared.front(), t.ids.front(), t.all);
                        if (rt.stream_offer(*t.pattern, t.conds, {}, all)) {
                            t.whole = true;
                            t.matches = {};
                            return node < t.all.size() ? at_least_one(t.all[node]) : 1;
                        }
                        t.all = {};
                        t.probes = 0;
                    }
                }
                Tally tally;
                if (rt.stream_offer(*t.pattern, t.conds, t.pins, tally)) {
                    ++t.probes;
                    if (single) t.matches.emplace(t.pins.front().node, tally.rows);
                    return at_least_one(tally.rows);
                }
                t.declined = true;
            }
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
    static void optional_tail(Runtime& rt, const plan::StreamShape& shape, engine::RowConsumer& consumer) {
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
            Runtime& rt;
            std::vector<TailCount>& counts;
            const std::set<std::string>& reads;
            engine::RowConsumer& next;
            Head(Runtime& r, std::vector<TailCount>& c, const std::set<std::string>& v, engine::RowConsumer& n)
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
    static std::optional<std::vector<std::uint64_t>> far_nodes_passing(Runtime& rt, const engine::EdgeStep& step,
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

    // Adds to matches[n] the matches of a left join's edge step from each
    // node n below matches.size(): counted over the step's edge list, or by
    // the join engine when the far node compares properties; false, nothing
    // added, when the engine declines.
    static bool step_matches(Runtime& rt, const plan::NodeCount& count, std::span<std::uint64_t> matches) {
        const engine::EdgeStep& step = count.step;
        if (step.far == nullptr || step.far->value_preds.empty()) {
            const std::vector<std::uint64_t> allowed = allowed_far_nodes(rt.store_, step);
            for_each_step_match(rt.store_, step, step.far_label ? &allowed : nullptr, [&](std::uint32_t from) {
                if (from < matches.size()) ++matches[from];
            });
            return true;
        }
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
    static bool head_nodes(Runtime& rt, const plan::StreamShape& shape, engine::RowConsumer& consumer) {
        const plan::NodeCount& count = *shape.node_count;
        std::optional<model::IdList> head = rt.store_.nodes_with_label(count.label);
        if (!head || head->empty()) return true;
        std::uint64_t total = 0;
        if (count.kind == plan::NodeCount::Kind::LeftJoin) {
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

template <model::GraphAccess G>
bool Runtime<G>::stream_shape(const plan::StreamShape& shape, std::size_t limit, engine::RowConsumer& consumer,
                              plan::StreamAnswer* answered) {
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
    if (shape.shortcut_first && stream_shortest_bfs(*this, *shape.shortest, consumer)) {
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

template <model::GraphAccess G>
engine::StepKeys Runtime<G>::step_keys(const syntax::Query& body, std::string_view var) {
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
    for (const syntax::Expr* cond : engine::filter_conditions(pattern)) {
        if (!columns::compiles(*cond, *step.far->var)) return K::Body;
    }
    return K::Columns;
}

template <model::GraphAccess G>
std::optional<std::vector<std::uint64_t>> Runtime<G>::step_node_set(const syntax::Query& body, std::string_view var,
                                                                    engine::StepKeys route) {
    const auto found = body_step(body, var);
    KELVRA_CHECK(found.has_value() && route != engine::StepKeys::Body, "a semi join by edge steps without its step");
    const engine::EdgeStep& step = found->first;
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

using Store = store::LazyGraphStore;
template IntermediateResult Runtime<Store>::run_match_chain_or_nearest(const syntax::Query&, std::size_t);
template IntermediateResult Runtime<Store>::run_match_chain(const syntax::Query&, std::size_t);
template IntermediateResult Runtime<Store>::run_compiled_chain(const syntax::Query&, std::size_t);
template std::optional<IntermediateResult> Runtime<Store>::run_pinned_shortest(const engine::PinnedShortest*,
                                                                               const IntermediateResult&);
template std::optional<bool> Runtime<Store>::pinned_exists(const syntax::PathPattern&, std::span<const engine::Pin>);
template void Runtime<Store>::stream_body(const syntax::Query&, const syntax::PathPattern&, engine::RowConsumer&);
template bool Runtime<Store>::stream_shape(const plan::StreamShape&, std::size_t, engine::RowConsumer&,
                                           plan::StreamAnswer*);
template engine::StepKeys Runtime<Store>::step_keys(const syntax::Query&, std::string_view);
template std::optional<std::vector<std::uint64_t>> Runtime<Store>::step_node_set(const syntax::Query&,
                                                                                 std::string_view,
                                                                                 engine::StepKeys);
template std::optional<IntermediateResult> Runtime<Store>::pinned_run(const syntax::PathPattern&, std::string_view,
                                                                      std::uint32_t);
template std::optional<IntermediateResult> Runtime<Store>::pinned_run_multi(const syntax::PathPattern&,
                                                                            std::span<const engine::Pin>, std::size_t);

}  // namespace kelvra::runtime::driver
