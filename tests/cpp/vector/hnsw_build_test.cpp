// The HNSW builder, the whole-or-nothing sidecar write and the .npy reader:
// a built graph written and read back with every field intact, the graph's
// shape limits and reproducibility, its recall against exact search, and
// every refusal of a malformed .npy file.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "vector/hnsw_build.hpp"
#include "vector/hnsw_cursor.hpp"
#include "vector/npy.hpp"
#include "vector/sidecar.hpp"
#include "vector/sidecar_writer.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::vector {
namespace {

// Fills rows × dim floats, row by row, from a standard normal seeded with `seed`. The same seed
// always gives the same matrix, so two builds over one call's output see identical input, and
// queries drawn with another seed differ from the rows.
std::vector<float> random_rows(std::size_t rows, std::size_t dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(rows * dim);
    for (float& x : v) x = normal(rng);
    return v;
}

// Builds 600 rows with m = 6, then checks every row and layer. A layer-0 list may hold up to 2m =
// 12 links and any higher layer up to m = 6. No list may repeat a row or link to itself, and a
// link at layer l must reach a row that has layer l as well.
TEST(HnswBuild, GraphHasTheShapeItsParametersAskAndIsReproducible) {
    const std::size_t rows = 600, dim = 8;
    const std::vector<float> v = random_rows(rows, dim, 7);
    const HnswBuildParams params{.m = 6, .ef_construction = 40, .seed = 3};
    const Hnsw g = build_hnsw_graph(v, dim, Metric::SquaredEuclidean, params);
    ASSERT_EQ(g.row_count(), rows);
    ASSERT_TRUE(g.validate(rows).has_value());
    // The stored parameters come back in the order m, ef_construction, seed, so {6, 40, 3} here.
    EXPECT_EQ(g.build_params(), (std::array<std::uint32_t, 3>{6, 40, 3}));
    // The entry point must be a row that reaches the top level: top_level 2 means the entry row
    // has 3 layers.
    EXPECT_EQ(g.layer_count(g.entry()), g.top_level() + 1);
    EXPECT_GE(g.top_level(), 1u);
    for (std::size_t r = 0; r < rows; ++r) {
        ASSERT_GE(g.layer_count(r), 1u);
        for (std::size_t l = 0; l < g.layer_count(r); ++l) {
            const auto list = g.neighbours(r, l);
            EXPECT_LE(list.size(), l == 0 ? 12u : 6u);
            const std::set<std::uint32_t> distinct(list.begin(), list.end());
            EXPECT_EQ(distinct.size(), list.size());
            EXPECT_FALSE(distinct.contains(static_cast<std::uint32_t>(r)));
            // A row with layer_count n holds layers 0 … n−1, so a link made at layer l needs
            // layer_count(nb) > l.
            for (const std::uint32_t nb : list) EXPECT_GT(g.layer_count(nb), l) << "link to a row without the layer";
        }
    }
    // Wraps a graph in an otherwise default Sidecar and encodes it. Comparing the byte images
    // compares the whole graph at once, including parts that have no accessor here.
    const auto image = [](Hnsw graph) {
        Sidecar s;
        s.hnsw = std::move(graph);
        return encode_sidecar(s);
    };
    // A second build with the same rows and parameters must give the same bytes. Changing only the
    // seed from 3 to 4 must give a different graph.
    EXPECT_EQ(image(build_hnsw_graph(v, dim, Metric::SquaredEuclidean, params)), image(g));
    EXPECT_NE(image(build_hnsw_graph(v, dim, Metric::SquaredEuclidean, {.m = 6, .ef_construction = 40, .seed = 4})),
              image(g));
}

// Recall against exact search for each metric: 2000 rows, 50 queries and the top 10 of each, so
// 500 chances. Only membership in the exact top 10 counts, not the order within it.
TEST(HnswBuild, SearchOverTheBuiltGraphFindsTheExactNeighbours) {
    for (const Metric metric : {Metric::SquaredEuclidean, Metric::Cosine, Metric::NegativeDot}) {
        const std::size_t rows = 2000, dim = 24, k = 10;
        Sidecar s;
        s.attr = "emb";
        s.dim = dim;
        s.metric = metric;
        s.vectors = random_rows(rows, dim, 11);
        // Ids are 1, 3, 5, … and so strictly ascending. Because they differ from row indices, a
        // hit proves the cursor maps rows back to ids.
        for (std::uint32_t r = 0; r < rows; ++r) s.ids.push_back(2 * r + 1);
        s.hnsw = build_hnsw_graph(s.vectors, dim, metric, {.m = 12, .ef_construction = 100, .seed = 1});
        const VectorSet set = VectorSet::from_sidecar(std::move(s));
        const std::vector<float> queries = random_rows(50, dim, 12);
        std::size_t hits = 0;
        for (std::size_t q = 0; q < 50; ++q) {
            const std::span<const float> query(queries.data() + q * dim, dim);
            std::set<std::uint32_t> exact;
            auto brute = set.brute_force_cursor(query);
            // The brute-force cursor gives the exact nearest rows. Its first k node ids form the
            // set that the graph cursor is scored against.
            for (std::size_t i = 0; i < k; ++i) exact.insert(brute->next()->node);
            auto hnsw = set.cursor(query, true);
            for (std::size_t i = 0; i < k; ++i) hits += exact.contains(hnsw->next()->node) ? 1 : 0;
        }
        // 50 × 10 × 97 / 100 = 485, so at most 15 of the 500 results may fall outside the exact
        // top 10.
        EXPECT_GE(hits, 50 * k * 97 / 100) << "metric " << static_cast<int>(metric);
    }
}

// Gives each test its own temporary directory, named by process id and test name, so concurrent
// runs and different tests never share files. The directory is removed both before and after the
// test.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvra_vecbuild_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left under the same name before the directory is created afresh.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // directory_iterator yields names in no set order, so they are sorted before the tests compare
    // them.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path dir_;
};

// Writes a sidecar whose attribute name contains a dot, writes it again over the first, then reads
// it back. Every header field, each id, each float's bytes and each neighbour list must equal what
// was written.
TEST_F(AtomicWrite, BuiltSidecarReadsBackWithEveryField) {
    const std::size_t rows = 300, dim = 5;
    Sidecar s;
    s.attr = "emb.v2";
    s.dim = dim;
    s.metric = Metric::Cosine;
    s.fingerprint = 0xfeedfacecafebeefull;
    s.vectors = random_rows(rows, dim, 5);
    for (std::uint32_t r = 0; r < rows; ++r) s.ids.push_back(r * 3);
    s.hnsw = build_hnsw_graph(s.vectors, dim, s.metric, {.m = 4, .ef_construction = 20, .seed = 9});
    // The path is the database name, then ".vec.", then the attribute; discover at the end finds
    // the file by this pattern.
    const auto path = dir_ / "g.db.vec.emb.v2";
    ASSERT_TRUE(write_sidecar_atomic(path, s).has_value());
    // Replacing an existing sidecar leaves only the new one.
    s.fingerprint += 1;
    ASSERT_TRUE(write_sidecar_atomic(path, s).has_value());
    // Exactly one entry after two writes means the replacement left no second or temporary file in
    // the directory.
    EXPECT_EQ(entries(), std::vector<std::string>{"g.db.vec.emb.v2"});

    const auto back = Sidecar::read_from_path(path);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->attr, "emb.v2");
    EXPECT_EQ(back->dim, dim);
    EXPECT_EQ(back->metric, Metric::Cosine);
    // 0xfeedfacecafebeef + 1 = 0xfeedfacecafebef0, so the file holds the second write and not the
    // first.
    EXPECT_EQ(back->fingerprint, 0xfeedfacecafebef0ull);
    EXPECT_EQ(back->ids, s.ids);
    // Compares raw bytes (4 per float) rather than float values, so the exact bit patterns must
    // survive the round trip.
    EXPECT_EQ(std::memcmp(back->vectors.data(), s.vectors.data(), s.vectors.size() * 4), 0);
    ASSERT_TRUE(back->hnsw.has_value());
    const Hnsw& a = *back->hnsw;
    const Hnsw& b = *s.hnsw;
    EXPECT_EQ(a.build_params(), b.build_params());
    EXPECT_EQ(a.entry(), b.entry());
    EXPECT_EQ(a.top_level(), b.top_level());
    ASSERT_EQ(a.row_count(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
        ASSERT_EQ(a.layer_count(r), b.layer_count(r));
        for (std::size_t l = 0; l < a.layer_count(r); ++l) {
            const auto x = a.neighbours(r, l), y = b.neighbours(r, l);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end()));
        }
    }
    // The attribute is everything after "g.db.vec.", so the dot inside "emb.v2" stays part of it.
    const auto found = Sidecar::discover(dir_ / "g.db");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "emb.v2");
}

// A target inside a directory that does not exist must fail. The message must name that directory,
// and the test directory must stay empty.
TEST_F(AtomicWrite, FailureLeavesNothing) {
    Sidecar s;
    s.attr = "emb";
    const auto missing = dir_ / "no-such-dir" / "g.db.vec.emb";
    const auto r = write_sidecar_atomic(missing, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("no-such-dir"), std::string::npos) << r.error().message;
    EXPECT_TRUE(entries().empty());
}

// Builds a .npy image: the magic, then major version `major` with minor 0, then the header length.
// The length takes 2 little-endian bytes for version 1 and 4 for any other. The header is padded
// with spaces and a final newline so that prefix + header ends on a multiple of 64; for example, a
// 60-character header with prefix 10 gets 57 spaces, for 128 bytes in all. Then come `data_bytes`
// zero bytes.
std::vector<std::uint8_t> npy(std::string header, std::size_t data_bytes, unsigned major = 1) {
    std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(major), 0};
    const std::size_t prefix = major == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    // Writes the header length little-endian: byte i holds bits 8i to 8i+7.
    for (std::size_t i = 0; i < (major == 1 ? 2u : 4u); ++i) out.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
    out.insert(out.end(), header.begin(), header.end());
    out.resize(out.size() + data_bytes, 0);
    return out;
}

TEST(Npy, ReadsFloat32AndFloat64Matrices) {
    // 2 × 3 float32 values take 24 bytes. The last 4 bytes become 1.5, so only the final element,
    // row 1 column 2, is nonzero.
    auto f4 = npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", 24);
    const float one = 1.5f;
    std::memcpy(f4.data() + f4.size() - 4, &one, 4);
    const auto a = decode_npy(f4);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->rows, 2u);
    EXPECT_EQ(a->cols, 3u);
    EXPECT_EQ(a->values, (std::vector<float>{0, 0, 0, 0, 0, 1.5f}));

    // Version 2 (4-byte length) with double-quoted keys in another order must parse too. The
    // float64 value is narrowed to float and flagged as wider than float32.
    auto f8 = npy("{\"shape\": (1, 2), \"fortran_order\": False, \"descr\": \"<f8\"}", 16, 2);
    const double third = 1.0 / 3.0;
    std::memcpy(f8.data() + f8.size() - 8, &third, 8);
    const auto b = decode_npy(f8);
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_TRUE(b->wider_than_float32);
    EXPECT_EQ(b->values, (std::vector<float>{0.0f, static_cast<float>(third)}));
}

// The bytes of `v` as a `size`-byte number in either byte order.
std::vector<std::uint8_t> number_bytes(std::uint64_t v, std::size_t size, bool big_endian) {
    // Byte b of the value goes to index b for little-endian and to index size−1−b for big-endian;
    // 0x0102 in 2 bytes gives {02, 01} or {01, 02}.
    std::vector<std::uint8_t> out(size);
    for (std::size_t b = 0; b < size; ++b) out[big_endian ? size - 1 - b : b] = static_cast<std::uint8_t>(v >> (8 * b));
    return out;
}

// Every real number type, in both byte orders and both element orders,
// becomes the same float32 matrix: [[a, b, c], [d, e, f]].
TEST(Npy, ReadsEveryRealNumberTypeInEitherOrder) {
    struct Case {
        std::string descr;
        std::vector<std::uint64_t> bits;  // the six elements' bit patterns, row by row
        std::vector<float> values;
    };
    // Expected values are the float the number rounds to: 4294967295 becomes 2^32 and the largest
    // u8 becomes 2^64, since float keeps 24 significant bits. 1e300 as f8 overflows to infinity.
    const std::vector<Case> cases = {
        {"|u1", {0, 1, 255, 7, 128, 9}, {0, 1, 255, 7, 128, 9}},
        {"|i1", {0, 1, 0xFF, 0x80, 0x7F, 9}, {0, 1, -1, -128, 127, 9}},
        {"u2", {65535, 1, 2, 3, 4, 5}, {65535, 1, 2, 3, 4, 5}},
        {"i2", {0x8000, 0xFFFE, 2, 3, 4, 5}, {-32768, -2, 2, 3, 4, 5}},
        {"u4", {4294967295u, 1, 2, 3, 4, 5}, {4294967296.0f, 1, 2, 3, 4, 5}},
        {"i4", {0xFFFFFFFFu, 0x80000000u, 2, 3, 4, 5}, {-1, -2147483648.0f, 2, 3, 4, 5}},
        {"u8", {~0ull, 1, 2, 3, 4, 5}, {18446744073709551616.0f, 1, 2, 3, 4, 5}},
        {"i8", {~0ull, 1ull << 63, 2, 3, 4, 5}, {-1, -9223372036854775808.0f, 2, 3, 4, 5}},
        // Half precision: 1, -2, 65504 (the largest), 2^-24 (the least subnormal), infinity, 0.
        {"f2", {0x3C00, 0xC000, 0x7BFF, 0x0001, 0x7C00, 0x0000},
         {1, -2, 65504, 0x1p-24f, std::numeric_limits<float>::infinity(), 0}},
        {"f4", {std::bit_cast<std::uint32_t>(1.5f), std::bit_cast<std::uint32_t>(-0.25f), 0, 0, 0, 0},
         {1.5f, -0.25f, 0, 0, 0, 0}},
        {"f8", {std::bit_cast<std::uint64_t>(1.0 / 3.0), std::bit_cast<std::uint64_t>(1e300), 0, 0, 0, 0},
         {static_cast<float>(1.0 / 3.0), std::numeric_limits<float>::infinity(), 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The element size is the descr's last digit, for example 'u2' → 2 and '|u1' → 1. This
        // works because every size listed is a single digit.
        const std::size_t size = static_cast<std::size_t>(c.descr.back() - '0');
        // One-byte types carry only '|'; every other type is tried once with '<' and once with
        // '>'.
        for (const char order : std::string(c.descr[0] == '|' ? "|" : "<>")) {
            const std::string descr = c.descr[0] == '|' ? c.descr : order + c.descr;
            for (const bool fortran : {false, true}) {
                SCOPED_TRACE(descr + (fortran ? " Fortran" : " C"));
                auto bytes = npy("{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                                     ", 'shape': (2, 3), }",
                                 0);
                for (std::size_t k = 0; k < 6; ++k) {
                    // Fortran order holds column by column: a, d, b, e, c, f.
                    const std::size_t i = fortran ? (k % 2) * 3 + k / 2 : k;
                    const auto element = number_bytes(c.bits[i], size, order == '>');
                    bytes.insert(bytes.end(), element.begin(), element.end());
                }
                const auto m = decode_npy(bytes);
                ASSERT_TRUE(m.has_value()) << m.error().message;
                EXPECT_EQ(m->rows, 2u);
                EXPECT_EQ(m->cols, 3u);
                EXPECT_EQ(m->values, c.values);
                // Only float64 input sets wider_than_float32. Integers that lose precision in
                // float, such as u4, u8 and i8, leave it false.
                EXPECT_EQ(m->wider_than_float32, c.descr == "f8");
            }
        }
    }
}

// A file is read only as far as its header once the shape it declares
// does not match the file's size, however large the file.
TEST(Npy, AFileOfAnotherSizeThanItsShapeIsRefusedByItsHeader) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelvra_npy_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".npy");
    // A 2 × 2 one-byte matrix with its 4 data bytes, which reads back as four zeros.
    const auto bytes = npy("{'descr': '|u1', 'fortran_order': False, 'shape': (2, 2), }", 4);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto read = read_npy(path);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->values, (std::vector<float>{0, 0, 0, 0}));
    // Grows the file to 64 GiB without writing data. The header's shape still names 4 bytes, so
    // the read must refuse the file from the header alone.
    std::filesystem::resize_file(path, std::uintmax_t{64} << 30);  // sparse
    const auto huge = read_npy(path);
    ASSERT_FALSE(huge.has_value());
    // The data size in the message is the file size minus the header's length (bytes.size() − 4).
    EXPECT_EQ(huge.error().message, path.string() + ": .npy data holds " + std::to_string((std::uint64_t{64} << 30) - (bytes.size() - 4)) +
                                        " bytes, not the 2 x 2 values of '|u1' its shape names");
    // The padded header fills the first 64 bytes, so a 40-byte file ends inside it.
    std::filesystem::resize_file(path, 40);
    EXPECT_EQ(read_npy(path).error().message, path.string() + ": truncated .npy header");
    std::filesystem::remove(path);
}

// Each case's message only needs to appear somewhere in the error, since find is used, not
// equality.
TEST(Npy, RefusesWhatIsNotARealNumberMatrix) {
    const std::string ok_tail = "'fortran_order': False, 'shape': (2, 2), }";
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // '|i2' fails because '|' is kept for one-byte types, and 'f4' fails for lacking a byte order.
    // A shape of 2^62 × 4 float32 values has a byte size past 2^64, yet it must still be reported
    // as a size mismatch against the 16 bytes held. A dimension too large for 64 bits, an unknown
    // key or a missing key makes the header malformed.
    std::vector<Case> cases = {
        {{'x', 'N', 'U', 'M', 'P', 'Y', 1, 0, 0, 0}, "bad magic"},
        {npy("{'descr': '<f4', " + ok_tail, 16, 4), "version 4.0 is not supported"},
        // Only real numbers: no booleans, complex numbers, objects, texts,
        // bytes, records, dates, nor sizes a number type has not.
        {npy("{'descr': '|b1', " + ok_tail, 4), "dtype '|b1' is not supported (expected a real number type"},
        {npy("{'descr': '<c8', " + ok_tail, 32), "dtype '<c8' is not supported"},
        {npy("{'descr': '|O', " + ok_tail, 32), "dtype '|O' is not supported"},
        {npy("{'descr': '<U3', " + ok_tail, 48), "dtype '<U3' is not supported"},
        {npy("{'descr': '|S4', " + ok_tail, 16), "dtype '|S4' is not supported"},
        {npy("{'descr': '|V4', " + ok_tail, 16), "dtype '|V4' is not supported"},
        {npy("{'descr': '<M8[s]', " + ok_tail, 32), "dtype '<M8[s]' is not supported"},
        {npy("{'descr': '<i3', " + ok_tail, 12), "dtype '<i3' is not supported"},
        {npy("{'descr': '<f1', " + ok_tail, 4), "dtype '<f1' is not supported"},
        {npy("{'descr': '<f16', " + ok_tail, 64), "dtype '<f16' is not supported"},
        {npy("{'descr': '|i2', " + ok_tail, 8), "dtype '|i2' is not supported"},
        {npy("{'descr': 'f4', " + ok_tail, 16), "dtype 'f4' is not supported"},
        {npy("{'descr': '<u2', " + ok_tail, 6), "holds 6 bytes, not the 2 x 2 values of '<u2'"},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }", 16), "has 1 dimensions (4)"},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2, 1), }", 16), "has 3 dimensions"},
        {npy("{'descr': '<f4', " + ok_tail, 12), "holds 12 bytes"},
        {npy("{'descr': '<f4', " + ok_tail, 20), "holds 20 bytes"},
        {npy("{'descr': '<f4', 'extra': 1, " + ok_tail, 16), "malformed .npy header"},
        {npy("{'descr': '<f4', 'fortran_order': False}", 16), "malformed .npy header"},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999999999999, 2), }", 16),
         "malformed .npy header"},
        {npy("{'descr': '<f4', 'fortran_order': False, 'shape': (4611686018427387904, 4), }", 16), "holds 16 bytes"},
    };
    auto truncated = npy("{'descr': '<f4', " + ok_tail, 0);
    // 20 bytes keep the prefix and stop partway through the header text.
    truncated.resize(20);
    cases.push_back({truncated, "truncated .npy header"});
    for (const Case& c : cases) {
        const auto r = decode_npy(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace kelvra::vector
