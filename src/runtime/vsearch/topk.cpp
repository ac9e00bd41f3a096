// Top-k collection and the distance bound.
//
// Entries order by distance in IEEE total order, then by arrival (sequence)
// ascending; the worse of two is the later one. A full collector admits a new
// entry only when it is strictly nearer than the worst held one, so ties go to
// the earlier arrival. In per-node mode the first offer of a node wins; later
// ones are dropped. `offer_node` holds, evicts and counts as offer_row (rows
// mode) or offer_var (per-node mode) would with the node's one row, without
// building the rows it drops. `slack_bound` widens a negative bound (negative
// dot products) as it widens a positive one; a zero bound has no magnitude to
// widen by.
#include "runtime/vsearch/host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vector/total_order.hpp"

namespace kelvra::runtime::vsearch {

namespace {

// The entry order: distance in total order, then arrival.
template <class E>
bool earlier(const E& a, const E& b) noexcept {
    const auto c = vector::total_cmp(a.d, b.d);
    return c != 0 ? c < 0 : a.seq < b.seq;
}

constexpr auto kEarlier = [](const auto& a, const auto& b) { return earlier(a, b); };

}  // namespace

// The collector's heaps and held nodes.
struct TopK::Impl {
    Impl(std::size_t k, bool rows) noexcept : k_(k), rows_(rows) {}
    void offer_row(ResultRow row, float d);
    void offer_var(std::uint32_t node, IntermediateResult rows, float d);
    std::vector<std::pair<float, ResultRow>> drain_sorted() &&;
    void offer_node(std::uint32_t node, float d);
    std::vector<std::pair<float, std::uint32_t>> drain_nodes() &&;
    bool full() const noexcept;
    float worst() const noexcept;

    struct RowEntry {
        ResultRow row;
        std::uint64_t seq;
        float d;
    };
    struct NodeEntry {
        std::uint32_t node;
        std::uint64_t seq;
        float d;
    };

    // Up to this k a node is looked for among the held ones; above it,
    // offer_node keeps node_distances_ as offer_var does.
    static constexpr std::size_t kScannedNodes = 32;

    bool holds_node(std::uint32_t node) const;

    std::vector<RowEntry> row_heap_;    // max-heap: worst row first
    std::vector<NodeEntry> node_heap_;  // max-heap: worst node first
    support::HashMap<std::uint32_t, float> node_distances_;
    support::HashMap<std::uint32_t, IntermediateResult> node_rows_;
    std::size_t k_;
    std::uint64_t sequence_ = 0;
    std::uint64_t evicted_ = 0;
    std::uint64_t buffered_ = 0;
    bool rows_;
};

void TopK::Impl::offer_row(ResultRow row, float d) {
    if (k_ == 0) return;
    const std::uint64_t seq = ++sequence_;
    if (row_heap_.size() >= k_) {
        if (!vector::total_less(d, row_heap_.front().d)) return;
        std::pop_heap(row_heap_.begin(), row_heap_.end(), kEarlier);
        row_heap_.pop_back();
        ++evicted_;
    }
    row_heap_.push_back(RowEntry{std::move(row), seq, d});
    std::push_heap(row_heap_.begin(), row_heap_.end(), kEarlier);
}

void TopK::Impl::offer_var(std::uint32_t node, IntermediateResult rows, float d) {
    if (k_ == 0 || rows.empty()) return;
    if (node_distances_.contains(node)) return;
    const std::uint64_t seq = ++sequence_;
    if (node_heap_.size() >= k_) {
        if (!vector::total_less(d, node_heap_.front().d)) return;
        std::pop_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
        const std::uint32_t out = node_heap_.back().node;
        node_heap_.pop_back();
        node_distances_.erase(out);
        node_rows_.erase(out);
        ++evicted_;
    }
    buffered_ += rows.size();
    node_distances_.emplace(node, d);
    node_rows_.emplace(node, std::move(rows));
    node_heap_.push_back(NodeEntry{node, seq, d});
    std::push_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
}

std::vector<std::pair<float, ResultRow>> TopK::Impl::drain_sorted() && {
    std::vector<std::pair<float, ResultRow>> out;
    if (rows_) {
        std::sort_heap(row_heap_.begin(), row_heap_.end(), kEarlier);
        out.reserve(row_heap_.size());
        for (RowEntry& e : row_heap_) out.emplace_back(e.d, std::move(e.row));
        return out;
    }
    std::sort_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
    for (const NodeEntry& e : node_heap_) {
        for (ResultRow& row : node_rows_.at(e.node)) out.emplace_back(e.d, std::move(row));
    }
    return out;
}

bool TopK::Impl::holds_node(std::uint32_t node) const {
    if (k_ > kScannedNodes) return node_distances_.contains(node);
    return std::any_of(node_heap_.begin(), node_heap_.end(), [node](const NodeEntry& e) { return e.node == node; });
}

void TopK::Impl::offer_node(std::uint32_t node, float d) {
    if (k_ == 0) return;
    if (!rows_ && holds_node(node)) return;
    const std::uint64_t seq = ++sequence_;
    if (node_heap_.size() >= k_) {
        if (!vector::total_less(d, node_heap_.front().d)) return;
        std::pop_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
        if (!rows_ && k_ > kScannedNodes) node_distances_.erase(node_heap_.back().node);
        node_heap_.pop_back();
        ++evicted_;
    } else if (node_heap_.empty()) {
        node_heap_.reserve(std::min<std::size_t>(k_, 1024));
    }
    if (!rows_) {
        ++buffered_;
        if (k_ > kScannedNodes) node_distances_.emplace(node, d);
    }
    node_heap_.push_back(NodeEntry{node, seq, d});
    std::push_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
}

std::vector<std::pair<float, std::uint32_t>> TopK::Impl::drain_nodes() && {
    std::sort_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
    std::vector<std::pair<float, std::uint32_t>> out;
    out.reserve(node_heap_.size());
    for (const NodeEntry& e : node_heap_) out.emplace_back(e.d, e.node);
    return out;
}

// In rows mode offer_node fills the node heap and leaves the row heap empty.
bool TopK::Impl::full() const noexcept { return (rows_ ? row_heap_.size() + node_heap_.size() : node_heap_.size()) >= k_; }

float TopK::Impl::worst() const noexcept {
    if (!row_heap_.empty()) return row_heap_.front().d;
    return node_heap_.empty() ? std::numeric_limits<float>::infinity() : node_heap_.front().d;
}

TopK::TopK(std::size_t k, bool rows) : impl_(std::make_unique<Impl>(k, rows)) {}
TopK::~TopK() = default;
TopK::TopK(TopK&&) noexcept = default;
TopK& TopK::operator=(TopK&&) noexcept = default;

void TopK::offer_row(ResultRow row, float d) { impl_->offer_row(std::move(row), d); }
void TopK::offer_var(std::uint32_t node, IntermediateResult rows, float d) {
    impl_->offer_var(node, std::move(rows), d);
}
std::vector<std::pair<float, ResultRow>> TopK::drain_sorted() && { return std::move(*impl_).drain_sorted(); }
void TopK::offer_node(std::uint32_t node, float d) { impl_->offer_node(node, d); }
std::vector<std::pair<float, std::uint32_t>> TopK::drain_nodes() && { return std::move(*impl_).drain_nodes(); }
bool TopK::full() const noexcept { return impl_->full(); }
float TopK::worst() const noexcept { return impl_->worst(); }
std::uint64_t TopK::evicted() const noexcept { return impl_->evicted_; }
std::uint64_t TopK::buffered() const noexcept { return impl_->buffered_; }
std::size_t TopK::k() const noexcept { return impl_->k_; }
bool TopK::rows_mode() const noexcept { return impl_->rows_; }

void DistThreshold::accept(std::uint32_t node, float d) {
    if (k_ == 0) return;
    if (!rows_ && !seen_.insert(node).second) return;
    const std::uint64_t seq = ++sequence_;
    if (heap_.size() < k_) {
        heap_.push_back(Held{seq, d});
        std::push_heap(heap_.begin(), heap_.end(), kEarlier);
    } else if (vector::total_less(d, heap_.front().d)) {
        std::pop_heap(heap_.begin(), heap_.end(), kEarlier);
        heap_.back() = Held{seq, d};
        std::push_heap(heap_.begin(), heap_.end(), kEarlier);
    }
}

float DistThreshold::bound() const noexcept {
    if (k_ == 0) return -std::numeric_limits<float>::infinity();
    if (heap_.size() < k_) return std::numeric_limits<float>::infinity();
    return heap_.front().d;
}

void DistThreshold::reset() noexcept {
    heap_.clear();
    seen_.clear();
    sequence_ = 0;
}

float slack_bound(float bound, float tau_eps) noexcept {
    if (tau_eps == 0.0f || !std::isfinite(bound)) return bound;
    return bound + tau_eps * std::fabs(bound);
}

}  // namespace kelvra::runtime::vsearch
