// The query driver: per-query reset, limit combination, the MATCH chain or
// NEAREST, ordering, projection, DISTINCT and the final cut; the runtime's
// settings and the seams to the pieces it dispatches to.
#include "runtime/engine/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/eval_expr.hpp"
#include "runtime/engine/eval_expr_impl.hpp"
#include "runtime/engine/index_ordered.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "runtime/vsearch/vector_lookup.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::engine {

namespace {

using support::env_text;

// One diagnostic line on standard error.
void debug_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Drops the rows after the first `limit` (0: keeps every row).
template <class Rows>
void cut(Rows& rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.resize(limit);
}

// Whether some ORDER BY key refers to a RETURN item (a column, a cast of a
// column or a field path of a column).
bool has_column_key(const syntax::Query& query) {
    if (!query.order_by) return false;
    for (const syntax::SortSpec& spec : *query.order_by) {
        if (!std::holds_alternative<syntax::Expr>(spec.key.node)) return true;
    }
    return false;
}

// Keeps the rows handed to it, at most `limit` (0: every row).
class CollectRows final : public ltj::RowConsumer {
public:
    explicit CollectRows(std::size_t limit) noexcept : limit_(limit) {}
    bool accept(ResultRow& row) override {
        rows_.push_back(std::move(row));
        return limit_ == 0 || rows_.size() < limit_;
    }
    IntermediateResult take() && { return std::move(rows_); }

private:
    IntermediateResult rows_;
    std::size_t limit_;
};

}  // namespace

std::size_t QueryOutput::size() const noexcept {
    if (const IntermediateResult* r = rows()) return r->size();
    return table()->size();
}

std::size_t combine_limits(std::optional<std::uint32_t> query_limit, std::size_t caller_limit) noexcept {
    if (!query_limit) return caller_limit;
    const std::size_t n = *query_limit;
    return caller_limit != 0 ? std::min(n, caller_limit) : n;
}

syntax::NameSet query_freevars(const syntax::Query& query) {
    syntax::NameSet out;
    for (const syntax::MatchStatement& m : query.matches) m.pattern.add_freevars(out);
    return out;
}

syntax::NameSet query_group_vars(const syntax::Query& query) {
    syntax::NameSet out;
    for (const syntax::MatchStatement& m : query.matches) {
        for (const std::string& name : m.pattern.group_vars()) out.insert(name);
    }
    return out;
}

RuntimeSettings RuntimeSettings::from_env() {
    RuntimeSettings s;
    s.chain = ChainSettings::from_env();
    s.orderby_force = orderby_force_from_env();
    s.vec = vsearch::VecCfg::from_env();
    s.match.shortest_bfs_disabled = env_text("KELVRA_DISABLE_SHORTEST_BFS").has_value();
    s.entry = ltj::EntrySettings::from_env();
    return s;
}

// Projection and sort keys evaluated against the binding rows by position.
template <model::GraphAccess G>
struct Runtime<G>::RowEvaluator {
    Runtime& rt;
    const IntermediateResult& rows;

    ExprResult eval(const syntax::Expr& expr, std::size_t row) { return rt.run_expr(expr, rows[row].assignment); }
    ExprResult eval_empty(const syntax::Expr& expr) { return rt.run_expr(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) { return rt.is_elementwise(agg); }
};

template <model::GraphAccess G>
Runtime<G>::Runtime(const G& store)
    : store_(store),
      offer_cache_(std::make_unique<ltj::OfferCache>()),
      settings_(RuntimeSettings::from_env()),
      matcher_(store_, vars_, hooks_, settings_.match) {
    // Subquery settings are read here too, for callers that run the chain
    // without `run_query` or `run`.
    subquery_state_.reset();
}

template <model::GraphAccess G>
Runtime<G>::Runtime(const G& store, std::shared_ptr<const ltj::TripleIndex> index) : Runtime(store) {
    triple_index_ = std::move(index);
}

template <model::GraphAccess G>
Runtime<G>::~Runtime() = default;

template <model::GraphAccess G>
std::shared_ptr<const ltj::TripleIndex> Runtime<G>::triple_index() {
    if (!triple_index_) triple_index_ = ltj::load_or_build_triple_index(store_);
    return triple_index_;
}

template <model::GraphAccess G>
std::shared_ptr<const ltj::TripleIndex> Runtime<G>::anydir_index() {
    if (!anydir_index_) anydir_index_ = ltj::build_anydir_index(store_);
    return anydir_index_;
}

template <model::GraphAccess G>
void Runtime<G>::begin_statement() {
    subquery_state_.reset();
    offer_cache_->clear();
    budget_.restart(timeout_);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run(const syntax::PathPattern& pattern) {
    begin_statement();
    start_plain_chain();
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
QueryOutput Runtime<G>::run_query(const syntax::Query& query, std::size_t limit) {
    begin_statement();
    group_vars_ = query_group_vars(query);

    const bool has_return = query.returns.has_value();
    if (query.limit == std::optional<std::uint32_t>(0)) {
        return has_return ? QueryOutput{QueryOutput::Table{}} : QueryOutput{QueryOutput::Rows{}};
    }

    const std::size_t L = combine_limits(query.limit, limit);
    const bool column_key = has_column_key(query);
    const bool ordered = query.order_by.has_value();
    const bool nearest = query.nearest.has_value();

    std::optional<IntermediateResult> index_rows;
    if (ordered) index_rows = try_index_ordered(query, L);
    // Orders binding rows by expression keys; with 0 < n only the first n
    // need to be right.
    const auto pre_sort = [&](IntermediateResult& rows, std::size_t n) {
        RowEvaluator ev{*this, rows};
        route_pre_sort(rows, *query.order_by, query.matches, n, settings_.orderby_force, store_, vars_, ev);
    };

    if (!has_return) {
        IntermediateResult rows;
        if (index_rows) {
            rows = std::move(*index_rows);
        } else {
            rows = match_rows(query, ordered || nearest ? 0 : L);
            // Sorted before the cut, so the limit keeps the first rows in order.
            if (ordered) pre_sort(rows, L);
        }
        cut(rows, L);
        return QueryOutput{QueryOutput::Rows{std::move(rows)}};
    }

    const std::vector<syntax::ReturnItem>& items = *query.returns;
    bool aggregated = query.group_by.has_value();
    for (const syntax::ReturnItem& item : items) {
        if (aggregated) break;
        aggregated = expr_has_row_aggregate(item.expr, group_vars_);
    }

    if (aggregated && !index_rows) {
        if (std::optional<engine::Table> table = try_streamed_aggregate(query)) {
            if (query.distinct) *table = dedup_preserving_order(std::move(*table));
            if (ordered) sort_projected_rows(*table, *query.order_by, L, settings_.orderby_force);
            cut(*table, L);
            return QueryOutput{QueryOutput::Table{std::move(*table)}};
        }
    }

    IntermediateResult rows;
    if (index_rows) {
        rows = std::move(*index_rows);
    } else {
        const bool cap_reaches_chain = !nearest && !query.distinct && !ordered && !aggregated;
        rows = match_rows(query, cap_reaches_chain ? L : 0);
        if (ordered && !column_key && !aggregated) pre_sort(rows, query.distinct ? 0 : L);
    }

    RowEvaluator ev{*this, rows};
    engine::Table table;
    if (aggregated) {
        std::optional<std::span<const syntax::Expr>> group_by;
        if (query.group_by) group_by = std::span<const syntax::Expr>(*query.group_by);
        table = run_aggregated(std::span<const syntax::ReturnItem>(items), group_by, rows.size(), ev);
        if (query.distinct) table = dedup_preserving_order(std::move(table));
    } else {
        table = run_row_by_row(std::span<const syntax::ReturnItem>(items), rows.size(), query.distinct, ev);
    }

    if (ordered && !index_rows && (column_key || aggregated)) {
        sort_projected_rows(table, *query.order_by, L, settings_.orderby_force);
    }
    cut(table, L);
    return QueryOutput{QueryOutput::Table{std::move(table)}};
}

template <model::GraphAccess G>
std::optional<engine::Table> Runtime<G>::try_streamed_aggregate(const syntax::Query& query) {
    const std::vector<syntax::ReturnItem>& items = *query.returns;
    // Per item: the aggregate it is, or null for a plain expression.
    std::vector<const syntax::Aggregator*> aggs;
    aggs.reserve(items.size());
    for (const syntax::ReturnItem& item : items) {
        if (!item.is_aggregate()) {
            aggs.push_back(nullptr);
            continue;
        }
        const auto* agg = item.expr.get_if<syntax::Expr::Agg>();
        if (agg == nullptr || is_elementwise(*agg->agg)) return std::nullopt;
        aggs.push_back(&*agg->agg);
    }
    std::vector<const syntax::Expr*> keys;
    if (query.group_by) {
        for (const syntax::Expr& e : *query.group_by) keys.push_back(&e);
    } else {
        for (const syntax::ReturnItem& item : items) {
            if (!item.is_aggregate()) keys.push_back(&item.expr);
        }
    }

    // Groups in the order of their first row; per group the plain items'
    // values on that row, one accumulator per set function and the row count.
    struct Group {
        std::vector<model::Value> plain;
        std::vector<Accumulator> accs;
        std::int64_t rows = 0;
    };
    struct Fold final : ltj::RowConsumer {
        Runtime& rt;
        std::span<const syntax::ReturnItem> items;
        std::span<const syntax::Aggregator* const> aggs;
        std::span<const syntax::Expr* const> keys;
        GroupMap<std::size_t> index;
        std::vector<Group> groups;
        std::vector<model::Value> key;

        Fold(Runtime& r, std::span<const syntax::ReturnItem> i, std::span<const syntax::Aggregator* const> a,
             std::span<const syntax::Expr* const> k)
            : rt(r), items(i), aggs(a), keys(k), key(k.size()) {}

        Content content() const override {
            // COUNT(*) alone, without keys, reads nothing of the rows.
            const bool reads = !keys.empty() || std::any_of(aggs.begin(), aggs.end(), [](const syntax::Aggregator* a) {
                return a == nullptr || a->general() != nullptr;
            });
            return reads ? Content::Bindings : Content::Nothing;
        }
        bool accept(ResultRow& row) override {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                ExprResult r = rt.run_expr(*keys[k], row.assignment);
                key[k] = r ? std::move(*r) : model::Value();
            }
            std::size_t at;
            if (keys.empty() && !groups.empty()) {
                at = 0;
            } else if (auto it = index.find(std::span<const model::Value>(key)); it != index.end()) {
                at = it->second;
            } else {
                at = groups.size();
                index.emplace(GroupKey{key}, at);
                groups.push_back(start_group(row));
            }
            Group& g = groups[at];
            ++g.rows;
            for (std::size_t i = 0; i < aggs.size(); ++i) {
                const syntax::Aggregator::GeneralSet* general = aggs[i] != nullptr ? aggs[i]->general() : nullptr;
                if (general != nullptr) g.accs[i].add(rt.run_expr(general->expr, row.assignment));
            }
            return true;
        }
        bool accept_count(ResultRow&, std::uint64_t n) override {
            // Counts come only when the fold reads nothing: one group, no keys.
            if (groups.empty()) groups.push_back(start_group(nullptr));
            groups[0].rows += static_cast<std::int64_t>(n);
            return true;
        }
        // A new group: the plain items on its first row (absent: none).
        Group start_group(const ResultRow* first) {
            Group g;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const syntax::Aggregator::GeneralSet* general = aggs[i] != nullptr ? aggs[i]->general() : nullptr;
                g.accs.emplace_back(general != nullptr ? to_set_function(general->kind) : SetFunction::Count,
                                    general != nullptr && general->quantifier == syntax::SetQuantifier::Distinct);
                model::Value v;
                if (aggs[i] == nullptr && first != nullptr) {
                    ExprResult r = rt.run_expr(items[i].expr, first->assignment);
                    if (r) v = std::move(*r);
                }
                g.plain.push_back(std::move(v));
            }
            return g;
        }
        Group start_group(const ResultRow& first) { return start_group(&first); }
    } fold(*this, items, aggs, keys);

    if (!stream_match(query, fold)) return std::nullopt;
    if (keys.empty() && fold.groups.empty()) fold.groups.push_back(fold.start_group(nullptr));

    engine::Table table;
    table.reserve(fold.groups.size());
    for (Group& g : fold.groups) {
        std::vector<model::Value> cells;
        cells.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (aggs[i] == nullptr) {
                cells.push_back(std::move(g.plain[i]));
            } else if (aggs[i]->general() == nullptr) {
                cells.emplace_back(g.rows);
            } else {
                cells.push_back(std::move(g.accs[i]).finish());
            }
        }
        table.push_back(std::move(cells));
    }
    return table;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::match_rows(const syntax::Query& query, std::size_t cap) {
    // Under a cap the rows stream, so that the search ends at the cap even
    // when conditions outside the engine drop rows on the way.
    if (cap != 0) {
        CollectRows collect(cap);
        if (stream_match(query, collect)) return std::move(collect).take();
    }
    return run_match_chain_or_nearest(query, cap);
}

template <model::GraphAccess G>
bool Runtime<G>::stream_match(const syntax::Query& query, ltj::RowConsumer& consumer) {
    if (!join_engine_enabled_ || query.nearest || query.has_any_optional() || query.has_any_selected()) return false;
    // The shape the matcher offers whole: a concatenation or join, under
    // conditions that it applies to the engine's rows.
    const syntax::PathPattern pattern = query.collapsed_pattern();
    using P = syntax::PathPattern;
    std::vector<const syntax::Expr*> outer;
    const P* core = &pattern;
    while (const auto* f = core->get_if<P::Filter>()) {
        if (f->pattern->kind() == P::Kind::Node || move_endpoint_conditions(*f)) return false;
        outer.push_back(&f->cond);
        core = f->pattern.get();
    }
    if (core->kind() != P::Kind::Concat && core->kind() != P::Kind::Join) return false;
    std::vector<const syntax::Expr*> conds = filter_conditions(*core);
    conds.insert(conds.end(), outer.begin(), outer.end());
    return stream_offer(*core, conds, {}, consumer);
}

template <model::GraphAccess G>
bool Runtime<G>::stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
                              std::span<const Pin> pins, ltj::RowConsumer& consumer) {
    const bool any = ltj::has_any_direction(pattern);
    if (any && settings_.entry.anydir_disabled) return false;
    const std::shared_ptr<const ltj::TripleIndex> index = triple_index();
    const std::shared_ptr<const ltj::TripleIndex> anydir = any ? anydir_index() : nullptr;
    const std::shared_ptr<const ltj::OfferBase> base =
        offer_cache_->base(store_, pattern, *index, anydir.get(), settings_.entry);
    std::vector<ltj::LtjPin> ltj_pins;
    ltj_pins.reserve(pins.size());
    for (const Pin& p : pins) ltj_pins.push_back(ltj::LtjPin{p.var, p.node});

    // Rows on which some condition fails never reach the consumer.
    struct Kept final : ltj::RowConsumer {
        Runtime& rt;
        std::span<const syntax::Expr* const> conds;
        ltj::RowConsumer& next;
        Kept(Runtime& r, std::span<const syntax::Expr* const> c, ltj::RowConsumer& n) : rt(r), conds(c), next(n) {}
        Content content() const override { return std::max(next.content(), Content::Bindings); }
        std::optional<std::set<std::string>> read_vars() const override {
            std::optional<std::set<std::string>> reads;
            if (next.content() == Content::Nothing) {
                reads.emplace();
            } else if (next.content() == Content::Bindings) {
                reads = next.read_vars();
            }
            if (reads) {
                for (const syntax::Expr* cond : conds) cond->referenced_vars(*reads);
            }
            return reads;
        }
        bool accept(ResultRow& row) override {
            for (const syntax::Expr* cond : conds) {
                if (!is_true(rt.run_expr(*cond, row.assignment))) return true;
            }
            return next.accept(row);
        }
        bool accept_count(ResultRow& row, std::uint64_t n) override {
            for (const syntax::Expr* cond : conds) {
                if (!is_true(rt.run_expr(*cond, row.assignment))) return true;
            }
            return next.accept_count(row, n);
        }
    } kept(*this, conds, consumer);
    ltj::RowConsumer& sink = conds.empty() ? consumer : kept;
    return ltj::stream_offer(store_, *base, *index, anydir.get(), ltj_pins, budget_, vars_, settings_.entry, sink);
}

template <model::GraphAccess G>
std::optional<std::vector<BtreeMergeCursor>> Runtime<G>::index_cursors(const syntax::Query& query,
                                                                       std::string_view var, std::string_view attr,
                                                                       bool ascending) const {
    // Node indexes order nodes only: a variable that an edge pattern binds is
    // never served here, and a pinned run could not fix it to a node.
    if (bound_by_edge(query.matches, var)) return std::nullopt;
    std::vector<BtreeMergeCursor> cursors;
    const std::vector<std::string> labels = labels_for_var(query.matches, var);
    if (!labels.empty()) {
        // The first label with an index on attr serves alone, and only when
        // its index holds every node of the label.
        for (const std::string& label : labels) {
            std::optional<std::vector<std::uint32_t>> ordered = store_.lookup_node_ordered(label, attr, ascending);
            if (!ordered) continue;
            const std::optional<std::vector<std::uint32_t>> all = store_.nodes_with_label(label);
            if (!all || all->size() != ordered->size()) return std::nullopt;
            cursors.push_back(BtreeMergeCursor::create(store_, label, std::move(*ordered), attr));
            return cursors;
        }
        return std::nullopt;
    }

    // A disjunction of labels: one cursor per label, every label indexed
    // and covered.
    const std::optional<std::vector<std::string>> candidates = or_candidate_labels_for_var(query.matches, var);
    if (!candidates) return std::nullopt;
    const bool debug = env_text("KELVRA_DEBUG_INDEXES").has_value();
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
        std::optional<std::vector<std::uint32_t>> ordered = store_.lookup_node_ordered(label, attr, ascending);
        if (!ordered) {
            if (debug) debug_line(support::format("btree-ltj-real:   {} no btree on (label, attr) — fallback", label));
            return std::nullopt;
        }
        const std::optional<std::vector<std::uint32_t>> all = store_.nodes_with_label(label);
        if (!all) return std::nullopt;
        if (debug) {
            debug_line(support::format("btree-ltj-real:   {} ids={} label_total={}", label, ordered->size(),
                                       all->size()));
        }
        if (all->size() != ordered->size()) return std::nullopt;
        cursors.push_back(BtreeMergeCursor::create(store_, label, std::move(*ordered), attr));
    }
    return cursors;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::try_index_ordered(const syntax::Query& query, std::size_t limit) {
    if (settings_.orderby_force != OrderByForce::None) return std::nullopt;
    if (!query.order_by || query.nearest || query.distinct || query.group_by) return std::nullopt;
    if (query.returns) {
        for (const syntax::ReturnItem& item : *query.returns) {
            if (item.is_aggregate()) return std::nullopt;
        }
    }
    const std::vector<syntax::SortSpec>& specs = *query.order_by;
    if (specs.empty() || has_column_key(query)) return std::nullopt;
    const auto* lookup = std::get<syntax::Expr>(specs.front().key.node).get_if<syntax::Expr::AttrLookup>();
    if (lookup == nullptr || specs.front().nulls == syntax::NullsOrder::First) return std::nullopt;
    if (query.matches.size() != 1 || query.has_any_optional() || !pattern_has_edge(query.matches.front().pattern)) {
        return std::nullopt;
    }
    const bool ascending = specs.front().dir != syntax::SortDir::Desc;
    std::optional<std::vector<BtreeMergeCursor>> cursors = index_cursors(query, lookup->var, lookup->attr, ascending);
    if (!cursors) return std::nullopt;

    // Nodes are run in key order; with one key the rows arrive sorted and the
    // scan stops at the limit, with more keys it goes on through the nodes
    // that tie with the last admitted key and then sorts.
    const syntax::PathPattern pattern = query.collapsed_pattern();
    const bool several_keys = specs.size() > 1;
    const bool merging = cursors->size() > 1;
    IntermediateResult rows;
    support::HashSet<std::uint32_t> already_run;
    std::optional<model::Value> prev;
    while (const std::optional<std::size_t> i = pick_best_cursor(*cursors, ascending)) {
        BtreeMergeCursor& cursor = (*cursors)[*i];
        const std::uint32_t node = cursor.node();
        std::optional<model::Value> key = cursor.current_key;
        if (merging && !already_run.insert(node).second) {
            cursor.advance(store_, lookup->attr);
            continue;
        }
        if (several_keys && limit != 0 && rows.size() >= limit && prev && (!key || *key != *prev)) break;
        std::optional<IntermediateResult> node_rows = pinned_run(pattern, lookup->var, node);
        if (!node_rows) return std::nullopt;
        for (ResultRow& row : *node_rows) {
            rows.push_back(std::move(row));
            if (!several_keys && limit != 0 && rows.size() == limit) return rows;
        }
        prev = std::move(key);
        cursor.advance(store_, lookup->attr);
    }
    if (several_keys && !rows.empty()) {
        RowEvaluator ev{*this, rows};
        sort_rows(rows, specs, limit, settings_.orderby_force, ev);
    }
    cut(rows, limit);
    return rows;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    return matcher_.run_path_pattern(pattern, limit);
}

template <model::GraphAccess G>
void Runtime<G>::start_plain_chain() {
    matcher_.set_path_search_context(PathSearchContext{});
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_concat_with_edge_repetition(
    const IntermediateResult& left, const syntax::PathPattern& inner, std::size_t lb, std::optional<std::size_t> ub,
    std::size_t limit) {
    return engine::try_concat_with_edge_repetition(rt, left, inner, lb, ub, limit);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_unbounded_mode(const syntax::PathPattern& inner, std::size_t lb,
                                                                    syntax::PathMode mode, std::size_t limit) {
    return engine::run_repetition_unbounded_mode(rt, inner, lb, mode, limit);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_shortest(const syntax::PathPattern& inner, std::size_t lb,
                                                              std::size_t k, bool groups, std::size_t limit,
                                                              const NodeSet* sources) {
    return engine::run_repetition_shortest(rt, inner, lb, k, groups, limit, sources);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_shortest_bfs(const syntax::PathPattern& selected,
                                                                      std::size_t limit) {
    return engine::try_shortest_bfs(rt, selected, limit);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) {
    return engine::apply_path_prefix(std::move(rows), prefix);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) {
    const CorrelationStack::Frame frame = correlation_.push(outer);
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
ExprResult Runtime<G>::run_expr(const syntax::Expr& expr, const Assignment& row) {
    const vsearch::StoreVectors<G> vectors{store_};
    EvalContext<G> ctx{
        .store = store_,
        .vars = vars_,
        .scope = comprehension_scope_,
        .correlation = correlation_,
        .subqueries = SubqueryRunner(*this),
        .group_vars = &group_vars_,
        .vectors = VectorReader(vectors),
    };
    return engine::run_expr(ctx, row, expr);
}

template <model::GraphAccess G>
ExprResult Runtime<G>::exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate) {
    const PathSearchContext context = matcher_.path_search_context();
    ExprResult result = eval_exists(*this, row, body, id, negate);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
ExprResult Runtime<G>::value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) {
    const PathSearchContext context = matcher_.path_search_context();
    ExprResult result = eval_value_subquery(*this, row, body, id);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                              std::span<const Pin> pins) {
    if (!join_engine_enabled_) return std::nullopt;
    // The engine does not evaluate Filter conditions: under a limit the rows
    // stream through them, so that the limit counts only rows that hold.
    const std::vector<const syntax::Expr*> conds = filter_conditions(pattern);
    if (limit != 0 && !conds.empty()) {
        CollectRows collect(limit);
        if (!stream_offer(pattern, conds, pins, collect)) return std::nullopt;
        return std::move(collect).take();
    }
    const bool any = ltj::has_any_direction(pattern);
    if (any && settings_.entry.anydir_disabled) return std::nullopt;
    std::vector<ltj::LtjPin> ltj_pins;
    ltj_pins.reserve(pins.size());
    for (const Pin& p : pins) ltj_pins.push_back(ltj::LtjPin{p.var, p.node});
    const std::shared_ptr<const ltj::TripleIndex> index = triple_index();
    const std::shared_ptr<const ltj::TripleIndex> anydir = any ? anydir_index() : nullptr;
    const std::shared_ptr<const ltj::OfferBase> base =
        offer_cache_->base(store_, pattern, *index, anydir.get(), settings_.entry);
    return ltj::run_offer(store_, *base, *index, anydir.get(), limit, ltj_pins, budget_, vars_, settings_.entry);
}

static_assert(SubqueryRuntime<Runtime<store::LazyGraphStore>>);
static_assert(PathSearchHost<Runtime<store::LazyGraphStore>>);
template struct ExprEvaluator<store::LazyGraphStore>;
template class Runtime<store::LazyGraphStore>;

}  // namespace kelvra::runtime::engine
