// The matcher's reads of single elements: the test of a stored node or edge
// against an element pattern's descriptor (allocating nothing of its own), and
// the candidate lists of its scans, each candidate still to be tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/engine/graph_view.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::engine {
// Whether `expr` holds for every element, so that its labels need not be read.
bool label_expr_is_trivial(const types::LabelType& expr) noexcept;
// Whether the descriptor's test reads the element's properties.
bool descriptor_reads_props(const syntax::Descriptor& desc) noexcept;

// Whether the labels of the node `id`, or of the edge `id` when `edge`, satisfy `expr`.
template <model::GraphAccess G>
bool labels_hold(const G& store, bool edge, std::uint32_t id, const types::LabelType& expr) {
    return GraphViewOf<G>(store).labels_hold(edge, id, expr);
}

namespace detail {
bool filter_element(const GraphView& store, std::uint32_t id, bool edge, const syntax::Descriptor& desc);
}  // namespace detail

// Whether node `n` (edge `e`) matches the descriptor; an absent one accepts.
inline bool filter_node(const GraphView& store, std::uint32_t n, const syntax::Descriptor* desc) {
    return desc == nullptr || detail::filter_element(store, n, false, *desc);
}
inline bool filter_edge(const GraphView& store, std::uint32_t e, const syntax::Descriptor* desc) {
    return desc == nullptr || detail::filter_element(store, e, true, *desc);
}
template <model::GraphAccess G>
bool filter_node(const G& store, std::uint32_t n, const syntax::Descriptor* desc) {
    return filter_node(GraphViewOf<G>(store), n, desc);
}
template <model::GraphAccess G>
bool filter_edge(const G& store, std::uint32_t e, const syntax::Descriptor* desc) {
    return filter_edge(GraphViewOf<G>(store), e, desc);
}

// A list made for the scan, or a list kept elsewhere read in place (`stored`,
// valid while the store is unchanged or the given list lives) then a made one.
class CandidateNodes {
public:
    CandidateNodes() = default;
    CandidateNodes(model::IdList&& made) : made_(std::move(made)) {}  // NOLINT: converts
    CandidateNodes(const model::IdList& list) : stored_(list) {}  // NOLINT: converts
    CandidateNodes(std::span<const std::uint32_t> stored, model::IdList made)
        : stored_(stored), made_(std::move(made)) {}

    std::size_t size() const noexcept { return stored_.size() + made_.size(); }
    bool empty() const noexcept { return size() == 0; }

    class iterator {
    public:
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const CandidateNodes* c, std::size_t i) : c_(c), i_(i) {}
        std::uint32_t operator*() const noexcept {
            return i_ < c_->stored_.size() ? c_->stored_[i_] : c_->made_[i_ - c_->stored_.size()];
        }
        iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++i_;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        const CandidateNodes* c_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const noexcept { return {this, 0}; }
    iterator end() const noexcept { return {this, size()}; }

private:
    std::span<const std::uint32_t> stored_;
    model::IdList made_;
};

// The candidates of a node pattern (`desc`; null accepts every node).
CandidateNodes get_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc);
// Directed edges when `directed`, else undirected edges.
model::IdList get_candidate_edges(const GraphView& store, const syntax::Descriptor* desc, bool directed);

namespace detail {
// The values an equality index is asked for so that its answers hold every v
// with `v = constant` true; empty for constants that are not looked up.
std::vector<model::Value> equal_index_keys(const model::Value& constant);
}  // namespace detail

// What the equality indexes are asked for the candidates of a node pattern
// under a condition; views into the pattern and the condition, which outlive it.
struct EqualityProbe {
    std::vector<std::string_view> labels;  // the pattern's required labels
    std::string_view prop;
    std::vector<const model::Value*> constants;
};

// The probe of a node pattern under `cond`; absent when none applies.
std::optional<EqualityProbe> equality_probe(const syntax::Descriptor* desc, const syntax::Expr& cond);
// The pattern's candidates for which the condition can be true, in candidate
// order; absent when no index on a required label answers for every constant.
std::optional<model::IdList> probe_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc,
                                                   const EqualityProbe& probe);
}  // namespace kelvra::runtime::engine
