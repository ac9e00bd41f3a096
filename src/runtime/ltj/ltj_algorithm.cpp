// The leapfrog search's members, compiled once for the stored graph; a search
// over another graph type needs its instantiation here.
//
// The search (`LtjAlgorithm`) has one trie iterator per triple pattern, a
// variable elimination order, node filters and per-edge requirements. It
// binds one variable per level by leapfrogging over the iterators that
// mention it, checks each filter as soon as its variable is bound, and at the
// last level turns each complete binding into result tuples, one per
// combination of matching edges. `ResultTuples` stores them flat, so adding
// one allocates nothing beyond the lists' growth.
//
// With a NEAREST context (`run_nearest`) the level of the NEAREST variable
// takes its candidates nearest first and stops once no further candidate can
// beat the k-th best distance found so far; in memo mode the prefixes above
// that level are recorded first and replayed per candidate in distance order.
//
// Filters: a label filter with its node list (the label's nodes as the
// runtime keeps them, describing the store with its unsaved changes) looks
// the node up there rather than reading its labels; a property filter
// compares under `cmp_values`; a node set past its end holds no node, and the
// property comparison it answers is weighed by the order as that comparison;
// a descriptor filter decides as the runtime's element filter does, for
// descriptors the other kinds do not capture (label alternatives or
// negations, property types); a same-node filter is never checked on a node
// alone. Label expressions are evaluated on an element's own label set
// (`labels_satisfy`), so an element without labels carries none. A free
// label keeps an edge under its canonical label id only, so that an edge
// indexed under several labels yields one result.
//
// Counting (`SearchSetup::count_only`): the consumer reads nothing of a
// result, so the search hands over counts (`TupleConsumer::accept_count`) and
// the levels it need not list are counted instead. `plain_edges` tells, per
// triple pattern, that every tuple matching its bound positions is an
// admitted edge, so its iterator's `count_matches` is the number of its
// admitted edges. `counted_vars` marks the variables the consumer leaves
// unread, which may be counted rather than listed; the others are bound
// before any count is handed over. Counting a clique whose node variables are
// interchangeable, `ascending_vars` marks them and `count_factor` tells how
// many bindings each one the search finds stands for: the search binds those
// variables in ascending node order only, each above the one bound before
// it, so of the orderings of one set of nodes it meets exactly one.
#include "runtime/ltj/ltj_algorithm.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/value_compare.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::ltj {

void ResultTuples::push(std::span<const VarValue> bindings, std::span<const std::uint32_t> edges,
                        std::optional<float> distance) {
    KELVRA_CHECK(bindings.size() == var_count_ && edges.size() == edge_count_, "a result tuple of the wrong width");
    bindings_.insert(bindings_.end(), bindings.begin(), bindings.end());
    edges_.insert(edges_.end(), edges.begin(), edges.end());
    distances_.push_back(distance);
}

bool TupleConsumer::accept_count(std::span<const VarValue>, std::uint64_t) {
    support::internal_error("a counting search without a counting consumer");
}

void ResultTuples::clear() noexcept {
    bindings_.clear();
    edges_.clear();
    distances_.clear();
}

namespace {

// Every combination of one element from each list, the first list varying
// fastest: calls `emit(combination)` for each until it answers false; answers
// false when it was stopped.
template <class Emit>
bool cartesian(std::span<const std::vector<std::uint32_t>> lists, std::vector<std::uint32_t>& combination,
               Emit&& emit) {
    std::size_t total = 1;
    for (const auto& l : lists) total *= l.size();
    combination.resize(lists.size());
    for (std::size_t i = 0; i < total; ++i) {
        std::size_t rest = i;
        for (std::size_t j = 0; j < lists.size(); ++j) {
            combination[j] = lists[j][rest % lists[j].size()];
            rest /= lists[j].size();
        }
        if (!emit(std::span<const std::uint32_t>(combination))) return false;
    }
    return true;
}

// The prefixes recorded for one candidate of the NEAREST variable: the
// bindings of every prefix one after the other, and where each ends.
struct Prefixes {
    std::vector<VarValue> bindings;
    std::vector<std::uint32_t> ends;
    std::size_t count = 0;

    std::span<const VarValue> get(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : ends[i - 1];
        return std::span<const VarValue>(bindings).subspan(from, ends[i] - from);
    }
};

using PrefixMap = support::HashMap<std::uint32_t, Prefixes>;

// What memo mode records above the NEAREST level during one evaluation: the
// prefixes per candidate, kept per anchor node (in the order the anchors are
// met) when the query vector comes from an anchor variable.
struct NearestMemo {
    struct Slot {
        std::uint32_t anchor;
        PrefixMap prefixes;
    };

    std::vector<Slot> slots;
    PrefixMap prefixes;
    support::HashMap<std::uint32_t, std::size_t> slot_of;

    // The slot of an anchor node, created with an empty prefix map when new.
    std::size_t anchor_slot(std::uint32_t node) {
        const auto [it, fresh] = slot_of.try_emplace(node, slots.size());
        if (fresh) slots.push_back(Slot{node, {}});
        return it->second;
    }
};

// Keeps every result in a `ResultTuples`, at most `limit` of them (0: no limit).
class CollectTuples final : public TupleConsumer {
public:
    CollectTuples(ResultTuples& out, std::size_t limit) noexcept : out_(out), limit_(limit) {}
    bool accept(const ResultTuple& tuple) override {
        out_.push(tuple.bindings, tuple.edges, tuple.distance);
        return limit_ == 0 || out_.size() < limit_;
    }

private:
    ResultTuples& out_;
    std::size_t limit_;
};

}  // namespace

// The search's state and steps.
//
// Invariant while searching: every `down` on an iterator or on the order is
// undone by an `up` before the next value of the same level is tried, and the
// order's `done` runs once when a level is left, also on an early stop.
template <model::GraphAccess G>
class LtjAlgorithm<G>::Impl {
public:
    Impl(SearchSetup setup, std::unique_ptr<Veo> veo);

    // The search's public members, as the header describes them.
    ResultTuples run(const G& store, std::size_t limit, Budget& budget);
    bool run(const G& store, TupleConsumer& sink, Budget& budget);
    void set_vector_mode(std::uint8_t var) noexcept {
        vector_mode_ = true;
        nearest_var_ = var;
    }
    ResultTuples run_nearest(const G& store, NearestState& ctx, Budget& budget);

    // Replays the recorded prefixes of the NEAREST variable `a`'s candidates
    // in ascending distance, searching below each, until the distance bound
    // stops the ranking or (with cuts) the threshold is closed.
    void walk_ranking(const G& store, std::uint8_t a, std::vector<VarValue>& tuple, TupleConsumer& out,
                      NearestState& ctx, Budget& budget);

    // The smallest value at or above `target` (0 unless `next`) that every
    // iterator of `var` admits: a leapfrog over its iterators.
    std::optional<std::uint32_t> seek(std::uint8_t var, bool next, std::uint32_t target);

    // Every value of `var` that all its iterators admit, ascending.
    std::vector<std::uint32_t> collect_candidates(std::uint8_t var);
    void collect_candidates_into(std::uint8_t var, std::vector<std::uint32_t>& out);

    ResultTuples empty_result() const;
    const Veo& veo() const noexcept { return *veo_; }
    std::uint64_t visits() const noexcept { return visits_; }

    // The working tuple: a (0, 0) entry per level, then the pins.
    std::vector<VarValue> fresh_tuple() const;

    // Whether the filter holds for the value its variable has in the tuple at
    // `level` (a binding of a level not above it, or a pin); a filter whose
    // variable has no value passes.
    bool eval_filter(const G& store, const FilterKind& f, std::size_t level,
                     std::span<const VarValue> tuple) const;

private:
    std::optional<std::uint32_t> value_of(std::uint8_t var, std::size_t level,
                                          std::span<const VarValue> tuple) const;

    bool is_bound_at(std::uint8_t var, std::size_t level, std::span<const VarValue> tuple) const;

    bool check_filters(const G& store, std::size_t level, std::span<const VarValue> tuple) const;

    // `down` and `up` on iterator k, noting that its bindings changed.
    void down_on(std::uint32_t k, SpoPos p, std::uint32_t v);
    void up_on(std::uint32_t k);

    IterSizes sizes();

    // Binds `var` to `v` at `level` on every iterator that mentions it and on
    // the order, searches below, and unbinds again.
    bool descend(const G& store, std::size_t level, std::uint8_t var, std::uint32_t v, std::vector<VarValue>& tuple,
                 TupleConsumer& out, Budget& budget);
    // `descend` from the last level: binds `var` to `v` on its iterators
    // only and hands over the results, the order having nothing left to
    // choose below.
    bool descend_last(const G& store, std::uint8_t var, std::uint32_t v, std::span<const VarValue> tuple,
                      TupleConsumer& out, Budget& budget);

    // `down` on every iterator of `var` with `v`, remembering each iterator.
    void bind_var(std::uint8_t var, std::uint32_t v, std::vector<std::uint32_t>& remembered);

    // The NEAREST variable's level: in memo mode its admitted candidates
    // record the prefix above; otherwise the candidates are taken nearest
    // first, from the stream or a ranked list, and searched below until the
    // distance bound stops the ranking.
    bool nearest_level(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple,
                       TupleConsumer& out, Budget& budget);

    bool search(const G& store, std::size_t level, std::vector<VarValue>& tuple, TupleConsumer& out,
                Budget& budget);

    // Replaces `eids_[k]` by the edge ids of triple pattern k that its bound
    // positions match and its edge requirements admit.
    void admitted_eids(const G& store, std::size_t k, std::span<const VarValue> tuple);

    // The leaf: every variable is bound. Appends one tuple per combination of
    // the triples' admitted edges; a counting search hands over their number.
    bool emit(const G& store, std::span<const VarValue> tuple, TupleConsumer& out);

    // ---- counting ----

    // Per iterator the number of its unbound variable positions, and which
    // variables the search binds; then the iterators' shapes.
    void prepare_counting();

    // Two of the three iterators of a triangle of interchangeable variables
    // x, y, z whose every full binding holds one result and on which no
    // filter waits, and the variables' positions in them; absent otherwise.
    struct Triangle {
        std::uint32_t xy, yz;
        SpoPos xy_x, xy_y, yz_y, yz_z;
    };
    std::optional<Triangle> triangle_shape() const;

    // The triangles, each once: per value x of the first variable, its
    // values of y below x are marked in a bit set; per such y, the values of
    // z below y that are marked are counted (x > y > z: any one order of the
    // three counts each node set once; descending, the y of a graph grown by
    // attachment are mostly its early, busy nodes, whose groups stay in the
    // cache). The clique's edge patterns are all alike and every binding
    // holds one result, so each walks an index that holds every edge both
    // ways: x's values of z are its values of y.
    bool count_triangles(std::span<const VarValue> tuple, TupleConsumer& out, Budget& budget);

    bool counted(std::uint8_t var) const;

    // `var` is bound above the variable of its clique bound before it.
    bool ascending(std::uint8_t var) const;
    // The smallest value `var` may take now; beyond the largest id, none.
    std::uint64_t floor_of(std::uint8_t var) const;

    // Every unbound variable may be counted.
    bool rest_counted() const;

    // Hands `n` results over with the bindings above `level` and the pins
    // (none when nothing is read).
    bool hand_count(TupleConsumer& out, std::size_t level, std::span<const VarValue> tuple, std::uint64_t n);

    // The iterator's `count_matches` is the number of its admitted edges.
    bool counts_plainly(std::size_t k) const;

    void mark_bound(std::uint8_t var, bool bound);

    // Whether a filter waits for `var` (or, with `var` absent, for any
    // unbound variable) at `level`.
    bool filters_wait(std::size_t level, std::optional<std::uint8_t> var) const;

    // The admitted edges of a fully bound triple pattern.
    std::uint64_t leaf_count(const G& store, std::size_t k, std::span<const VarValue> tuple);

    // With one iterator left open, the results below `level`: its matches
    // times the other triples' admitted edges; absent when the open
    // iterator's variables must be listed (a filter waits for them, the
    // pattern names one twice, or its edges need a test one by one).
    std::optional<std::uint64_t> count_rest(std::size_t level);

    // When no two unbound variables share a triple pattern (each iterator
    // left open has one unbound variable, named once), the results below
    // `level` are the product of each unbound variable's own count (its
    // values that pass its filters, each weighed by its triples' admitted
    // edges) and the fully bound triples' admitted edges. Absent otherwise.
    std::optional<std::uint64_t> count_apart(const G& store, std::size_t level, std::vector<VarValue>& tuple);

    // The results of unbound `var` alone, every other variable of its
    // triples bound: per value that its iterators admit and its filters
    // pass, the product of its triples' admitted edges.
    std::uint64_t count_alone(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple);

    // The results of the last level, whose variable is `var`: when every
    // binding holds one result and no filter waits for `var`, the size of the
    // leapfrog's intersection; else per value that passes the filters
    // (`filtered`: some wait for it) the product of the triples' admitted
    // edges.
    std::uint64_t count_last(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple,
                             bool filtered);

    // With `var` the last but one level's variable and one variable after it
    // (counted, every binding holding one result, no filter waiting for
    // either), that last variable; absent otherwise.
    std::optional<std::uint8_t> pair_last(std::size_t level, std::uint8_t var) const;

    // The last two levels at once: per value of `var`, bound on its
    // iterators only, the size of the intersection of `last`'s lists; the
    // sum is handed over as one count (both variables are counted, so the
    // results differ only in them), also the sum so far when the budget
    // expires.
    bool count_pairs(std::size_t level, std::uint8_t var, std::uint8_t last, std::span<const VarValue> tuple,
                     TupleConsumer& out, Budget& budget);

    // The number of values of `var` at or above `from` that every iterator
    // of it admits. The shortest list is taken as it is (a list is kept while
    // its iterator's bindings stay, and serves any later call whose `from` is
    // not below its own); an iterator whose values are many times more has
    // each candidate looked up, any other is listed, and the lists
    // intersected. A list kept from an earlier call is marked in a bit set,
    // so that another list is tested against it value by value instead of
    // merged with it.
    std::uint64_t intersection_size(std::uint8_t var, std::uint32_t from = 0);

    // The number of values in both ascending lists (`small` the shorter),
    // appended to `out` when given: a merge, or for a much longer `big` a
    // galloping search per value of `small`.
    static std::uint64_t count_common(std::span<const std::uint32_t> small, std::span<const std::uint32_t> big,
                                      std::vector<std::uint32_t>* out);

    SearchSetup s_;
    std::unique_ptr<Veo> veo_;
    std::uint64_t visits_ = 0;
    // Per triple pattern: the edge ids at the leaf.
    std::vector<std::vector<std::uint32_t>> eids_;
    // Per level: the values of a last-level iterator.
    std::vector<std::vector<std::uint32_t>> level_values_;
    std::vector<std::uint32_t> combination_;
    // The NEAREST context of the running evaluation, null outside one, and
    // what its memo mode records.
    NearestState* ctx_ = nullptr;
    NearestMemo memo_;
    bool vector_mode_ = false;
    std::uint8_t nearest_var_ = 0;
    // Counting: per variable whether it is bound; per iterator its unbound
    // variable positions and whether it names a variable twice; the number of
    // iterators with an unbound position; whether a fixed order's level or one
    // below it has filters; whether every full binding holds one result.
    std::vector<std::uint8_t> bound_;
    std::vector<std::uint32_t> open_;
    std::vector<std::uint8_t> repeats_;
    std::size_t open_iters_ = 0;
    std::vector<std::uint8_t> filters_from_;
    std::vector<std::vector<const FilterKind*>> var_filters_;
    // The variables of each filter on two variables.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pair_filters_;
    std::vector<std::uint8_t> single_;
    // Per triple pattern: as `single_`, but over a body with parallel edges
    // whose repeated triples the iterator knows: a fully bound iterator
    // holds one admitted edge unless its triple is one of them.
    std::vector<std::uint8_t> single_unless_repeated_;
    bool unit_ = false;
    // Every variable may be counted: nothing of a result is read.
    bool all_counted_ = true;
    std::vector<VarValue> partial_;
    // Per iterator the clock reading of its last binding change; per variable
    // and iterator of it the values listed at a clock reading.
    // A list used more than once may be marked in `bits`, one bit per value
    // (the bits of a list's values are all set or all clear, per `marked`).
    struct ValueList {
        std::uint64_t changed = 0;
        // The values are those at or above `from`.
        std::uint32_t from = 0;
        bool filled = false;
        bool marked = false;
        std::uint32_t uses = 0;
        std::vector<std::uint32_t> values;
        std::vector<std::uint64_t> bits;

        void mark();
        // The values at or above `at` (not below `from`).
        std::span<const std::uint32_t> above(std::uint32_t at) const noexcept;
        void unmark() noexcept;
        // The number of values of ascending `other` that are marked.
        std::uint64_t count_marked(std::span<const std::uint32_t> other) const noexcept;
    };
    std::vector<std::uint64_t> changed_;
    std::uint64_t clock_ = 0;
    // The smallest value the next ascending variable may take, and the
    // number of ascending variables unbound.
    std::uint64_t floor_ = 0;
    std::size_t ascending_unbound_ = 0;
    // An ascending triangle counted by `count_triangles`, and its bit set.
    std::optional<Triangle> triangle_;
    std::vector<std::uint64_t> marks_;
    std::vector<std::vector<ValueList>> lists_;
    std::vector<std::uint32_t> order_;
    std::vector<std::size_t> sizes_;
    std::vector<std::uint32_t> common_;
    std::vector<std::uint32_t> scratch_;
};

template <model::GraphAccess G>
LtjAlgorithm<G>::Impl::Impl(SearchSetup setup, std::unique_ptr<Veo> veo)
    : s_(std::move(setup)),
      veo_(std::move(veo)),
      eids_(s_.iterators.size()),
      level_values_(veo_->size()),
      changed_(s_.iterators.size(), 0) {
    if (s_.count_only) prepare_counting();
}

template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::Impl::run(const G& store, std::size_t limit, Budget& budget) {
    ResultTuples out = empty_result();
    CollectTuples collect(out, limit);
    run(store, collect, budget);
    return out;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::run(const G& store, TupleConsumer& sink, Budget& budget) {
    std::vector<VarValue> tuple = fresh_tuple();
    return search(store, 0, tuple, sink, budget);
}

template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::Impl::run_nearest(const G& store, NearestState& ctx, Budget& budget) {
    ResultTuples result = empty_result();
    CollectTuples out(result, 0);
    ctx_ = &ctx;
    memo_ = NearestMemo{};
    struct Detach {
        NearestState*& ctx;
        ~Detach() { ctx = nullptr; }
    } detach{ctx_};
    std::vector<VarValue> tuple = fresh_tuple();
    if (!ctx.memo) {
        search(store, 0, tuple, out, budget);
        return result;
    }
    if (!vector_mode_) return result;
    // The first pass records the prefixes above the NEAREST level and
    // emits nothing.
    search(store, 0, tuple, out, budget);
    result.clear();
    if (!ctx.has_anchor) {
        walk_ranking(store, nearest_var_, tuple, out, ctx, budget);
        return result;
    }
    for (std::size_t i = 0; i < memo_.slots.size() && !budget.expired(); ++i) {
        memo_.prefixes = std::exchange(memo_.slots[i].prefixes, PrefixMap{});
        if (ctx.retarget(memo_.slots[i].anchor)) {
            walk_ranking(store, nearest_var_, tuple, out, ctx, budget);
        } else {
            memo_.prefixes.clear();
        }
    }
    return result;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::walk_ranking(const G& store, std::uint8_t a, std::vector<VarValue>& tuple, TupleConsumer& out,
                                   NearestState& ctx, Budget& budget) {
    if (memo_.prefixes.empty()) return;
    std::vector<RankedNode> ranked;
    if (ctx.localsort) {
        std::vector<std::uint32_t> keys;
        keys.reserve(memo_.prefixes.size());
        for (const auto& entry : memo_.prefixes) keys.push_back(entry.first);
        ctx.rank(keys, ranked);
    }
    std::vector<std::uint32_t> remembered;
    for (std::size_t p = 0;;) {
        if (budget.expired()) break;
        std::optional<RankedNode> next;
        if (!ctx.localsort) {
            next = ctx.streamed(p);
        } else if (p < ranked.size()) {
            next = ranked[p];
        }
        if (!next) break;
        ++ctx.nn_pops;
        if (ctx.stops(next->distance)) break;
        ++p;
        const auto it = memo_.prefixes.find(next->node);
        if (it == memo_.prefixes.end()) continue;
        const Prefixes recorded = std::move(it->second);
        memo_.prefixes.erase(it);
        ctx.current = *next;
        for (std::size_t i = 0; i < recorded.count; ++i) {
            const std::span<const VarValue> prefix = recorded.get(i);
            remembered.clear();
            for (std::size_t j = 0; j < prefix.size(); ++j) {
                tuple[j] = prefix[j];
                veo_->force(prefix[j].var);
                bind_var(prefix[j].var, prefix[j].value, remembered);
            }
            const std::size_t n = prefix.size();
            tuple[n] = VarValue{a, next->node};
            veo_->force(a);
            bind_var(a, next->node, remembered);
            ++ctx.resumes;
            search(store, n + 1, tuple, out, budget);
            for (auto r = remembered.rbegin(); r != remembered.rend(); ++r) up_on(*r);
            for (std::size_t j = 0; j <= n; ++j) veo_->done();
        }
        if (ctx.cuts && (ctx.closed() || memo_.prefixes.empty())) break;
    }
    memo_.prefixes.clear();
}

template <model::GraphAccess G>
std::optional<std::uint32_t> LtjAlgorithm<G>::Impl::seek(std::uint8_t var, bool next, std::uint32_t target) {
    const std::uint32_t t = next ? target : 0;
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    const std::size_t n = iters.size();
    if (n == 0) return std::nullopt;
    std::optional<std::uint32_t> r = s_.iterators[iters[0]].leap(pos[0], t);
    if (n == 1 || !r) return r;
    std::size_t agreeing = 1;
    for (std::size_t i = 1;; i = (i + 1) % n) {
        const std::optional<std::uint32_t> r2 = s_.iterators[iters[i]].leap(pos[i], *r);
        if (!r2) return std::nullopt;
        agreeing = *r2 == *r ? agreeing + 1 : 1;
        if (agreeing == n) return r2;
        r = r2;
    }
}

template <model::GraphAccess G>
std::vector<std::uint32_t> LtjAlgorithm<G>::Impl::collect_candidates(std::uint8_t var) {
    std::vector<std::uint32_t> out;
    collect_candidates_into(var, out);
    return out;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::collect_candidates_into(std::uint8_t var, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    if (iters.size() == 1 && s_.iterators[iters[0]].in_last_level()) {
        s_.iterators[iters[0]].seek_all(s_.var_positions[var][0], out);
        return;
    }
    for (std::optional<std::uint32_t> v = seek(var, false, 0); v; v = seek(var, true, *v + 1)) {
        out.push_back(*v);
        if (*v == UINT32_MAX) break;
    }
}

template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::Impl::empty_result() const {
    return ResultTuples(veo_->size() + s_.pins.size(), s_.iterators.size());
}

template <model::GraphAccess G>
std::vector<VarValue> LtjAlgorithm<G>::Impl::fresh_tuple() const {
    std::vector<VarValue> tuple(veo_->size());
    tuple.insert(tuple.end(), s_.pins.begin(), s_.pins.end());
    return tuple;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::free_label_admits(const G& store, const LabelIds* label_ids, const types::LabelType& expr,
                                        std::uint32_t edge, std::uint32_t bound) {
    const types::LabelType labels = store.edge_labels(edge);
    if (!types::labels_satisfy(labels, expr)) return false;
    if (label_ids == nullptr) return true;
    const std::vector<std::string_view> required = types::LabelType::required_labels(labels);
    if (!required.empty()) {
        std::optional<std::uint32_t> canonical;
        for (const std::string_view name : required) {
            const auto it = label_ids->find(name);
            if (it != label_ids->end() && (!canonical || it->second < *canonical)) canonical = it->second;
        }
        return !canonical || *canonical == bound;
    }
    const auto it = label_ids->find(std::string_view());
    return it == label_ids->end() || it->second == bound;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::eval_filter(const G& store, const FilterKind& f, std::size_t level,
                                  std::span<const VarValue> tuple) const {
    const std::optional<std::uint32_t> value = value_of(f.var, level, tuple);
    if (!value) return true;
    if (const auto* same = std::get_if<SameNodeFilter>(&f.test)) {
        const std::optional<std::uint32_t> other = value_of(same->other, level, tuple);
        return !other || (*other == *value) == same->equal;
    }
    return eval_on_node(store, f, *value);
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::eval_on_node(const G& store, const FilterKind& f, std::uint32_t n) {
    return std::visit(
        [&](const auto& test) -> bool {
            using T = std::decay_t<decltype(test)>;
            if constexpr (std::is_same_v<T, LabelFilter>) {
                if (test.nodes) return test.nodes->at(n) != columns::LabelNodes::kNone;
                return engine::labels_hold(store, false, n, test.as_type);
            } else if constexpr (std::is_same_v<T, PropFilter>) {
                if constexpr (engine::SinglePropertyRead<G>) {
                    const std::optional<model::Value> v = store.node_property(n, test.key);
                    return v && cmp_values(*v, test.op, test.value);
                } else {
                    const model::PropertyMap props = store.node_props(n);
                    const auto it = props.find(test.key);
                    return it != props.end() && cmp_values(it->second, test.op, test.value);
                }
            } else if constexpr (std::is_same_v<T, InSetFilter>) {
                if (test.bits) return test.bit(n);
                return std::binary_search(test.ids->begin(), test.ids->end(), n);
            } else if constexpr (std::is_same_v<T, SameNodeFilter>) {
                support::internal_error("a two-variable filter tested on one node");
            } else {
                return engine::filter_node(store, n, test.desc);
            }
        },
        f.test);
}

template <model::GraphAccess G>
std::optional<std::uint32_t> LtjAlgorithm<G>::Impl::value_of(std::uint8_t var, std::size_t level,
                                                       std::span<const VarValue> tuple) const {
    const std::size_t levels = veo_->size();
    for (std::size_t i = 0; i <= level && i < levels; ++i) {
        if (tuple[i].var == var) return tuple[i].value;
    }
    for (std::size_t i = levels; i < tuple.size(); ++i) {
        if (tuple[i].var == var) return tuple[i].value;
    }
    return std::nullopt;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::is_bound_at(std::uint8_t var, std::size_t level, std::span<const VarValue> tuple) const {
    return value_of(var, level, tuple).has_value();
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::check_filters(const G& store, std::size_t level, std::span<const VarValue> tuple) const {
    if (!veo_->is_adaptive()) {
        if (level >= s_.level_filters.size()) return true;
        for (const FilterKind& f : s_.level_filters[level]) {
            if (!eval_filter(store, f, level, tuple)) return false;
        }
        return true;
    }
    const std::uint8_t v = tuple[level].var;
    for (const DynamicFilter& d : s_.dynamic_filters) {
        if (d.vars.size() == 1 && d.vars[0] == v && d.filter.var == v &&
            !std::holds_alternative<SameNodeFilter>(d.filter.test)) {
            // A test of the node just bound alone.
            if (!eval_on_node(store, d.filter, tuple[level].value)) return false;
            continue;
        }
        if (d.vars.empty()) {
            if (level != 0) continue;
        } else {
            if (std::find(d.vars.begin(), d.vars.end(), v) == d.vars.end()) continue;
            const bool all_bound = std::all_of(d.vars.begin(), d.vars.end(),
                                               [&](std::uint8_t x) { return is_bound_at(x, level, tuple); });
            if (!all_bound) continue;
        }
        if (!eval_filter(store, d.filter, level, tuple)) return false;
    }
    return true;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::down_on(std::uint32_t k, SpoPos p, std::uint32_t v) {
    s_.iterators[k].down(p, v);
    changed_[k] = ++clock_;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::up_on(std::uint32_t k) {
    s_.iterators[k].up();
    changed_[k] = ++clock_;
}

template <model::GraphAccess G>
IterSizes LtjAlgorithm<G>::Impl::sizes() {
    return IterSizes(s_.iterators, s_.var_iters, s_.var_positions);
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::descend(const G& store, std::size_t level, std::uint8_t var, std::uint32_t v,
                              std::vector<VarValue>& tuple, TupleConsumer& out, Budget& budget) {
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    for (std::size_t i = 0; i < iters.size(); ++i) down_on(iters[i], pos[i], v);
    if (s_.count_only) mark_bound(var, true);
    const std::uint64_t floor = floor_;
    if (ascending(var)) floor_ = std::uint64_t{v} + 1;
    veo_->down(sizes());
    ++visits_;
    const bool r = search(store, level + 1, tuple, out, budget);
    veo_->up();
    floor_ = floor;
    if (s_.count_only) mark_bound(var, false);
    for (std::size_t i = 0; i < iters.size(); ++i) up_on(iters[i]);
    return r;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::descend_last(const G& store, std::uint8_t var, std::uint32_t v,
                                         std::span<const VarValue> tuple, TupleConsumer& out, Budget& budget) {
    if (budget.expired()) return false;
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    for (std::size_t i = 0; i < iters.size(); ++i) down_on(iters[i], pos[i], v);
    ++visits_;
    const bool r = emit(store, tuple, out);
    for (std::size_t i = 0; i < iters.size(); ++i) up_on(iters[i]);
    return r;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::bind_var(std::uint8_t var, std::uint32_t v, std::vector<std::uint32_t>& remembered) {
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    for (std::size_t i = 0; i < iters.size(); ++i) {
        down_on(iters[i], pos[i], v);
        remembered.push_back(iters[i]);
    }
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::nearest_level(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple,
                                    TupleConsumer& out, Budget& budget) {
    NearestState& ctx = *ctx_;
    ++ctx.ltj_visits;
    std::optional<std::size_t> slot;
    if (ctx.has_anchor) {
        std::optional<std::uint32_t> u;
        for (std::size_t i = 0; i < level; ++i) {
            if (tuple[i].var == ctx.anchor) {
                u = tuple[i].value;
                break;
            }
        }
        if (!u) return true;
        if (ctx.memo) {
            slot = memo_.anchor_slot(*u);
        } else if (!ctx.retarget(*u)) {
            return true;
        }
    }
    std::vector<std::uint32_t>& cands = level_values_[level];
    collect_candidates_into(var, cands);
    ctx.candidates += cands.size();
    if (cands.empty()) return true;
    if (ctx.memo) {
        PrefixMap& map = slot ? memo_.slots[*slot].prefixes : memo_.prefixes;
        for (const std::uint32_t c : cands) {
            tuple[level] = VarValue{var, c};
            if (!check_filters(store, level, tuple)) continue;
            Prefixes& p = map[c];
            p.bindings.insert(p.bindings.end(), tuple.begin(), tuple.begin() + static_cast<std::ptrdiff_t>(level));
            p.ends.push_back(static_cast<std::uint32_t>(p.bindings.size()));
            ++p.count;
        }
        return true;
    }
    std::vector<RankedNode> ranked;
    if (ctx.localsort) ctx.rank(cands, ranked);
    for (std::size_t pos = 0;; ++pos) {
        if (budget.expired()) return false;
        std::optional<RankedNode> next;
        if (ctx.localsort) {
            if (pos >= ranked.size()) return true;
            next = ranked[pos];
        } else {
            next = ctx.streamed(pos);
            if (!next) return true;
        }
        ++ctx.nn_pops;
        if (ctx.stops(next->distance)) return true;
        if (!ctx.localsort && !std::binary_search(cands.begin(), cands.end(), next->node)) continue;
        tuple[level] = VarValue{var, next->node};
        if (!check_filters(store, level, tuple)) continue;
        ctx.current = *next;
        if (!descend(store, level, var, next->node, tuple, out, budget)) return false;
    }
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::search(const G& store, std::size_t level, std::vector<VarValue>& tuple, TupleConsumer& out,
                             Budget& budget) {
    if (budget.expired()) return false;
    if (level >= veo_->size()) return emit(store, tuple, out);
    if (level == 0 && triangle_ && ctx_ == nullptr) return count_triangles(tuple, out, budget);
    if (s_.count_only && open_iters_ == 1 && ascending_unbound_ == 0) {
        if (rest_counted()) {
            if (const std::optional<std::uint64_t> n = count_rest(level)) return hand_count(out, level, tuple, *n);
        }
    }
    if (s_.count_only && level > 0 && level + 2 <= veo_->size() && ascending_unbound_ == 0 && rest_counted()) {
        if (const std::optional<std::uint64_t> n = count_apart(store, level, tuple)) {
            return hand_count(out, level, tuple, *n);
        }
    }
    const std::uint8_t var = veo_->next(level);
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    if (ctx_ != nullptr && vector_mode_ && var == nearest_var_) {
        const bool r = nearest_level(store, level, var, tuple, out, budget);
        veo_->done();
        return r;
    }
    if (s_.count_only && level + 2 == veo_->size() && ctx_ == nullptr && counted(var)) {
        if (const std::optional<std::uint8_t> last = pair_last(level, var)) {
            const bool r = count_pairs(level, var, *last, tuple, out, budget);
            veo_->done();
            return r;
        }
    }
    if (s_.count_only && level + 1 == veo_->size() && counted(var) && ctx_ == nullptr) {
        const std::uint64_t n = count_last(store, level, var, tuple, filters_wait(level, var));
        veo_->done();
        return hand_count(out, level, tuple, n);
    }
    const std::uint64_t lowest = floor_of(var);
    // Nothing lies above the largest id.
    if (lowest > UINT32_MAX) {
        veo_->done();
        return true;
    }
    bool go_on = true;
    const bool last = level + 1 == veo_->size() && ctx_ == nullptr;
    if (iters.size() == 1 && s_.iterators[iters[0]].in_last_level()) {
        std::vector<std::uint32_t>& values = level_values_[level];
        s_.iterators[iters[0]].seek_all_from(s_.var_positions[var][0], static_cast<std::uint32_t>(lowest), values);
        for (const std::uint32_t v : values) {
            tuple[level] = VarValue{var, v};
            if (!check_filters(store, level, tuple)) continue;
            if (!(last ? descend_last(store, var, v, tuple, out, budget)
                       : descend(store, level, var, v, tuple, out, budget))) {
                go_on = false;
                break;
            }
        }
    } else {
        for (std::optional<std::uint32_t> v = seek(var, true, static_cast<std::uint32_t>(lowest)); v;) {
            tuple[level] = VarValue{var, *v};
            if (check_filters(store, level, tuple) &&
                !(last ? descend_last(store, var, *v, tuple, out, budget)
                       : descend(store, level, var, *v, tuple, out, budget))) {
                go_on = false;
                break;
            }
            // The largest id has no successor to seek from.
            if (*v == UINT32_MAX) break;
            v = seek(var, true, *v + 1);
        }
    }
    veo_->done();
    return go_on;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::admitted_eids(const G& store, std::size_t k, std::span<const VarValue> tuple) {
    std::vector<std::uint32_t>& eids = eids_[k];
    s_.iterators[k].current_eids_all(eids);
    if (k < s_.edge_directions.size() && s_.edge_directions[k] != EdgeDirection::Any) {
        const bool directed = s_.edge_directions[k] == EdgeDirection::Directed;
        std::erase_if(eids, [&](std::uint32_t e) { return store.is_directed(e) != directed; });
    }
    if (k < s_.edge_labels.size()) {
        if (const CheckLabel* c = std::get_if<CheckLabel>(&s_.edge_labels[k])) {
            std::erase_if(eids, [&](std::uint32_t e) {
                return !engine::labels_hold(store, true, e, c->expr);
            });
        } else if (const FreeLabel* f = std::get_if<FreeLabel>(&s_.edge_labels[k])) {
            if (const std::optional<std::uint32_t> bound = value_of(f->label_var, tuple.size(), tuple)) {
                const LabelIds* ids = k < s_.label_ids.size() ? s_.label_ids[k] : nullptr;
                std::erase_if(eids,
                              [&](std::uint32_t e) { return !free_label_admits(store, ids, f->expr, e, *bound); });
            }
        }
    }
    if (k < s_.edge_checks.size() && s_.edge_checks[k] != nullptr) {
        const syntax::Descriptor* desc = s_.edge_checks[k];
        std::erase_if(eids, [&](std::uint32_t e) { return !engine::filter_edge(store, e, desc); });
    }
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::emit(const G& store, std::span<const VarValue> tuple, TupleConsumer& out) {
    if (s_.count_only) {
        std::uint64_t n = 1;
        for (std::size_t k = 0; k < s_.iterators.size() && n != 0; ++k) n *= leaf_count(store, k, tuple);
        return hand_count(out, veo_->size(), tuple, n);
    }
    for (std::size_t k = 0; k < s_.iterators.size(); ++k) {
        admitted_eids(store, k, tuple);
        if (eids_[k].empty()) return true;
    }
    const std::optional<float> distance =
        ctx_ != nullptr ? std::optional<float>(ctx_->current.distance) : std::nullopt;
    const auto append = [&](std::span<const std::uint32_t> edges) {
        return out.accept(ResultTuple{tuple, edges, distance});
    };
    const bool go_on = cartesian(std::span<const std::vector<std::uint32_t>>(eids_), combination_, append);
    // A binding cut short by the consumer is not reported.
    if (go_on && ctx_ != nullptr) ctx_->admit(ctx_->current);
    return go_on;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::prepare_counting() {
    bound_.assign(s_.var_iters.size(), 0);
    all_counted_ = true;
    for (std::size_t v = 0; v < s_.var_iters.size(); ++v) {
        if (!s_.var_iters[v].empty() && !counted(static_cast<std::uint8_t>(v))) all_counted_ = false;
    }
    open_.assign(s_.iterators.size(), 0);
    repeats_.assign(s_.iterators.size(), 0);
    for (std::size_t v = 0; v < s_.var_iters.size(); ++v) {
        const std::vector<std::uint32_t>& iters = s_.var_iters[v];
        for (std::size_t i = 0; i < iters.size(); ++i) {
            ++open_[iters[i]];
            if (i > 0 && iters[i] == iters[i - 1]) repeats_[iters[i]] = 1;
        }
    }
    open_iters_ = static_cast<std::size_t>(std::count_if(open_.begin(), open_.end(), [](std::uint32_t n) { return n > 0; }));
    // A fully bound iterator whose last binding was a variable's matched
    // what its leaps found, so with one edge per triple (and at most one
    // label where the label is left unbound) it holds exactly one
    // admitted edge; naming a variable twice, or only constants, it may
    // hold none.
    single_.assign(s_.iterators.size(), 0);
    single_unless_repeated_.assign(s_.iterators.size(), 0);
    unit_ = true;
    for (std::size_t k = 0; k < s_.iterators.size(); ++k) {
        const LtjIterator& it = s_.iterators[k];
        const bool plain = open_[k] > 0 && repeats_[k] == 0 && counts_plainly(k);
        single_[k] = plain && it.distinct_triples() ? 1 : 0;
        if (single_[k] == 0) unit_ = false;
        single_unless_repeated_[k] = plain && single_[k] == 0 && it.knows_repeated_triples() ? 1 : 0;
    }
    // Each filter reads one node variable; the filters per variable.
    var_filters_.assign(s_.var_iters.size(), {});
    pair_filters_.clear();
    const auto note = [&](const FilterKind& f) {
        if (const auto* same = std::get_if<SameNodeFilter>(&f.test)) {
            if (f.var < bound_.size() && same->other < bound_.size()) pair_filters_.emplace_back(f.var, same->other);
        } else if (f.var < var_filters_.size()) {
            var_filters_[f.var].push_back(&f);
        }
    };
    for (const std::vector<FilterKind>& fs : s_.level_filters) {
        for (const FilterKind& f : fs) note(f);
    }
    for (const DynamicFilter& d : s_.dynamic_filters) note(d.filter);
    ascending_unbound_ = static_cast<std::size_t>(
        std::count_if(s_.ascending_vars.begin(), s_.ascending_vars.end(), [](std::uint8_t a) { return a != 0; }));
    filters_from_.assign(s_.level_filters.size() + 1, 0);
    for (std::size_t l = s_.level_filters.size(); l-- > 0;) {
        filters_from_[l] = filters_from_[l + 1] != 0 || !s_.level_filters[l].empty() ? 1 : 0;
    }
    triangle_ = triangle_shape();
}

template <model::GraphAccess G>
auto LtjAlgorithm<G>::Impl::triangle_shape() const -> std::optional<Triangle> {
    if (!unit_ || ascending_unbound_ != 3 || s_.count_factor != 6 || s_.iterators.size() != 3 || !s_.pins.empty() ||
        filters_from_[0] != 0 || !s_.dynamic_filters.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> vars;
    for (std::size_t v = 0; v < s_.var_iters.size(); ++v) {
        if (s_.var_iters[v].empty()) continue;
        if (!ascending(static_cast<std::uint8_t>(v)) || s_.var_iters[v].size() != 2) return std::nullopt;
        vars.push_back(static_cast<std::uint8_t>(v));
    }
    if (vars.size() != 3) return std::nullopt;
    // The iterator of two variables, and their positions in it.
    const auto joining = [&](std::uint8_t a, std::uint8_t b) -> std::optional<std::tuple<std::uint32_t, SpoPos, SpoPos>> {
        for (std::size_t i = 0; i < 2; ++i) {
            for (std::size_t j = 0; j < 2; ++j) {
                if (s_.var_iters[a][i] == s_.var_iters[b][j]) {
                    return std::tuple{s_.var_iters[a][i], s_.var_positions[a][i], s_.var_positions[b][j]};
                }
            }
        }
        return std::nullopt;
    };
    const auto xy = joining(vars[0], vars[1]);
    const auto xz = joining(vars[0], vars[2]);
    const auto yz = joining(vars[1], vars[2]);
    if (!xy || !xz || !yz) return std::nullopt;
    return Triangle{std::get<0>(*xy), std::get<0>(*yz), std::get<1>(*xy), std::get<2>(*xy), std::get<1>(*yz),
                    std::get<2>(*yz)};
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::count_triangles(std::span<const VarValue> tuple, TupleConsumer& out, Budget& budget) {
    const Triangle& t = *triangle_;
    LtjIterator& xy = s_.iterators[t.xy];
    LtjIterator& yz = s_.iterators[t.yz];
    std::vector<std::uint32_t>& ys = level_values_[0];
    std::vector<std::uint32_t>& zs = scratch_;
    std::uint64_t total = 0;
    for (std::optional<std::uint32_t> x = xy.leap(t.xy_x, 0); x;) {
        if (budget.expired()) return hand_count(out, 0, tuple, total) && false;
        xy.down(t.xy_x, *x);
        ++visits_;
        xy.seek_all_below(t.xy_y, *x, ys);
        xy.up();
        if (ys.size() >= 2) {
            const std::size_t words = ys.back() / 64 + std::size_t{1};
            if (marks_.size() < words) marks_.resize(words, 0);
            for (const std::uint32_t y : ys) marks_[y >> 6] |= std::uint64_t{1} << (y & 63);
            // The smallest y has no marked value below it. The groups of
            // the next two are fetched ahead, the nearer one's values too.
            for (std::size_t i = 1; i < ys.size(); ++i) {
                if (i + 2 < ys.size()) yz.prefetch(t.yz_y, ys[i + 2], t.yz_z, false);
                if (i + 1 < ys.size()) yz.prefetch(t.yz_y, ys[i + 1], t.yz_z, true);
                const std::uint32_t y = ys[i];
                yz.down(t.yz_y, y);
                ++visits_;
                yz.seek_all_below(t.yz_z, y, zs);
                yz.up();
                for (const std::uint32_t z : zs) total += (marks_[z >> 6] >> (z & 63)) & 1;
            }
            for (const std::uint32_t y : ys) marks_[y >> 6] = 0;
        }
        if (*x == UINT32_MAX) break;
        x = xy.leap(t.xy_x, *x + 1);
    }
    return hand_count(out, 0, tuple, total);
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::counted(std::uint8_t var) const {
    return var < s_.counted_vars.size() && s_.counted_vars[var] != 0;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::ascending(std::uint8_t var) const {
    return var < s_.ascending_vars.size() && s_.ascending_vars[var] != 0;
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::floor_of(std::uint8_t var) const { return ascending(var) ? floor_ : 0; }

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::rest_counted() const {
    if (all_counted_) return true;
    for (std::size_t v = 0; v < s_.var_iters.size(); ++v) {
        if (!s_.var_iters[v].empty() && bound_[v] == 0 && !counted(static_cast<std::uint8_t>(v))) return false;
    }
    return true;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::hand_count(TupleConsumer& out, std::size_t level, std::span<const VarValue> tuple,
                                 std::uint64_t n) {
    if (n == 0) return true;
    n *= s_.count_factor;
    partial_.clear();
    if (!all_counted_) {
        partial_.insert(partial_.end(), tuple.begin(), tuple.begin() + static_cast<std::ptrdiff_t>(level));
        partial_.insert(partial_.end(), tuple.begin() + static_cast<std::ptrdiff_t>(veo_->size()), tuple.end());
    }
    return out.accept_count(partial_, n);
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::counts_plainly(std::size_t k) const {
    return k < s_.plain_edges.size() && s_.plain_edges[k] != 0 && s_.iterators[k].counts_exactly();
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::mark_bound(std::uint8_t var, bool bound) {
    bound_[var] = bound ? 1 : 0;
    if (ascending(var)) ascending_unbound_ = bound ? ascending_unbound_ - 1 : ascending_unbound_ + 1;
    for (const std::uint32_t k : s_.var_iters[var]) {
        const bool was_open = open_[k] > 0;
        open_[k] = bound ? open_[k] - 1 : open_[k] + 1;
        if (was_open != (open_[k] > 0)) open_iters_ = bound ? open_iters_ - 1 : open_iters_ + 1;
    }
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::filters_wait(std::size_t level, std::optional<std::uint8_t> var) const {
    if (!veo_->is_adaptive()) {
        if (!var) return level < filters_from_.size() && filters_from_[level] != 0;
        return level < s_.level_filters.size() && !s_.level_filters[level].empty();
    }
    for (const DynamicFilter& d : s_.dynamic_filters) {
        if (d.vars.empty()) {
            if (level == 0) return true;
            continue;
        }
        for (const std::uint8_t x : d.vars) {
            if (var ? x == *var : bound_[x] == 0) return true;
        }
    }
    return false;
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::leaf_count(const G& store, std::size_t k, std::span<const VarValue> tuple) {
    if (single_[k] != 0) return 1;
    if (single_unless_repeated_[k] != 0 && !s_.iterators[k].bound_triple_repeated()) return 1;
    if (counts_plainly(k)) return s_.iterators[k].count_matches();
    admitted_eids(store, k, tuple);
    return eids_[k].size();
}

template <model::GraphAccess G>
std::optional<std::uint64_t> LtjAlgorithm<G>::Impl::count_rest(std::size_t level) {
    std::size_t open = 0;
    while (open_[open] == 0) ++open;
    if (repeats_[open] != 0 || !counts_plainly(open) || filters_wait(level, std::nullopt)) return std::nullopt;
    std::uint64_t n = s_.iterators[open].count_matches();
    for (std::size_t k = 0; k < s_.iterators.size() && n != 0; ++k) {
        if (k == open) continue;
        if (!counts_plainly(k)) return std::nullopt;
        if (single_[k] == 0) n *= s_.iterators[k].count_matches();
    }
    return n;
}

template <model::GraphAccess G>
std::optional<std::uint64_t> LtjAlgorithm<G>::Impl::count_apart(const G& store, std::size_t level,
                                                          std::vector<VarValue>& tuple) {
    for (std::size_t k = 0; k < s_.iterators.size(); ++k) {
        if (open_[k] > 1 || (open_[k] == 1 && repeats_[k] != 0)) return std::nullopt;
    }
    // A filter on two variables ties them: they are not counted apart.
    for (const auto& [a, b] : pair_filters_) {
        if (bound_[a] == 0 || bound_[b] == 0) return std::nullopt;
    }
    std::uint64_t n = 1;
    for (std::size_t k = 0; k < s_.iterators.size() && n != 0; ++k) {
        if (open_[k] == 0) n *= leaf_count(store, k, tuple);
    }
    for (std::size_t v = 0; v < s_.var_iters.size() && n != 0; ++v) {
        if (s_.var_iters[v].empty() || bound_[v] != 0) continue;
        n *= count_alone(store, level, static_cast<std::uint8_t>(v), tuple);
    }
    return n;
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::count_alone(const G& store, std::size_t level, std::uint8_t var,
                                           std::vector<VarValue>& tuple) {
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    const std::vector<const FilterKind*>& filters = var_filters_[var];
    if (filters.empty() && iters.size() == 1 && counts_plainly(iters[0])) {
        return s_.iterators[iters[0]].count_matches();
    }
    std::vector<std::uint32_t>& values = level_values_[level];
    if (iters.size() == 1) {
        s_.iterators[iters[0]].seek_all(pos[0], values);
    } else {
        values.clear();
        for (std::optional<std::uint32_t> v = seek(var, false, 0); v; v = seek(var, true, *v + 1)) {
            values.push_back(*v);
            if (*v == UINT32_MAX) break;
        }
    }
    std::uint64_t n = 0;
    for (const std::uint32_t x : values) {
        if (!std::all_of(filters.begin(), filters.end(),
                         [&](const FilterKind* f) { return eval_on_node(store, *f, x); })) {
            continue;
        }
        tuple[level] = VarValue{var, x};
        std::uint64_t m = 1;
        for (std::size_t i = 0; i < iters.size() && m != 0; ++i) {
            if (single_[iters[i]] != 0) continue;
            down_on(iters[i], pos[i], x);
            m *= leaf_count(store, iters[i], tuple);
            up_on(iters[i]);
        }
        n += m;
    }
    return n;
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::count_last(const G& store, std::size_t level, std::uint8_t var,
                                          std::vector<VarValue>& tuple, bool filtered) {
    std::uint64_t n = 0;
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    const std::uint64_t lowest = floor_of(var);
    if (lowest > UINT32_MAX) return 0;
    const auto from = static_cast<std::uint32_t>(lowest);
    if (unit_ && iters.size() >= 2 && !filtered) return intersection_size(var, from);
    for (std::optional<std::uint32_t> v = seek(var, true, from); v;) {
        tuple[level] = VarValue{var, *v};
        if (filtered && !check_filters(store, level, tuple)) {
            // Passed over.
        } else if (unit_) {
            ++n;
        } else {
            for (std::size_t i = 0; i < iters.size(); ++i) down_on(iters[i], pos[i], *v);
            std::uint64_t m = 1;
            for (std::size_t k = 0; k < s_.iterators.size() && m != 0; ++k) m *= leaf_count(store, k, tuple);
            for (std::size_t i = 0; i < iters.size(); ++i) up_on(iters[i]);
            n += m;
        }
        if (*v == UINT32_MAX) break;
        v = seek(var, true, *v + 1);
    }
    return n;
}

template <model::GraphAccess G>
std::optional<std::uint8_t> LtjAlgorithm<G>::Impl::pair_last(std::size_t level, std::uint8_t var) const {
    if (!unit_ || filters_wait(level, std::nullopt)) return std::nullopt;
    std::optional<std::uint8_t> last;
    for (std::size_t v = 0; v < s_.var_iters.size(); ++v) {
        if (v == var || s_.var_iters[v].empty() || bound_[v] != 0) continue;
        if (last) return std::nullopt;
        last = static_cast<std::uint8_t>(v);
    }
    if (!last || !counted(*last) || s_.var_iters[*last].size() < 2) return std::nullopt;
    return last;
}

template <model::GraphAccess G>
bool LtjAlgorithm<G>::Impl::count_pairs(std::size_t level, std::uint8_t var, std::uint8_t last,
                                  std::span<const VarValue> tuple, TupleConsumer& out, Budget& budget) {
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    std::uint64_t total = 0;
    const std::uint64_t lowest = floor_of(var);
    if (lowest > UINT32_MAX) return true;
    const auto add = [&](std::uint32_t v) {
        // With both ascending, `last` lies above `var`'s value.
        const std::uint64_t above = !ascending(last) ? 0 : ascending(var) ? std::uint64_t{v} + 1 : floor_;
        if (above > UINT32_MAX) return;
        for (std::size_t i = 0; i < iters.size(); ++i) down_on(iters[i], pos[i], v);
        ++visits_;
        total += intersection_size(last, static_cast<std::uint32_t>(above));
        for (std::size_t i = 0; i < iters.size(); ++i) up_on(iters[i]);
    };
    // The values of the iterator with the fewest, listed at once, each
    // kept when every other iterator admits it: the values `seek` gives,
    // in the same order.
    std::size_t fewest = 0;
    std::size_t least = SIZE_MAX;
    for (std::size_t i = 0; i < iters.size(); ++i) {
        const std::size_t n = s_.iterators[iters[i]].values_bound(pos[i]);
        if (n < least) {
            least = n;
            fewest = i;
        }
    }
    std::vector<std::uint32_t>& values = level_values_[level];
    s_.iterators[iters[fewest]].seek_all_from(pos[fewest], static_cast<std::uint32_t>(lowest), values);
    for (const std::uint32_t v : values) {
        if (budget.expired()) return hand_count(out, level, tuple, total) && false;
        bool admitted = true;
        for (std::size_t i = 0; i < iters.size() && admitted; ++i) {
            if (i == fewest) continue;
            const std::optional<std::uint32_t> r = s_.iterators[iters[i]].leap(pos[i], v);
            if (!r) return hand_count(out, level, tuple, total);
            admitted = *r == v;
        }
        if (admitted) add(v);
    }
    return hand_count(out, level, tuple, total);
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::intersection_size(std::uint8_t var, std::uint32_t from) {
    const std::vector<std::uint32_t>& iters = s_.var_iters[var];
    const std::vector<SpoPos>& pos = s_.var_positions[var];
    if (lists_.size() <= var) lists_.resize(var + std::size_t{1});
    std::vector<ValueList>& lists = lists_[var];
    lists.resize(iters.size());
    order_.clear();
    sizes_.clear();
    const auto is_kept = [&](std::uint32_t i) {
        const ValueList& l = lists[i];
        return l.filled && l.changed == changed_[iters[i]] && l.from <= from;
    };
    for (std::size_t i = 0; i < iters.size(); ++i) {
        ValueList& l = lists[i];
        const bool kept = is_kept(static_cast<std::uint32_t>(i));
        if (kept) ++l.uses;
        sizes_.push_back(kept ? l.above(from).size() : s_.iterators[iters[i]].values_bound(pos[i]));
        if (sizes_.back() == 0) return 0;
        order_.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) { return sizes_[x] < sizes_[y]; });
    const auto listed = [&](std::uint32_t i) -> std::span<const std::uint32_t> {
        ValueList& l = lists[i];
        if (!is_kept(i)) {
            l.unmark();
            s_.iterators[iters[i]].seek_all_from(pos[i], from, l.values);
            l.changed = changed_[iters[i]];
            l.from = from;
            l.filled = true;
            l.uses = 1;
        }
        return l.above(from);
    };
    // Two lists, one of them reused: the other is listed and each of its
    // values tested in the reused one's bit set, unless it is so much
    // longer that looking the reused one's values up in it costs less.
    if (order_.size() == 2) {
        const std::uint32_t small = order_[0];
        const std::uint32_t big = order_[1];
        for (const auto& [marked, other] : {std::pair{small, big}, std::pair{big, small}}) {
            ValueList& m = lists[marked];
            if (!is_kept(marked) || m.uses < 2 || sizes_[other] > 16 * sizes_[marked]) continue;
            m.mark();
            return m.count_marked(listed(other));
        }
    }
    std::span<const std::uint32_t> common = listed(order_[0]);
    for (std::size_t j = 1; j < order_.size() && !common.empty(); ++j) {
        const std::uint32_t i = order_[j];
        const bool last = j + 1 == order_.size();
        std::vector<std::uint32_t>& into = common.data() == scratch_.data() ? common_ : scratch_;
        into.clear();
        if (sizes_[i] > 16 * common.size()) {
            LtjIterator& it = s_.iterators[iters[i]];
            std::uint64_t n = 0;
            for (const std::uint32_t v : common) {
                const std::optional<std::uint32_t> found = it.leap(pos[i], v);
                if (!found) break;
                if (*found != v) continue;
                ++n;
                if (!last) into.push_back(v);
            }
            if (last) return n;
        } else {
            const std::uint64_t n = count_common(common, listed(i), last ? nullptr : &into);
            if (last) return n;
        }
        common = into;
    }
    return common.size();
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::count_common(std::span<const std::uint32_t> small, std::span<const std::uint32_t> big,
                                            std::vector<std::uint32_t>* out) {
    std::uint64_t n = 0;
    std::size_t j = 0;
    if (big.size() > 16 * small.size()) {
        for (const std::uint32_t x : small) {
            std::size_t step = 1;
            std::size_t hi = j;
            while (hi < big.size() && big[hi] < x) {
                j = hi + 1;
                hi += step;
                step *= 2;
            }
            j = static_cast<std::size_t>(
                std::lower_bound(big.begin() + static_cast<std::ptrdiff_t>(j),
                                 big.begin() + static_cast<std::ptrdiff_t>(std::min(hi + 1, big.size())), x) -
                big.begin());
            if (j == big.size()) break;
            if (big[j] == x) {
                ++n;
                if (out != nullptr) out->push_back(x);
            }
        }
        return n;
    }
    std::size_t i = 0;
    while (i < small.size() && j < big.size()) {
        const std::uint32_t x = small[i];
        const std::uint32_t y = big[j];
        if (x == y) {
            ++n;
            if (out != nullptr) out->push_back(x);
        }
        i += x <= y ? 1 : 0;
        j += y <= x ? 1 : 0;
    }
    return n;
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::ValueList::mark() {
    if (marked || values.empty()) return;
    const std::size_t words = values.back() / 64 + std::size_t{1};
    if (bits.size() < words) bits.resize(words, 0);
    for (const std::uint32_t v : values) bits[v >> 6] |= std::uint64_t{1} << (v & 63);
    marked = true;
}

template <model::GraphAccess G>
std::span<const std::uint32_t> LtjAlgorithm<G>::Impl::ValueList::above(std::uint32_t at) const noexcept {
    const auto start = at <= from ? values.begin() : std::lower_bound(values.begin(), values.end(), at);
    return {start, values.end()};
}

template <model::GraphAccess G>
void LtjAlgorithm<G>::Impl::ValueList::unmark() noexcept {
    if (!marked) return;
    for (const std::uint32_t v : values) bits[v >> 6] = 0;
    marked = false;
}

template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::Impl::ValueList::count_marked(std::span<const std::uint32_t> other) const noexcept {
    std::uint64_t n = 0;
    const std::size_t words = bits.size();
    for (const std::uint32_t v : other) {
        const std::size_t w = v >> 6;
        if (w >= words) break;
        n += (bits[w] >> (v & 63)) & 1;
    }
    return n;
}

template <model::GraphAccess G>
LtjAlgorithm<G>::LtjAlgorithm(SearchSetup setup, std::unique_ptr<Veo> veo)
    : impl_(std::make_unique<Impl>(std::move(setup), std::move(veo))) {}
template <model::GraphAccess G>
LtjAlgorithm<G>::LtjAlgorithm(LtjAlgorithm&&) noexcept = default;
template <model::GraphAccess G>
LtjAlgorithm<G>& LtjAlgorithm<G>::operator=(LtjAlgorithm&&) noexcept = default;
template <model::GraphAccess G>
LtjAlgorithm<G>::~LtjAlgorithm() = default;

template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::run(const G& store, std::size_t limit, Budget& budget) {
    return impl_->run(store, limit, budget);
}
template <model::GraphAccess G>
bool LtjAlgorithm<G>::run(const G& store, TupleConsumer& sink, Budget& budget) {
    return impl_->run(store, sink, budget);
}
template <model::GraphAccess G>
void LtjAlgorithm<G>::set_vector_mode(std::uint8_t var) noexcept {
    impl_->set_vector_mode(var);
}
template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::run_nearest(const G& store, NearestState& ctx, Budget& budget) {
    return impl_->run_nearest(store, ctx, budget);
}
template <model::GraphAccess G>
ResultTuples LtjAlgorithm<G>::empty_result() const {
    return impl_->empty_result();
}
template <model::GraphAccess G>
const Veo& LtjAlgorithm<G>::veo() const noexcept {
    return impl_->veo();
}
template <model::GraphAccess G>
std::uint64_t LtjAlgorithm<G>::visits() const noexcept {
    return impl_->visits();
}

template class LtjAlgorithm<store::LazyGraphStore>;

}  // namespace kelvra::runtime::ltj
