// Benchmark of the JSON graph import: generates a document of N nodes and M
// edges (default 1,000,000 and 5,000,000; override with the two arguments)
// and times MemoryGraphStore::from_json_str over it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/reader.hpp"
#include "model/graph.hpp"

namespace {

std::string make_document(std::uint64_t nodes, std::uint64_t edges) {
    std::string doc;
    // Nodes cycle through three label sets by i % 3 (Person and Employee, Person, City); age is i
    // % 97 and score is i % 13 followed by ".5", so i = 14 gives age 14 and score 1.5. The reserve
    // is an estimate of 70 bytes per node and 80 per edge, and the string still grows past it.
    doc.reserve(nodes * 70 + edges * 80 + 64);
    doc += "{\"nodes\":[";
    char buf[256];
    for (std::uint64_t i = 0; i < nodes; ++i) {
        const char* label = (i % 3 == 0) ? "\"Person\",\"Employee\"" : (i % 3 == 1 ? "\"Person\"" : "\"City\"");
        // The comma is left out before the first entry only, so i = 0 gives
        // {"id":"n0","labels":["Person","Employee"],"props":{"age":0,"score":0.5}}; n is the
        // formatted length that is appended.
        int n = std::snprintf(buf, sizeof buf, "%s{\"id\":\"n%llu\",\"labels\":[%s],\"props\":{\"age\":%llu,\"score\":%llu.5}}",
                              i ? "," : "", static_cast<unsigned long long>(i), label,
                              static_cast<unsigned long long>(i % 97), static_cast<unsigned long long>(i % 13));
        doc.append(buf, static_cast<std::size_t>(n));
    }
    doc += "],\"edges\":[";
    // A xorshift generator with shifts 13, 7 and 17 and a fixed seed, so the same sizes give the
    // same document on every run.
    std::uint64_t state = 88172645463325252ULL;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::uint64_t i = 0; i < edges; ++i) {
        // Two draws per edge, each taken modulo nodes, which main keeps above zero; source and
        // target may be the same node.
        std::uint64_t s = next() % nodes, t = next() % nodes;
        // Every fourth edge (i % 4 == 0) is an undirected NEAR edge and the rest are directed
        // KNOWS edges. Only edges with i % 8 == 0 get the property w, and since those also satisfy
        // i % 4 == 0, every edge with a property is a NEAR edge.
        bool directed = i % 4 != 0;
        int n = std::snprintf(buf, sizeof buf,
                              "%s{\"id\":\"e%llu\",\"labels\":[\"%s\"],\"endpoints\":[\"n%llu\",\"n%llu\"],"
                              "\"directionality\":\"%s\"%s}",
                              i ? "," : "", static_cast<unsigned long long>(i), directed ? "KNOWS" : "NEAR",
                              static_cast<unsigned long long>(s), static_cast<unsigned long long>(t),
                              directed ? "->" : "~~", i % 8 == 0 ? ",\"props\":{\"w\":1}" : "");
        doc.append(buf, static_cast<std::size_t>(n));
    }
    doc += "]}";
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    std::uint64_t edges = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5'000'000;
    // A zero node count would make the modulo in make_document divide by zero, so it is raised to
    // one.
    if (nodes == 0) nodes = 1;
    std::string doc = make_document(nodes, edges);

    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };

    // The reader alone, for comparison with the whole import.
    auto start = Clock::now();
    double parse_secs = 0;
    {
        // The parse result lives only inside this block, so its memory is freed before the import
        // is timed.
        auto parsed = kelvra::json::parse(doc, 512);
        parse_secs = seconds_since(start);
        if (!parsed) return 1;
    }

    start = Clock::now();
    auto graph = kelvra::model::MemoryGraphStore::from_json_str(doc);
    double secs = seconds_since(start);
    if (!graph) {
        std::fprintf(stderr, "import failed: %s\n", graph.error().to_string().c_str());
        return 1;
    }
    double mb = static_cast<double>(doc.size()) / 1e6;
    // MB means 10^6 bytes. The edge rate divides the requested edge count, not graph->num_edges,
    // by the import time.
    std::printf("graph import: %llu nodes, %llu edges, %.1f MB in %.3f s: %.1f MB/s, %.0f edges/s\n",
                static_cast<unsigned long long>(graph->num_nodes), static_cast<unsigned long long>(graph->num_edges),
                mb, secs, mb / secs, static_cast<double>(edges) / secs);
    std::printf("  of which the JSON reader alone takes about %.3f s\n", parse_secs);
    return 0;
}
