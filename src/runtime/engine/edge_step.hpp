// One edge step from a node variable (`EdgeStep`): a pattern `(v)-[e]->(f)` or
// `(v)<-[e]-(f)` whose matches from a node can be counted for every node at once.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

struct EdgeStep {
    bool outgoing = true;                        // the edge leaves v's node (else enters it)
    std::optional<std::string_view> edge_label;  // absent: any directed edge
    std::optional<std::string_view> far_label;   // absent: any node
    const syntax::Descriptor* far = nullptr;     // the far node's pushed-down comparisons
    std::string_view near;                       // v, as the pattern names it
};

// The label a descriptor tests when it tests at most one label and nothing
// else (but pushed-down comparisons when `preds`): the outer optional is
// absent when it tests more, the inner one when it tests no label.
std::optional<std::optional<std::string_view>> plain_label(const std::optional<syntax::Descriptor>& desc, bool preds);
std::optional<std::optional<std::string_view>> plain_label(const syntax::Descriptor* desc, bool preds);

// The step when `pattern` is one such edge pattern from `var`; absent otherwise.
std::optional<EdgeStep> edge_step_from(const syntax::PathPattern& pattern, std::string_view var);
// The label of a node pattern `(var:L)` that tests its one label and nothing else.
std::optional<std::string_view> lone_label_node(const syntax::PathPattern& pattern, std::string_view* var = nullptr);
// The element patterns of a chain of concatenations, left to right, added to
// `out`; false when some operand is not a node or a directed edge.
bool chain_elements(const syntax::PathPattern& pattern, std::vector<const syntax::PathPattern*>& out);

}  // namespace kelvra::runtime::engine
