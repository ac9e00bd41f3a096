// The operator tree of a plan's debug print. The planner (runtime/plan)
// builds the tree of a statement, the executor and the matcher's compiled
// pattern operators describe themselves in it, and `print_plan` prints it.
// An `Exists` node shows how an EXISTS body answered the statement's rows (its
// mode, pinned runs, the set of keys of a semi join); a `ValueSubquery` node
// a VALUE body's runs per outer row, pinned runs per key, or one run grouped
// by key. The runtime fills the variable order of an `offered` pattern into
// `ran` after the run.
#include "runtime/engine/operator_tree.hpp"

#include <utility>

#include "runtime/engine/joins.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

using syntax::PathPattern;

std::string_view op_name(OpKind kind) noexcept {
    switch (kind) {
        case OpKind::IndexOrdered: return "IndexOrdered";
        case OpKind::Nearest: return "Nearest";
        case OpKind::EngineStream: return "EngineStream";
        case OpKind::MatchChain: return "MatchChain";
        case OpKind::LeapfrogJoin: return "LeapfrogJoin";
        case OpKind::NodeScan: return "NodeScan";
        case OpKind::EdgeScan: return "EdgeScan";
        case OpKind::Expand: return "Expand";
        case OpKind::HashJoin: return "HashJoin";
        case OpKind::NaturalJoin: return "NaturalJoin";
        case OpKind::PairJoin: return "PairJoin";
        case OpKind::OptionalJoin: return "OptionalJoin";
        case OpKind::Union: return "Union";
        case OpKind::Filter: return "Filter";
        case OpKind::Repetition: return "Repetition";
        case OpKind::Questioned: return "Questioned";
        case OpKind::PathSearch: return "PathSearch";
        case OpKind::NamedPath: return "NamedPath";
        case OpKind::WalkCounts: return "WalkCounts";
        case OpKind::ColumnScan: return "ColumnScan";
        case OpKind::Exists: return "Exists";
        case OpKind::ValueSubquery: return "ValueSubquery";
        case OpKind::Sort: return "Sort";
        case OpKind::TopK: return "TopK";
        case OpKind::Projection: return "Projection";
        case OpKind::Aggregate: return "Aggregate";
        case OpKind::Distinct: return "Distinct";
        case OpKind::Limit: return "Limit";
        case OpKind::Alternative: return "Alternative";
        case OpKind::DataManipulation: return "DataManipulation";
    }
    return "?";
}

Operator node(OpKind kind, std::string detail, std::vector<Operator> inputs) {
    Operator out;
    out.kind = kind;
    out.detail = std::move(detail);
    out.inputs = std::move(inputs);
    return out;
}

Operator offered_node(const PathPattern& pattern, Operator fallback) {
    Operator out = node(OpKind::LeapfrogJoin, pattern.to_string());
    out.route = "join engine, else the matcher's operators below";
    out.offered = &pattern;
    out.inputs.push_back(std::move(fallback));
    return out;
}

std::string repetition_bounds(const syntax::PathPattern::Repeat& repeat) {
    std::string bounds = support::format("{{},", repeat.lb);
    if (repeat.ub) bounds += support::format("{}", *repeat.ub);
    bounds += '}';
    return bounds;
}

// A concatenation ending in a repetition seeded from the left rows; a path
// search (a `Selected` pattern) tried first by the breadth-first shortcut,
// as the planner's `shortcut_first` says; a comma join whose right side the
// pinned shortcut may answer; a filter whose node candidates an equality index
// probe may give, or whose conditions on the ends go to the path search.
std::string seeded_route() { return "seeded repetition from the left rows, else the join below"; }

std::string shortcut_route() { return "breadth-first shortcut, else the search below"; }

std::string pinned_shortcut_route() {
    return "the right side by the pinned breadth-first shortcut from the left rows, else matched alone";
}

std::string probe_route() { return "equality index probe for the candidates, else the condition over the rows below"; }

std::string split_route() { return "conditions on the ends handed to the path search below"; }

namespace {

void print_into(std::string& out, const Operator& o, std::size_t depth) {
    out.append(2 * depth, ' ');
    out += op_name(o.kind);
    if (!o.detail.empty()) {
        out += ' ';
        out += o.detail;
    }
    if (!o.route.empty()) {
        out += " | route: ";
        out += o.route;
    }
    if (!o.ran.empty()) {
        out += " | ran: ";
        out += o.ran;
    }
    if (o.rows) out += support::format(" | rows: {}", *o.rows);
    out += '\n';
    for (const Operator& input : o.inputs) print_into(out, input, depth + 1);
}

}  // namespace

std::string print_plan(const Operator& root) {
    std::string out;
    print_into(out, root, 0);
    return out;
}

// An OPTIONAL statement met row by row with the earlier statements' shared
// variables as pins (a pushdown, or the counted tail of a streamed chain)
// adds up what its rows took over every run for the print.
// Rows answered by a pinned run or counted from a whole run's counts, rows that
// met the general rows, rows kept with nulls.
void PinnedTailRows::add(const PinnedTailRows& o) noexcept {
    pinned += o.pinned;
    counted += o.counted;
    general += o.general;
    nulls += o.nulls;
    whole_runs += o.whole_runs;
    declined = declined || o.declined;
}

}  // namespace kelvra::runtime::engine
