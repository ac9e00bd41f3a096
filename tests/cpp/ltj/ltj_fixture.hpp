// Helpers of the join engine's tests: an environment switch held for a scope,
// the in-memory store of the matcher tests and the triple index read from it.
#pragma once

#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>

#include "../common/fake_graph.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::test {

// Sets (or, with a null value, removes) an environment variable for the life
// of the guard and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What a triple index build or refresh reads of a test graph, which must
// outlive it.
template <class G>
class GraphEdges final : public runtime::ltj::EdgeSource {
public:
    explicit GraphEdges(const G& g) : g_(g) {}
    std::uint32_t src(std::uint32_t e) const override { return g_.src(e); }
    std::uint32_t tgt(std::uint32_t e) const override { return g_.tgt(e); }
    types::LabelType edge_labels(std::uint32_t e) const override { return g_.edge_labels(e); }
    model::IdList edges_directed() const override { return g_.edges_directed(); }
    model::IdList edges_undirected() const override { return g_.edges_undirected(); }
    std::optional<model::EdgeMutations> edge_mutations(std::optional<std::uint32_t> from) const override {
        if constexpr (requires { g_.edge_mutations_since(*from); }) {
            if (from) return g_.edge_mutations_since(*from);
        }
        return g_.edge_mutations();
    }

private:
    const G& g_;
};

// The triple index of a test graph, as a build from a store makes it.
template <class G>
runtime::ltj::TripleIndex index_of(const G& g, bool any_direction) {
    return runtime::ltj::TripleIndex::from_edges(GraphEdges<G>(g), any_direction);
}

// `old` brought up to a test graph's change log, as a refresh from a store.
template <class G>
std::optional<runtime::ltj::TripleIndex> refreshed(const runtime::ltj::TripleIndex& old, const G& g) {
    return runtime::ltj::refresh_from(old, GraphEdges<G>(g));
}

}  // namespace kelvra::test
