// vec_build: writes the vector sidecar of one attribute of a database.
//
//   vec_build DATABASE ATTRIBUTE VECTORS.npy [--metric l2|cosine|dot]
//             [--m M] [--ef-construction EF] [--seed SEED] [--no-hnsw]
//             [--key PROPERTY --keys FILE]
//
// VECTORS.npy is a 2-D matrix of real numbers (integers or floats of any
// width and byte order, in C or Fortran order), one vector per row, each
// value converted to the nearest float32. Without
// --key its rows belong to the database's nodes in node order, one row per
// node. With --key, FILE holds one key per line, line i naming the node of
// row i: the node whose PROPERTY (a string, or an integer in decimal) equals
// the key; nodes without a row get no vector. The sidecar
// "<DATABASE>.vec.<ATTRIBUTE>" carries the graph's fingerprint and, unless
// --no-hnsw, the HNSW graph built with M and efConstruction. It is written
// whole or not at all: into an unnamed (or hidden temporary) file, synced and
// renamed into place; an interrupted or killed build leaves nothing behind.
// Every error is one line on standard error and exit status 1.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pager/header.hpp"
#include "pager/pager.hpp"
#include "store/database_lock.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "vector/hnsw_build.hpp"
#include "vector/npy.hpp"
#include "vector/sidecar.hpp"
#include "vector/sidecar_writer.hpp"

namespace {

using namespace kelvra;

constexpr std::string_view kUsage =
    "usage: vec_build DATABASE ATTRIBUTE VECTORS.npy [--metric l2|cosine|dot] [--m M]\n"
    "                 [--ef-construction EF] [--seed SEED] [--no-hnsw] [--key PROPERTY --keys FILE]\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) { throw Failure(message); }

struct Options {
    std::string db;
    std::string attr;
    std::string npy;
    vector::Metric metric = vector::Metric::SquaredEuclidean;
    vector::HnswBuildParams hnsw;
    bool with_hnsw = true;
    std::optional<std::string> key;
    std::optional<std::string> keys_file;
};

std::uint32_t parse_u32(std::string_view option, std::string_view text, std::uint32_t min) {
    std::uint64_t v = 0;
    if (text.empty() || text.size() > 10) fail(support::format("{} needs a whole number, got `{}`", option, text));
    for (const char c : text) {
        if (c < '0' || c > '9') fail(support::format("{} needs a whole number, got `{}`", option, text));
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > UINT32_MAX || v < min) {
        fail(support::format("{} must lie between {} and {}, got {}", option, min, UINT32_MAX, text));
    }
    return static_cast<std::uint32_t>(v);
}

Options parse_args(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) fail(support::format("{} needs a value", arg));
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage.data(), stdout);
            std::exit(0);
        } else if (arg == "--metric") {
            const std::string_view m = value();
            if (m == "l2") o.metric = vector::Metric::SquaredEuclidean;
            else if (m == "cosine") o.metric = vector::Metric::Cosine;
            else if (m == "dot") o.metric = vector::Metric::NegativeDot;
            else fail(support::format("unknown metric `{}` (expected l2, cosine or dot)", m));
        } else if (arg == "--m") {
            o.hnsw.m = parse_u32(arg, value(), 2);
        } else if (arg == "--ef-construction") {
            o.hnsw.ef_construction = parse_u32(arg, value(), 1);
        } else if (arg == "--seed") {
            o.hnsw.seed = parse_u32(arg, value(), 0);
        } else if (arg == "--no-hnsw") {
            o.with_hnsw = false;
        } else if (arg == "--key") {
            o.key = std::string(value());
        } else if (arg == "--keys") {
            o.keys_file = std::string(value());
        } else if (arg.starts_with("--")) {
            fail(support::format("unknown option {}", arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 3) fail("expected DATABASE ATTRIBUTE VECTORS.npy");
    o.db = positional[0];
    o.attr = positional[1];
    o.npy = positional[2];
    if (o.attr.empty() || o.attr.find('/') != std::string::npos) {
        fail(support::format("attribute name `{}` cannot be part of a file name", o.attr));
    }
    if (o.key.has_value() != o.keys_file.has_value()) fail("--key and --keys go together");
    return o;
}

// The node and edge counts in the header of the database file.
std::pair<std::uint32_t, std::uint32_t> header_counts(const std::string& db) {
    std::ifstream file(db, std::ios::binary);
    pager::Page page{};
    if (!file.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()))) {
        fail(support::format("cannot read the database {}", db));
    }
    auto header = pager::FileHeader::from_page(page);
    if (!header) fail(support::format("{}: {}", db, header.error().message));
    return {header->node_count, header->edge_count};
}

std::vector<std::string> read_keys(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail(support::format("cannot open the keys file {}: {}", path, std::strerror(errno)));
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        keys.push_back(std::move(line));
    }
    if (file.bad()) fail(support::format("cannot read the keys file {}", path));
    return keys;
}

std::optional<std::string> key_text(const model::Value& v) {
    if (v.is_str()) return v.as_str();
    if (v.is_int()) return std::to_string(v.as_int());
    return std::nullopt;
}

// What the database says about the rows: their node ids (in row order) and
// the graph's fingerprint.
struct Target {
    std::vector<std::uint32_t> ids;
    std::uint64_t fingerprint = 0;
    std::pair<std::uint32_t, std::uint32_t> header;
};

Target read_database(const Options& o, std::uint64_t rows) {
    // The database is held exclusively while it is read, then let go for
    // the build; whether it changed meanwhile is checked before writing.
    // Only the topology and the records are needed, not the automatic indexes.
    ::setenv("KELVRA_DISABLE_AUTO_INDEXES", "1", 1);
    auto lock = store::DatabaseLock::acquire(o.db);
    if (!lock) fail(support::format("cannot open the database: {}", lock.error().message));
    auto pager = pager::Pager::open_with_cache(o.db, pager::kDefaultCachePages);
    if (!pager) fail(support::format("cannot open the database {}: {}", o.db, pager.error().message));
    // Opened without its path, the store loads no sidecars and changes nothing in the file.
    auto store = store::LazyGraphStore::from_pager(std::move(*pager), std::nullopt);
    if (!store) fail(support::format("cannot open the database {}: {}", o.db, store.error().message));

    Target t;
    t.fingerprint = store::graph_fingerprint(store->node_count(), store->edge_count());
    t.header = header_counts(o.db);
    const model::IdList nodes = store->nodes();
    if (!o.key) {
        if (rows != nodes.size()) {
            fail(support::format("{} holds {} vectors but the database has {} nodes (one row per node in node order; "
                                 "use --key and --keys to give vectors to some nodes)",
                                 o.npy, rows, nodes.size()));
        }
        t.ids = nodes;
        return t;
    }
    const std::vector<std::string> keys = read_keys(*o.keys_file);
    if (keys.size() != rows) {
        fail(support::format("{} holds {} vectors but the keys file {} has {} lines", o.npy, rows, *o.keys_file,
                             keys.size()));
    }
    constexpr std::uint32_t kAmbiguous = UINT32_MAX;
    support::HashMap<std::string, std::uint32_t> by_key;
    for (const std::uint32_t id : nodes) {
        const model::PropertyMap props = store->node_props(id);
        const auto it = props.find(*o.key);
        if (it == props.end()) continue;
        const auto text = key_text(it->second);
        if (!text) continue;
        const auto [slot, fresh] = by_key.try_emplace(*text, id);
        if (!fresh) slot->second = kAmbiguous;
    }
    support::HashMap<std::uint32_t, std::size_t> line_of;
    t.ids.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto it = by_key.find(keys[i]);
        if (it == by_key.end()) {
            fail(support::format("key `{}` (line {} of {}) matches no node whose `{}` is that string or integer",
                                 keys[i], i + 1, *o.keys_file, *o.key));
        }
        if (it->second == kAmbiguous) {
            fail(support::format("key `{}` (line {} of {}) matches more than one node by `{}`", keys[i], i + 1,
                                 *o.keys_file, *o.key));
        }
        const auto [seen, fresh] = line_of.try_emplace(it->second, i + 1);
        if (!fresh) {
            fail(support::format("key `{}` stands on lines {} and {} of {}", keys[i], seen->second, i + 1,
                                 *o.keys_file));
        }
        t.ids.push_back(it->second);
    }
    return t;
}

class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), on_(::isatty(STDERR_FILENO) == 1) {}
    void operator()(std::size_t done) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        constexpr int kWidth = 40;
        const double frac = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
        const int filled = static_cast<int>(frac * kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\rbuilding HNSW [%s] %3d%% %zu/%zu", bar.c_str(), static_cast<int>(frac * 100), done,
                     total_);
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

int run(int argc, char** argv) {
    const Options o = parse_args(argc, argv);
    auto matrix = vector::read_npy(o.npy);
    if (!matrix) fail(matrix.error().message);
    if (matrix->rows > UINT32_MAX) fail(support::format("{} holds more vectors than a sidecar can", o.npy));
    if (matrix->cols == 0 || matrix->cols > UINT32_MAX) {
        fail(support::format("{} has vectors of dimension {}", o.npy, matrix->cols));
    }
    const std::size_t dim = matrix->cols;
    for (std::size_t i = 0; i < matrix->values.size(); ++i) {
        const float v = matrix->values[i];
        if (std::isfinite(v)) continue;
        const std::size_t r = i / dim, c = i % dim;
        if (std::isnan(v)) fail(support::format("{}: row {} holds NaN at column {}", o.npy, r, c));
        fail(support::format("{}: row {} holds {} at column {}{}", o.npy, r, v > 0 ? "+inf" : "-inf", c,
                             matrix->wider_than_float32 ? " (or a value beyond single precision)" : ""));
    }

    Target target = read_database(o, matrix->rows);

    // Rows in ascending node id order, as the sidecar keeps them.
    vector::Sidecar sidecar;
    sidecar.attr = o.attr;
    sidecar.dim = static_cast<std::uint32_t>(dim);
    sidecar.metric = o.metric;
    sidecar.fingerprint = target.fingerprint;
    std::vector<std::uint32_t> order(target.ids.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return target.ids[a] < target.ids[b]; });
    sidecar.ids.reserve(order.size());
    sidecar.vectors.resize(matrix->values.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        sidecar.ids.push_back(target.ids[order[r]]);
        std::copy_n(matrix->values.begin() + static_cast<std::ptrdiff_t>(order[r] * dim), dim,
                    sidecar.vectors.begin() + static_cast<std::ptrdiff_t>(r * dim));
    }
    matrix->values = {};

    if (o.with_hnsw) {
        Progress progress(sidecar.ids.size());
        sidecar.hnsw = vector::build_hnsw_graph(sidecar.vectors, dim, o.metric, o.hnsw,
                                                [&](std::size_t done) { progress(done); });
    }

    const auto now = header_counts(o.db);
    if (now != target.header) {
        fail(support::format("the database {} changed while the sidecar was built ({} nodes and {} edges, now {} and "
                             "{}); nothing written, run vec_build again",
                             o.db, target.header.first, target.header.second, now.first, now.second));
    }

    // Interrupting signals wait until the file is whole and in place.
    sigset_t block, previous;
    sigemptyset(&block);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &previous);
    const std::string out = o.db + ".vec." + o.attr;
    auto written = vector::write_sidecar_atomic(out, sidecar);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!written) fail(written.error().message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& e) {
        std::fprintf(stderr, "vec_build: error: %s\n", e.what());
        if (std::string_view(e.what()).starts_with("expected DATABASE")) std::fputs(kUsage.data(), stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vec_build: error: %s\n", e.what());
    }
    return 1;
}
