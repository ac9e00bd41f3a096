// Whole-file writer throughput: writes a generated graph of 1,000,000 nodes and
// 10,000,000 edges with a few properties each and prints edges/s and MB/s.
// Usage: graph_writer_bench [nodes] [edges] [directory] [rounds]. The directory decides
// what the kernel side costs: a tmpfs one such as /dev/shm leaves out the device.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "store/graph_writer.hpp"

namespace {

using kelvra::model::Value;

// User and system CPU seconds of this process so far.
std::pair<double, double> cpu_seconds() {
    // The user and system times are returned separately, and the caller subtracts two samples to
    // get the cost of one save.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {secs(usage.ru_utime), secs(usage.ru_stime)};
}
using kelvra::model::PropertyMap;
using kelvra::types::LabelType;

}  // namespace

int main(int argc, char** argv) {
    // strtoull gives 0 for text that is not a number. The edge loop takes rng() % nodes, so nodes
    // must be above zero, and rounds = 0 writes no file.
    const std::size_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::size_t edges = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;
    const std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
    const std::size_t rounds = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    // The process id in the file name keeps concurrent runs from writing to the same file.
    const std::filesystem::path path = dir / ("kelvra-writer-bench-" + std::to_string(::getpid()) + ".db");

    // Node i gets node_labels[i % 3]: Person, Company, or the conjunction of Person and Admin.
    const LabelType node_labels[] = {LabelType::label("Person"), LabelType::label("Company"),
                                     LabelType::and_(LabelType::label("Person"), LabelType::label("Admin"))};
    const LabelType edge_labels[] = {LabelType::label("KNOWS"), LabelType::label("WORKS_AT")};
    const std::string cities[] = {"Oslo", "Lyon", "Porto", "Kyoto", "Austin", "Quito", "Perth", "Gdansk"};

    // These are parallel vectors indexed by node or edge position, and all of them are moved into
    // from_raw below.
    std::vector<std::string> node_names(nodes), edge_names(edges);
    std::vector<LabelType> node_label_sets(nodes), edge_label_sets(edges);
    std::vector<PropertyMap> node_props(nodes), edge_props(edges);
    std::vector<std::uint32_t> src(edges), tgt(edges);
    std::vector<bool> directed(edges);
    // The fixed seed and the fixed draw order (one score per node, then weight, since, source and
    // target per edge) make the graph the same on every run with the same sizes.
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < nodes; ++i) {
        node_names[i] = "n" + std::to_string(i);
        node_label_sets[i] = node_labels[i % 3];
        // score is (rng() % 1000) / 10, which lies between 0.0 and 99.9; city is cities[i % 8].
        node_props[i] = {{"id", Value(static_cast<std::int64_t>(i))},
                         {"city", Value(cities[i % 8])},
                         {"score", Value(static_cast<double>(rng() % 1000) / 10.0)}};
    }
    for (std::size_t e = 0; e < edges; ++e) {
        edge_names[e] = "e" + std::to_string(e);
        edge_label_sets[e] = edge_labels[e % 2];
        // weight is (rng() % 100) / 7, between 0 and about 14.14; since lies between 1990 and
        // 2024.
        edge_props[e] = {{"weight", Value(static_cast<double>(rng() % 100) / 7.0)},
                         {"since", Value(static_cast<std::int64_t>(1990 + rng() % 35))}};
        src[e] = static_cast<std::uint32_t>(rng() % nodes);
        tgt[e] = static_cast<std::uint32_t>(rng() % nodes);
        // Every tenth edge (e % 10 == 0) is undirected.
        directed[e] = e % 10 != 0;
    }
    auto built = kelvra::model::MemoryGraphStore::from_raw(
        std::move(node_names), std::move(node_label_sets), std::move(node_props), std::move(edge_names),
        std::move(edge_label_sets), std::move(edge_props), std::move(src), std::move(tgt), std::move(directed));
    if (!built) {
        std::fprintf(stderr, "graph build failed: %s\n", built.error().to_string().c_str());
        return 1;
    }
    const kelvra::model::MemoryGraphStore& graph = *built;

    // Each round writes a new file.
    for (std::size_t round = 0; round < rounds; ++round) {
        // The CPU and wall clocks are sampled around save_graph only, so building the graph is not
        // counted.
        const auto [user0, sys0] = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto written = kelvra::store::io::save_graph(graph, path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto [user1, sys1] = cpu_seconds();
        if (!written) {
            std::fprintf(stderr, "save failed: %s\n", written.error().message.c_str());
            return 1;
        }
        // The size is read before the file is removed, so the next round writes a new file.
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove(path);
        std::printf("wrote %zu nodes, %zu edges: %.0f MB in %.3f s (user %.3f s, system %.3f s)\n", nodes, edges, mb,
                    seconds, user1 - user0, sys1 - sys0);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Edges per CPU second divide by user plus system time. ru_maxrss divided by 1024 is
        // printed as MB, and it includes the in-memory graph, which stays alive across all rounds.
        std::printf("%.0f edges/s, %.1f MB/s; %.0f edges per CPU second; peak RSS %ld MB (graph included)\n",
                    static_cast<double>(edges) / seconds, mb / seconds,
                    static_cast<double>(edges) / (user1 - user0 + sys1 - sys0), usage.ru_maxrss / 1024);
    }
    return 0;
}
