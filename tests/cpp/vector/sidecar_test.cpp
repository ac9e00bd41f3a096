// Sidecar files: the layout round trip, every refusal of a damaged file with
// its message, and the discovery of the sidecars beside a database.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "vector/sidecar.hpp"
#include "vector/sidecar_writer.hpp"

namespace kelvra::vector {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two rows of dimension 2 whose vectors include a NaN and an infinity, so round trips must keep
// exact bit patterns. The damaged cases rely on the name "emb" being 3 bytes long.
Sidecar two_rows() {
    Sidecar s;
    s.attr = "emb";
    s.dim = 2;
    s.metric = Metric::Cosine;
    s.fingerprint = 0x1122334455667788ull;
    s.ids = {3, 9};
    s.vectors = {1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    return s;
}

// Offsets of the fixed header fields.
constexpr std::size_t kVersionAt = 8, kDimAt = 12, kRowsAt = 16, kMetricAt = 20, kFlagsAt = 21, kReservedAt = 22,
                      kNameLenAt = 32, kNameAt = 36;

// Overwrites 4 bytes at `at` with `v` little-endian. The image must already reach at + 4, since
// nothing is appended.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Returns "<ok>" on a successful decode, so an expected refusal shows up as a mismatched message.
std::string decode_error(const Bytes& b) {
    auto r = Sidecar::decode(b);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(Sidecar, RoundTripKeepsEveryFieldAndFloatBitPattern) {
    Sidecar s = two_rows();
    // Row 0 has two layers, each linking to row 1, and row 1 has one layer linking to row 0. The
    // entry is row 0, so top_level is 1, and asking row 1 for layer 1 gives an empty list.
    s.hnsw = Hnsw::from_lists({{{1}, {1}}, {{0}}}, {16, 200, 7}, 0);
    Bytes bytes = encode_sidecar(s);
    // Other flag bits, the reserved field and trailing bytes change nothing.
    bytes[kFlagsAt] |= 0xF0;
    bytes[kReservedAt] = 0xAB;
    bytes.push_back(0xEE);
    auto d = Sidecar::decode(bytes);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->attr, "emb");
    EXPECT_EQ(d->dim, 2u);
    EXPECT_EQ(d->metric, Metric::Cosine);
    EXPECT_EQ(d->fingerprint, 0x1122334455667788ull);
    EXPECT_EQ(d->ids, (std::vector<std::uint32_t>{3, 9}));
    ASSERT_EQ(d->vectors.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(d->vectors[i]), std::bit_cast<std::uint32_t>(s.vectors[i]));
    }
    ASSERT_TRUE(d->hnsw);
    EXPECT_EQ(d->hnsw->row_count(), 2u);
    EXPECT_EQ(d->hnsw->layer_count(0), 2u);
    EXPECT_EQ(d->hnsw->top_level(), 1u);
    EXPECT_EQ(d->hnsw->build_params(), (std::array<std::uint32_t, 3>{16, 200, 7}));
    EXPECT_EQ(std::vector<std::uint32_t>(d->hnsw->neighbours(1, 0).begin(), d->hnsw->neighbours(1, 0).end()),
              std::vector<std::uint32_t>{0});
    EXPECT_TRUE(d->hnsw->neighbours(1, 1).empty());
}

TEST(Sidecar, EmptyAttributesDecode) {
    Sidecar s;
    s.attr = "e";
    EXPECT_TRUE(Sidecar::decode(encode_sidecar(s)));
    // No rows with an HNSW block: the block needs no rows, any entry value.
    s.hnsw = Hnsw::from_lists({}, {0, 0, 0}, 12345);
    auto d = Sidecar::decode(encode_sidecar(s));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_TRUE(d->hnsw);
    // A single row is always ascending.
    s = two_rows();
    s.ids = {0};
    s.vectors.resize(2);
    EXPECT_TRUE(Sidecar::decode(encode_sidecar(s)));
}

// One damaged image: a label for failure output, the bytes, and the exact error kind and message
// the decode must give.
struct DamagedCase {
    const char* what;
    Bytes bytes;
    support::IoErrorKind kind;
    std::string message;
};

// Damaged images of two_rows(), each with its fault.
std::vector<DamagedCase> damaged_cases() {
    const Bytes good = encode_sidecar(two_rows());
    // The name starts at 36 and is 3 bytes long, so the ids begin at 39 and the second id sits at
    // 43.
    const std::size_t ids_at = kNameAt + 3;
    using Case = DamagedCase;
    std::vector<Case> cases;
    // Seven bytes cannot hold the 8 bytes read first at offset 0.
    cases.push_back({"seven bytes", Bytes(good.begin(), good.begin() + 7), support::IoErrorKind::UnexpectedEof,
                     "truncated sidecar: wanted 8 bytes at offset 0, 7 left"});
    Bytes b = good;
    b[5] = '2';
    cases.push_back({"magic", b, support::IoErrorKind::InvalidData, "not a Kelvra vector sidecar (bad magic)"});
    b = good;
    put_u32(b, kVersionAt, 2);
    cases.push_back({"version", b, support::IoErrorKind::InvalidData, "sidecar version 2 is not supported (expected 1)"});
    b = good;
    b[kMetricAt] = 3;
    cases.push_back({"metric", b, support::IoErrorKind::InvalidData, "unknown metric tag 3"});
    b = good;
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the fault is the 1
    // byte at name index 1.
    b[kNameAt + 1] = 0xC3;
    b[kNameAt + 2] = 0x28;
    cases.push_back({"name utf-8", b, support::IoErrorKind::InvalidData,
                     "invalid utf-8 sequence of 1 bytes from index 1"});
    b = good;
    // 0xE2 opens a three-byte sequence at the name's last index, 2, and the name ends before it
    // can finish.
    b[kNameAt + 2] = 0xE2;
    cases.push_back({"name cut in a sequence", b, support::IoErrorKind::InvalidData,
                     "incomplete utf-8 byte sequence from index 2"});
    b = good;
    put_u32(b, kDimAt, 0);
    cases.push_back({"dim 0", b, support::IoErrorKind::InvalidData, "sidecar declares dim 0 with a non-empty row set"});
    b = good;
    // Sets the second id to 3, equal to the first, which breaks strictly ascending order.
    put_u32(b, ids_at + 4, 3);
    cases.push_back({"equal ids", b, support::IoErrorKind::InvalidData, "sidecar ids must be strictly ascending"});
    // The image stops 5 bytes into the ids. Both ids are wanted as one 8-byte read at offset 39.
    cases.push_back({"ends inside the ids", Bytes(good.begin(), good.begin() + ids_at + 5),
                     support::IoErrorKind::UnexpectedEof,
                     "truncated sidecar: wanted 8 bytes at offset 39, 5 left"});
    b = good;
    // A name length of 0xFFFFFFFF is reported as a truncation, with the real count of bytes left.
    put_u32(b, kNameLenAt, 0xFFFFFFFFu);
    cases.push_back({"huge name length", b, support::IoErrorKind::UnexpectedEof,
                     "truncated sidecar: wanted 4294967295 bytes at offset 36, " + std::to_string(good.size() - 36) +
                         " left"});
    // A row count no file of this size can hold ends in a truncation.
    b = good;
    // 0xFFFFFFFF rows × 4 bytes = 17179869180 bytes of ids wanted at offset 39, counted without
    // wrapping at 32 bits.
    put_u32(b, kRowsAt, 0xFFFFFFFFu);
    cases.push_back({"huge rows", b, support::IoErrorKind::UnexpectedEof,
                     "truncated sidecar: wanted 17179869180 bytes at offset 39, " +
                         std::to_string(good.size() - 39) + " left"});
    return cases;
}

TEST(Sidecar, DamagedFilesAreRefusedWithTheirFault) {
    for (const DamagedCase& c : damaged_cases()) {
        auto r = Sidecar::decode(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().message, c.message) << c.what;
    }
}

// Each graph breaks one rule: it covers too few rows, its entry is past the last row, or a link
// leads out of range. In the third case row 1's layer 1 holds 2 and layer 2 holds 5, and the first
// bad link, 2, is the one reported.
TEST(Sidecar, DamagedHnswBlocksAreRefused) {
    struct Case {
        std::vector<std::vector<std::vector<std::uint32_t>>> layers;
        std::uint32_t entry;
        std::string message;
    };
    const Case cases[] = {
        {{{{1}}}, 0, "hnsw adjacency covers 1 rows but the sidecar holds 2"},
        {{{{1}}, {{0}}}, 2, "hnsw entry point 2 out of range (count 2)"},
        {{{{1}, {0}}, {{0}, {2}, {5}}}, 0, "hnsw neighbour 2 of row 1 at layer 1 is out of range (count 2)"},
    };
    for (const Case& c : cases) {
        Sidecar s = two_rows();
        s.hnsw = Hnsw::from_lists(c.layers, {0, 0, 0}, c.entry);
        EXPECT_EQ(decode_error(encode_sidecar(s)), c.message);
    }
    // Counts the remaining bytes cannot hold end in a truncation, not in a
    // reservation of that size.
    Sidecar s = two_rows();
    s.hnsw = Hnsw::from_lists({{{1}}, {{0}}}, {0, 0, 0}, 0);
    Bytes b = encode_sidecar(s);
    // Counts back from the end of the image to find the HNSW block, so the offsets below do not
    // depend on the header's size.
    const std::size_t block = b.size() - 4 * 2 - 4 * 4 - 4 * 5;
    put_u32(b, block + 16, 0xFFFFFFFFu);  // row count R
    put_u32(b, block + 24, 0xFFFFFFFFu);  // first row's neighbour count
    // 0xFFFFFFFF neighbours × 4 bytes = 17179869180 wanted, while only 16 bytes remain, so the
    // decode reports a truncation.
    EXPECT_EQ(decode_error(b), "truncated sidecar: wanted 17179869180 bytes at offset " +
                                   std::to_string(block + 28) + ", 16 left");
}

// Gives each test its own temporary directory, named from the run's random seed and the test name.
// touch creates a one-byte file of the given name in it.
class SidecarFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvra_sidecar_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    std::filesystem::path dir_;
};

TEST_F(SidecarFiles, DiscoverListsSidecarsByAttribute) {
    // Of these names, only "g.db.vec.emb" and "g.db.vec.a.b" match. "g.db.vec." has an empty
    // attribute, and "g.dbx" and "h.db" belong to other databases.
    for (const char* name : {"g.db", "g.db.vec.emb", "g.db.vec.a.b", "g.db.vec.", "g.dbx.vec.emb", "h.db.vec.emb"}) {
        touch(name);
    }
    std::filesystem::create_directory(dir_ / "g.db.vec.dir");
    const auto found = Sidecar::discover(dir_ / "g.db");
    // The results are ordered by attribute: "a.b", "dir", "emb". The directory "g.db.vec.dir" is
    // included because matching goes by name.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].first, "a.b");
    EXPECT_EQ(found[0].second, dir_ / "g.db.vec.a.b");
    EXPECT_EQ(found[1].first, "dir");
    EXPECT_EQ(found[2].first, "emb");
    // A directory that matches is listed and then refused: only regular files are read.
    auto read = Sidecar::read_from_path(found[1].second);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, support::IoErrorKind::InvalidInput) << read.error().message;
    EXPECT_EQ(read.error().message, "not a regular file");

    EXPECT_TRUE(Sidecar::discover(dir_ / "missing" / "g.db").empty());
    // A leading "./" in the path still matches "g.db". A database path "/" or a sidecar path "d/"
    // has no file name, so neither yields an attribute.
    EXPECT_EQ(Sidecar::attr_from_path("g.db", "./g.db.vec.x"), "x");
    EXPECT_EQ(Sidecar::attr_from_path("/", "/g.db.vec.x"), std::nullopt);
    EXPECT_EQ(Sidecar::attr_from_path("d/g.db", "d/"), std::nullopt);
}

TEST_F(SidecarFiles, DiscoverWithoutDirectoryLooksInWorkingDirectory) {
    touch("w.db.vec.v");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const auto found = Sidecar::discover("w.db");
    // The working directory is restored before any ASSERT, so a failure cannot return early and
    // leave it changed.
    std::filesystem::current_path(cwd);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "v");
    // A database path with no directory part is searched in ".", and the returned paths start with
    // ".".
    EXPECT_EQ(found[0].second, std::filesystem::path(".") / "w.db.vec.v");
}

TEST_F(SidecarFiles, ReadPrefixesDecodingFaultsWithThePath) {
    const auto path = dir_ / "g.db.vec.emb";
    ASSERT_TRUE(write_sidecar(path, two_rows()));
    auto ok = Sidecar::read_from_path(path);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->ids.size(), 2u);
    // Cut to 7 bytes, the file fails as its image does, and the message is prefixed with the
    // file's path.
    std::filesystem::resize_file(path, 7);
    auto bad = Sidecar::read_from_path(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, support::IoErrorKind::UnexpectedEof);
    EXPECT_EQ(bad.error().message, path.string() + ": truncated sidecar: wanted 8 bytes at offset 0, 7 left");
    auto missing = Sidecar::read_from_path(dir_ / "nothing");
    ASSERT_FALSE(missing);
    // A missing file is reported as NotFound, not as a decode fault.
    EXPECT_EQ(missing.error().kind, support::IoErrorKind::NotFound);
}

// Writes each damaged image to a file in turn. Reading the file must give the same kind and
// message as decoding the bytes, with "path: " in front.
TEST_F(SidecarFiles, AFileGivesTheFaultsOfItsImage) {
    const auto path = dir_ / "g.db.vec.emb";
    for (const DamagedCase& c : damaged_cases()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        auto r = Sidecar::read_from_path(path);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().message, path.string() + ": " + c.message) << c.what;
    }
}

// A file far larger than memory (sparse: it takes no disk) is read only as
// far as its header and the sizes it declares lead: a bad header is found
// at once, and bytes past the declared sections are never read.
TEST_F(SidecarFiles, AHugeFileIsReadOnlyAsFarAsItsHeaderLeads) {
    // 64 GiB, made sparse by resize_file, so the test needs no real disk or memory of that size.
    constexpr std::uintmax_t kHuge = std::uintmax_t{64} << 30;
    const auto path = dir_ / "g.db.vec.emb";
    struct Case {
        const char* what;
        Bytes head;
        std::string message;  // empty: decodes
    };
    Bytes huge_rows = encode_sidecar(two_rows());
    // With 0xFFFFFFFF rows the ids need 16 GiB, which the 64 GiB file can hold, so no truncation
    // is raised. Instead, the bytes read as ids after 3 and 9 are not strictly ascending, and that
    // is the fault reported.
    put_u32(huge_rows, kRowsAt, 0xFFFFFFFFu);
    const Case cases[] = {
        {"zeros", Bytes(), "not a Kelvra vector sidecar (bad magic)"},
        {"a good file with a long tail", encode_sidecar(two_rows()), ""},
        {"a row count the size allows", huge_rows, "sidecar ids must be strictly ascending"},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.head.data()), static_cast<std::streamsize>(c.head.size()));
        // Padding with zeros to 64 GiB puts a long tail after each head. A good image must still
        // decode, since bytes after the declared sections are ignored.
        std::filesystem::resize_file(path, kHuge);
        auto r = Sidecar::read_from_path(path);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(r->ids, two_rows().ids);
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message, path.string() + ": " + c.message) << c.what;
        }
    }
}

}  // namespace
}  // namespace kelvra::vector
