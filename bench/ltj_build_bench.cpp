// Building, writing and reading the compact triple index of a random graph as
// a CSV import makes it: edges in id order, one label, sources and targets
// drawn uniformly. Reports the best of several runs of each step and the
// XXH64 of the written file (so that two builds can be compared byte for
// byte).
//
// Usage: ltj_build_bench [nodes] [edges] [labels] [runs] [directory]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "xorshift.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace ltj = kelvra::runtime::ltj;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using Rng = kelvra::bench::Xorshift;

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t nodes = argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 200000;
    const std::uint32_t edges = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 2000000;
    const std::uint32_t labels = argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : 1;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string dir = argc > 5 ? argv[5] : std::filesystem::temp_directory_path().string();
    const std::string db = dir + "/ltj_build_bench.db";

    // Edges grouped by label in runs, in id order within each run.
    std::vector<ltj::EdgeTuple> tuples;
    tuples.reserve(edges);
    Rng rng;
    for (std::uint32_t e = 0; e < edges; ++e) {
        const auto label = static_cast<std::uint32_t>(std::uint64_t{e} * labels / edges);
        tuples.push_back(ltj::EdgeTuple{{static_cast<std::uint32_t>(rng.next() % nodes), label,
                                         static_cast<std::uint32_t>(rng.next() % nodes), e}});
    }
    std::vector<std::string> names;
    for (std::uint32_t l = 0; l < labels; ++l) names.push_back("L" + std::to_string(l));
    const kelvra::model::IndexSidecarKey key{db, nodes, edges, 7};

    double build = 1e9, write = 1e9, read = 1e9;
    std::uint64_t sum = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        ltj::TripleIndex index =
            ltj::TripleIndex::from_parts(names, ltj::CompactTripleIndex::from_raw(std::vector<ltj::EdgeTuple>(tuples)));
        build = std::min(build, seconds_since(t0));
        t0 = Clock::now();
        if (!ltj::persist::write_for(index, key)) return 1;
        write = std::min(write, seconds_since(t0));
        t0 = Clock::now();
        auto back = ltj::persist::read_for(key, true);
        read = std::min(read, seconds_since(t0));
        if (!back) {
            std::printf("read failed: %s\n", back.error().to_string().c_str());
            return 1;
        }
        if (r == 0) sum = ltj::persist::checksum(ltj::persist::encode(index, key));
    }
    std::printf("build %.3f s  write %.3f s  read %.3f s  file xxh64 %016llx\n", build, write, read,
                static_cast<unsigned long long>(sum));
    std::filesystem::remove(db + ".ltj");
    return 0;
}
