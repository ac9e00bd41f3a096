// Opening a large database and scanning its adjacency: writes a graph of
// 1,000,000 nodes and 10,000,000 edges (10% undirected) once, then reports the
// open time, the time of the triple index read beside it (what a connection's
// open adds), the resident memory the opened store adds per edge, the load of
// the topology open leaves to the first use (adjacencies, edge label map), and the rate
// of full adjacency scans (edges listed per second) with no pending change and
// with a few thousand pending edge insertions and deletions; also the time of
// the automatic index pass and of the DEFAULT inference that the first schema
// lookup after a change runs.
//
// Usage: open_bench [database path] [nodes] [edges] [open]. An existing file at
// the path is reused; "open" stops after the open and the triple index read,
// "profile" does the same without measuring the floor (for a profiler).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/graph.hpp"
#include "model/graph_save.hpp"
#include "runtime/ltj/index_source.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/format.hpp"
#include "xorshift.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kelvra::store::LazyGraphStore;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Resident set size in bytes, from /proc/self/statm.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

using Rng = kelvra::bench::Xorshift;

bool write_graph(const std::string& path, std::uint32_t n, std::uint32_t m) {
    using kelvra::types::LabelType;
    const LabelType person = LabelType::label("Person");
    const LabelType city = LabelType::label("City");
    const LabelType knows = LabelType::label("KNOWS");
    const LabelType near = LabelType::label("NEAR");
    std::vector<std::string> node_names(n);
    std::vector<LabelType> node_labels(n);
    std::vector<kelvra::model::PropertyMap> node_props(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        node_names[i] = kelvra::support::format("n{}", i);
        node_labels[i] = i % 10 == 0 ? city : person;
        node_props[i].insert_or_assign("id", kelvra::model::Value(static_cast<std::int64_t>(i)));
    }
    std::vector<std::string> edge_names(m);
    std::vector<LabelType> edge_labels(m);
    std::vector<kelvra::model::PropertyMap> edge_props(m);
    std::vector<std::uint32_t> src(m);
    std::vector<std::uint32_t> tgt(m);
    std::vector<bool> directed(m);
    Rng rng;
    for (std::uint32_t j = 0; j < m; ++j) {
        edge_names[j] = kelvra::support::format("e{}", j);
        src[j] = static_cast<std::uint32_t>(rng.next() % n);
        tgt[j] = static_cast<std::uint32_t>(rng.next() % n);
        directed[j] = j % 10 != 0;
        edge_labels[j] = directed[j] ? knows : near;
    }
    auto graph = kelvra::model::MemoryGraphStore::from_raw(
        std::move(node_names), std::move(node_labels), std::move(node_props), std::move(edge_names),
        std::move(edge_labels), std::move(edge_props), std::move(src), std::move(tgt), std::move(directed));
    if (!graph) {
        std::fprintf(stderr, "building the graph failed: %s\n", graph.error().to_string().c_str());
        return false;
    }
    auto saved = kelvra::store::io::save_graph(*graph, path);
    if (!saved) {
        std::fprintf(stderr, "writing the database failed: %s\n", saved.error().message.c_str());
        return false;
    }
    return true;
}

// Lists every node's three incidence lists; answers the number of entries.
std::uint64_t full_scan(const LazyGraphStore& store) {
    std::uint64_t listed = 0;
    const std::uint32_t bound = store.overlay().node_bound();
    for (std::uint32_t v = 0; v < bound; ++v) {
        listed += store.outgoing_edges(v).size();
        listed += store.incoming_edges(v).size();
        listed += store.undirected_edges_of(v).size();
    }
    return listed;
}

void report_scans(const LazyGraphStore& store, const char* what) {
    constexpr int kRounds = 3;
    std::uint64_t listed = 0;
    const auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r) listed += full_scan(store);
    const double secs = seconds_since(start);
    std::printf("full adjacency scan, %s: %.1f M edges/s (%llu entries per scan, %.3f s per scan)\n", what,
                static_cast<double>(listed) / secs / 1e6, static_cast<unsigned long long>(listed / kRounds),
                secs / kRounds);
}

// The physical floor of an open, measured now: reading the database and
// its ".ltj" from the page cache into one small buffer (as `cat` does), and
// writing `fresh` bytes of newly allocated memory once (what filling the
// store's and the index's arrays costs at least).
void report_floor(const std::string& path, std::uint64_t fresh, double open_secs) {
    std::vector<char> buffer(std::size_t{1} << 17);
    const auto t = Clock::now();
    std::uint64_t bytes = 0;
    for (const std::string& file : {path, path + ".ltj"}) {
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            bytes += static_cast<std::uint64_t>(in.gcount());
    }
    const double read_secs = seconds_since(t);
    const auto m = Clock::now();
    {
        std::vector<char> memory(static_cast<std::size_t>(fresh), 1);
        if (memory.back() != 1) std::printf("?\n");
    }
    const double memory_secs = seconds_since(m);
    std::printf("floor: page-cache read of %.1f MB %.3f s, %.1f MB of fresh memory %.3f s; open + index = %.2fx "
                "their sum\n",
                static_cast<double>(bytes) / 1e6, read_secs, static_cast<double>(fresh) / 1e6, memory_secs,
                open_secs / (read_secs + memory_secs));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "kelvra_open_bench.db");
    const std::uint32_t n = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1'000'000;
    const std::uint32_t m = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 10'000'000;

    if (!std::filesystem::exists(path)) {
        std::printf("writing %u nodes, %u edges to %s\n", n, m, path.c_str());
        const auto start = Clock::now();
        if (!write_graph(path, n, m)) return 1;
        std::printf("write: %.2f s, %.1f MB\n", seconds_since(start),
                    static_cast<double>(std::filesystem::file_size(path)) / 1e6);
        std::fflush(stdout);
        // Open in a fresh process, so that the memory the writer freed does
        // not hide what the store takes.
        std::vector<char*> args(argv, argv + argc);
        const std::string path_arg = path;
        if (argc < 2) args.push_back(const_cast<char*>(path_arg.c_str()));
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        std::perror("execv");
        return 1;
    }

    const std::uint64_t rss_before = resident_bytes();
    const auto start = Clock::now();
    auto opened = LazyGraphStore::open(path);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
        return 1;
    }
    const double open_secs = seconds_since(start);
    const std::uint64_t rss_after = resident_bytes();
    LazyGraphStore& store = *opened;
    const double edges = store.edge_count() ? static_cast<double>(store.edge_count()) : 1.0;
    std::printf("open: %.3f s for %u nodes, %u edges\n", open_secs, store.node_count(), store.edge_count());
    std::printf("resident memory: %.1f MB, %.1f bytes per edge\n", static_cast<double>(rss_after - rss_before) / 1e6,
                static_cast<double>(rss_after - rss_before) / edges);

    {
        // What a connection's open adds: the triple index, read from the
        // ".ltj" beside the file when it matches (written there otherwise).
        const std::uint64_t rss_store = resident_bytes();
        const auto t = Clock::now();
        const auto index = kelvra::runtime::ltj::load_or_build_triple_index(store);
        const double index_secs = seconds_since(t);
        std::printf("triple index load: %.3f s (%s)\n", index_secs, index->compact() != nullptr ? "compact" : "array");
        std::printf("open + triple index: %.3f s\n", open_secs + index_secs);
        if (!(argc > 4 && std::string(argv[4]) == "profile"))
            report_floor(path, rss_after - rss_before + resident_bytes() - rss_store, open_secs + index_secs);
    }
    if (argc > 4 && (std::string(argv[4]) == "open" || std::string(argv[4]) == "profile")) return 0;
    {
        // What open leaves to the first use: the three adjacencies and the
        // edge label map.
        const std::uint64_t rss_store = resident_bytes();
        const auto t = Clock::now();
        (void)store.topology();
        std::printf("deferred topology load: %.3f s, %.1f MB\n", seconds_since(t),
                    static_cast<double>(resident_bytes() - rss_store) / 1e6);
    }
    report_scans(store, "no pending change");

    // The automatic index pass alone (open runs it once), and the inference of
    // DEFAULT that the first schema lookup after every change runs.
    {
        const auto t = Clock::now();
        auto built = store.build_auto_indexes_bulk();
        std::printf("automatic index pass: %.3f s, %zu indexes\n", seconds_since(t),
                    built ? built->specs().size() : std::size_t{0});
    }
    auto report_inference = [&](const char* what) {
        store.catalog_mut().mark_default_stale();
        const auto t = Clock::now();
        (void)store.active_schema();
        std::printf("DEFAULT inference, %s: %.3f s\n", what, seconds_since(t));
    };
    report_inference("no pending change");

    Rng rng;
    rng.s = 12345;
    const std::uint32_t nodes = store.node_count();
    if (nodes > 0) {
        for (int i = 0; i < 5000; ++i) {
            const auto a = static_cast<std::uint32_t>(rng.next() % nodes);
            const auto b = static_cast<std::uint32_t>(rng.next() % nodes);
            store.insert_edge(a, b, i % 2 == 0, kelvra::types::LabelType::label("KNOWS"), {});
            if (store.edge_count() > 0) store.delete_edge(static_cast<std::uint32_t>(rng.next() % store.edge_count()));
        }
    }
    report_scans(store, "5,000 inserted and 5,000 deleted edges pending");
    report_inference("10,000 edge changes pending");
    return 0;
}
