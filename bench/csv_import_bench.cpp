// Benchmark of the CSV directory import: generates a directory of 1,000,000
// person nodes and 10,000,000 knows edges (by default each edge with one INT64
// property), then times the phases of import_csv one by one: reading the
// files into columns, building the in-memory graph store from them, writing
// the database file with the whole-file writer, and freeing the graph (the
// reopen that installs the inferred DEFAULT type is not timed). It prints
// edges per second (wall clock and CPU, with the system part, mostly page
// faults of fresh memory) for the import into memory and for import plus
// save, and the peak resident set size against the size of the written file.
//
// Usage: csv_import_bench [nodes edges [directory [edge_props [rounds]]]]
// Without a directory a temporary one is generated and removed afterwards; a
// given directory is generated only when it holds no configuration yet.
// edge_props (0 or 1, default 1) is the number of properties per edge. With
// rounds above 1 (the machine may be busy) the import into memory is repeated
// and each phase reports its round of least CPU time; the last round is
// saved. Later rounds reuse memory that earlier ones freed and fault in fewer
// fresh pages, so the first round alone is what import_csv pays in a new
// process.
#include "model/csv_import.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// Wall, CPU (user + system) and system seconds since construction.
class PhaseTimer {
public:
    PhaseTimer() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_now()) {}
    double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(); }
    double cpu() const { return cpu_now().first - cpu_.first; }
    double sys() const { return cpu_now().second - cpu_.second; }

private:
    // User + system, and system alone.
    static std::pair<double, double> cpu_now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return {secs(usage.ru_utime) + secs(usage.ru_stime), secs(usage.ru_stime)};
    }
    std::chrono::steady_clock::time_point wall_;
    std::pair<double, double> cpu_;
};

struct Span {
    double wall = 0;
    double cpu = 0;
    double sys = 0;
    Span& operator+=(const Span& o) {
        wall += o.wall;
        cpu += o.cpu;
        sys += o.sys;
        return *this;
    }
};

Span finish(const PhaseTimer& t) { return {t.wall(), t.cpu(), t.sys()}; }

void report(const char* what, Span s, std::size_t edges) {
    std::printf("  %-34s %6.2f s wall %6.2f s cpu (%5.2f s system)  %5.2f M edges/s wall  %5.2f M edges/s cpu\n", what,
                s.wall, s.cpu, s.sys, static_cast<double>(edges) / s.wall / 1e6, static_cast<double>(edges) / s.cpu / 1e6);
}

void generate(const std::filesystem::path& dir, std::uint64_t nodes, std::uint64_t edges, bool edge_props) {
    std::filesystem::create_directories(dir);
    {
        std::ofstream config(dir / "spanner_import_config.json");
        config << R"({"files": [
  {"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING", "age": "INT64"}},
  {"path": "person_knows_person.csv", "columns": {"SRC_ID": "STRING", "DST_ID": "STRING")"
               << (edge_props ? R"(, "since": "INT64")" : "") << R"(}}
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
        buf += edge_props ? "SRC_ID,DST_ID,since\n" : "SRC_ID,DST_ID\n";
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t i = 0; i < edges; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            buf += std::to_string(i % nodes);
            buf += ',';
            buf += std::to_string((state >> 33) % nodes);
            if (edge_props) {
                buf += ',';
                buf += std::to_string(2000 + (state >> 20) % 25);
            }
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
    bool edge_props = argc <= 4 || std::strtoul(argv[4], nullptr, 10) != 0;
    const unsigned long rounds = argc > 5 ? std::max(1UL, std::strtoul(argv[5], nullptr, 10)) : 1;
    std::filesystem::path dir = own_dir ? std::filesystem::temp_directory_path() / "kelvra_csv_import_bench"
                                        : std::filesystem::path(argv[3]);
    if (nodes == 0) {
        std::fprintf(stderr, "need at least one node\n");
        return 2;
    }
    if (own_dir || !std::filesystem::exists(dir / "spanner_import_config.json")) {
        auto t0 = std::chrono::steady_clock::now();
        generate(dir, nodes, edges, edge_props);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("generated %llu nodes, %llu edges (%s) in %.2f s\n", static_cast<unsigned long long>(nodes),
                    static_cast<unsigned long long>(edges), edge_props ? "one INT64 property each" : "no properties", s);
    }
    std::uintmax_t csv_bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) csv_bytes += entry.file_size();
    std::filesystem::path db = std::filesystem::temp_directory_path() /
                               ("kelvra_csv_import_bench_" + std::to_string(::getpid()) + ".db");
    long rss_before = peak_rss_mib();

    Span read{1e30, 1e30, 0};
    Span build{1e30, 1e30, 0};
    kelvra::support::IoResult<kelvra::model::MemoryGraphStore> graph;
    for (unsigned long round = 0; round < rounds; ++round) {
        graph = kelvra::model::MemoryGraphStore{};
        PhaseTimer read_timer;
        auto loaded = csv::load_csv_columns(dir.string());
        Span r = finish(read_timer);
        if (!loaded) {
            std::fprintf(stderr, "import failed: %s\n", loaded.error().message.c_str());
            return 1;
        }
        PhaseTimer build_timer;
        graph = csv::build_graph(std::move(loaded->columns));
        Span b = finish(build_timer);
        if (!graph) {
            std::fprintf(stderr, "import failed: %s\n", graph.error().message.c_str());
            return 1;
        }
        if (r.cpu < read.cpu) read = r;
        if (b.cpu < build.cpu) build = b;
    }
    long rss_import = peak_rss_mib();
    const std::size_t got_edges = graph->num_edges;
    const std::uint32_t got_nodes = graph->num_nodes;

    PhaseTimer save_timer;
    auto saved = graph->save(db);
    Span save = finish(save_timer);
    if (!saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().to_string().c_str());
        return 1;
    }
    long rss_save = peak_rss_mib();
    std::uintmax_t db_bytes = std::filesystem::file_size(db);
    PhaseTimer free_timer;
    *graph = kelvra::model::MemoryGraphStore{};
    Span release = finish(free_timer);

    Span import = read;
    import += build;
    Span import_save = import;
    import_save += save;
    Span whole = import_save;
    whole += release;
    std::printf("imported %u nodes, %zu edges from %.0f MiB of CSV; database file %.0f MiB\n", got_nodes, got_edges,
                static_cast<double>(csv_bytes) / 1048576.0, static_cast<double>(db_bytes) / 1048576.0);
    report("read CSV into columns", read, got_edges);
    report("build in-memory graph (from_raw)", build, got_edges);
    report("save with the whole-file writer", save, got_edges);
    report("free the in-memory graph", release, got_edges);
    report("import into memory (read + build)", import, got_edges);
    report("import + save", import_save, got_edges);
    report("import + save + free (import_csv)", whole, got_edges);
    std::printf("peak RSS %ld MiB after the import, %ld MiB after the save (%ld MiB before); %.1f x the file\n",
                rss_import, rss_save, rss_before, static_cast<double>(rss_save) / (static_cast<double>(db_bytes) / 1048576.0));
    std::filesystem::remove(db);
    if (own_dir) std::filesystem::remove_all(dir);
    return 0;
}
