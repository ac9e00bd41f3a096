// A database file written straight from CSV columns: the columns as a graph
// source, the inferred DEFAULT graph type and the import entry, all checked
// against the in-memory graph that build_graph makes of the same columns.
#include "store/csv_database.hpp"

#include "../pager/temp_dir.hpp"
#include "csv_fixture.hpp"
#include "model/csv_import.hpp"
#include "pager/pager.hpp"
#include "store/catalog.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace kelvra;
using model::MemoryGraphStore;
using model::PropertyMap;
using model::csv_loader::CsvGraphColumns;
using csv_test::CsvDirTest;

class CsvDatabase : public CsvDirTest {
protected:
    CsvGraphColumns load() {
        auto r = model::csv_loader::load_csv_columns(dir());
        if (!r) ADD_FAILURE() << r.error().message;
        return r ? std::move(r->columns) : CsvGraphColumns{};
    }

    // Nodes keyed by vid and by <label>_id, one repeated within its file and
    // in a later file; edges with their own names and generated ones, in two
    // files of one label whose "w" column changes type; cells of every type
    // present, absent and dropped, Text cells holding JSON or not; an edge
    // file of only skipped rows. Edges c->a and d->a join one group, with a
    // text "w" before a float one.
    void write_mixed() {
        write("spanner_import_config.json", R"({"files": [
            {"path": "person.csv", "columns": {"vid": "STRING", "age": "INT64", "h": "FLOAT", "ok": "BOOL", "tags": "STRING"}},
            {"path": "city.csv", "columns": {"city_id": "STRING", "pop": "INT64"}},
            {"path": "student.csv", "columns": {"vid": "STRING", "school": "STRING"}},
            {"path": "knows2.csv", "label": "person_knows_person", "columns": {"src_id": "S", "dst_id": "S", "w": "STRING"}},
            {"path": "person_knows_person.csv", "columns": {"src_id": "S", "dst_id": "S", "vid": "S", "w": "FLOAT", "on": "BOOL", "since": "INT64", "note": "JSON"}},
            {"path": "person_lives_in_city.csv", "columns": {"src_id": "S", "dst_id": "S"}},
            {"path": "gone.csv", "label": "person_gone_city", "columns": {"src_id": "S", "dst_id": "S", "x": "INT64"}}
        ]})");
        write("person.csv",
              "vid,age,h,ok,tags\n"
              "a,30,1.5,true,[1, 2.5]\n"
              "b,x,y,1,{\"k\": [true, \"s\"], \"e\": []}\n"
              "c,,,,\n"
              "a,99,2,false,again\n"
              "d,-4,inf,no,\" [\"\"q\"\"]\"\n");
        // The first city has no "pop": the type comes from a later one.
        write("city.csv", "city_id,pop\n1,\n007,100\n2,abc\n");
        write("student.csv", "vid,school\nb,MIT\ne,ETH\na,x\n");
        write("person_knows_person.csv",
              "src_id,dst_id,vid,w,on,since,note\n"
              "a,b,k1,0.5,TRUE,2001,{\"z\": 1}\n"
              "b,c,k2,bad,0,,plain\n"
              "c,a,k3,2.5,,+7,[1\n"
              "a,zz,k4,1,1,1,1\n"
              "e,d,k5,-0.0,true,-9,{\"n\": null}\n"
              "d,e,k6,,false,5,[[1], {\"a\": 2}]\n");
        write("knows2.csv", "src_id,dst_id,w\na,c,heavy\nb,e,[1]\nd,a,light\n");
        write("person_lives_in_city.csv", "src_id,dst_id\na,1\nb,007\ne,2\n");
        write("gone.csv", "src_id,dst_id,x\nzz,1,3\n");
    }

    // Seventy node labels, more node groups than the per-run table of
    // endpoint pairs holds, with edges of one label among them.
    void write_many_groups() {
        std::string config = R"({"files": [)";
        std::string edges = "src_id,dst_id,w\n";
        for (int i = 0; i < 70; ++i) {
            std::string label = "n" + std::to_string(i);
            config += R"({"path": ")" + label + R"(.csv", "columns": {"vid": "S", "v": "INT64"}},)";
            write(label + ".csv", "vid,v\nk" + std::to_string(i) + "," + std::to_string(i) + "\n");
            edges += "k" + std::to_string(i) + ",k" + std::to_string((i * 7) % 70) + "," +
                     (i % 3 == 0 ? "" : i % 3 == 1 ? "1" : "t") + "\n";
        }
        config += R"({"path": "e.csv", "columns": {"src_id": "S", "dst_id": "S", "w": "STRING"}}]})";
        write("spanner_import_config.json", config);
        write("e.csv", edges);
    }

    // The DEFAULT graph type the former route gives: the in-memory graph
    // saved, opened and inferred.
    types::Schema reopened_schema(const CsvGraphColumns& columns, const std::string& name) {
        auto graph = model::csv_loader::build_graph(columns);
        EXPECT_TRUE(graph) << graph.error().message;
        const std::string path = this->path(name);
        auto saved = graph->save(path);
        EXPECT_TRUE(saved) << saved.error().to_string();
        auto store = store::LazyGraphStore::open(path);
        EXPECT_TRUE(store) << store.error().message;
        return store->infer_schema();
    }
};

// The properties handed over as names and values, which must be sorted
// and unique.
PropertyMap props_of(const store::io::ElementParts& parts) {
    EXPECT_EQ(parts.props, nullptr);
    EXPECT_EQ(parts.prop_names.size(), parts.prop_values.size());
    EXPECT_TRUE(std::ranges::adjacent_find(parts.prop_names, std::greater_equal<>{}) == parts.prop_names.end());
    PropertyMap props;
    for (std::size_t k = 0; k < std::min(parts.prop_names.size(), parts.prop_values.size()); ++k)
        if (parts.prop_values[k] != nullptr) props.insert_or_assign(parts.prop_names[k], *parts.prop_values[k]);
    return props;
}

// Every element the source hands over is the in-memory graph's.
TEST_F(CsvDatabase, SourceHandsOverTheInMemoryGraph) {
    write_mixed();
    CsvGraphColumns columns = load();
    auto graph = model::csv_loader::build_graph(columns);
    ASSERT_TRUE(graph) << graph.error().message;
    const MemoryGraphStore& g = *graph;
    store::CsvGraphSource source(columns);
    ASSERT_EQ(source.node_count(), g.num_nodes);
    ASSERT_EQ(source.edge_count(), g.num_edges);
    ASSERT_EQ(g.num_edges, 11u);  // k4 and gone.csv's row are skipped
    EXPECT_EQ(source.edge_directions(), nullptr);

    std::string buffer;
    store::io::ElementParts parts;
    for (std::uint32_t i = 0; i < g.num_nodes; ++i) {
        EXPECT_EQ(source.node_name(i, buffer), g.node_names[i]);
        source.node_parts(i, parts);
        ASSERT_NE(parts.label_set, nullptr);
        EXPECT_EQ(*parts.label_set, g.node_label_sets[i]) << g.node_names[i];
        EXPECT_EQ(props_of(parts), g.node_properties[i]) << g.node_names[i];
    }
    // Asked out of order, as the writer's name index may ask.
    for (std::uint32_t e : {7u, 0u, 5u, 10u, 6u, 1u, 2u, 3u, 4u, 9u, 8u}) {
        EXPECT_EQ(source.edge_name(e, buffer), g.edge_names[e]);
        source.edge_parts(e, parts);
        EXPECT_EQ(parts.label_set, nullptr);
        std::vector<std::string> labels(parts.label_names.begin(), parts.label_names.end());
        EXPECT_EQ(labels, MemoryGraphStore::label_strings(g.edge_label_sets[e])) << e;
        EXPECT_EQ(props_of(parts), g.edge_properties[e]) << g.edge_names[e];
        EXPECT_EQ(source.edge_sources()[e], g.edge_src[e]);
        EXPECT_EQ(source.edge_targets()[e], g.edge_tgt[e]);
    }
    // Spot checks that the fixture reaches what it means to.
    EXPECT_EQ(g.edge_names[3], "k1");
    EXPECT_EQ(g.edge_names[0], "e0");
    EXPECT_EQ(MemoryGraphStore::label_strings(g.node_label_sets[0]), (std::vector<std::string>{"person", "person", "student"}));
    EXPECT_EQ(g.edge_properties[0], (PropertyMap{{"w", model::Value("heavy")}}));
}

TEST_F(CsvDatabase, InferredSchemaIsTheReopenedFilesSchema) {
    write_mixed();
    CsvGraphColumns mixed = load();
    EXPECT_EQ(store::infer_csv_schema(mixed), reopened_schema(mixed, "mixed.db"));

    std::filesystem::remove(path("spanner_import_config.json"));
    write_many_groups();
    CsvGraphColumns many = load();
    ASSERT_EQ(many.edge_count(), 70u);
    types::Schema schema = store::infer_csv_schema(many);
    EXPECT_EQ(schema.edges->size(), 70u);
    EXPECT_EQ(schema, reopened_schema(many, "many.db"));
}

// The imported file holds the graph, and its catalog is what a fresh open
// and the install of the inferred type leave.
TEST_F(CsvDatabase, ImportWritesTheGraphWithItsDefault) {
    write_mixed();
    CsvGraphColumns columns = load();
    const std::string old_path = path("old.db");
    reopened_schema(columns, "old.db");
    auto old_store = store::LazyGraphStore::open(old_path);
    ASSERT_TRUE(old_store);
    old_store->catalog_mut().install_default(old_store->infer_schema());

    const std::string db = path("new.db");
    std::vector<std::string> warnings;
    auto imported = store::import_csv_database(dir(), db, [&](const model::csv_loader::CsvImportReport& report) {
        warnings.push_back(report.warning());
        return true;
    });
    ASSERT_TRUE(imported) << imported.error().error.message;
    EXPECT_TRUE(imported->written);
    EXPECT_EQ(warnings, (std::vector<std::string>{imported->report.warning()}));
    EXPECT_EQ(imported->report.skipped_rows, 2u);

    auto store = store::LazyGraphStore::open(db);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->catalog().to_json(), old_store->catalog().to_json());
    EXPECT_FALSE(store->catalog().default_needs_refresh());
    const MemoryGraphStore a = store->materialize_to_graph();
    const MemoryGraphStore b = old_store->materialize_to_graph();
    EXPECT_EQ(a.node_names, b.node_names);
    EXPECT_EQ(a.node_label_sets, b.node_label_sets);
    EXPECT_EQ(a.node_properties, b.node_properties);
    EXPECT_EQ(a.edge_names, b.edge_names);
    EXPECT_EQ(a.edge_label_sets, b.edge_label_sets);
    EXPECT_EQ(a.edge_properties, b.edge_properties);
    EXPECT_EQ(a.edge_src, b.edge_src);
    EXPECT_EQ(a.edge_tgt, b.edge_tgt);
    EXPECT_EQ(a.edge_directed, b.edge_directed);
}

TEST_F(CsvDatabase, ImportErrorsTellTheStep) {
    write_mixed();
    // Stopped before writing: no file.
    auto stopped = store::import_csv_database(dir(), path("a.db"), [](const auto&) { return false; });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->written);
    EXPECT_FALSE(std::filesystem::exists(path("a.db")));

    write("taken.db", "x");
    auto taken = store::import_csv_database(dir(), path("taken.db"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().step, store::CsvImportStep::Save);
    EXPECT_EQ(taken.error().error.kind, support::IoErrorKind::AlreadyExists);

    write("spanner_import_config.json", "[]");
    auto bad = store::import_csv_database(dir(), path("b.db"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().step, store::CsvImportStep::Load);
    EXPECT_EQ(bad.error().error.message, "missing 'files' array");
    EXPECT_FALSE(std::filesystem::exists(path("b.db")));
}

}  // namespace

namespace {

// Without a "vid" column edges are named "e<id>"; nodes keyed "e1" and "e3"
// share those names (and "e02", "e" or "e1x" do not), which the source works
// out itself: the file must be the one the in-memory graph writes.
TEST_F(CsvDatabase, GeneratedEdgeNamesSharedWithNodes) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "n.csv", "columns": {"vid": "STRING"}},
        {"path": "r.csv", "columns": {"src_id": "S", "dst_id": "S"}}]})");
    write("n.csv", "vid\ne3\ne02\ne\ne1x\ne1\ne9\n");
    write("r.csv", "src_id,dst_id\ne3,e1\ne1,e3\ne02,e\ne,e1x\ne9,e9\n");
    CsvGraphColumns columns = load();
    store::CsvGraphSource source(columns);
    const auto known = source.name_ids();
    ASSERT_TRUE(known.has_value());
    // Edge ordinals follow the six nodes: e1 and e3 repeat nodes 4 and 0.
    EXPECT_EQ(known->repeats(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 4}, {9, 0}}));

    ASSERT_TRUE(store::io::save_graph(source, path("columns.db")).has_value());
    auto graph = model::csv_loader::build_graph(columns);
    ASSERT_TRUE(graph) << graph.error().message;
    ASSERT_TRUE(graph->save(path("memory.db")));
    auto without_graph_id = [](const std::string& file) {
        {
            auto pager = pager::Pager::open_with_cache(file, 4);
            EXPECT_TRUE(pager);
            pager->header().graph_id = 0;
            EXPECT_TRUE(pager->write_header());
        }
        return kelvra::testing::read_bytes(file);
    };
    EXPECT_TRUE(without_graph_id(path("columns.db")) == without_graph_id(path("memory.db")));
}

}  // namespace

namespace {

using kelvra::store::auto_index_cache::PairKeys;

// The entries an import writes into the key file, as (label, prop, from).
using KeyEntry = std::tuple<std::string, std::string, std::uint64_t>;

TEST_F(CsvDatabase, AnImportRecordsItsConsecutiveIntColumnsAsTheRecordBuildFindsThem) {
    struct Case {
        const char* name;
        const char* config;
        std::vector<std::pair<const char*, const char*>> files;
        std::vector<KeyEntry> entries;
    };
    const char* people = R"({"files": [{"path": "person.csv", "columns": {"vid": "STRING", "id": "INT64", "n": "INT64", "f": "FLOAT"}}]})";
    const std::vector<Case> cases = {
        {"consecutive and not", people, {{"person.csv", "vid,id,n,f\na,-2,5,1\nb,-1,7,2\nc,0,6,3\nd,1,8,4\n"}},
         {{"person", "id", static_cast<std::uint64_t>(-2)}}},
        {"a cell missing", people, {{"person.csv", "vid,id,n,f\na,1,5,1\nb,,6,2\nc,3,7,3\n"}}, {{"person", "n", 5}}},
        {"a cell that does not parse", people, {{"person.csv", "vid,id,n,f\na,1,5,1\nb,x,6,2\nc,3,7,3\n"}},
         {{"person", "n", 5}}},
        {"a key repeated in its file", people, {{"person.csv", "vid,id,n,f\na,1,5,1\nb,2,6,2\na,3,7,3\n"}}, {}},
        {"a label given to a node of another file",
         R"({"files": [{"path": "person.csv", "columns": {"vid": "STRING", "id": "INT64"}},
                       {"path": "student.csv", "columns": {"vid": "STRING", "id": "INT64"}}]})",
         {{"person.csv", "vid,id\na,1\nb,2\n"}, {"student.csv", "vid,id\nc,10\na,11\nd,12\n"}},
         {{"person", "id", 1}}},
        {"two files of one label",
         R"({"files": [{"path": "person.csv", "columns": {"vid": "STRING", "id": "INT64"}},
                       {"path": "more/person.csv", "columns": {"vid": "STRING", "id": "INT64"}}]})",
         {{"person.csv", "vid,id\na,1\nb,2\n"}, {"more/person.csv", "vid,id\nc,3\nd,4\n"}}, {}},
    };
    std::filesystem::create_directories(path("more"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("spanner_import_config.json", c.config);
        for (const auto& [file, text] : c.files) write(file, text);
        std::vector<KeyEntry> found;
        for (const PairKeys& e : store::csv_consecutive_keys(load())) {
            EXPECT_EQ(e.shape, PairKeys::Shape::Consecutive);
            found.emplace_back(e.label, e.prop, e.from);
        }
        EXPECT_EQ(found, c.entries);

        // Written beside an import as the module writes it, each entry
        // answers as the record build of the stored file does.
        const std::string db = path(std::string("k") + std::to_string(&c - cases.data()) + ".db");
        const std::string key_file = store::auto_index_cache::path_for(db);
        auto imported = store::import_csv_database(dir(), db, {}, [&](CsvGraphColumns& columns, std::uint64_t id) {
            const auto keys = store::csv_consecutive_keys(columns);
            ASSERT_TRUE(store::auto_index_cache::write(
                key_file, keys,
                {id, static_cast<std::uint32_t>(columns.node_count()), static_cast<std::uint32_t>(columns.edge_count())}));
        });
        ASSERT_TRUE(imported) << imported.error().error.message;
        for (const auto& [label, prop, from] : c.entries) {
            for (const store::IndexKind kind : {store::IndexKind::Hash, store::IndexKind::BTree}) {
                auto describe = [&]() {
                    auto s = store::LazyGraphStore::open(db);
                    EXPECT_TRUE(s);
                    std::optional<store::SecondaryIndex> built = s->build_auto_indexes_of_pair(label, prop, kind);
                    if (!built) return std::string("absent");
                    std::string out;
                    for (const store::IndexSpec& spec : built->specs()) out += spec.name + ";";
                    for (std::int64_t v = -3; v < 15; ++v) {
                        auto ids = built->lookup_eq(label, prop, model::Value(v));
                        out += ids ? std::to_string(ids->size()) + (ids->empty() ? "" : std::to_string(ids->front())) : "-";
                        out += ",";
                    }
                    return out;
                };
                const std::vector<std::uint8_t> before = [&] {
                    std::ifstream in(key_file, std::ios::binary);
                    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
                }();
                const std::string from_file = describe();
                std::filesystem::remove(key_file);
                EXPECT_EQ(from_file, describe()) << label << "." << prop;
                std::ofstream(key_file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
            }
        }
        for (const auto& [file, text] : c.files) std::filesystem::remove(path(file));
    }
}

}  // namespace
