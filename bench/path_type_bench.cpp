// Path-type compilation cost: chains of 1 to 8 hops met against a graph type
// of 20 node types, the way the type checker types a chain pattern. Prints the
// time per chain, the distinct path-type nodes built (shared subtrees counted
// once) and the number of alternatives (paths through the unions) so the
// growth per hop is visible.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/path_type.hpp"

namespace {

using namespace kelvra::types;

Schema twenty_node_types() {
    std::vector<VariableType> nodes;
    for (int i = 0; i < 20; ++i) {
        std::string name = "T";
        name += std::to_string(i);
        nodes.push_back(VariableType::node(DescriptorType{
            LabelType::label(std::move(name)), PropertyType::open({{"id", SimpleType(SimpleType::Kind::Z)}})}));
    }
    return Schema::from_parts(std::move(nodes), {});
}

struct Counts {
    std::size_t nodes = 0;
    double alternatives = 0;
};

// Walks the shared graph of path-type nodes once per node.
Counts count(const PathType& root) {
    std::unordered_map<const void*, double> paths;  // alternatives below each visited node
    std::vector<std::pair<const PathType*, bool>> stack{{&root, false}};
    while (!stack.empty()) {
        auto [p, children_done] = stack.back();
        stack.pop_back();
        const void* id = p->identity();
        if (!id || (!children_done && paths.count(id))) continue;
        auto children = [&]() -> std::vector<const PathType*> {
            if (p->is(PathType::Kind::Step)) return {&p->prefix()};
            if (p->is(PathType::Kind::Union)) return {&p->union_first(), &p->union_second()};
            return {};
        }();
        if (!children_done) {
            stack.push_back({p, true});
            for (const PathType* c : children) stack.push_back({c, false});
            continue;
        }
        double n = children.empty() ? 1 : 0;
        for (const PathType* c : children) n += c->identity() ? paths[c->identity()] : 0;
        paths[id] = n;
    }
    return {paths.size(), root.identity() ? paths[root.identity()] : 0};
}

void run(const char* name, const Schema& schema, const PathType& hop) {
    std::printf("%s\n%5s %12s %10s %16s\n", name, "hops", "us/chain", "nodes", "alternatives");
    for (int hops = 1; hops <= 8; ++hops) {
        PathType result;
        int reps = 0;
        auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            result = hop;
            for (int i = 1; i < hops; ++i) result = PathType::meet(schema, result, hop);
            ++reps;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 0.2);
        Counts c = count(result);
        std::printf("%5d %12.2f %10zu %16.0f\n", hops, elapsed.count() * 1e6 / reps, c.nodes, c.alternatives);
    }
}

}  // namespace

int main() {
    Schema schema = twenty_node_types();
    VariableType any = VariableType::any_node();
    run("unconstrained chain (a)-[]->(b)-[]->...", schema, directed_edge_to_path(any, any, 0));

    VariableType t0 = (*schema.nodes)[0], t1 = (*schema.nodes)[1];
    run("any-direction chain over an edge type T0->T1", schema, directed_edge_to_path(t0, t1, 2));
    return 0;
}
