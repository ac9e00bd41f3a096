// Benchmark of the CSV directory import: generates a directory of 1,000,000
// person nodes and 10,000,000 knows edges (each with one INT64 property),
// imports it into an in-memory graph store and prints edges per second and the peak resident
// set size.
//
// Usage: csv_import_bench [nodes edges [directory]]
// Without a directory a temporary one is generated and removed afterwards.
#include "model/csv_import.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace csv = kelvra::model::csv_loader;

long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void generate(const std::filesystem::path& dir, std::uint64_t nodes, std::uint64_t edges) {
    std::filesystem::create_directories(dir);
    {
        std::ofstream config(dir / "spanner_import_config.json");
        config << R"({"files": [
  {"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING", "age": "INT64"}},
  {"path": "person_knows_person.csv", "columns": {"SRC_ID": "STRING", "DST_ID": "STRING", "since": "INT64"}}
]})";
    }
    std::string buf;
    buf.reserve(1 << 22);
    auto flush = [&](std::ofstream& out, bool force) {
        if (force || buf.size() > (1 << 21)) {
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            buf.clear();
        }
    };
    {
        std::ofstream out(dir / "person.csv", std::ios::binary);
        buf += "person_id,name,age\n";
        for (std::uint64_t i = 0; i < nodes; ++i) {
            buf += std::to_string(i);
            buf += ",Person ";
            buf += std::to_string(i);
            buf += ',';
            buf += std::to_string(18 + i % 70);
            buf += '\n';
            flush(out, false);
        }
        flush(out, true);
    }
    {
        std::ofstream out(dir / "person_knows_person.csv", std::ios::binary);
        buf += "SRC_ID,DST_ID,since\n";
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t i = 0; i < edges; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            buf += std::to_string(i % nodes);
            buf += ',';
            buf += std::to_string((state >> 33) % nodes);
            buf += ',';
            buf += std::to_string(2000 + (state >> 20) % 25);
            buf += '\n';
            flush(out, false);
        }
        flush(out, true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t nodes = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    std::uint64_t edges = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;
    bool own_dir = argc <= 3;
    std::filesystem::path dir = own_dir ? std::filesystem::temp_directory_path() / "kelvra_csv_import_bench"
                                        : std::filesystem::path(argv[3]);
    if (nodes == 0) {
        std::fprintf(stderr, "need at least one node\n");
        return 2;
    }
    if (own_dir || !std::filesystem::exists(dir / "spanner_import_config.json")) {
        auto t0 = std::chrono::steady_clock::now();
        generate(dir, nodes, edges);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("generated %llu nodes, %llu edges in %.2f s\n", static_cast<unsigned long long>(nodes),
                    static_cast<unsigned long long>(edges), s);
    }
    long rss_before = peak_rss_mib();

    auto t0 = std::chrono::steady_clock::now();
    auto loaded = csv::load_from_csv_dir(dir.string());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!loaded) {
        std::fprintf(stderr, "import failed: %s\n", loaded.error().message.c_str());
        return 1;
    }
    std::size_t got_edges = loaded->graph.num_edges;
    std::printf("imported %u nodes, %zu edges in %.2f s: %.0f edges/s\n", loaded->graph.num_nodes, got_edges,
                s, static_cast<double>(got_edges) / s);
    std::printf("peak RSS %ld MiB (%ld MiB before the import)\n", peak_rss_mib(), rss_before);
    if (own_dir) std::filesystem::remove_all(dir);
    return 0;
}
