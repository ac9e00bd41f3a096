// The rows of one edge pattern read off the compact index in batches
// (`EdgeSweep`): for `(a:L)-[:T]->(b:M)` whose rows a consumer takes as
// node batches (engine/node_batches.hpp), the rows are the index's own
// tuples under T, so a walk along the levels of one trie (the first
// variable's values in order, each one's values of the second, and per pair
// its number of edges) gives them in the search's order without a seek per
// edge. Label tests read the labels' node lists, as the search does after
// the label-set fold.
//
// The walk gives exactly the search's rows: the search binds the same two
// variables in the same order (an adaptive one settles it before the first
// level), lists both ascending, and hands each
// pair over once with its number of admitted edges. A consumer that reads
// one end takes the rows with the other end left out: reading the end bound
// first, the rows of each of its nodes follow each other and agree on all
// it reads, so each node comes once with their number, read off the range
// of its group in the trie (its degree) when the far end has no label to
// test; reading the end bound second, one row per pair in the search's
// order. Over an index with parallel edges, whose edges trie 0's leaves
// alone list, the target bound first takes its counts from one pass over
// trie 0, and the source alone bound second declines (each pair's edges
// would be looked up).
//
// A property comparison on an end is tested off its node set (one bit per
// node, made once per run from the end's property column, as the search
// tests it): the walk passes over the sources whose bit is clear and drops
// the targets whose bit is clear. With such a test, a consumer that reads
// the end bound second alone is handed, like the count by elimination that
// answers it otherwise, each of its nodes once with its number of rows, in
// the order the walk first meets them; the source so read below the
// target over an index with parallel edges is summed source by source off
// trie 0 and ordered so. A count that reads neither end
// (`count`) sums the passing pairs' edges. Anything else declines:
// a filter other than a label test with its node list or a node set, pins,
// an index with unsaved changes on top (its delta) or of the array
// form, a store with edges of the other direction, a consumer that reads
// another set of variables.
//
// The walk of `walks`: the source alone, bound second below the target, over
// an index with parallel edges would look up each pair's edges in trie 0,
// where the count by elimination does better, and the sweep declines, unless
// an end is tested on a node set (then its sources are summed off trie 0).
// `of` leaves out the undirected edges of the store from a directed pattern's
// rows; without `lists`, a label test need not have its node list yet, and
// with `sets_to_come` a property comparison that the node-set fold takes need
// not be a set yet. `run` counts rows with their copies; the sink's batch
// ends (`takes`) must be some of the two named ones.
#include "runtime/ltj/tree_count.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

namespace {

using columns::kBatch;

// The label tests of one variable.
struct LabelTest {
    std::span<const columns::LabelNodes* const> lists;
    [[gnu::always_inline]] bool holds(std::uint32_t node) const noexcept {
        for (const columns::LabelNodes* l : lists) {
            if (l->at(node) == columns::LabelNodes::kNone) return false;
        }
        return true;
    }
    bool any() const noexcept { return !lists.empty(); }
};

// The tests of a variable with node sets: a bit of the sets' intersection
// (a node past its end is in none), then the label tests.
struct SetTest {
    std::span<const std::uint64_t> bits;
    LabelTest labels;
    [[gnu::always_inline]] bool holds(std::uint32_t node) const noexcept {
        const std::size_t word = node >> 6;
        return word < bits.size() && ((bits[word] >> (node & 63)) & 1) != 0 && labels.holds(node);
    }
    bool any() const noexcept { return true; }
};

// The intersection of `sets` (at least one).
std::vector<std::uint64_t> intersection(std::span<const std::vector<std::uint64_t>* const> sets) {
    std::vector<std::uint64_t> out(*sets[0]);
    for (const std::vector<std::uint64_t>* s : sets.subspan(1)) {
        if (s->size() < out.size()) out.resize(s->size());
        for (std::size_t w = 0; w < out.size(); ++w) out[w] &= (*s)[w];
    }
    return out;
}

// Rows gathered into batches and handed to the sink: per row the nodes of
// the variables it takes, of (first, second) in its order.
class Batches {
public:
    Batches(engine::NodeBatches& sink, EdgeSweep::Ends ends, bool first_is_sinks_first)
        : sink_(sink), firsts_(kBatch), seconds_(kBatch), counts_(kBatch) {
        using Ends = EdgeSweep::Ends;
        if (ends == Ends::Both) {
            cols_ = first_is_sinks_first ? std::array<const std::uint32_t*, 2>{firsts_.data(), seconds_.data()}
                                         : std::array<const std::uint32_t*, 2>{seconds_.data(), firsts_.data()};
            width_ = 2;
        } else {
            cols_[0] = ends == Ends::First ? firsts_.data() : seconds_.data();
            width_ = 1;
        }
    }
    // Adds a row; false once the sink stopped.
    [[gnu::always_inline]] bool add(std::uint32_t first, std::uint32_t second, std::uint64_t count) {
        firsts_[n_] = first;
        seconds_[n_] = second;
        counts_[n_] = count;
        rows_ += count;
        return ++n_ < kBatch || flush();
    }
    bool flush() {
        const std::size_t n = n_;
        n_ = 0;
        if (n != 0 && !stopped_) stopped_ = !sink_.take_nodes(std::span(cols_.data(), width_), counts_.data(), n);
        return !stopped_;
    }
    std::uint64_t rows() const noexcept { return rows_; }

private:
    engine::NodeBatches& sink_;
    std::vector<std::uint32_t> firsts_;
    std::vector<std::uint32_t> seconds_;
    std::vector<std::uint64_t> counts_;
    std::array<const std::uint32_t*, 2> cols_{};
    std::size_t width_ = 0;
    std::size_t n_ = 0;
    std::uint64_t rows_ = 0;
    bool stopped_ = false;
};

// The rows summed per second node, for a sink of the second variable
// alone: each node is handed over once with its sum at the end (`flush`),
// in the order the rows first met it.
class BySecond {
public:
    // The second nodes lie below `bound` (0: unknown).
    BySecond(Batches& out, std::size_t bound) : out_(out), sums_(bound, 0) {}
    [[gnu::always_inline]] bool add(std::uint32_t, std::uint32_t second, std::uint64_t count) {
        if (second >= sums_.size()) sums_.resize(std::max<std::size_t>(std::size_t{second} + 1, sums_.size() * 2), 0);
        // A node's rows are edges of the index, fewer than 2^32.
        if (sums_[second] == 0) met_.push_back(second);
        sums_[second] += static_cast<std::uint32_t>(count);
        return true;
    }
    bool flush() {
        for (const std::uint32_t y : met_) {
            if (!out_.add(0, y, sums_[y])) return false;
        }
        return out_.flush();
    }

private:
    Batches& out_;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> met_;
};

// The rows counted alone.
class Counted {
public:
    [[gnu::always_inline]] bool add(std::uint32_t, std::uint32_t, std::uint64_t count) {
        rows_ += count;
        return true;
    }
    std::uint64_t rows() const noexcept { return rows_; }

private:
    std::uint64_t rows_ = 0;
};

// Whether a variable's node set is sought value by value in a group of
// `values` values, rather than walked past: it holds fewer nodes than one
// per 32 values.
bool sought(const SetTest& test, std::size_t values) noexcept {
    std::size_t members = 0;
    for (const std::uint64_t w : test.bits) members += static_cast<std::size_t>(std::popcount(w));
    return members * 32 < values;
}

// Each walk below is a function of its own, with the tests, the reads of
// the trie and the rows' sink inlined into its loops.
//
// The label-first trie `t` (label, first, second): the first variable's
// values under `label` are one group, and their groups of second values
// follow each other in the same order. `edges(x, y)` is the number of
// edges of a pair; with `unit` it is 1 for every pair. With `per_first`
// each first value comes once with the rows of all its pairs.
template <class Out, class First, class Second, class Edges>
[[gnu::noinline, gnu::flatten]] bool walk_label_first(const CompactTrie& t, std::uint32_t label, const First& first,
                                                      const Second& second, bool per_first, bool unit, Out& out,
                                                      Budget& budget, const Edges& edges) {
    const std::uint32_t labels = t.first_level_size();
    if (labels == 0) return true;
    const std::optional<CompactTrie::Found> at = t.seek(label, 0, labels - 1);
    if (!at || at->value != label) return true;
    const std::uint32_t begin = t.child_start(at->pos);
    const std::uint32_t end = t.group_end(begin);
    // The rows of first value x, which passed its test, over its group of
    // second values [leaf, leaves_end).
    const auto visit = [&](std::uint32_t x, std::uint32_t leaf, std::uint32_t leaves_end) {
        if (budget.expired()) return false;
        if (per_first && unit && !second.any()) {
            // The degree: the length of the group.
            return leaves_end == leaf || out.add(x, 0, leaves_end - leaf);
        }
        if (per_first) {
            std::uint64_t total = 0;
            for (std::uint32_t q = leaf; q < leaves_end; ++q) {
                const std::uint32_t y = t.values.get(q);
                if (second.holds(y)) total += edges(x, y);
            }
            return total == 0 || out.add(x, 0, total);
        }
        for (std::uint32_t q = leaf; q < leaves_end; ++q) {
            const std::uint32_t y = t.values.get(q);
            if (!second.holds(y)) continue;
            const std::uint64_t count = edges(x, y);
            if (count != 0 && !out.add(x, y, count)) return false;
        }
        return true;
    };
    if constexpr (std::is_same_v<First, SetTest>) {
        // Few nodes in the first set: each sought in the label's group, in
        // ascending order as the walk below meets them.
        if (sought(first, end - begin)) {
            std::uint32_t lo = begin;
            for (std::size_t w = 0; w < first.bits.size(); ++w) {
                for (std::uint64_t word = first.bits[w]; word != 0; word &= word - 1) {
                    const auto x = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
                    if (lo == end) return true;
                    const std::optional<CompactTrie::Found> found = t.seek(x, lo, end - 1);
                    if (!found) return true;
                    lo = found->pos;
                    if (found->value != x) continue;
                    ++lo;
                    if (!first.labels.holds(x)) continue;
                    const std::uint32_t leaf = t.child_start(found->pos);
                    if (!visit(x, leaf, t.group_end(leaf))) return false;
                }
            }
            return true;
        }
    }
    std::uint32_t leaf = t.child_start(begin);
    for (std::uint32_t p = begin; p < end; ++p) {
        const std::uint32_t leaves_end = t.group_end(leaf);
        const std::uint32_t x = t.values.get(p);
        if (first.holds(x) && !visit(x, leaf, leaves_end)) return false;
        leaf = leaves_end;
    }
    return true;
}

// Trie 0 (source, label, target): per source its labels, under `label`
// its targets, each target's leaf holding its edges in the leaf offsets.
// The groups of each level follow their parents' order, so both lower
// levels are walked with a cursor each, without a select per group. With
// `per_first` each source comes once with the rows of all its targets.
// The tests are copies, which no store into the sink can change, so the
// loop keeps them at hand.
template <class Out, class First, class Second>
[[gnu::noinline, gnu::flatten]] bool walk_source_first(const CompactTripleIndex& body, std::uint32_t label,
                                                       const First first, const Second second, bool per_first,
                                                       Out& out, Budget& budget) {
    const CompactTrie& t = body.trie(0);
    const std::uint32_t sources = t.first_level_size();
    if (sources == 0) return true;
    const HeldArray<std::uint32_t>& offsets = body.offsets();
    const auto leaf_base = static_cast<std::uint32_t>(t.leaf_base);
    // The start of the current source's group of labels, and of the
    // current label's group of targets.
    std::uint32_t labels = sources;
    std::uint32_t leaf = leaf_base;
    for (std::uint32_t p = 0; p < sources; ++p) {
        const std::uint32_t labels_end = t.group_end(labels);
        const std::uint32_t x = t.values.get(p);
        const bool holds = first.holds(x);
        if (holds && budget.expired()) return false;
        for (std::uint32_t l = labels; l < labels_end; ++l) {
            const std::uint32_t leaves_end = t.group_end(leaf);
            if (holds && t.values.get(l) == label) {
                if (per_first) {
                    // The edges of the label's targets are one range of
                    // the leaf offsets.
                    std::uint64_t total = 0;
                    if (!second.any()) {
                        total = offsets[leaves_end - leaf_base] - offsets[leaf - leaf_base];
                    } else {
                        for (std::uint32_t q = leaf; q < leaves_end; ++q) {
                            if (second.holds(t.values.get(q))) {
                                total += offsets[q - leaf_base + 1] - offsets[q - leaf_base];
                            }
                        }
                    }
                    if (total != 0 && !out.add(x, 0, total)) return false;
                } else {
                    for (std::uint32_t q = leaf; q < leaves_end; ++q) {
                        const std::uint32_t y = t.values.get(q);
                        if (!second.holds(y)) continue;
                        const std::uint32_t count = offsets[q - leaf_base + 1] - offsets[q - leaf_base];
                        if (count != 0 && !out.add(x, y, count)) return false;
                    }
                }
            }
            leaf = leaves_end;
        }
        labels = labels_end;
    }
    return true;
}

// A source with its rows over the targets that pass, and the smallest of
// those targets.
struct MetSource {
    std::uint32_t low = 0;
    std::uint32_t source = 0;
    std::uint64_t rows = 0;
};

// Orders `met` by `low`, keeping the order of equal ones: two counting
// passes of 16 bits.
void sort_by_low(std::vector<MetSource>& met) {
    std::vector<MetSource> into(met.size());
    std::vector<std::uint32_t> starts(std::size_t{1} << 16);
    for (const unsigned shift : {0U, 16U}) {
        std::fill(starts.begin(), starts.end(), 0U);
        for (const MetSource& m : met) ++starts[(m.low >> shift) & 0xFFFFU];
        std::uint32_t at = 0;
        for (std::uint32_t& c : starts) {
            const std::uint32_t n = c;
            c = at;
            at += n;
        }
        for (const MetSource& m : met) into[starts[(m.low >> shift) & 0xFFFFU]++] = m;
        met.swap(into);
    }
}

// The sources alone for a search that binds the target first, over an
// index with parallel edges (whose pairs' edges trie 0's leaves alone
// list): trie 0 walked source by source gives each passing source's rows
// over the passing targets and the smallest of those, and the sources are
// handed over once each with their rows in the order a walk of the targets
// first meets them (by that smallest target, then by source), as the count
// by elimination hands them over.
template <class Target, class Source>
[[gnu::noinline]] bool walk_sources_by_target(const CompactTripleIndex& body, std::uint32_t label,
                                              const Target& target, const Source& source, Batches& out,
                                              Budget& budget) {
    const CompactTrie& t = body.trie(0);
    const std::uint32_t sources = t.first_level_size();
    if (sources == 0) return true;
    const HeldArray<std::uint32_t>& offsets = body.offsets();
    const auto leaf_base = static_cast<std::uint32_t>(t.leaf_base);
    std::vector<MetSource> met;
    std::uint32_t labels = sources;
    std::uint32_t leaf = leaf_base;
    for (std::uint32_t p = 0; p < sources; ++p) {
        const std::uint32_t labels_end = t.group_end(labels);
        const std::uint32_t x = t.values.get(p);
        const bool holds = source.holds(x);
        if (holds && budget.expired()) return false;
        for (std::uint32_t l = labels; l < labels_end; ++l) {
            const std::uint32_t leaves_end = t.group_end(leaf);
            if (holds && t.values.get(l) == label) {
                MetSource m{UINT32_MAX, x, 0};
                for (std::uint32_t q = leaf; q < leaves_end; ++q) {
                    const std::uint32_t y = t.values.get(q);
                    if (!target.holds(y)) continue;
                    m.rows += offsets[q - leaf_base + 1] - offsets[q - leaf_base];
                    m.low = std::min(m.low, y);
                }
                if (m.rows != 0) met.push_back(m);
            }
            leaf = leaves_end;
        }
        labels = labels_end;
    }
    sort_by_low(met);
    for (const MetSource& m : met) {
        if (!out.add(0, m.source, m.rows)) return false;
    }
    return true;
}

// The targets under `label` in ascending order (trie 2's group, the
// search's order when it binds the target first), each once with the number
// of its edges from the sources that pass `source`. Trie 2 lists no edges,
// so they are counted first in one pass over trie 0 into an array by target,
// instead of a lookup per pair.
template <class Target, class Source>
[[gnu::noinline]] bool walk_target_counts(const CompactTripleIndex& body, std::uint32_t label, const Target& target,
                                          const Source& source, Batches& out, Budget& budget) {
    const CompactTrie& pos = body.trie(2);
    const std::uint32_t labels = pos.first_level_size();
    if (labels == 0) return true;
    const std::optional<CompactTrie::Found> at = pos.seek(label, 0, labels - 1);
    if (!at || at->value != label) return true;
    const std::uint32_t begin = pos.child_start(at->pos);
    const std::uint32_t end = pos.group_end(begin);
    if (begin == end) return true;
    if constexpr (std::is_same_v<Target, SetTest>) {
        // Few targets: each one's sources, and their edges looked up per pair.
        if (sought(target, end - begin)) {
            return walk_label_first(pos, label, target, source, true, false, out, budget,
                                    [&](std::uint32_t y, std::uint32_t x) {
                                        return std::uint64_t{body.eids_for(x, label, y).size()};
                                    });
        }
    }
    // The group ascends: its last target is the largest.
    const std::uint32_t top = pos.values.get(end - 1);
    std::vector<std::uint32_t> counts(std::size_t{top} + 1, 0);
    const CompactTrie& t = body.trie(0);
    const std::uint32_t sources = t.first_level_size();
    const HeldArray<std::uint32_t>& offsets = body.offsets();
    const auto leaf_base = static_cast<std::uint32_t>(t.leaf_base);
    std::uint32_t label_at = sources;
    std::uint32_t leaf = leaf_base;
    for (std::uint32_t p = 0; p < sources; ++p) {
        const std::uint32_t labels_end = t.group_end(label_at);
        const bool holds = source.holds(t.values.get(p));
        if (holds && budget.expired()) return true;
        for (std::uint32_t l = label_at; l < labels_end; ++l) {
            const std::uint32_t leaves_end = t.group_end(leaf);
            if (holds && t.values.get(l) == label) {
                for (std::uint32_t q = leaf; q < leaves_end; ++q) {
                    const std::uint32_t y = t.values.get(q);
                    if (y <= top) counts[y] += offsets[q - leaf_base + 1] - offsets[q - leaf_base];
                }
            }
            leaf = leaves_end;
        }
        label_at = labels_end;
    }
    for (std::uint32_t p = begin; p < end; ++p) {
        const std::uint32_t y = pos.values.get(p);
        if (counts[y] == 0 || !target.holds(y)) continue;
        if (budget.expired()) return true;
        if (!out.add(y, 0, counts[y])) return false;
    }
    return true;
}

// Calls `walk(first, second)` with the tests of the two variables: their
// label tests, and for a variable with node sets, their intersection.
template <class Walk>
void with_tests(const EdgeSweep& sweep, Walk&& walk) {
    const LabelTest first{sweep.labels[0]};
    const LabelTest second{sweep.labels[1]};
    if (sweep.sets[0].empty() && sweep.sets[1].empty()) {
        walk(first, second);
        return;
    }
    std::vector<std::uint64_t> first_bits;
    std::vector<std::uint64_t> second_bits;
    if (!sweep.sets[0].empty()) first_bits = intersection(sweep.sets[0]);
    if (!sweep.sets[1].empty()) second_bits = intersection(sweep.sets[1]);
    if (sweep.sets[1].empty()) {
        walk(SetTest{first_bits, first}, second);
    } else if (sweep.sets[0].empty()) {
        walk(first, SetTest{second_bits, second});
    } else {
        walk(SetTest{first_bits, first}, SetTest{second_bits, second});
    }
}

}  // namespace

namespace {

// A comparison the node-set fold turns into a set.
bool folds_to_set(syntax::BinOp op) {
    switch (op) {
        case syntax::BinOp::Eq:
        case syntax::BinOp::Ne:
        case syntax::BinOp::Lt:
        case syntax::BinOp::Gt:
        case syntax::BinOp::Le:
        case syntax::BinOp::Ge: return true;
        default: return false;
    }
}

// The triple of `d` when it is one directed edge pattern of a single label
// between two named variables.
const TriplePattern* one_edge(const Decomposition& d, bool undirected_edges) {
    if (d.triples.size() != 1 || d.edges.size() != 1 || d.names.size() != 2) return nullptr;
    const EdgeRecord& e = d.edges[0];
    if ((e.kind != EdgeKind::Right && e.kind != EdgeKind::Left) || undirected_edges || e.check != nullptr ||
        !std::holds_alternative<SingleLabel>(e.label_req)) {
        return nullptr;
    }
    const TriplePattern& t = d.triples[0];
    const Term& s = t.at(SpoPos::S);
    const Term& p = t.at(SpoPos::P);
    const Term& o = t.at(SpoPos::O);
    if (!s.is_var || p.is_var || !o.is_var || s.var_number() == o.var_number()) return nullptr;
    if (d.is_hidden(s.var_number()) || d.is_hidden(o.var_number())) return nullptr;
    return &t;
}

// Takes the filters of `d` into `out`, whose variables are set; false when
// one is of another kind.
bool take_filters(const Decomposition& d, bool lists, bool sets_to_come, EdgeSweep& out) {
    for (const ExtractedFilter& f : d.filters) {
        if (f.kind.var != out.first && f.kind.var != out.second) return false;
        const std::size_t end = f.kind.var == out.first ? 0 : 1;
        if (const auto* label = std::get_if<LabelFilter>(&f.kind.test)) {
            if (lists && label->nodes == nullptr) return false;
            out.labels[end].push_back(label->nodes.get());
        } else if (const auto* set = std::get_if<InSetFilter>(&f.kind.test); set != nullptr && set->bits) {
            out.sets[end].push_back(set->bits.get());
            out.tested[end] = true;
        } else if (const auto* prop = std::get_if<PropFilter>(&f.kind.test);
                   prop != nullptr && sets_to_come && folds_to_set(prop->op)) {
            out.tested[end] = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<EdgeSweep> EdgeSweep::of(const Decomposition& d, const Veo& veo, bool undirected_edges, bool lists,
                                       bool sets_to_come) {
    const TriplePattern* t = veo.size() == 2 ? one_edge(d, undirected_edges) : nullptr;
    if (t == nullptr) return std::nullopt;
    const Term& s = t->at(SpoPos::S);
    const Term& o = t->at(SpoPos::O);
    EdgeSweep out;
    if (veo.is_adaptive()) {
        // An adaptive order of two variables chooses once, before anything
        // is bound, from what it was made with; the second level has one
        // variable left. A copy, which the search never sees, tells the
        // choice.
        const std::unique_ptr<Veo> copy = veo.clone();
        out.first = copy->next(0);
        out.second = copy->next(1);
    } else {
        out.first = veo.var_at(0);
        out.second = veo.var_at(1);
    }
    out.label = t->at(SpoPos::P).value;
    if (out.first == s.var_number() && out.second == o.var_number()) {
        out.source_first = true;
    } else if (out.first == o.var_number() && out.second == s.var_number()) {
        out.source_first = false;
    } else {
        return std::nullopt;
    }
    if (!take_filters(d, lists, sets_to_come, out)) return std::nullopt;
    return out;
}

std::optional<EdgeSweep> EdgeSweep::counting(const Decomposition& d, bool undirected_edges, bool lists,
                                             bool sets_to_come) {
    const TriplePattern* t = one_edge(d, undirected_edges);
    if (t == nullptr) return std::nullopt;
    EdgeSweep out;
    out.first = t->at(SpoPos::S).var_number();
    out.second = t->at(SpoPos::O).var_number();
    out.label = t->at(SpoPos::P).value;
    out.source_first = true;
    if (!take_filters(d, lists, sets_to_come, out)) return std::nullopt;
    return out;
}

bool EdgeSweep::sweeps(const TripleIndex& index) const noexcept {
    const CompactTripleIndex* body = index.compact();
    return body != nullptr && !index.delta.in_effect();
}

bool EdgeSweep::walks(const TripleIndex& index, Ends ends) const noexcept {
    const CompactTripleIndex* body = index.compact();
    if (ends == Ends::None || body == nullptr) return false;
    return ends != Ends::Second || source_first || body->distinct_triples() || tests_sets();
}

EdgeSweep::Ends EdgeSweep::takes(const Decomposition& d, std::span<const std::string> ends) const noexcept {
    const std::string& first_name = d.names[first];
    const std::string& second_name = d.names[second];
    if (ends.size() == 1) {
        if (ends[0] == first_name) return Ends::First;
        if (ends[0] == second_name) return Ends::Second;
        return Ends::None;
    }
    if (ends.size() == 2 && ends[0] != ends[1] && (ends[0] == first_name || ends[0] == second_name) &&
        (ends[1] == first_name || ends[1] == second_name)) {
        return Ends::Both;
    }
    return Ends::None;
}

bool EdgeSweep::run(const Decomposition& d, const TripleIndex& index, engine::NodeBatches& sink, Budget& budget,
                    std::uint64_t& rows) const {
    const std::span<const std::string> vars = sink.kind().batch_ends;
    const Ends ends = takes(d, vars);
    if (!walks(index, ends)) return false;
    const CompactTripleIndex* body = index.compact();
    KELVRA_CHECK(body != nullptr && sweeps(index), "an edge sweep over an index it cannot walk");
    // The source alone below the target over an index with parallel edges
    // (only with a node set, `walks`): trie 0 source by source.
    const bool by_target = ends == Ends::Second && !source_first && !body->distinct_triples();
    Batches out(sink, ends, vars[0] == d.names[first]);
    const bool per_first = ends == Ends::First;
    with_tests(*this, [&](const auto& first_test, const auto& second_test) {
        // The rows to `to` (the batches, or their sums per second node).
        const auto walk = [&](auto& to) {
            if (body->distinct_triples()) {
                // PSO for the source first, POS for the target first.
                const CompactTrie& t = body->trie(source_first ? 3 : 2);
                walk_label_first(t, label, first_test, second_test, per_first, true, to, budget,
                                 [](std::uint32_t, std::uint32_t) { return std::uint64_t{1}; });
            } else if (source_first) {
                walk_source_first(*body, label, first_test, second_test, per_first, to, budget);
            } else {
                // The edges of a (source, label, target) triple are listed by
                // trie 0's leaves alone: each pair's are looked up there.
                walk_label_first(body->trie(2), label, first_test, second_test, per_first, false, to, budget,
                                 [&](std::uint32_t target, std::uint32_t source) {
                                     return std::uint64_t{body->eids_for(source, label, target).size()};
                                 });
            }
        };
        if (!source_first && !body->distinct_triples() && per_first) {
            walk_target_counts(*body, label, first_test, second_test, out, budget);
        } else if (by_target) {
            walk_sources_by_target(*body, label, first_test, second_test, out, budget);
        } else if (ends == Ends::Second && tests_sets()) {
            // The second variable's nodes lie below the end of its sets and lists.
            std::size_t bound = 0;
            for (const std::vector<std::uint64_t>* s : sets[1]) bound = std::max(bound, s->size() * 64);
            for (const columns::LabelNodes* l : labels[1]) {
                bound = std::max(bound, l->consecutive ? std::size_t{l->first} + l->ids.size() : l->position.size());
            }
            BySecond sums(out, bound);
            walk(sums);
            sums.flush();
        } else {
            walk(out);
        }
    });
    // The rows found before the budget expired are handed over, as the
    // search hands over its rows as it finds them.
    out.flush();
    rows += out.rows();
    return true;
}

std::optional<std::uint64_t> EdgeSweep::count(const TripleIndex& index, Budget& budget) const {
    const CompactTripleIndex* body = index.compact();
    KELVRA_CHECK(body != nullptr && sweeps(index) && source_first, "an edge count over an index it cannot walk");
    Counted out;
    with_tests(*this, [&](const auto& source, const auto& target) {
        if (body->distinct_triples()) {
            walk_label_first(body->trie(3), label, source, target, true, true, out, budget,
                             [](std::uint32_t, std::uint32_t) { return std::uint64_t{1}; });
        } else {
            walk_source_first(*body, label, source, target, true, out, budget);
        }
    });
    if (budget.expired()) return std::nullopt;
    return out.rows();
}

namespace {

// The print of the ends tested on node sets; empty when none is.
std::string sets_text(const Decomposition& d, const EdgeSweep& sweep) {
    const std::string& a = d.names[sweep.first];
    const std::string& b = d.names[sweep.second];
    if (sweep.tested[0] && sweep.tested[1]) return ", " + a + " and " + b + " tested on their node sets";
    if (sweep.tested[0]) return ", " + a + " tested on its node set";
    if (sweep.tested[1]) return ", " + b + " tested on its node set";
    return {};
}

}  // namespace

std::string EdgeSweep::route(const Decomposition& d, Ends ends) const {
    const std::string out = "one edge swept off the index in batches" + sets_text(d, *this);
    // Whether a tested set is walked past or sought depends on its size,
    // known only when the sweep runs (`sought`).
    const std::string seek =
        tests_sets() ? "; a node set of fewer nodes than one per 32 values of its group sought value by value, "
                       "else walked past"
                     : "";
    switch (ends) {
        case Ends::None: return {};
        case Ends::Both: return out + seek;
        case Ends::First: return out + ", one row per " + d.names[first] + " with its count of rows" + seek;
        case Ends::Second:
            if (tests_sets()) {
                return out + ", " + d.names[second] + " alone, one row per " + d.names[second] +
                       " with its count of rows in the order first met" + seek;
            }
            return out + ", " + d.names[second] + " alone";
    }
    return {};
}

std::string EdgeSweep::count_route(const Decomposition& d) const {
    return "one edge counted off the index" + sets_text(d, *this);
}

}  // namespace kelvra::runtime::ltj
