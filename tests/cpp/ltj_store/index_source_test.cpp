// Where a runtime's triple index comes from: the file when it matches the
// stored graph, else a build that writes the file, under the switches that
// force building, stop writing and trace the outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "../lazy_store/lazy_fixture.hpp"
#include "../ltj/ltj_fixture.hpp"
#include "runtime/ltj/index_source.hpp"

namespace kelvra::testing {
namespace {

using namespace runtime::ltj;
using test::ScopedEnv;

class IndexSourceTest : public LazyStoreTest {
protected:
    void SetUp() override { small_graph().write(path()); }

    // The trace lines of one load_or_build.
    std::string traced(const store::LazyGraphStore& s, std::shared_ptr<const TripleIndex>* out = nullptr) {
        ScopedEnv trace("KELVRA_TRACE_OPEN", "");
        ::testing::internal::CaptureStderr();
        auto index = load_or_build_triple_index(s);
        if (out != nullptr) *out = index;
        std::string text = ::testing::internal::GetCapturedStderr();
        // The timing line ends every trace; drop it.
        const std::size_t at = text.find("  LTJ succ0 tables: ");
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 4), " ms\n");
        return text.substr(0, at);
    }
    std::string ltj() const { return path() + ".ltj"; }

    ScopedEnv source_{"KELVRA_LTJ_SOURCE", nullptr};
    ScopedEnv persist_{"KELVRA_LTJ_PERSIST", nullptr};
    ScopedEnv repr_{"KELVRA_LTJ_REPR", nullptr};
    ScopedEnv compact_{"KELVRA_LTJ_COMPACT", nullptr};
};

TEST_F(IndexSourceTest, BuildsAndWritesOnceThenReadsTheFile) {
    store::LazyGraphStore s = open_ok(path());
    std::shared_ptr<const TripleIndex> built;
    EXPECT_EQ(traced(s, &built), "  LTJ sidecar written: " + ltj() + "\n");
    ASSERT_TRUE(std::filesystem::exists(ltj()));
    const auto written_at = std::filesystem::last_write_time(ltj());
    std::shared_ptr<const TripleIndex> loaded;
    EXPECT_EQ(traced(s, &loaded), "");
    EXPECT_EQ(loaded->labels, built->labels);
    EXPECT_EQ(loaded->tuple_count(), built->tuple_count());
    EXPECT_NE(loaded->compact(), nullptr);
    EXPECT_EQ(std::filesystem::last_write_time(ltj()), written_at);
    {
        // Forced building ignores the valid file and writes a fresh one;
        // "Build" does not force it.
        ScopedEnv source("KELVRA_LTJ_SOURCE", "build");
        EXPECT_EQ(traced(s), "  LTJ sidecar written: " + ltj() + "\n");
    }
    {
        ScopedEnv source("KELVRA_LTJ_SOURCE", "Build");
        EXPECT_EQ(traced(s), "");
    }
    {
        // The other form is not used, and the build overwrites the file.
        ScopedEnv repr("KELVRA_LTJ_REPR", "array");
        EXPECT_EQ(traced(s), "  LTJ sidecar not used: sidecar holds the compact index, this session wants array\n"
                             "  LTJ sidecar written: " + ltj() + "\n");
        EXPECT_EQ(traced(s), "");
    }
}

TEST_F(IndexSourceTest, DamagedFileIsRebuiltAndReplaced) {
    store::LazyGraphStore s = open_ok(path());
    load_or_build_triple_index(s);
    auto bytes = read_bytes(ltj());
    bytes.resize(bytes.size() - 3);
    {
        std::ofstream out(ltj(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(traced(s), "  LTJ sidecar not used: sidecar is damaged: checksum mismatch\n"
                         "  LTJ sidecar written: " + ltj() + "\n");
    EXPECT_EQ(traced(s), "");
}

TEST_F(IndexSourceTest, NothingIsWrittenWhenSwitchedOffOrWithUnsavedChanges) {
    store::LazyGraphStore s = open_ok(path());
    {
        ScopedEnv persist("KELVRA_LTJ_PERSIST", "0");
        EXPECT_EQ(traced(s), "");
        EXPECT_FALSE(std::filesystem::exists(ltj()));
    }
    {
        ScopedEnv persist("KELVRA_LTJ_PERSIST", "00");
        EXPECT_EQ(traced(s), "  LTJ sidecar written: " + ltj() + "\n");
    }
    std::filesystem::remove(ltj());
    const std::uint32_t e = s.insert_edge(0, 1, true, label_set({"NEW"}), {});
    std::shared_ptr<const TripleIndex> index;
    EXPECT_EQ(traced(s, &index), "");
    EXPECT_FALSE(std::filesystem::exists(ltj()));
    EXPECT_TRUE(index->label_ids.contains("NEW"));
    EXPECT_EQ(index->base_edge_bound, e + 1);
}

}  // namespace
}  // namespace kelvra::testing
