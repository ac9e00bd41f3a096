// A small in-memory graph with just the read operations that inference and
// validation call, for building fixtures by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/value.hpp"
#include "support/hash_map.hpp"
#include "typing/label_type.hpp"

namespace kelvra::test {

using Props = support::HashMap<std::string, model::Value>;

class FakeGraph {
public:
    using IdList = std::vector<std::uint32_t>;

    // Labels in the given order; none gives Star.
    std::uint32_t add_node(std::vector<std::string> labels, Props props = {}) {
        nodes_.push_back({label_set(labels), std::move(props), true});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    std::uint32_t add_edge(std::uint32_t src, std::uint32_t tgt, bool directed, std::vector<std::string> labels,
                           Props props = {}) {
        edges_.push_back({label_set(labels), std::move(props), src, tgt, directed, true});
        return static_cast<std::uint32_t>(edges_.size() - 1);
    }
    void delete_node(std::uint32_t n) { nodes_[n].live = false; }
    void set_node_prop(std::uint32_t n, std::string key, model::Value v) {
        nodes_[n].props.insert_or_assign(std::move(key), std::move(v));
    }

    IdList nodes() const {
        IdList out;
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].live) out.push_back(i);
        return out;
    }
    IdList edges_directed() const { return edges_where(true); }
    IdList edges_undirected() const { return edges_where(false); }
    typing::LabelType node_labels(std::uint32_t n) const { return nodes_[n].labels; }
    typing::LabelType edge_labels(std::uint32_t e) const { return edges_[e].labels; }
    Props node_props(std::uint32_t n) const { return nodes_[n].props; }
    Props edge_props(std::uint32_t e) const { return edges_[e].props; }
    std::uint32_t src(std::uint32_t e) const { return edges_[e].src; }
    std::uint32_t tgt(std::uint32_t e) const { return edges_[e].tgt; }
    bool is_directed(std::uint32_t e) const { return edges_[e].directed; }

private:
    struct Node {
        typing::LabelType labels;
        Props props;
        bool live;
    };
    struct Edge {
        typing::LabelType labels;
        Props props;
        std::uint32_t src, tgt;
        bool directed;
        bool live;
    };

    static typing::LabelType label_set(const std::vector<std::string>& labels) {
        return labels.empty() ? typing::LabelType::star() : typing::LabelType::from_list(labels);
    }
    IdList edges_where(bool directed) const {
        IdList out;
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (edges_[i].live && edges_[i].directed == directed) out.push_back(i);
        return out;
    }

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
};

}  // namespace kelvra::test
