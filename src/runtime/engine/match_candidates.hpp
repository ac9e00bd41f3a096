// Candidate lists of the matcher's scans: the narrowest list of nodes or
// edges that the store can give for an element pattern, by its labels, and
// for a node pattern under a WHERE condition also by equality indexes.
// Every candidate still goes through the element filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/engine/graph_view.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {

// The candidate node ids of a scan: a list made for it, or a list kept
// elsewhere read in place (`stored`) followed by a made one (`made`). One
// that reads a store's list is valid while the store is not changed; one
// made from a list given by reference, while that list lives.
class CandidateNodes {
public:
    CandidateNodes() = default;
    // A list made for the scan.
    CandidateNodes(model::IdList&& made) : made_(std::move(made)) {}  // NOLINT: converts
    // A list read in place, valid while `list` lives (a parameter's argument).
    CandidateNodes(const model::IdList& list) : stored_(list) {}  // NOLINT: converts
    // A kept list read in place, then `made`.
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

// The candidate nodes of a node pattern (descriptor `desc`, null accepting
// every node).
CandidateNodes get_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc);

namespace detail {

// The values an equality index must be asked for so that its answers hold
// every property value v for which `v = constant` is true as an expression:
// strings and booleans equal only themselves; an integer equals itself and
// the float of the same value (-0.0 too for 0). Empty for other constants
// (floats, and integers too large to convert exactly), which are not looked
// up.
std::vector<model::Value> equal_index_keys(const model::Value& constant);

}  // namespace detail

// What the equality indexes are asked for the candidates of a node pattern
// under a condition: the pattern's required labels, and the property and
// constants of a conjunct `var.prop = constant`, an OR of such equalities on
// one property, or `var.prop IN [constants]`. Views into the pattern and the
// condition, which must outlive it.
struct EqualityProbe {
    std::vector<std::string_view> labels;
    std::string_view prop;
    std::vector<const model::Value*> constants;
};

// The probe of a node pattern (descriptor `desc`) under the condition `cond`:
// absent when the pattern binds no variable, has no required label, already
// narrows its candidates by an equality predicate of its own, or when `cond`
// holds no conjunct of the forms above with constants an index can key.
std::optional<EqualityProbe> equality_probe(const syntax::Descriptor* desc, const syntax::Expr& cond);

// The candidates of the node pattern `desc` that `probe` was made for, taken
// from equality indexes: every node of the pattern's candidate list for which
// the condition can be true, in that list's order. Absent when no index on a
// required label answers for every constant.
std::optional<model::IdList> probe_candidate_nodes(const GraphView& store, const syntax::Descriptor* desc,
                                                   const EqualityProbe& probe);

// Directed edges when `directed`, else undirected edges.
model::IdList get_candidate_edges(const GraphView& store, const syntax::Descriptor* desc, bool directed);

}  // namespace kelvra::runtime::engine
