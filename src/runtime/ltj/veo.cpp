// The fixed, overridden and adaptive variable elimination orders.
#include "runtime/ltj/ltj_algorithm.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "support/env.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

std::size_t IterSizes::min_size(std::uint8_t var) const {
    std::size_t best = std::numeric_limits<std::size_t>::max();
    // `var_iters_[var]` and `var_positions_[var]` are parallel: entry i of the first is an
    // iterator index, entry i of the second the variable's position in that iterator.
    if (var >= var_iters_.size()) return best;
    const std::vector<std::uint32_t>& iters = var_iters_[var];
    for (std::size_t i = 0; i < iters.size(); ++i) {
        best = std::min(best, iterators_[iters[i]].subtree_size(var_positions_[var][i]));
    }
    return best;
}

std::vector<std::uint8_t> Veo::order_list() const {
    std::vector<std::uint8_t> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back(var_at(i));
    return out;
}

// Sorted stably by (group, weight), group 1 for a lonely entry whose weight is
// not 1.
std::vector<std::uint8_t> simple_order(std::span<const OrderEntry> entries) {
    // Group 1 holds lonely entries whose weight is not 1 and sorts after group 0. The sort is
    // stable, so equal keys keep input order. Example: (a, 5, lonely), (b, 3), (c, 1, lonely)
    // gives c, b, a.
    std::vector<OrderEntry> sorted(entries.begin(), entries.end());
    const auto group = [](const OrderEntry& e) { return e.lonely && e.weight != 1 ? 1 : 0; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const OrderEntry& a, const OrderEntry& b) {
        const int ga = group(a);
        const int gb = group(b);
        return ga != gb ? ga < gb : a.weight < b.weight;
    });
    std::vector<std::uint8_t> order;
    order.reserve(sorted.size());
    for (const OrderEntry& e : sorted) order.push_back(e.var);
    return order;
}

// The position of the first occurrence of `var`.
std::optional<std::size_t> level_of(std::span<const std::uint8_t> order, std::uint8_t var) {
    const auto it = std::find(order.begin(), order.end(), var);
    if (it == order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

std::optional<std::vector<std::uint8_t>> pin_at(std::span<const std::uint8_t> given, std::uint8_t var,
                                                std::size_t level) {
    std::vector<std::uint8_t> order(given.begin(), given.end());
    const std::optional<std::size_t> at = level_of(order, var);
    if (order.empty() || !at) return std::nullopt;
    // The target is clamped to the last index. After the erase the vector is one shorter, so
    // inserting at the old last index appends. Example: [a,b,c], var a, level 5 gives target 2,
    // [b,c], then [b,c,a].
    const std::size_t target = std::min(level, order.size() - 1);
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(*at));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), var);
    return order;
}

// When `after` stands below `level`, `var` goes to position min(level, length
// - 1) with `after` left in place; otherwise `after` moves forward to `level`
// and `var` follows it.
std::optional<std::vector<std::uint8_t>> pin_at_after(std::span<const std::uint8_t> given, std::uint8_t var,
                                                      std::size_t level, std::uint8_t after) {
    std::vector<std::uint8_t> order(given.begin(), given.end());
    // The positions of `after` are taken after `var` is erased, so they refer to the shortened
    // order.
    if (order.empty() || !level_of(order, after)) return std::nullopt;
    const std::optional<std::size_t> at = level_of(order, var);
    if (!at) return std::nullopt;
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(*at));
    // Empty here only when `var` was the sole element.
    if (order.empty()) return std::nullopt;
    const std::size_t k = *level_of(order, after);
    // Example with k < level: [a,b,c,d], var a, level 3, after b; erasing a gives [b,c,d] with k
    // 0, and inserting at min(3, 3) gives [b,c,d,a].
    if (k < level) {
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(level, order.size())), var);
    } else {
        // k >= level, so `after` moves forward to `level` and `var` follows it.
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(k));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(level), after);
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(level + 1), var);
    }
    return order;
}

std::size_t max_level(std::span<const OrderEntry> entries) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const OrderEntry& e) { return !e.lonely; }));
}

namespace {

// A fixed order.
class FixedVeo final : public Veo {
public:
    // The order never changes, so the search bookkeeping calls are no-ops. `next` reads the
    // position the search passes in.
    explicit FixedVeo(std::vector<std::uint8_t> order) : order_(std::move(order)) {}
    std::uint8_t var_at(std::size_t i) const override { return order_[i]; }
    std::size_t size() const override { return order_.size(); }
    std::uint8_t next(std::size_t level) override { return order_[level]; }
    void down(const IterSizes&) override {}
    void up() override {}
    void done() override {}
    void force(std::uint8_t) override {}
    bool is_adaptive() const override { return false; }
    std::unique_ptr<Veo> clone() const override { return std::make_unique<FixedVeo>(order_); }

private:
    std::vector<std::uint8_t> order_;
};

class AdaptiveVeo final : public Veo {
public:
    AdaptiveVeo(std::span<const OrderEntry> entries, std::span<const std::vector<std::uint8_t>> neighbours,
                std::size_t var_count, VeoConstraint constraint, const IterSizes& sizes);

    // Positions not yet chosen read as 0; `size` counts every variable, chosen or not.
    std::uint8_t var_at(std::size_t i) const override { return i < order_.size() ? order_[i] : 0; }
    std::size_t size() const override { return infos_.size() + tail_.size(); }
    std::uint8_t next(std::size_t level) override;
    void down(const IterSizes& sizes) override;
    void up() override;
    void done() override;
    void force(std::uint8_t var) override;
    bool is_adaptive() const override { return true; }
    std::unique_ptr<Veo> clone() const override { return std::make_unique<AdaptiveVeo>(*this); }

private:

    // A variable picked at run time. `estimate` only falls during a descent, and `up` restores it.
    // `waits` holds it back until the variable `after` is chosen.
    struct VarInfo {
        std::vector<std::uint8_t> neighbours;
        std::size_t estimate = 0;
        std::size_t weight = 0;
        bool waits = false;
        std::uint8_t after = 0;
        bool chosen = false;
        std::uint8_t var = 0;
    };
    // An estimate as it was before a `down` lowered it.
    struct Undo {
        std::size_t info;
        std::size_t estimate;
    };

    bool anchor_unchosen(const VarInfo& info) const;

    std::vector<VarInfo> infos_;
    std::vector<std::uint8_t> tail_;
    std::vector<std::optional<std::size_t>> slots_;
    std::vector<std::size_t> candidates_;
    std::vector<std::size_t> chosen_;
    // The estimates each `down` lowered, flat; `undo_marks_` holds where each
    // down's records start.
    std::vector<Undo> undo_;
    std::vector<std::size_t> undo_marks_;
    std::vector<std::uint8_t> order_;
    std::size_t depth_ = 0;
};

AdaptiveVeo::AdaptiveVeo(std::span<const OrderEntry> entries, std::span<const std::vector<std::uint8_t>> neighbours,
                         std::size_t var_count, VeoConstraint constraint, const IterSizes& sizes)
    : slots_(var_count) {
    struct TailEntry {
        std::size_t estimate;
        std::uint8_t var;
        std::size_t weight;
    };
    std::vector<TailEntry> tail;
    for (const OrderEntry& e : entries) {
        // The starting estimate is capped by the weight. Lonely entries whose weight is not 1 go
        // to a tail ranked once here, the same split `simple_order` makes. Every other entry is
        // chosen at run time.
        const std::size_t estimate = std::min(sizes.min_size(e.var), e.weight);
        if (e.weight != 1 && e.lonely) {
            tail.push_back(TailEntry{estimate, e.var, e.weight});
            continue;
        }
        if (e.var < slots_.size()) slots_[e.var] = infos_.size();
        VarInfo info;
        info.estimate = estimate;
        info.weight = e.weight;
        info.waits = constraint.enabled && e.var == constraint.nearest;
        info.after = constraint.anchor;
        info.var = e.var;
        infos_.push_back(std::move(info));
    }
    // Neighbours are kept only when they are below var_count, are not the variable itself and have
    // an info. They are sorted and deduplicated, so `down` looks at each once.
    for (std::size_t v = 0; v < var_count && v < neighbours.size(); ++v) {
        if (!slots_[v]) continue;
        VarInfo& info = infos_[*slots_[v]];
        for (const std::uint8_t u : neighbours[v]) {
            if (u < var_count && u != v && slots_[u]) info.neighbours.push_back(u);
        }
        std::sort(info.neighbours.begin(), info.neighbours.end());
        info.neighbours.erase(std::unique(info.neighbours.begin(), info.neighbours.end()), info.neighbours.end());
    }
    std::stable_sort(tail.begin(), tail.end(), [](const TailEntry& a, const TailEntry& b) {
        return a.estimate != b.estimate ? a.estimate < b.estimate : a.weight < b.weight;
    });
    for (const TailEntry& t : tail) tail_.push_back(t.var);
    for (std::size_t i = 0; i < infos_.size(); ++i) candidates_.push_back(i);
}

bool AdaptiveVeo::anchor_unchosen(const VarInfo& info) const {
    return std::any_of(infos_.begin(), infos_.end(),
                       [&](const VarInfo& other) { return other.var == info.after && !other.chosen; });
}

// `depth_` drives the choice, not `level`. Among the candidates that are not waiting, the one with
// the lowest estimate wins, then the lower weight; on a full tie the earlier candidate wins. If
// every candidate waits, candidate 0 is taken. Example: (10, w3), (4, w7), (4, w2) picks the
// third. Past the infos, the tail follows in its fixed order.
std::uint8_t AdaptiveVeo::next(std::size_t) {
    std::uint8_t answer = 0;
    if (depth_ < infos_.size()) {
        KELVRA_CHECK(!candidates_.empty(), "an adaptive level without candidates");
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const VarInfo& info = infos_[candidates_[i]];
            // A waiting variable whose anchor is in the tail or has no info is never held back,
            // because `anchor_unchosen` finds no unchosen match.
            if (info.waits && anchor_unchosen(info)) continue;
            if (!best) {
                best = i;
                continue;
            }
            const VarInfo& b = infos_[candidates_[*best]];
            if (info.estimate < b.estimate || (info.estimate == b.estimate && info.weight < b.weight)) best = i;
        }
        const std::size_t at = best.value_or(0);
        const std::size_t index = candidates_[at];
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(at));
        infos_[index].chosen = true;
        chosen_.push_back(index);
        answer = infos_[index].var;
    } else {
        answer = tail_[depth_ - infos_.size()];
    }
    ++depth_;
    order_.push_back(answer);
    return answer;
}

void AdaptiveVeo::down(const IterSizes& sizes) {
    // `next` has already raised depth_, so the deepest run-time level still gets here; only tail
    // levels skip. `up` uses the same test, so marks pair with `up` calls.
    if (depth_ > infos_.size()) return;
    KELVRA_CHECK(!chosen_.empty(), "a non-lonely level is bound");
    // The mark is pushed before the early return, so each `up` finds one to pop.
    undo_marks_.push_back(undo_.size());
    // With one candidate left there is nothing to choose between.
    if (candidates_.size() <= 1) return;
    const VarInfo& top = infos_[chosen_.back()];
    // Only the unchosen neighbours of the variable just bound are updated. An estimate is only
    // ever lowered, to the current smallest subtree size, and the old value is recorded for `up`.
    for (const std::uint8_t u : top.neighbours) {
        const std::size_t index = *slots_[u];
        VarInfo& n = infos_[index];
        if (n.chosen) continue;
        const std::size_t s = sizes.min_size(u);
        if (s < n.estimate) {
            undo_.push_back(Undo{index, n.estimate});
            n.estimate = s;
        }
    }
}

void AdaptiveVeo::up() {
    if (depth_ > infos_.size()) return;
    KELVRA_CHECK(!undo_marks_.empty(), "one version per down");
    const std::size_t mark = undo_marks_.back();
    undo_marks_.pop_back();
    // Records are restored newest first, so an estimate lowered twice in one down ends at its
    // first value.
    while (undo_.size() > mark) {
        infos_[undo_.back().info].estimate = undo_.back().estimate;
        undo_.pop_back();
    }
}

void AdaptiveVeo::done() {
    if (!order_.empty()) order_.pop_back();
    KELVRA_CHECK(depth_ > 0, "a non-lonely level is bound");
    --depth_;
    // The level being left was a run-time level, so its variable becomes a candidate again. It
    // goes to the end of `candidates_`, which can change which candidate wins a later full tie.
    if (depth_ < infos_.size()) {
        KELVRA_CHECK(!chosen_.empty(), "a non-lonely level is bound");
        const std::size_t index = chosen_.back();
        chosen_.pop_back();
        infos_[index].chosen = false;
        candidates_.push_back(index);
    }
}

void AdaptiveVeo::force(std::uint8_t var) {
    ++depth_;
    order_.push_back(var);
    // The replayed variable is recorded at this level whatever it is. It is marked chosen only
    // when it has an info and is still a candidate, as `next` would mark it.
    if (var >= slots_.size() || !slots_[var]) return;
    const std::size_t index = *slots_[var];
    const auto it = std::find(candidates_.begin(), candidates_.end(), index);
    if (it == candidates_.end()) return;
    candidates_.erase(it);
    infos_[index].chosen = true;
    chosen_.push_back(index);
}

}  // namespace

std::unique_ptr<Veo> fixed_veo(std::vector<std::uint8_t> order) { return std::make_unique<FixedVeo>(std::move(order)); }

std::unique_ptr<Veo> adaptive_veo(std::span<const OrderEntry> entries,
                                  std::span<const std::vector<std::uint8_t>> neighbours, std::size_t var_count,
                                  VeoConstraint constraint, const IterSizes& sizes) {
    return std::make_unique<AdaptiveVeo>(entries, neighbours, var_count, constraint, sizes);
}

bool adaptive_veo_requested() {
    const std::optional<std::string_view> v = support::env_text("KELVRA_VEO");
    // Unset, or any value not six characters long, keeps the adaptive order. The loop lowers only
    // ASCII capitals, so "SIMPLE" selects the simple order and "simple " (seven characters) does
    // not.
    if (!v || v->size() != 6) return true;
    constexpr std::string_view simple = "simple";
    for (std::size_t i = 0; i < 6; ++i) {
        char c = (*v)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != simple[i]) return true;
    }
    return false;
}

}  // namespace kelvra::runtime::ltj
