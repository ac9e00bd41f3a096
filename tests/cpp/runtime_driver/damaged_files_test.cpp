// Randomized damage to the files a database is opened from: the database file
// itself and a vector sidecar beside it. Every damaged pair of files is opened,
// queried (names, labels and properties of the answers read back, a NEAREST
// query over the sidecar) and saved; each step ends in a value or an error,
// never in a crash, a sanitizer report or a hang. Bounded in runs and in time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "runtime/dm/runtime_parts.hpp"
#include "driver_fixture.hpp"
#include "support/error.hpp"
#include "vector/sidecar.hpp"
#include "vector/sidecar_writer.hpp"

namespace kelvra::testing::damaged_files {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kQueries[] = {
    "MATCH (a)-[e]->(b) RETURN a, e, b",
    "MATCH (a:P)-[:K]->(b)-[]->(c) WHERE a.x < c.x RETURN a.name AS n, count(*) AS k GROUP BY n",
    "MATCH (a) NEAREST 3 a.emb TO [0.5, 0.5] AS d RETURN a, d",
    "MATCH (a:P) RETURN a.x AS x ORDER BY x",
};

// 24 nodes of two labels with an int and a string property, 40 edges of two
// labels (some undirected), and a 2-dimensional sidecar "emb" over 16 nodes
// with an HNSW block.
void write_sample(const std::string& db) {
    GraphBuilder g;
    for (int i = 0; i < 24; ++i)
        g.node("n" + std::to_string(i), label_set({i % 3 ? "P" : "Q"}),
               PropertyMap{{"x", Value(i)}, {"name", Value(std::string(i % 7 + 1, static_cast<char>('a' + i)))}});
    for (std::uint32_t e = 0; e < 40; ++e)
        g.edge("e" + std::to_string(e), e % 24, (e * 5 + 1) % 24, e % 5 != 0, label_set({e % 2 ? "K" : "L"}),
               PropertyMap{{"w", Value(static_cast<int>(e))}});
    g.write(db);
    vector::Sidecar s;
    s.attr = "emb";
    s.dim = 2;
    s.fingerprint = store::graph_fingerprint(24, 40);
    std::vector<std::vector<std::vector<std::uint32_t>>> layers;
    for (std::uint32_t i = 0; i < 16; ++i) {
        s.ids.push_back(i);
        s.vectors.push_back(static_cast<float>(i % 4) / 4.0f);
        s.vectors.push_back(static_cast<float>(i / 4) / 4.0f);
        layers.push_back({{(i + 1) % 16, (i + 4) % 16}});
    }
    s.hnsw = vector::Hnsw::from_lists(layers, {16, 100, 0}, 0);
    ASSERT_TRUE(vector::write_sidecar(db + ".vec.emb", s).has_value());
}

// What one damaged pair of files came to.
enum class Outcome { OpenFailed, Failed, Answered };

Outcome exercise(const std::string& db, const std::string& saved) {
    auto opened = store::LazyGraphStore::open(db);
    if (!opened) return Outcome::OpenFailed;
    store::LazyGraphStore& s = *opened;
    Outcome outcome = Outcome::Answered;
    for (const char* text : kQueries) {
        try {
            Runtime rt(s, runtime::dm::store_runtime_parts(s));
            const QueryOutput out = rt.run_query(compile(s, text), 0);
            if (const auto* table = out.table()) {
                for (const auto& row : *table) {
                    for (const Value& cell : row) {
                        if (cell.is_node()) {
                            (void)s.node_name(cell.as_node());
                            (void)s.node_labels(cell.as_node());
                            (void)s.node_props(cell.as_node());
                        } else if (cell.is_edge()) {
                            (void)s.edge_name(cell.as_edge());
                            (void)s.edge_props(cell.as_edge());
                        }
                    }
                }
            }
        } catch (const std::exception&) {
            // A storage error, an internal error or a query refused for the
            // damaged data's inferred type: an error, as long as it is one.
            outcome = Outcome::Failed;
        }
    }
    try {
        if (!s.save(saved)) outcome = Outcome::Failed;
    } catch (const std::exception&) {
        outcome = Outcome::Failed;
    }
    std::error_code ignored;
    std::filesystem::remove(saved, ignored);
    std::filesystem::remove(saved + ".tmp", ignored);
    return outcome;
}

void damage(Bytes& bytes, std::mt19937_64& rng, bool page_heads) {
    static constexpr std::uint32_t kInteresting[] = {0, 1, 2, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        std::size_t at = rng() % bytes.size();
        // In the database file most damage goes to the heads of pages, where
        // the counts, links and offsets live.
        if (page_heads && rng() % 3 != 0) at = at / pager::kPageSize * pager::kPageSize + rng() % 24;
        switch (rng() % 3) {
            case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
            default: {
                const std::uint32_t v = kInteresting[rng() % std::size(kInteresting)];
                for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                    bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        }
    }
    if (rng() % 40 == 0) bytes.resize(rng() % (bytes.size() + 1));
}

TEST(DamagedFiles, OpenQueryAndSaveNeverCrash) {
    TempDir dir;
    const std::string clean_db = dir.file("clean.db");
    write_sample(clean_db);
    const Bytes db_bytes = read_bytes(clean_db);
    const Bytes vec_bytes = read_bytes(clean_db + ".vec.emb");

    const std::string db = dir.file("damaged.db");
    const std::string saved = dir.file("saved.db");
    write_bytes(db, db_bytes);
    write_bytes(db + ".vec.emb", vec_bytes);
    ASSERT_EQ(exercise(db, saved), Outcome::Answered);

    std::mt19937_64 rng(0x64616d61676564);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    int runs = 0, opened = 0, answered = 0;
    while (runs < 600 && std::chrono::steady_clock::now() < deadline) {
        ++runs;
        // Damage the database, the sidecar or both.
        Bytes d = db_bytes, v = vec_bytes;
        const auto which = rng() % 3;
        if (which != 1) damage(d, rng, true);
        if (which != 0) damage(v, rng, false);
        write_bytes(db, d);
        write_bytes(db + ".vec.emb", v);
        std::filesystem::remove(db + ".ltj");
        const Outcome outcome = exercise(db, saved);
        opened += outcome != Outcome::OpenFailed;
        answered += outcome == Outcome::Answered;
    }
    RecordProperty("runs", runs);
    RecordProperty("opened", opened);
    RecordProperty("answered", answered);
    EXPECT_GE(runs, 5);
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace kelvra::testing::damaged_files
