// Where a runtime's triple index comes from: the file when it matches the
// stored graph, else a build that writes the file, under the switches that
// force building, stop writing and trace the outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

// Changes made before the index is first obtained: the file of the stored
// edges is read and brought up to them, never rewritten; a change the log
// cannot carry (an edge label) or a file that is not used gives a build.
TEST_F(IndexSourceTest, UnsavedChangesBeforeTheFirstUseAreBroughtIntoTheFileIndex) {
    {
        store::LazyGraphStore first = open_ok(path());
        load_or_build_triple_index(first);
    }
    const std::vector<std::uint8_t> file = read_bytes(ltj());
    store::LazyGraphStore s = open_ok(path());
    const std::uint32_t added = s.insert_edge(0, 1, true, label_set({"NEW"}), {});
    s.delete_edge(1);
    std::shared_ptr<const TripleIndex> index;
    EXPECT_EQ(traced(s, &index), "");
    EXPECT_TRUE(index->label_ids.contains("NEW"));
    ASSERT_EQ(index->delta.added[0].size(), 1u);
    EXPECT_EQ(index->delta.added[0][0][3], added);
    EXPECT_TRUE(index->delta.removed.contains(1));
    EXPECT_EQ(read_bytes(ltj()), file);

    // Damaged: refused with its reason, built, and not written over.
    std::vector<std::uint8_t> damaged = file;
    damaged.resize(damaged.size() - 3);
    write_bytes(ltj(), damaged);
    EXPECT_EQ(traced(s, &index), "  LTJ sidecar not used: sidecar is damaged: checksum mismatch\n");
    EXPECT_TRUE(index->label_ids.contains("NEW"));
    EXPECT_FALSE(index->delta.in_effect());
    EXPECT_EQ(read_bytes(ltj()), damaged);

    write_bytes(ltj(), file);
    s.add_edge_label(0, "OLD");
    EXPECT_EQ(traced(s, &index), "");
    EXPECT_TRUE(index->label_ids.contains("OLD"));
    EXPECT_FALSE(index->delta.in_effect());
    EXPECT_EQ(read_bytes(ltj()), file);
}

// The small graph's edges with the directed ones first: a save keeps every id.
GraphBuilder directed_first_graph() {
    GraphBuilder g;
    g.node("a", label_set({"Person"}), PropertyMap{{"name", Value("Ann")}});
    g.node("b", label_set({"Person"}));
    g.node("c", label_set({"City"}));
    g.edge("e0", 0, 1, true, label_set({"KNOWS"}));
    g.edge("e1", 1, 0, true, label_set({"KNOWS"}));
    g.edge("e2", 0, 2, true, label_set({"LIVES"}));
    g.edge("e3", 1, 2, false, label_set({"NEAR"}));
    return g;
}

// What a connection's save does: the store's save, then the triple index file
// of the new file from the index held.
bool save_with_index(store::LazyGraphStore& s, const std::string& p, const std::shared_ptr<const TripleIndex>& held) {
    store::LazyGraphStore::SavedFile saved;
    auto written = s.save(p, &saved);
    EXPECT_TRUE(written.has_value()) << written.error().message;
    return write_after_save(held.get(), saved.same_edges,
                            {p, saved.node_count, saved.edge_count, saved.graph_id});
}

TEST_F(IndexSourceTest, SaveThatKeepsTheEdgesLeavesTheFileForTheNewDatabase) {
    directed_first_graph().write(path("kept"));
    const std::string db = path("kept");
    const std::string side = db + ".ltj";
    store::LazyGraphStore s = open_ok(db);
    std::shared_ptr<const TripleIndex> held = load_or_build_triple_index(s);
    const std::vector<std::uint8_t> before_save = read_bytes(side);
    s.set_node_prop(0, "name", Value("Amy"));  // a property change keeps every edge
    ASSERT_TRUE(save_with_index(s, db, held));

    // The new file reads its own triple index file: nothing rebuilt or written.
    {
        store::LazyGraphStore copy = open_copy(db);
        std::filesystem::copy_file(side, db + "-copy0.ltj");
        std::shared_ptr<const TripleIndex> loaded;
        EXPECT_EQ(traced(copy, &loaded), "");
        EXPECT_EQ(loaded->labels, held->labels);
        EXPECT_EQ(loaded->tuple_count(), held->tuple_count());
        // Byte for byte the file a build from the new file writes.
        const TripleIndex built = TripleIndex::from_graph_impl(copy, false);
        EXPECT_EQ(persist::encode(*loaded, *copy.index_sidecar_key()), persist::encode(built, *copy.index_sidecar_key()));
    }
    // The store goes on under the new file's key: its own reads take the file too.
    EXPECT_EQ(traced(s), "");

    // The file of the replaced database, put back (as a crash before the new
    // one was written would leave it), is never taken for the new one.
    write_bytes(side, before_save);
    store::LazyGraphStore copy = open_copy(db);
    std::filesystem::copy_file(side, db + "-copy1.ltj");
    const std::string trace = traced(copy);
    EXPECT_TRUE(trace.starts_with("  LTJ sidecar not used: graph changed")) << trace;
}

TEST_F(IndexSourceTest, SaveThatRenumbersOrRelabelsEdgesLeavesNoFile) {
    const std::string db = path("changed");
    const std::function<void(store::LazyGraphStore&)> changes[] = {
        [](store::LazyGraphStore& s) { s.insert_edge(2, 0, true, label_set({"KNOWS"}), {}); },
        [](store::LazyGraphStore& s) { s.delete_edge(1); },
        [](store::LazyGraphStore& s) { s.insert_node(label_set({"City"}), {}); },
        [](store::LazyGraphStore& s) { s.add_edge_label(0, "OLD"); },
    };
    for (const auto& change : changes) {
        directed_first_graph().write(db);
        store::LazyGraphStore s = open_ok(db);
        const std::shared_ptr<const TripleIndex> held = load_or_build_triple_index(s);
        change(s);
        EXPECT_FALSE(save_with_index(s, db, held));
        EXPECT_FALSE(std::filesystem::exists(db + ".ltj"));
        std::filesystem::remove(db);
    }
    // Undirected edges stored before directed ones are renumbered by a save.
    store::LazyGraphStore s = open_ok(path());
    const std::shared_ptr<const TripleIndex> held = load_or_build_triple_index(s);
    EXPECT_FALSE(save_with_index(s, path(), held));
    EXPECT_FALSE(std::filesystem::exists(ltj()));
    // With no index held, none is written.
    directed_first_graph().write(db);
    store::LazyGraphStore t = open_ok(db);
    EXPECT_FALSE(save_with_index(t, db, nullptr));
    EXPECT_FALSE(std::filesystem::exists(db + ".ltj"));
}

}  // namespace
}  // namespace kelvra::testing
