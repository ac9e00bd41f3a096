// Path modes and search selectors: the mode test of one path
// (`path_satisfies_mode`), and the filter and per-endpoint-pair selection
// that a path search prefix applies to the rows of its pattern
// (`apply_path_prefix`).
#pragma once

#include "model/path_value.hpp"
#include "runtime/result_row.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {

// Whether one path keeps to the mode:
// - WALK: always;
// - TRAIL: no edge id occurs twice (directed and undirected edges alike);
// - SIMPLE: no node id occurs twice, except that the last may equal the first;
//   a path of fewer than two nodes always holds;
// - ACYCLIC: no node id occurs twice.
bool path_satisfies_mode(const model::Path& path, syntax::PathMode mode);

// Selection works per partition: the pair (first node of the row's first path,
// last node of the row's last path), either absent when that element is not a
// node or the row has no paths. A row's length is the number of edge elements
// over all of its paths. Every selection keeps the chosen rows in input order;
// rows are moved, never copied.

// The rows that keep to the prefix: under WALK with ALL the rows unchanged;
// otherwise the rows whose every path satisfies the mode, then the selector.
IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix);

}  // namespace kelvra::runtime::engine
