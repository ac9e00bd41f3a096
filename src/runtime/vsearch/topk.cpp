// Top-k collection and the distance bound.
#include "runtime/vsearch/topk.hpp"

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

void TopK::offer_row(ResultRow row, float d) {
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

void TopK::offer_var(std::uint32_t node, IntermediateResult rows, float d) {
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

std::vector<std::pair<float, ResultRow>> TopK::drain_sorted() && {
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

bool TopK::holds_node(std::uint32_t node) const {
    if (k_ > kScannedNodes) return node_distances_.contains(node);
    return std::any_of(node_heap_.begin(), node_heap_.end(), [node](const NodeEntry& e) { return e.node == node; });
}

void TopK::offer_node(std::uint32_t node, float d) {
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

std::vector<std::pair<float, std::uint32_t>> TopK::drain_nodes() && {
    std::sort_heap(node_heap_.begin(), node_heap_.end(), kEarlier);
    std::vector<std::pair<float, std::uint32_t>> out;
    out.reserve(node_heap_.size());
    for (const NodeEntry& e : node_heap_) out.emplace_back(e.d, e.node);
    return out;
}

// In rows mode offer_node fills the node heap and leaves the row heap empty.
bool TopK::full() const noexcept { return (rows_ ? row_heap_.size() + node_heap_.size() : node_heap_.size()) >= k_; }

float TopK::worst() const noexcept {
    if (!row_heap_.empty()) return row_heap_.front().d;
    return node_heap_.empty() ? std::numeric_limits<float>::infinity() : node_heap_.front().d;
}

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
