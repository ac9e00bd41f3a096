// Benchmark of the CSV directory import: generates a directory of 1,000,000
// person nodes and 10,000,000 knows edges (by default each edge with one INT64
// property), then times the phases of import_csv one by one: reading the
// files into columns, inferring the DEFAULT graph type from them, writing the
// database file (graph and catalog) with the whole-file writer straight from
// the columns, and freeing the columns; then the whole import_csv_database
// call in one piece. It prints edges per second (wall clock and CPU, with the
// system part, mostly page faults of fresh memory) and the peak resident set
// size against the size of the written file. With "both", it then also times
// the former route: the in-memory graph built from the columns and saved.
//
// Usage: csv_import_bench [nodes edges [directory [edge_props [rounds [both]]]]]
// Without a directory a temporary one is generated and removed afterwards; a
// given directory is generated only when it holds no configuration yet.
// edge_props (0 or 1, default 1) is the number of properties per edge. With
// rounds above 1 (the machine may be busy) the phases are repeated and each
// reports its round of least CPU time. Later rounds reuse memory that earlier
// ones freed and fault in fewer fresh pages, so the whole call, timed once at
// the end, is what import_csv pays.
#include "model/csv_import.hpp"
#include "store/catalog.hpp"
#include "store/csv_database.hpp"
#include "store/graph_writer.hpp"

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
    auto db_path = [](const char* what) {
        return std::filesystem::temp_directory_path() /
               ("kelvra_csv_import_bench_" + std::to_string(::getpid()) + "_" + what + ".db");
    };
    const std::filesystem::path db = db_path("phases");
    const bool both = argc > 6 && std::string(argv[6]) == "both";
    long rss_before = peak_rss_mib();

    // The route of import_csv, phase by phase.
    Span read{1e30, 1e30, 0};
    Span infer{1e30, 1e30, 0};
    Span write{1e30, 1e30, 0};
    Span release{1e30, 1e30, 0};
    std::size_t got_edges = 0;
    std::size_t got_nodes = 0;
    std::uintmax_t db_bytes = 0;
    for (unsigned long round = 0; round < rounds; ++round) {
        std::filesystem::remove(db);
        PhaseTimer read_timer;
        auto loaded = csv::load_csv_columns(dir.string());
        Span r = finish(read_timer);
        if (!loaded) {
            std::fprintf(stderr, "import failed: %s\n", loaded.error().message.c_str());
            return 1;
        }
        PhaseTimer infer_timer;
        kelvra::store::GraphTypeCatalog catalog;
        catalog.install_default(kelvra::store::infer_csv_schema(loaded->columns));
        Span i = finish(infer_timer);
        PhaseTimer write_timer;
        kelvra::store::CsvGraphSource source(loaded->columns);
        auto saved = kelvra::store::io::save_graph(source, db, &catalog);
        Span w = finish(write_timer);
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
            return 1;
        }
        got_edges = loaded->columns.edge_count();
        got_nodes = loaded->columns.node_names.size();
        PhaseTimer free_timer;
        loaded = kelvra::support::IoResult<csv::CsvColumnsLoad>{};
        Span f = finish(free_timer);
        if (r.cpu < read.cpu) read = r;
        if (i.cpu < infer.cpu) infer = i;
        if (w.cpu < write.cpu) write = w;
        if (f.cpu < release.cpu) release = f;
    }
    db_bytes = std::filesystem::file_size(db);
    long rss_phases = peak_rss_mib();
    Span sum = read;
    sum += infer;
    sum += write;
    sum += release;

    const std::filesystem::path whole_db = db_path("whole");
    PhaseTimer whole_timer;
    auto imported = kelvra::store::import_csv_database(dir.string(), whole_db);
    Span whole = finish(whole_timer);
    if (!imported) {
        std::fprintf(stderr, "import failed: %s\n", imported.error().error.message.c_str());
        return 1;
    }
    std::filesystem::remove(whole_db);

    std::printf("imported %zu nodes, %zu edges from %.0f MiB of CSV; database file %.0f MiB\n", got_nodes, got_edges,
                static_cast<double>(csv_bytes) / 1048576.0, static_cast<double>(db_bytes) / 1048576.0);
    report("read CSV into columns", read, got_edges);
    report("infer DEFAULT from the columns", infer, got_edges);
    report("write the file from the columns", write, got_edges);
    report("free the columns", release, got_edges);
    report("sum of the phases", sum, got_edges);
    report("import_csv_database, one call", whole, got_edges);
    std::printf("peak RSS %ld MiB after the phases (%ld MiB before); %.1f x the file\n", rss_phases, rss_before,
                static_cast<double>(rss_phases) / (static_cast<double>(db_bytes) / 1048576.0));

    if (both) {
        // The former route: the in-memory graph built from the columns and
        // saved (without the reopen that inferred DEFAULT).
        std::filesystem::remove(db);
        auto loaded = csv::load_csv_columns(dir.string());
        if (!loaded) return 1;
        PhaseTimer build_timer;
        auto graph = csv::build_graph(std::move(loaded->columns));
        Span build = finish(build_timer);
        if (!graph) return 1;
        PhaseTimer save_timer;
        auto saved = graph->save(db);
        Span save = finish(save_timer);
        if (!saved) return 1;
        report("former: build in-memory graph", build, got_edges);
        report("former: save the in-memory graph", save, got_edges);
    }
    std::filesystem::remove(db);
    if (own_dir) std::filesystem::remove_all(dir);
    return 0;
}
