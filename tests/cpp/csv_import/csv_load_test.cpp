// Loading a whole import directory into graph columns.
#include "model/csv_import.hpp"
#include "support/interrupt.hpp"

#include "csv_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kelvra::model;
using namespace kelvra::model::csv_loader;
using kelvra::support::IoErrorKind;
using csv_test::CsvDirTest;
using Names = std::vector<std::string>;

// Adds reading helpers over the loaded columns to the scratch-directory fixture.
class CsvLoad : public CsvDirTest {
protected:
    // A failed load is recorded as a test failure and yields an empty load, so the test's later
    // checks fail instead of dereferencing an error.
    CsvColumnsLoad load() {
        auto r = load_csv_columns(dir());
        if (!r) ADD_FAILURE() << r.error().message;
        return r ? std::move(*r) : CsvColumnsLoad{};
    }

    // The node's primary label comes first, then any extra labels from node_extra_labels in their
    // stored order.
    static Names labels_of(const CsvGraphColumns& g, std::uint32_t node) {
        Names out{g.label_names[g.node_label(node)]};
        if (auto it = g.node_extra_labels.find(node); it != g.node_extra_labels.end())
            for (std::uint32_t l : it->second) out.push_back(g.label_names[l]);
        return out;
    }
    // A linear search by name; on a miss it records a failure and returns node 0, so the remaining
    // checks still run.
    static std::uint32_t node(const CsvGraphColumns& g, std::string_view name) {
        for (std::size_t i = 0; i < g.node_names.size(); ++i)
            if (g.node_names[i] == name) return static_cast<std::uint32_t>(i);
        ADD_FAILURE() << "no node " << name;
        return 0;
    }
    // "src-label->dst name" per edge, in edge order.
    static Names edges_of(const CsvGraphColumns& g) {
        Names out;
        for (std::uint32_t i = 0; i < g.edge_count(); ++i)
            out.push_back(std::string(g.node_names[g.edge_src[i]]) + "-" + g.label_names[g.edge_label(i)] + "->" +
                          std::string(g.node_names[g.edge_tgt[i]]) + " " + g.edge_name(i));
        return out;
    }
};

// A small social graph exercising key columns, duplicate keys, label
// stripping, endpoint detection and edge naming.
TEST_F(CsvLoad, SocialGraph) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "person.csv", "columns": {"person_id": "INT64", "firstName": "STRING", "age": "INT64"}},
        {"path": "student.csv", "columns": {"person_id": "STRING", "school": "STRING"}},
        {"path": "tag.csv", "columns": {"url": "STRING", "name": "STRING"}},
        {"path": "person_likes_tag.csv", "columns": {"SRC_ID": "STRING", "Dst_Id": "STRING", "since": "INT64", "vid": "STRING"}},
        {"path": "rel/knows.csv", "label": "person_knows_person", "columns": {"src_id": "X", "dst_id": "X", "w": "FLOAT"}},
        {"path": "sub.csv", "columns": {"SRC_ID": "STRING"}}
    ]})");
    write("person.csv", "person_id,firstName,age\n1,Ann,41\n2,\"Bo, Jr\",x\n,Nobody,3\n3,Cy,\n");
    // Header order and case differ from the config; node 2 gains the student label, its MIT cell
    // is ignored, and 4 becomes a student-only node.
    write("student.csv", "school,PERSON_ID\nMIT,2\nETH,4\n");
    // Neither column is vid or ends in "_id", so "name" is the key, first in name order, and url
    // stays a property.
    write("tag.csv", "name,url\njazz,http://j\n");
    // SRC_ID and Dst_Id match in any case; row 3 names no node 9 and is skipped, and row 4's "x"
    // drops since but keeps the edge.
    write("person_likes_tag.csv", "src_id,dst_id,since,vid\n1,jazz,2001,L1\n9,jazz,2002,L2\n3,jazz,x,L3\n");
    std::filesystem::create_directories(path("rel"));
    write("rel/knows.csv", "from,to,w\n1,2,0.5\n2,404,1\n\n2,3,\n");
    // With only SRC_ID in its config this is a node file, adding a sixth label to node 1.
    write("sub.csv", "SRC_ID,x\n1,ok\n");
    CsvColumnsLoad r = load();
    const CsvGraphColumns& g = r.columns;

    // Nodes appear in first-seen order across files: "4" first comes from student.csv, "jazz" from
    // tag.csv.
    EXPECT_EQ(g.node_names.to_strings(), (Names{"1", "2", "3", "4", "jazz"}));
    EXPECT_EQ(labels_of(g, node(g, "2")), (Names{"person", "student"}));
    EXPECT_EQ(labels_of(g, node(g, "4")), (Names{"student"}));
    EXPECT_EQ(labels_of(g, node(g, "jazz")), (Names{"tag"}));
    // The key column is no property; a second file's cells for a known key are ignored.
    EXPECT_EQ(g.node_props(node(g, "1")), (PropertyMap{{"firstName", Value("Ann")}, {"age", Value(41)}}));
    EXPECT_EQ(g.node_props(node(g, "2")), (PropertyMap{{"firstName", Value("Bo, Jr")}}));
    EXPECT_EQ(g.node_props(node(g, "4")), (PropertyMap{{"school", Value("ETH")}}));
    EXPECT_EQ(g.node_props(node(g, "jazz")), (PropertyMap{{"url", Value("http://j")}}));

    // sub.csv has only SRC_ID: a node file whose key column is SRC_ID.
    EXPECT_EQ(g.label_names.size(), 6u);
    // Generated names count accepted edges over all files: the two likes edges take ordinals 0 and
    // 1, so the knows edges are e2 and e3.
    EXPECT_EQ(edges_of(g), (Names{"1-likes->jazz L1", "3-likes->jazz L3", "1-knows->2 e2", "2-knows->3 e3"}));
    EXPECT_EQ(g.edge_props(0), (PropertyMap{{"since", Value(2001)}}));
    EXPECT_TRUE(g.edge_props(1).empty());
    EXPECT_EQ(g.edge_props(2), (PropertyMap{{"w", Value(0.5)}}));

    EXPECT_EQ(r.report.skipped_rows, 3u);   // person.csv:4 (no key), person_likes_tag.csv:3, rel/knows.csv:3
    EXPECT_EQ(r.report.dropped_cells, 2u);  // person.csv:3 age, person_likes_tag.csv:4 since
    EXPECT_EQ(r.report.skipped_files, 0u);
    EXPECT_EQ(r.report.places, (Names{"person.csv:3", "person.csv:4", "person_likes_tag.csv:3", "person_likes_tag.csv:4",
                                      "rel/knows.csv:3"}));
    EXPECT_EQ(r.report.warning(),
              "CSV import: 3 rows were skipped (no key, or an endpoint key that names no node) and 2 cells were "
              "dropped (not a number of the column's type); first at person.csv:3, person.csv:4, "
              "person_likes_tag.csv:3, person_likes_tag.csv:4, rel/knows.csv:3");
}

// Each case writes one node file with one row; the single node name shows which column was chosen
// as the key.
TEST_F(CsvLoad, KeyColumnChoice) {
    struct Case {
        std::string columns;
        std::string header_and_row;
        std::string key;
    } cases[] = {
        {R"({"vid": "S", "a_id": "S"})", "a_id,vid\nA,V\n", "V"},
        {R"({})", "x,VID\nX,V\n", "V"},                             // no columns: "vid", looked up in any case
        {R"({"name": "S", "url": "S"})", "url,name\nU,N\n", "N"},   // first in name order
        {R"({"b_id": "S", "a_id": "S"})", "b_id,a_id\nB,A\n", "A"},  // first ending in "_id"
        {R"({"a_id": "S", "TAG_ID": "S"})", "a_id,TAG_ID\nA,T\n", "T"},
        {R"({"a_ID": "S", "z": "S"})", "a_ID,z\nA,Z\n", "A"},        // "_id" matched exactly: else the first column
    };
    for (const Case& c : cases) {
        // Both files are overwritten in place each round, so every case loads only tag.csv.
        write("spanner_import_config.json", R"({"files": [{"path": "tag.csv", "columns": )" + c.columns + "}]}");
        write("tag.csv", c.header_and_row);
        CsvColumnsLoad r = load();
        EXPECT_EQ(r.columns.node_names.to_strings(), (Names{c.key})) << c.columns;
    }
}

// Labels come from file names ("n_b_n" gives "b", "a" stays "a"), and one.csv's lone column makes
// the whole file skipped.
TEST_F(CsvLoad, EdgeNamesCountAcceptedEdgesAcrossFiles) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "n.csv", "columns": {"vid": "STRING"}},
        {"path": "a.csv", "columns": {"src_id": "S", "dst_id": "S"}},
        {"path": "n_b_n.csv", "columns": {"src_id": "S", "dst_id": "S"}},
        {"path": "one.csv", "columns": {"src_id": "S", "dst_id": "S"}}
    ]})");
    write("n.csv", "vid\nx\ny\n");
    write("a.csv", "s,t\nx,y\nx,missing\ny,x\n");
    write("n_b_n.csv", "src_id,dst_id\ny,y\n");
    write("one.csv", "src\nx\n");
    CsvColumnsLoad r = load();
    // The row naming "missing" is dropped (a.csv:3) without taking an ordinal, so y-a->x is e1,
    // and n_b_n's edge continues at e2.
    EXPECT_EQ(edges_of(r.columns), (Names{"x-a->y e0", "y-a->x e1", "y-b->y e2"}));
    EXPECT_EQ(r.report.skipped_files, 1u);
    EXPECT_EQ(r.report.places, (Names{"a.csv:3", "one.csv:1"}));
}

TEST_F(CsvLoad, EmptyFilesArrayGivesEmptyGraph) {
    write("spanner_import_config.json", R"({"files": []})");
    CsvColumnsLoad r = load();
    EXPECT_TRUE(r.columns.node_names.empty());
    EXPECT_TRUE(r.columns.edge_runs.empty());
    // An empty files array is valid: no nodes, no edge runs and an empty warning.
    EXPECT_TRUE(r.report.clean());
    EXPECT_EQ(r.report.warning(), "");
}

TEST_F(CsvLoad, Errors) {
    // A successful load maps to a sentinel error with message "ok", so a case that wrongly loads
    // fails on its message check.
    auto error_of = [&] {
        auto r = load_csv_columns(dir());
        return r ? kelvra::support::IoError{IoErrorKind::Other, "ok"} : r.error();
    };
    // No configuration written yet, so the directory has none to read.
    auto no_config = error_of();
    EXPECT_EQ(no_config.kind, IoErrorKind::NotFound);

    // n.csv and empty.csv exist so that cases can reach the checks past path lookup.
    write("n.csv", "vid\nx\n");
    write("empty.csv", "");
    struct Case {
        std::string config;
        std::string message;
    } cases[] = {
        {R"({"files": )", "EOF while parsing a value at line 1 column 11"},
        {R"([])", "missing 'files' array"},
        {R"({"files": {}})", "missing 'files' array"},
        {R"({"files": [1]})", "missing 'columns'"},
        // Every entry's columns are checked before any path.
        {R"({"files": [{"path": 3, "columns": {}}, {"path": "n.csv", "columns": []}]})", "missing 'columns'"},
        {R"({"files": [{"path": 3, "columns": {}}]})", "file entry 0 has no 'path' string"},
        {R"({"files": [{"path": "a/..", "columns": {}}]})", "file path 'a/..' names no file"},
        {R"({"files": [{"path": "n.csv", "columns": {}}, {"path": "empty.csv", "columns": {"src_id": "", "dst_id": ""}}]})",
         "empty CSV"},
        {R"({"files": [{"path": "gone.csv", "columns": {}}]})", "No such file or directory (os error 2)"},
        {R"({"files": [{"path": "/dev/zero", "columns": {}}]})", "/dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        write("spanner_import_config.json", c.config);
        EXPECT_EQ(error_of().message, c.message) << c.config;
    }
    // Six hundred nested brackets are refused as invalid data rather than parsed.
    write("spanner_import_config.json", std::string(600, '[') + std::string(600, ']'));
    EXPECT_EQ(error_of().kind, IoErrorKind::InvalidData);

    // A configuration that is no regular file is refused, not read without end.
    std::filesystem::remove(path("spanner_import_config.json"));
    // A link to an endless device stands in for a configuration that is not a regular file.
    std::filesystem::create_symlink("/dev/zero", path("spanner_import_config.json"));
    EXPECT_EQ(error_of().message, path("spanner_import_config.json") + " is not a regular file");
}

}  // namespace

namespace {

using kelvra::types::LabelType;

TEST_F(CsvLoad, BuildsTheInMemoryGraph) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "person.csv", "columns": {"vid": "STRING", "age": "INT64"}},
        {"path": "student.csv", "columns": {"vid": "STRING"}},
        {"path": "person_knows_person.csv", "columns": {"src_id": "S", "dst_id": "S"}}
    ]})");
    write("person.csv", "vid,age\na,1\na,2\nb,x\n");
    write("student.csv", "vid\na\n");
    write("person_knows_person.csv", "src_id,dst_id\na,b\nb,a\nb,zz\n");
    auto r = load_from_csv_dir(dir());
    ASSERT_TRUE(r) << r.error().message;
    const MemoryGraphStore& g = r->graph;
    ASSERT_EQ(g.num_nodes, 2u);
    ASSERT_EQ(g.num_edges, 2u);
    // A key repeated in its own file and in another conjoins the labels in
    // row order, left-nested, repeats included.
    EXPECT_EQ(g.node_label_sets[0],
              LabelType::and_(LabelType::and_(LabelType::label("person"), LabelType::label("person")),
                              LabelType::label("student")));
    EXPECT_EQ(MemoryGraphStore::label_strings(g.node_label_sets[0]), (Names{"person", "person", "student"}));
    EXPECT_EQ(g.node_label_sets[1], LabelType::label("person"));
    EXPECT_EQ(g.node_properties[0], (PropertyMap{{"age", Value(1)}}));
    EXPECT_TRUE(g.node_properties[1].empty());
    EXPECT_EQ(g.edge_label_sets[1], LabelType::label("knows"));
    EXPECT_EQ(g.edge_names, (Names{"e0", "e1"}));
    EXPECT_EQ(g.edge_directed, (std::vector<bool>{true, true}));
    // Node a is the source of edge 0 and the target of edge 1.
    EXPECT_EQ(g.out_edges[0], (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(g.in_edges[0], (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(g.node_ids_by_name.at("b"), 1u);
    // Label indexes list an element once per occurrence of the label.
    EXPECT_EQ(g.node_label_index.at("person"), (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_EQ(g.node_label_index.at("student"), (std::vector<std::uint32_t>{0}));
    // Edges are directed, so knows lists both edges in the directed label index.
    EXPECT_EQ(g.directed_edge_label_index.at("knows"), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(r->report.skipped_rows, 1u);
    EXPECT_EQ(r->report.dropped_cells, 1u);
    EXPECT_EQ(r->report.places, (Names{"person.csv:4", "person_knows_person.csv:4"}));
}

// Files of many rows go through the loader in batches; every row must still
// be taken in file order, with its own cells, across batch ends.
TEST_F(CsvLoad, LongFilesKeepRowOrderAndCells) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "p.csv", "columns": {"p_id": "STRING", "n": "INT64"}},
        {"path": "q.csv", "columns": {"q_id": "STRING"}},
        {"path": "p_r_p.csv", "columns": {"src_id": "S", "dst_id": "S", "w": "INT64"}},
        {"path": "p_s_q.csv", "columns": {"src_id": "S", "dst_id": "S"}}
    ]})");
    // Enough rows to cross batch ends in both the node file and the edge file.
    constexpr std::uint32_t kNodes = 3000;
    constexpr std::uint32_t kEdges = 7000;
    std::string nodes = "p_id,n\n";
    for (std::uint32_t i = 0; i < kNodes; ++i)
        nodes += (i % 7 == 0 ? "a-long-key-that-is-not-stored-inline-" : "k") + std::to_string(i) + "," + std::to_string(i) + "\n";
    write("p.csv", nodes);
    // k5 already exists in p.csv and gains label q; q0 is new and becomes node kNodes.
    write("q.csv", "q_id\nk5\nq0\n");
    // Rebuilds the same key for node i, so edge rows can name nodes by number.
    auto key = [](std::uint32_t i) {
        return (i % 7 == 0 ? "a-long-key-that-is-not-stored-inline-" : "k") + std::to_string(i);
    };
    std::string edges = "src_id,dst_id,w\n";
    std::vector<std::uint32_t> src, tgt;
    std::vector<std::int64_t> weight;
    for (std::uint32_t e = 0; e < kEdges; ++e) {
        // Source and target are spread across all nodes by multiplying by large primes modulo
        // kNodes; the products stay within 32 bits for e below 7000.
        std::uint32_t s = (e * 7919u) % kNodes, t = (e * 104729u + 13u) % kNodes;
        // Edges 999, 1999 and so on name no source node and are skipped, seven rows in all, so the
        // expected arrays leave them out.
        if (e % 1000 == 999) {
            edges += "missing," + key(t) + "," + std::to_string(e) + "\n";
            continue;
        }
        edges += key(s) + "," + key(t) + "," + std::to_string(e) + "\n";
        src.push_back(s);
        tgt.push_back(t);
        weight.push_back(e);
    }
    write("p_r_p.csv", edges);
    // One edge of label s from node 1 to q0 ends the edge list.
    write("p_s_q.csv", "src_id,dst_id\nk1,q0\n");

    auto r = load_from_csv_dir(dir());
    ASSERT_TRUE(r) << r.error().message;
    const MemoryGraphStore& g = r->graph;
    ASSERT_EQ(g.num_nodes, kNodes + 1);
    // 6993 accepted r edges plus the s edge.
    ASSERT_EQ(g.num_edges, src.size() + 1);
    EXPECT_EQ(r->report.skipped_rows, kEdges / 1000);
    // k5 is node 5, since 5 is no multiple of 7 and node order follows p.csv.
    EXPECT_EQ(MemoryGraphStore::label_strings(g.node_label_sets[5]), (Names{"p", "q"}));
    for (std::uint32_t e = 0; e < src.size(); ++e) {
        // Skipped rows take no ordinal, so the accepted edge at position e is named e followed by
        // e.
        ASSERT_EQ(g.edge_names[e], "e" + std::to_string(e));
        ASSERT_EQ(g.edge_src[e], src[e]) << e;
        ASSERT_EQ(g.edge_tgt[e], tgt[e]) << e;
        ASSERT_EQ(g.edge_properties[e], (PropertyMap{{"w", Value(weight[e])}})) << e;
    }
    EXPECT_EQ(g.edge_label_sets.back(), LabelType::label("s"));
    EXPECT_EQ(g.edge_src.back(), 1u);
    EXPECT_EQ(g.edge_tgt.back(), kNodes);
    EXPECT_EQ(g.directed_edge_label_index.at("r").size(), src.size());
    EXPECT_EQ(g.directed_edge_label_index.at("s"), (std::vector<std::uint32_t>{g.num_edges - 1}));
    // Adjacency lists hold every edge once, ascending.
    std::vector<std::vector<std::uint32_t>> out(g.num_nodes), in(g.num_nodes);
    for (std::uint32_t e = 0; e < g.num_edges; ++e) {
        out[g.edge_src[e]].push_back(e);
        in[g.edge_tgt[e]].push_back(e);
    }
    EXPECT_EQ(g.out_edges, out);
    EXPECT_EQ(g.in_edges, in);
    // The last p row keeps its own n cell after all batches.
    EXPECT_EQ(g.node_properties[kNodes - 1], (PropertyMap{{"n", Value(std::int64_t{kNodes - 1})}}));
}

// A line with quotes is unquoted into text the splitter reuses; rows waiting
// for their lookups must keep their own cells.
TEST_F(CsvLoad, QuotedRowsKeepTheirCellsWhileWaiting) {
    write("spanner_import_config.json", R"({"files": [
        {"path": "p.csv", "columns": {"vid": "S", "t": "S"}},
        {"path": "p_r_p.csv", "columns": {"src_id": "S", "dst_id": "S", "vid": "S"}}
    ]})");
    // Quoted cells hold a comma and doubled quotes; "c"'s t unescapes to "q" wrapped in quotes,
    // and b is unquoted between them.
    write("p.csv", "vid,t\n\"a\",\"x, y\"\nb,plain\n\"c\",\"\"\"q\"\"\"\n");
    // A fully quoted row precedes one mixing quoted and plain cells, and both must keep their
    // endpoints and names.
    write("p_r_p.csv", "src_id,dst_id,vid\n\"a\",\"b\",\"r1\"\n\"c\",a,r2\n");
    CsvColumnsLoad r = load();
    const CsvGraphColumns& g = r.columns;
    EXPECT_EQ(g.node_names.to_strings(), (Names{"a", "b", "c"}));
    EXPECT_EQ(g.node_props(0), (PropertyMap{{"t", Value("x, y")}}));
    EXPECT_EQ(g.node_props(2), (PropertyMap{{"t", Value("\"q\"")}}));
    EXPECT_EQ(edges_of(g), (Names{"a-r->b r1", "c-r->a r2"}));
}

TEST_F(CsvLoad, ErrorsReachTheWholeImport) {
    // A files value that is an object, not an array, fails the whole import as invalid data.
    write("spanner_import_config.json", R"({"files": {}})");
    auto r = load_from_csv_dir(dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "missing 'files' array");
}

// A host that asks to stop ends a long load by its interrupt check.
TEST_F(CsvLoad, HostInterruptStopsALongFile) {
    write("spanner_import_config.json",
          R"({"files": [{"path": "person.csv", "columns": {"person_id": "STRING", "name": "STRING"}}]})");
    std::string rows = "person_id,name\n";
    // Many rows, so the load reaches an interrupt check before it finishes.
    for (int i = 0; i < 20000; ++i) rows += "p" + std::to_string(i) + ",x\n";
    write("person.csv", rows);
    // The check always asks to stop, so the load throws Interrupted rather than returning a
    // result.
    kelvra::support::set_interrupt_check([] { return true; });
    EXPECT_THROW((void)load_csv_columns(dir()), kelvra::support::Interrupted);
    // Cleared before the next load, which would otherwise throw too; that load then reads all
    // 20000 rows.
    kelvra::support::set_interrupt_check(nullptr);
    EXPECT_EQ(load().columns.node_names.size(), 20000u);
}

}  // namespace
