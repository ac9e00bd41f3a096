#include "runtime/engine/operator_tree.hpp"

#include <utility>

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

}  // namespace kelvra::runtime::engine
