// Saving an opened store: the merged graph with its new ids, what the saved
// file holds after a reopen, the temporary file, the inferred DEFAULT, catalog
// writes after a save, statements that fail between saves, and the creation
// of new database files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "../lazy_store/lazy_fixture.hpp"
#include "store/graph_writer.hpp"
#include "typing/infer.hpp"

namespace kelvra::testing {
namespace {

using store::LazyGraphStore;
namespace fs = std::filesystem;

// Everything a reader sees of a graph, in id order, for comparing a store with
// the in-memory graph it was saved from.
struct Snapshot {
    std::vector<std::string> node_names;
    std::vector<LabelType> node_labels;
    std::vector<PropertyMap> node_props;
    std::vector<std::string> edge_names;
    std::vector<std::uint32_t> src;
    std::vector<std::uint32_t> tgt;
    std::vector<bool> directed;
    std::vector<LabelType> edge_labels;
    std::vector<PropertyMap> edge_props;
    bool operator==(const Snapshot&) const = default;
};

template <class G>
Snapshot snapshot(const G& g) {
    Snapshot s;
    for (std::uint32_t v : g.nodes()) {
        s.node_names.push_back(g.node_name(v));
        s.node_labels.push_back(g.node_labels(v));
        s.node_props.push_back(g.node_props(v));
    }
    auto add = [&](const std::vector<std::uint32_t>& edges) {
        for (std::uint32_t e : edges) {
            s.edge_names.push_back(g.edge_name(e));
            s.src.push_back(g.src(e));
            s.tgt.push_back(g.tgt(e));
            s.directed.push_back(g.is_directed(e));
            s.edge_labels.push_back(g.edge_labels(e));
            s.edge_props.push_back(g.edge_props(e));
        }
    };
    add(g.edges_directed());
    add(g.edges_undirected());
    return s;
}

// The saved form lists directed edges first, so its columns are in reader order.
Snapshot snapshot(const model::MemoryGraphStore& g) {
    return {g.node_names, g.node_label_sets, g.node_properties, g.edge_names,      g.edge_src,
            g.edge_tgt,   g.edge_directed,   g.edge_label_sets, g.edge_properties};
}

class SaveTest : public LazyStoreTest {
protected:
    void save_ok(LazyGraphStore& s, const std::string& p) {
        auto saved = s.save(p);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
    }
    void touch(const std::string& p) { std::ofstream(p) << "x"; }
};

TEST_F(SaveTest, MergedGraphIsRenumberedAndReadsBackAfterReopen) {
    LazyGraphStore s = open_small();
    s.detach_delete_node(0);  // takes e0, e4, e5 with it
    const std::uint32_t f = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Fay")}});
    ASSERT_EQ(f, 5u);
    const std::uint32_t fb = s.insert_edge(f, 1, true, label_set({"KNOWS"}), {});
    s.insert_edge(0, 1, true, label_set({"GHOST"}), {});  // from a deleted node: not saved
    s.set_node_prop(1, "name", Value("Rob"));

    const model::MemoryGraphStore merged = s.materialize_to_graph();
    // Nodes b c d e f become 0..4; directed edges first (e3, then b<-f), then
    // the undirected e1 and the loop e2.
    EXPECT_EQ(merged.node_names, (std::vector<std::string>{"b", "c", "d", "e", "auto-n-5"}));
    EXPECT_EQ(merged.edge_names,
              (std::vector<std::string>{"e3", "auto-e-" + std::to_string(fb), "e1", "e2"}));
    EXPECT_EQ(merged.edge_src, ids({2, 4, 0, 1}));
    EXPECT_EQ(merged.edge_tgt, ids({2, 0, 1, 1}));

    const std::uint64_t old_id = s.graph_id();
    touch(path() + ".ltj");
    save_ok(s, path());
    EXPECT_FALSE(fs::exists(path() + ".ltj"));
    EXPECT_FALSE(fs::exists(path() + ".tmp"));

    // The store reads as before, in its own ids.
    EXPECT_EQ(s.node_count(), 5u);
    EXPECT_EQ(s.edge_count(), 6u);
    EXPECT_EQ(s.node_props(1).at("name"), Value("Rob"));
    EXPECT_EQ(s.node_name(f), "auto-n-5");

    LazyGraphStore reopened = open_copy(path());
    EXPECT_NE(reopened.graph_id(), old_id);
    EXPECT_EQ(snapshot(reopened), snapshot(merged));
    // The stored undirected loop stands twice in its node's list, once saved.
    EXPECT_EQ(reopened.undirected_edges_of(1), ids({2, 3, 3}));
    EXPECT_EQ(reopened.outgoing_edges(2), ids({0}));
    EXPECT_EQ(reopened.incoming_edges(2), ids({0}));
}

TEST_F(SaveTest, SavingTwiceWritesTheSameGraphUnderNewIds) {
    LazyGraphStore s = open_small();
    s.insert_node(label_set({"City"}), {});
    save_ok(s, path());
    const std::uint64_t first = header_of(path()).graph_id;
    const Snapshot once = snapshot(open_copy(path()));
    save_ok(s, path());
    EXPECT_NE(header_of(path()).graph_id, first);
    EXPECT_EQ(snapshot(open_copy(path())), once);
    // Unchanged stored ids of nodes stay; interleaved edges move.
    EXPECT_EQ(once.node_names, (std::vector<std::string>{"a", "b", "c", "d", "e", "auto-n-5"}));
    EXPECT_EQ(once.edge_names, (std::vector<std::string>{"e0", "e3", "e4", "e1", "e2", "e5"}));
}

// The bytes of a closed file with its graph id set to 0.
std::vector<std::uint8_t> bytes_without_graph_id(const std::string& p) {
    {
        auto pager = pager::Pager::open_with_cache(p, 4);
        EXPECT_TRUE(pager.has_value());
        if (!pager) return {};
        pager->header().graph_id = 0;
        EXPECT_TRUE(pager->write_header().has_value());
    }
    return read_bytes(p);
}

// A save streams the store's elements to the writer, copying the records
// the overlay leaves alone; the file must be the one the writer makes of the
// merged in-memory graph, byte for byte: for stored elements (every kind of
// value, a window larger than the writer's look-ahead) and for those the
// overlay changed, inserted or deleted, whether the changes add strings, drop
// the last use of one (which moves the ids of the strings after it) or
// change labels, and where an inserted element's name is also a stored one.
// The graph of the byte test, its edges e undirected where undirected(e).
// An edge `long_name` gets a name longer than a name table page.
void write_byte_test_graph(const std::string& p, const std::function<bool(std::uint32_t)>& undirected,
                           int nodes = 40, std::uint32_t edges = 60, std::uint32_t long_name = ~0u) {
    GraphBuilder g;
    const std::string cities[] = {"Oslo", "Lyon", "Porto"};
    for (int i = 0; i < nodes; ++i) {
        PropertyMap props{{"id", Value(i)}, {"city", Value(cities[i % 3])}, {"score", Value(i / 4.0)},
                          {"ok", Value(i % 2 == 0)}};
        if (i % 5 == 0) {
            props.insert_or_assign("tags",
                                   Value(model::List{Value("x" + std::to_string(i)), Value(i), Value()}));
        }
        if (i % 7 == 0) {
            props.insert_or_assign("info", Value(model::Record::from_entries(
                                               {{"zip", Value("z" + std::to_string(i))}, {"n", Value(i)}})));
        }
        // The name an inserted node 40 gets.
        const std::string name = i == 39 ? "auto-n-40" : "n" + std::to_string(i);
        g.node(name, i % 4 == 0 ? label_set({"Person", "Admin"}) : label_set({"Person"}), std::move(props));
    }
    for (std::uint32_t e = 0; e < edges; ++e) {
        const auto n = static_cast<std::uint32_t>(nodes);
        std::string name = e % 9 == 0 ? "same" : (e % 13 == 5 ? "\u00e9" : "e") + std::to_string(e);
        if (e == long_name) name += std::string(5000, 'L');
        g.edge(name, e % n, (e * 7) % n, !undirected(e),
               label_set({e % 2 ? "KNOWS" : "NEAR"}), PropertyMap{{"w", Value("w" + std::to_string(e % 11))}});
    }
    g.write(p);
}

// Records whose layouts differ only in bytes of equal length: a value's tag
// (Int or Float, a list of Ints or of Floats), a Bool byte, and the count of
// a list; most nodes repeat the layout of the node before. Node 7 carries
// `marker` under "a", just before its Bool "b".
constexpr std::int64_t kShapeMarker = 0x5a17c0de5a17c0deLL;
void write_shapes_graph(const std::string& p, int nodes = 900) {
    GraphBuilder g;
    for (int i = 0; i < nodes; ++i) {
        PropertyMap props{{"a", i == 7 ? Value(kShapeMarker) : Value(std::int64_t{i})}, {"b", Value(i % 3 == 0)}};
        if (i % 50 == 10) props.insert_or_assign("a", Value(i + 0.5));
        if (i % 40 == 0) props.insert_or_assign("c", Value(model::List{Value(i), Value(2)}));
        if (i % 40 == 20) props.insert_or_assign("c", Value(model::List{Value(i + 0.5), Value(2.5)}));
        if (i % 40 == 30) props.insert_or_assign("c", Value(model::List{Value(1), Value(2), Value(3)}));
        g.node("s" + std::to_string(i), label_set({"Shape"}), std::move(props));
    }
    for (int e = 0; e < 3 * nodes; ++e) {
        const auto n = static_cast<std::uint32_t>(nodes);
        const auto k = static_cast<std::uint32_t>(e);
        g.edge("t" + std::to_string(e), k % n, (k * 13) % n, true, label_set({"LINK"}),
               PropertyMap{{"on", Value(e % 4 == 0)}, {"w", e % 3 == 0 ? Value(e * 1.5) : Value(e)}});
    }
    g.write(p);
}

TEST_F(SaveTest, SaveWritesTheBytesOfTheMergedGraph) {
    // Directed and undirected edges interleaved, which moves edge ids in a
    // save; and the directed edges first (edge 40, an undirected loop,
    // starts the undirected ones), where a save keeps every id.
    write_byte_test_graph(path("mixed"), [](std::uint32_t e) { return e % 6 == 0; });
    write_byte_test_graph(path("directed-first"), [](std::uint32_t e) { return e >= 40; });
    // Records over many pages, which a save copies in runs of a page each.
    write_byte_test_graph(path("pages"), [](std::uint32_t e) { return e >= 1500; }, 600, 2000);
    // Name table pages a save takes whole up to one holding a long name.
    write_byte_test_graph(path("long name"), [](std::uint32_t e) { return e >= 1500; }, 600, 2000, 1000);
    // More edges out of name order (the undirected ones, saved after the
    // directed ones) than a save numbers without a table per name.
    write_byte_test_graph(path("interleaved"), [](std::uint32_t e) { return e % 2 == 0; }, 200, 160000);
    // Directed edges first over several thousand ids, whose saved ids a save
    // derives from the stored ones in blocks of ids.
    write_byte_test_graph(path("many edges"), [](std::uint32_t e) { return e >= 19000; }, 600, 20000);
    // Outgoing lists that name each other's edges (those of nodes 0 and 1
    // swapped): well formed, but not the lists of the file's edges, which a
    // save writes instead.
    fs::copy_file(path("directed-first"), path("swapped lists"));
    {
        std::uint32_t out_page = 0;
        {
            auto raw = pager::Pager::open_with_cache(path("swapped lists"), 8);
            ASSERT_TRUE(raw.has_value());
            auto roots = store::disk_index::read_u32_chain(*raw, raw->header().csr_root);
            ASSERT_TRUE(roots.has_value() && roots->size() == 6);
            auto out = store::disk_index::read_u32_chain(*raw, (*roots)[1]);
            ASSERT_TRUE(out.has_value() && out->size() >= 2);
            ASSERT_EQ((*out)[0], 0u);
            ASSERT_EQ((*out)[1], 1u);
            out_page = (*roots)[1];
        }
        constexpr std::size_t kListEntries = 8;
        patch_u32(path("swapped lists"), out_page, kListEntries, 1);
        patch_u32(path("swapped lists"), out_page, kListEntries + 4, 0);
    }
    write_shapes_graph(path("shapes"));
    // A Bool byte of 2 in a record among records of its layout: read as
    // true, so the record is written anew rather than copied.
    write_shapes_graph(path("damaged shapes"));
    {
        std::vector<std::uint8_t> bytes = read_bytes(path("damaged shapes"));
        std::array<std::uint8_t, 8> marker{};
        pager::store_u64(marker.data(), static_cast<std::uint64_t>(kShapeMarker));
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        ASSERT_NE(at, bytes.end());
        // The marker's 8 bytes, then key "b" (4) and the Bool tag (1).
        ASSERT_EQ(*(at + 8 + 4 + 1), 0);
        *(at + 8 + 4 + 1) = 2;
        write_bytes(path("damaged shapes"), bytes);
    }

    struct Case {
        std::string name;
        std::function<void(LazyGraphStore&)> change;
        std::string base = "mixed";
    };
    const std::vector<Case> cases = {
        {"unchanged", [](LazyGraphStore&) {}},
        {"mixed changes",
         [](LazyGraphStore& s) {
             s.detach_delete_node(3);
             s.delete_edge(10);
             s.set_node_prop(5, "city", Value("Quito"));
             s.remove_node_prop(6, "score");
             s.add_node_label(7, "Extra");
             s.set_edge_prop(11, "w", Value(model::List{Value(1), Value("new")}));
             const std::uint32_t f = s.insert_node(label_set({"City"}), PropertyMap{{"name", Value("Fay")}});
             s.insert_edge(f, 1, false, label_set({"NEAR"}), PropertyMap{{"w", Value("w2")}});
             s.insert_edge(2, f, true, {}, {});
         }},
        {"new strings before stored ones",
         [](LazyGraphStore& s) {
             s.set_node_prop(0, "nick", Value("Ann"));
             s.set_node_prop(1, "city", Value("Bergen"));
             s.add_node_label(2, "Fresh");
             s.set_edge_prop(0, "w", Value("brand new"));
         }},
        {"last uses deleted",
         [](LazyGraphStore& s) {
             s.detach_delete_node(0);  // the first Admin, x0 and z0, and the edges of node 0
             s.delete_edge(1);         // the first w1
             s.remove_node_prop(5, "tags");
         }},
        // Changed elements whose strings the stored records use only later:
        // a value that is stored as a label, and stored values first met after.
        {"changed strings that stored records use later",
         [](LazyGraphStore& s) {
             s.set_node_prop(0, "city", Value("Porto"));
             s.set_node_prop(0, "nick", Value("KNOWS"));
             s.set_edge_prop(0, "w", Value("w10"));
             s.add_edge_label(1, "NEAR");
         }},
        {"label changes",
         [](LazyGraphStore& s) {
             s.remove_node_label(0, "Person");
             s.remove_node_label(4, "Admin");
             s.add_node_label(1, "Admin");
             s.remove_edge_label(1, "KNOWS");
             s.add_edge_label(2, "KNOWS");
         }},
        {"inserted name of a stored node",
         [](LazyGraphStore& s) {
             ASSERT_EQ(s.insert_node(label_set({"Person"}), {}), 40u);
             s.delete_edge(0);
         }},
        {"same ids, unchanged", [](LazyGraphStore&) {}, "directed-first"},
        {"same ids, properties and labels changed",
         [](LazyGraphStore& s) {
             s.set_node_prop(0, "nick", Value("Ann"));
             s.remove_node_label(4, "Admin");
             s.set_edge_prop(41, "w", Value("loop"));
         },
         "directed-first"},
        {"same ids but a deleted edge",
         [](LazyGraphStore& s) { s.delete_edge(2); }, "directed-first"},
        // Stored adjacency lists carried over with edges gone from their
        // ends, all of a node's edges gone, and inserted edges after them.
        {"same ids base, first and last edges deleted, edges inserted",
         [](LazyGraphStore& s) {
             s.delete_edge(0);
             s.delete_edge(39);  // the last directed edge
             s.delete_edge(59);  // the last edge
             s.insert_edge(1, 7, true, label_set({"KNOWS"}), {});
             s.insert_edge(7, 7, false, label_set({"NEAR"}), {});  // an undirected loop
             s.insert_edge(3, 9, false, {}, {});
         },
         "directed-first"},
        {"same ids base, every edge of a node deleted",
         [](LazyGraphStore& s) {
             std::set<std::uint32_t> edges;
             for (const auto& list : {s.outgoing_edges(2), s.incoming_edges(2), s.undirected_edges_of(2)})
                 edges.insert(list.begin(), list.end());
             ASSERT_FALSE(edges.empty());
             for (const std::uint32_t e : edges) s.delete_edge(e);
             s.detach_delete_node(5);
         },
         "directed-first"},
        {"same ids base, an edge deleted and added again",
         [](LazyGraphStore& s) {
             const std::uint32_t from = s.src(12);
             const std::uint32_t to = s.tgt(12);
             s.delete_edge(12);
             s.insert_edge(from, to, true, label_set({"NEAR"}), PropertyMap{{"w", Value("w1")}});
             const std::uint32_t f = s.insert_node(label_set({"Person"}), {});
             s.insert_edge(f, from, true, {}, {});
         },
         "directed-first"},
        // Edges deleted with long stretches of ids between them (none from
        // 8193 to 19499), one at a multiple of 4096, one undirected; an edge
        // and a node inserted.
        {"many edges, edges deleted across blocks",
         [](LazyGraphStore& s) {
             for (const std::uint32_t e : {5000u, 5001u, 8192u, 19500u}) s.delete_edge(e);
             s.insert_edge(3, 4, true, label_set({"KNOWS"}), {});
             s.insert_node(label_set({"Person"}), {});
         },
         "many edges"},
        {"swapped lists, unchanged", [](LazyGraphStore&) {}, "swapped lists"},
        {"swapped lists, an edge deleted", [](LazyGraphStore& s) { s.delete_edge(7); }, "swapped lists"},
        {"pages, unchanged", [](LazyGraphStore&) {}, "pages"},
        {"pages, edges deleted and inserted",
         [](LazyGraphStore& s) {
             for (std::uint32_t e = 0; e < 2000; e += 97) s.delete_edge(e);
             s.insert_edge(4, 5, true, label_set({"KNOWS"}), {});
             s.insert_edge(6, 6, false, {}, {});
         },
         "pages"},
        // Runs broken in the middle of a page: later records move to other
        // pages and slots.
        {"pages, records changed and deleted mid-page",
         [](LazyGraphStore& s) {
             s.set_node_prop(250, "city", Value("Quito"));
             s.delete_edge(700);
             s.set_edge_prop(1200, "w", Value("w3"));
         },
         "pages"},
        // The first uses of strings gone: every later string id moves.
        {"pages, string ids shifted", [](LazyGraphStore& s) { s.detach_delete_node(0); }, "pages"},
        {"pages, a record grown past its page's room",
         [](LazyGraphStore& s) { s.set_node_prop(300, "essay", Value(std::string(3000, 'e'))); }, "pages"},
        // The names of a name table page end early or move past an inserted one.
        {"pages, the last edge deleted", [](LazyGraphStore& s) { s.delete_edge(1999); }, "pages"},
        {"pages, a node inserted", [](LazyGraphStore& s) { s.insert_node(label_set({"Person"}), {}); }, "pages"},
        {"long name, unchanged", [](LazyGraphStore&) {}, "long name"},
        {"long name, a node inserted", [](LazyGraphStore& s) { s.insert_node(label_set({"Person"}), {}); },
         "long name"},
        {"interleaved, a node inserted", [](LazyGraphStore& s) { s.insert_node(label_set({"Person"}), {}); },
         "interleaved"},
        {"shapes, unchanged", [](LazyGraphStore&) {}, "shapes"},
        // Every later name id moves, and the records after each gap are
        // packed onto other pages, partly onto the page before.
        {"shapes, names shifted",
         [](LazyGraphStore& s) {
             s.delete_edge(5);
             s.delete_edge(1000);
             s.detach_delete_node(600);
         },
         "shapes"},
        {"damaged shapes, unchanged", [](LazyGraphStore&) {}, "damaged shapes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(path(c.base), path(), fs::copy_options::overwrite_existing);
        LazyGraphStore s = open_ok(path());
        c.change(s);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            save_ok(s, path());
            const model::MemoryGraphStore merged = s.materialize_to_graph();
            const auto specs = s.secondary_indexes().specs();
            const std::string reference = path("reference" + std::to_string(round));
            fs::remove(reference);
            auto written =
                store::io::save_graph_with_catalog_and_indexes_atomic(merged, s.catalog(), specs, reference);
            ASSERT_TRUE(written.has_value()) << written.error().message;
            const auto saved = bytes_without_graph_id(path());
            EXPECT_FALSE(saved.empty());
            EXPECT_TRUE(saved == bytes_without_graph_id(reference));
        }
    }
}

// A save right after open, before the deferred index build, keeps the
// declared definitions and writes none where there are none.
TEST_F(SaveTest, SaveBeforeTheIndexBuildKeepsTheDeclaredIndexes) {
    auto declared_names = [&](const LazyGraphStore& s) {
        std::vector<std::string> names;
        for (const store::IndexSpec& spec : s.secondary_indexes().specs())
            if (!spec.is_auto) names.push_back(spec.name);
        return names;
    };
    {
        LazyGraphStore s = open_small();
        save_ok(s, path());
    }
    EXPECT_TRUE(declared_names(open_copy(path())).empty());
    {
        LazyGraphStore s = open_ok(path());
        ASSERT_TRUE(s.create_index("by_name", "Person", "name", store::IndexKind::BTree).has_value());
        save_ok(s, path());
    }
    {
        LazyGraphStore s = open_ok(path());
        save_ok(s, path());
    }
    EXPECT_EQ(declared_names(open_copy(path())), (std::vector<std::string>{"by_name"}));
}

TEST_F(SaveTest, SaveWithNothingToWriteLeavesTheFile) {
    // Directed edges stored first, as a save writes them.
    const std::string db = path("directed");
    GraphBuilder g;
    g.node("a", label_set({"Person"}), PropertyMap{{"name", Value("Ann")}});
    g.node("b", label_set({"Person"}), PropertyMap{{"name", Value("Bob")}});
    g.node("c", label_set({"Person"}));  // so that no automatic index covers Person.name
    g.edge("k1", 0, 1, true, label_set({"KNOWS"}));
    g.edge("k2", 1, 0, true, label_set({"KNOWS"}));
    g.edge("n1", 0, 1, false, label_set({"NEAR"}));
    g.write(db);
    LazyGraphStore s = open_ok(db);
    LazyGraphStore::SavedFile saved;
    const auto save = [&](bool written) {
        const std::uint64_t id_before = header_of(db).graph_id;
        const std::vector<std::uint8_t> bytes = read_bytes(db);
        ASSERT_TRUE(s.save(db, &saved).has_value());
        EXPECT_EQ(saved.written, written);
        EXPECT_EQ(saved.graph_id, header_of(db).graph_id);
        if (written) {
            EXPECT_NE(header_of(db).graph_id, id_before);
        } else {
            EXPECT_EQ(read_bytes(db), bytes);
        }
    };
    // The file holds no DEFAULT yet: the first save writes it.
    save(true);
    save(false);
    save(false);
    // A declared index is written by the next save; then nothing is left.
    const auto created = s.create_index("by_name", "Person", "name", store::IndexKind::BTree);
    ASSERT_TRUE(created.has_value()) << created.error();
    save(true);
    save(false);
    // A stale DEFAULT inferred anew, the same as the stored one, is no change.
    s.catalog_mut().mark_default_stale();
    save(false);
    // An unsaved change is written by every save while the store holds it.
    s.set_node_prop(0, "name", Value("Amy"));
    save(true);
    save(true);
    EXPECT_EQ(open_copy(db).node_props(0).at("name"), Value("Amy"));

    // A file whose edges are not stored directed first is written again, as
    // the save renumbers them.
    LazyGraphStore small = open_small();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(small.save(path(), &saved).has_value());
        EXPECT_TRUE(saved.written);
    }
}

// With nothing changed the file stays as it is without its adjacencies being
// read: a damaged one neither fails the save nor is rewritten, and the file
// still opens to the same graph.
TEST_F(SaveTest, SaveWithNothingToWriteReadsNoAdjacency) {
    GraphBuilder g;
    g.node("a", label_set({"Person"}));
    g.node("b", label_set({"Person"}));
    g.edge("k1", 0, 1, true, label_set({"KNOWS"}));
    g.edge("k2", 1, 0, true, label_set({"KNOWS"}));
    g.write(path());
    {
        LazyGraphStore s = open_ok(path());
        save_ok(s, path());  // stores DEFAULT
    }
    std::uint32_t out_edges = 0;
    {
        auto raw = pager::Pager::open_with_cache(path(), 8);
        ASSERT_TRUE(raw.has_value());
        auto roots = store::disk_index::read_u32_chain(*raw, raw->header().csr_root);
        ASSERT_TRUE(roots.has_value() && roots->size() == 6);
        out_edges = (*roots)[1];
    }
    constexpr std::size_t kListEntries = 8;
    patch_u32(path(), out_edges, kListEntries, 99);  // an edge id past the edges
    const std::vector<std::uint8_t> bytes = read_bytes(path());
    LazyGraphStore s = open_ok(path());
    LazyGraphStore::SavedFile saved;
    ASSERT_TRUE(s.save(path(), &saved).has_value());
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(read_bytes(path()), bytes);
    LazyGraphStore again = open_copy(path());
    EXPECT_EQ(snapshot(again), snapshot(s));
    EXPECT_THROW((void)again.outgoing_edges(0), store::StorageError);
}

TEST_F(SaveTest, LeftoverTemporaryFilesBlockNoSave) {
    // A killed save leaves a file of its own naming; the open removes it, as
    // does the next save. A file of any other name stays.
    small_graph().write(path());
    touch(path() + ".77-1.saving");
    LazyGraphStore s = open_ok(path());
    EXPECT_FALSE(fs::exists(path() + ".77-1.saving"));
    s.insert_node(label_set({"City"}), {});
    touch(path() + ".tmp");
    touch(path() + ".78-2.saving");
    touch(path() + ".78-x.saving");
    save_ok(s, path());
    EXPECT_FALSE(fs::exists(path() + ".78-2.saving"));
    EXPECT_EQ(read_bytes(path() + ".tmp"), std::vector<std::uint8_t>{'x'});
    EXPECT_TRUE(fs::exists(path() + ".78-x.saving"));
    EXPECT_EQ(header_of(path()).node_count, 6u);
}

TEST_F(SaveTest, StoreHoldsItsFileAcrossSaves) {
    auto refused = [&] {
        auto second = LazyGraphStore::open(path());
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().message, path() + " is already open in another connection");
    };
    {
        LazyGraphStore s = open_small();
        refused();
        s.insert_node(label_set({"City"}), {});
        save_ok(s, path());
        refused();
        save_ok(s, path());
        refused();
        // Saving elsewhere leaves the hold where it is and takes none there.
        save_ok(s, path("copy"));
        refused();
        EXPECT_EQ(open_ok(path("copy")).node_count(), 6u);
    }
    EXPECT_EQ(open_ok(path()).node_count(), 6u);
}

TEST_F(SaveTest, UnstorableValueFailsAndLeavesTheFile) {
    LazyGraphStore s = open_small();
    s.set_node_prop(0, "when", Value::date(1));
    const auto before = read_bytes(path());
    auto saved = s.save(path());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "temporal values cannot be stored as properties yet");
    EXPECT_EQ(read_bytes(path()), before);
}

// The size the writer's measure gives an element is the length of the record
// the writer stores for it; the bound of a stored element covers its changes.
TEST_F(SaveTest, RecordSizeIsTheLengthOfTheWrittenRecord) {
    model::List mixed{Value(1), Value("s"), Value(), Value(2.5), Value(true)};
    model::Record nested{{"a", Value(model::List{Value("x"), Value(model::List{})})}, {"b", Value()}};
    const std::vector<std::pair<LabelType, PropertyMap>> elements = {
        {label_set({}), {}},
        {label_set({"A", "B", "C"}), {}},
        {label_set({"A"}), PropertyMap{{"i", Value(1)}, {"f", Value(0.5)}, {"b", Value(false)}, {"s", Value("")}}},
        // A null property is not stored; nulls inside values are.
        {label_set({"A"}), PropertyMap{{"gone", Value()}, {"l", Value(mixed)}, {"r", Value(nested)}}},
        {label_set({"A"}), PropertyMap{{"long", Value(std::string(5000, 'x'))}}},
    };
    GraphBuilder g;
    for (std::size_t i = 0; i < elements.size(); ++i)
        g.node("n" + std::to_string(i), elements[i].first, elements[i].second);
    for (std::size_t i = 0; i < elements.size(); ++i)
        g.edge("e" + std::to_string(i), 0, 0, i % 2 == 0, elements[i].first, elements[i].second);
    g.write(path());
    LazyGraphStore s = open_ok(path());
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
        for (const bool edge : {false, true}) {
            auto size = store::io::record_size(elements[i].first, elements[i].second, edge);
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(s.stored_record_bound(edge, i), *size) << i << (edge ? " edge" : " node");
        }
    }
    // Changes raise the bound by the room of what they add.
    s.set_node_prop(1, "x", Value(model::List{Value(1), Value(2)}));
    s.add_node_label(1, "D");
    s.remove_node_prop(2, "i");
    auto grown = store::io::record_size(label_set({"A", "B", "C", "D"}), s.node_props(1), false);
    ASSERT_TRUE(grown.has_value());
    EXPECT_EQ(s.stored_record_bound(false, 1), *grown);
    EXPECT_GE(s.stored_record_bound(false, 2), *store::io::record_size(s.node_labels(2), s.node_props(2), false));
    // Inserted elements have no stored record; a value without a stored form gives no bound.
    EXPECT_EQ(s.stored_record_bound(false, s.insert_node(label_set({"A"}), {})), std::nullopt);
    s.set_node_prop(3, "when", Value::date(1));
    EXPECT_EQ(s.stored_record_bound(false, 3), std::nullopt);
    EXPECT_FALSE(store::io::record_size(label_set({}), PropertyMap{{"when", Value::date(1)}}, false).has_value());
}

TEST_F(SaveTest, StaleDefaultIsInferredFromTheCurrentGraph) {
    LazyGraphStore s = open_small();
    EXPECT_TRUE(s.catalog().default_stale());  // nothing stored yet
    const types::Schema opened = s.active_schema();
    EXPECT_FALSE(s.catalog().default_stale());
    EXPECT_EQ(opened, typing::infer_simple_schema(s));

    s.catalog_mut().record_validation("DEFAULT", {5, 6, 0, 1});
    s.insert_node(label_set({"Robot"}), PropertyMap{{"serial", Value(7)}});
    s.catalog_mut().mark_default_stale();
    // A named active type is answered, but DEFAULT is brought up to date too.
    ASSERT_TRUE(s.catalog_mut().register_type("T", types::Schema::star()));
    ASSERT_TRUE(s.catalog_mut().set_active("T"));
    EXPECT_EQ(s.active_schema(), types::Schema::star());
    EXPECT_EQ(*s.catalog().find("DEFAULT"), typing::infer_simple_schema(s));
    EXPECT_NE(*s.catalog().find("DEFAULT"), opened);

    s.catalog_mut().record_validation("DEFAULT", {5, 6, 0, 1});
    s.catalog_mut().mark_default_stale();
    save_ok(s, path());
    LazyGraphStore reopened = open_copy(path());
    EXPECT_EQ(*reopened.catalog().find("DEFAULT"), typing::infer_simple_schema(reopened));
    EXPECT_EQ(reopened.catalog().validation_for("DEFAULT"), nullptr);
    EXPECT_EQ(reopened.catalog().active(), std::optional<std::string>("T"));
}

// The store's own inference reads each element once; it must agree with the
// generic one over the access interface, whatever the overlay holds.
TEST_F(SaveTest, StoreInferenceAgreesWithTheGenericOne) {
    LazyGraphStore s = open_small();
    EXPECT_EQ(s.infer_schema(), typing::infer_simple_schema(s));
    const std::uint32_t f = s.insert_node(label_set({"Robot", "Admin"}), PropertyMap{{"serial", Value(7)}});
    s.insert_edge(f, 2, false, label_set({"NEAR"}), PropertyMap{{"m", Value(1.5)}});
    s.insert_edge(f, f, true, label_set({"SELF"}), {});
    s.add_node_label(3, "City");
    s.remove_node_label(1, "Admin");
    s.set_node_prop(4, "name", Value("Eve"));
    s.set_edge_prop(0, "since", Value("long ago"));
    s.detach_delete_node(2);
    s.insert_edge(2, 0, true, label_set({"GHOST"}), {});  // from a deleted node
    s.delete_edge(3);
    EXPECT_EQ(s.infer_schema(), typing::infer_simple_schema(s));

    // Values of every kind, lists and records among them, in stored records.
    write_byte_test_graph(path("varied"), [](std::uint32_t e) { return e % 6 == 0; });
    LazyGraphStore v = open_ok(path("varied"));
    EXPECT_EQ(v.infer_schema(), typing::infer_simple_schema(v));
    v.set_node_prop(1, "score", Value("high"));
    v.remove_node_prop(2, "ok");
    EXPECT_EQ(v.infer_schema(), typing::infer_simple_schema(v));

    // Members of one group that repeat their keys with other value kinds, or
    // drop them; edges of one label between groups of other endpoints and
    // of the other direction; elements without labels or properties.
    GraphBuilder g;
    const Value kinds[] = {Value(1), Value(1.5), Value("s"), Value(true)};
    for (int i = 0; i < 12; ++i) {
        PropertyMap props;
        if (i % 5 != 4) props.insert_or_assign("x", kinds[i / 3 % 4]);
        if (i % 2 == 0) props.insert_or_assign("y", Value(i));
        g.node("n" + std::to_string(i), i < 10 ? label_set({i % 3 == 2 ? "Q" : "P"}) : LabelType::star(),
               std::move(props));
    }
    for (std::uint32_t e = 0; e < 30; ++e) {
        PropertyMap props;
        if (e % 7 != 6) props.insert_or_assign("w", kinds[e / 4 % 4]);
        g.edge("e" + std::to_string(e), e % 12, (e * 5) % 12, e % 9 != 3,
               e % 10 == 9 ? LabelType::star() : label_set({"KNOWS"}), std::move(props));
    }
    g.write(path("kinds"));
    LazyGraphStore k = open_ok(path("kinds"));
    EXPECT_EQ(k.infer_schema(), typing::infer_simple_schema(k));
    k.set_edge_prop(1, "w", Value(model::List{Value(1)}));
    k.add_edge_label(2, "NEAR");
    k.detach_delete_node(3);
    EXPECT_EQ(k.infer_schema(), typing::infer_simple_schema(k));
}

TEST_F(SaveTest, CatalogWritesAfterASaveReachTheSavedFile) {
    LazyGraphStore s = open_small();
    s.insert_node(label_set({"City"}), {});
    save_ok(s, path());
    ASSERT_TRUE(s.catalog_mut().register_type("T", types::Schema::star()));
    const std::string long_name(40, 'n');
    ASSERT_TRUE(s.catalog_mut().register_type(long_name, types::Schema::star()));
    ASSERT_TRUE(s.catalog_mut().set_active(long_name));
    auto written = s.save_catalog();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    // A second write frees the first chain in the saved file.
    ASSERT_TRUE(s.save_catalog().has_value());

    LazyGraphStore reopened = open_copy(path());
    EXPECT_NE(reopened.catalog().find("T"), nullptr);
    EXPECT_EQ(reopened.catalog().active(), std::optional<std::string>(long_name));
    EXPECT_EQ(header_of(path()).active_type_name, std::optional<std::string>(long_name.substr(0, 31)));
    EXPECT_EQ(reopened.nodes().size(), 6u);  // the saved data is intact
    // The store itself still reads the image it opened.
    EXPECT_EQ(s.node_count(), 5u);
    EXPECT_EQ(s.node_props(0).at("name"), Value("Ann"));
}

TEST_F(SaveTest, CatalogWriteBeforeAnySaveGoesIntoTheOpenFile) {
    LazyGraphStore s = open_small();
    ASSERT_TRUE(s.catalog_mut().register_type("T", types::Schema::star()));
    ASSERT_TRUE(s.catalog_mut().set_active("T"));
    ASSERT_TRUE(s.save_catalog().has_value());
    EXPECT_EQ(s.catalog_root(), header_of(path()).catalog_root);
    EXPECT_EQ(open_copy(path()).catalog().active(), std::optional<std::string>("T"));
    // Saving elsewhere leaves the open file where catalog writes go.
    save_ok(s, path("copy"));
    ASSERT_TRUE(s.catalog_mut().drop("T"));
    ASSERT_TRUE(s.save_catalog().has_value());
    EXPECT_EQ(open_copy(path()).catalog().find("T"), nullptr);
    EXPECT_NE(open_ok(path("copy")).catalog().find("T"), nullptr);
}

TEST_F(SaveTest, FailedStatementBetweenSavesKeepsEverySavedChange) {
    LazyGraphStore s = open_small();
    s.mark_savepoint();
    s.insert_node(label_set({"City"}), PropertyMap{{"name", Value("Oslo")}});
    s.release_savepoint();
    save_ok(s, path());

    s.mark_savepoint();
    s.insert_node(label_set({"City"}), PropertyMap{{"name", Value("Rome")}});
    s.set_node_prop(0, "name", Value("Changed"));
    s.rollback_session();  // the statement failed
    s.release_savepoint();
    save_ok(s, path());

    LazyGraphStore reopened = open_copy(path());
    ASSERT_EQ(reopened.nodes().size(), 6u);
    EXPECT_EQ(reopened.node_props(5).at("name"), Value("Oslo"));
    EXPECT_EQ(reopened.node_props(0).at("name"), Value("Ann"));
}

TEST_F(SaveTest, NewDatabaseAppearsOnlyWhenComplete) {
    // Created beside the target and moved into place: nothing else is left
    // in the directory, and an existing file is never replaced.
    const fs::path dir = fs::path(path()).parent_path();
    small_graph().write(path());
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(entries(), std::vector<std::string>{"db"});

    const auto before = read_bytes(path());
    const model::MemoryGraphStore empty;
    auto again = store::io::save_graph(empty, path());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, support::IoErrorKind::AlreadyExists);
    EXPECT_NE(again.error().message.find(path()), std::string::npos);
    EXPECT_EQ(read_bytes(path()), before);

    auto bad = model::MemoryGraphStore::from_raw({"n"}, {label_set({})},
                                                 {PropertyMap{{"d", Value::date(3)}}}, {}, {},
                                                 {}, {}, {}, {});
    ASSERT_TRUE(bad.has_value());
    EXPECT_FALSE(store::io::save_graph(*bad, path("bad")).has_value());
    EXPECT_EQ(entries(), std::vector<std::string>{"db"});

    auto created = LazyGraphStore::open_or_create(path("fresh"));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
}  // namespace kelvra::testing
