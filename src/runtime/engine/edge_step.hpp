// One edge step from a node variable: a pattern `(v)-[e]->(f)` or
// `(v)<-[e]-(f)` (either end may be v) whose descriptors test at most one
// label each, and property comparisons with constants on the far node only.
// Such a step's matches from a node are the directed edges of that label
// leaving (or entering) it whose far end passes the far node's tests, so
// they can be counted for every node at once from the edge list and a set
// of allowed far nodes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

struct EdgeStep {
    // The edge leaves v's node (else it enters it).
    bool outgoing = true;
    // The label each edge must carry; absent: any directed edge.
    std::optional<std::string_view> edge_label;
    // The label the far node must carry; absent: any node.
    std::optional<std::string_view> far_label;
    // The far node's descriptor (its pushed-down property comparisons).
    const syntax::Descriptor* far = nullptr;
    // v, as the pattern names it.
    std::string_view near;
};

// The label a descriptor tests when it tests at most one label, no property
// type and no property-map entry (and no pushed-down comparison unless
// `preds`): the outer optional is absent when it tests more, the inner one
// when it tests no label.
std::optional<std::optional<std::string_view>> plain_label(const std::optional<syntax::Descriptor>& desc, bool preds);
std::optional<std::optional<std::string_view>> plain_label(const syntax::Descriptor* desc, bool preds);

// The step when `pattern` is one such edge pattern from `var`; absent for
// anything else (a condition left as a filter, a second label, a property
// type, a named edge or far node that repeats a variable, an undirected or
// any-direction edge, a test on v's own node).
std::optional<EdgeStep> edge_step_from(const syntax::PathPattern& pattern, std::string_view var);

// The label of a node pattern `(var:L)` that tests its one label and
// nothing else; absent for any other pattern.
std::optional<std::string_view> lone_label_node(const syntax::PathPattern& pattern, std::string_view* var = nullptr);

// The element patterns of a chain of concatenations, left to right, added
// to `out`; false when some operand is not a node or a directed edge.
bool chain_elements(const syntax::PathPattern& pattern, std::vector<const syntax::PathPattern*>& out);

}  // namespace kelvra::runtime::engine
