// Reading one property over many stored records, as a property column and
// the automatic index of one (label, property) pair read it: over records
// that span many pages, hold values of every kind and some that are not
// scalars, the answers equal those of the whole reads; a damaged record
// fails with the error the whole read of that record gives.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "runtime/columns/property_column.hpp"
#include "pager/slotted_page.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::record_scan {
namespace {

using store::LazyGraphStore;

constexpr std::uint32_t kPeople = 1500;

// Person nodes, some also Staff, a few Robots between them. `k` is a key,
// `s` a key of strings, `f` floats that are keys but for one repeat, `n`
// null in some records, `l` a list in some, `m` of mixed kinds.
GraphBuilder people() {
    GraphBuilder g;
    for (std::uint32_t i = 0; i < kPeople; ++i) {
        const auto v = static_cast<std::int64_t>(i);
        PropertyMap props{{"k", Value(v * 7919 % 100003)}, {"s", Value("p" + std::to_string(i))}};
        props.insert_or_assign("f", Value(i == 700 ? 0.5 : static_cast<double>(v) + 0.5));
        if (i % 5 != 0) props.insert_or_assign("n", Value(v));
        if (i % 97 == 3) props.insert_or_assign("l", Value(model::List{Value(v)}));
        else props.insert_or_assign("l", Value(-v));
        if (i % 3 == 0) props.insert_or_assign("m", Value(i % 2 == 0 ? Value("x" + std::to_string(i)) : Value(v)));
        else props.insert_or_assign("m", Value(std::nan("")));
        const LabelType labels = i % 10 == 0 ? label_set({"Person", "Staff"}) : label_set({"Person"});
        g.node("p" + std::to_string(i), labels, std::move(props));
        if (i % 400 == 0) g.node("r" + std::to_string(i), label_set({"Robot"}), PropertyMap{{"k", Value(v)}});
    }
    return g;
}

// The property `name` of every Person read a column at a time.
std::vector<Value> column(const LazyGraphStore& s, const std::string& name) {
    const std::vector<std::uint32_t> ids = *s.nodes_with_label("Person");
    std::vector<Value> out(ids.size());
    s.node_property_column(ids, name, out, 1);
    return out;
}

// Runs a data-manipulation statement; its error as the result's error.
std::expected<runtime::dm::DmExecution, std::string> execute(LazyGraphStore& s, std::string_view text) {
    auto parsed = parser::parse_statement(text);
    if (!parsed) throw std::runtime_error("parse failed: " + parsed.error());
    return runtime::dm::execute(s, *parsed->get_if<syntax::DmStatement>());
}

class RecordScanTest : public LazyStoreTest {};

TEST_F(RecordScanTest, ColumnsAndPairIndexesEqualTheWholeReads) {
    people().write(path());
    people().write(path("eager"));
    LazyGraphStore deferred = open_ok(path());
    const std::vector<std::uint32_t> persons = *deferred.nodes_with_label("Person");
    ASSERT_EQ(persons.size(), kPeople);
    for (const char* name : {"k", "s", "f", "n", "l", "m", "absent"}) {
        SCOPED_TRACE(name);
        const std::vector<Value> got = column(deferred, name);
        for (std::size_t i = 0; i < persons.size(); ++i) {
            const std::optional<Value> whole = deferred.node_property(persons[i], name);
            const Value want = whole ? *whole : Value();
            // Kind and text: NaN, and 1 against 1.0, compare as they print.
            ASSERT_EQ(got[i].debug_string(), want.debug_string()) << persons[i];
        }
    }

    // The pairs' indexes built alone, before the whole build, answer as the
    // indexes of an eager open.
    const auto lookups = [](const LazyGraphStore& s) {
        std::vector<std::optional<model::IdList>> out;
        for (const auto& [label, prop] : std::vector<std::pair<std::string, std::string>>{
                 {"Person", "k"}, {"Person", "s"}, {"Person", "f"}, {"Person", "n"}, {"Person", "l"},
                 {"Person", "m"}, {"Staff", "k"}, {"Staff", "f"}, {"Robot", "k"}}) {
            out.push_back(s.lookup_node_ordered(label, prop, true));
            out.push_back(s.lookup_node_eq(label, prop, Value("p42")));
            out.push_back(s.lookup_node_eq(label, prop, Value(std::int64_t{42 * 7919 % 100003})));
        }
        return out;
    };
    const auto got = lookups(deferred);
    EXPECT_TRUE(got[0].has_value());  // (Person, k) has its index
    EXPECT_EQ(got[4], ids({persons[42]}));  // (Person, s) answers 'p42'
    EnvGuard trace("KELVRA_TRACE_OPEN", "");
    ::testing::internal::CaptureStderr();
    LazyGraphStore eager = open_ok(path("eager"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, lookups(eager));
}

// A cache of a few pages: the records are read past it.
LazyGraphStore open_small_cache(const std::string& p) {
    auto opened = LazyGraphStore::open_with_cache(p, 4);
    if (!opened) throw std::runtime_error("open failed: " + opened.error().message);
    return std::move(*opened);
}

TEST_F(RecordScanTest, StatementReadsEachRecordInOrder) {
    people().write(path());
    LazyGraphStore s = open_small_cache(path());
    auto done = execute(s, "MATCH (n:Person) SET n.t = n.k * 2, n.u = n.s, n.v = n.m");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->nodes_modified, kPeople);
    people().write(path("fresh"));
    LazyGraphStore fresh = open_ok(path("fresh"));
    const std::vector<std::uint32_t> persons = *s.nodes_with_label("Person");
    for (const std::uint32_t v : persons) {
        const PropertyMap props = s.node_props(v);
        const PropertyMap stored = fresh.node_props(v);
        ASSERT_EQ(props.at("t"), Value(stored.at("k").as_int() * 2)) << v;
        ASSERT_EQ(props.at("u"), stored.at("s")) << v;
        ASSERT_EQ(props.at("v").debug_string(), stored.at("m").debug_string()) << v;
    }
}

TEST_F(RecordScanTest, DamagedRecordFailsAsItsWholeRead) {
    // A Person-only node: its first property starts at offset 12 of the cell.
    constexpr std::uint32_t kDamaged = 1001;
    struct Case {
        const char* what;
        std::size_t offset;  // in the record's cell
        std::uint32_t mask;  // the bits replaced by `value`
        std::uint32_t value;
    };
    const std::vector<Case> cases = {
        {"unknown value tag", 16, 0xff, 0x09},
        {"key past the table", 12, 0xffffffff, 99999},
        {"property count past the cell", 10, 0xffff, 0xffff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path(c.what);
        people().write(p);
        const store::RecordLoc loc = [&] {
            LazyGraphStore s = open_ok(p);
            EXPECT_EQ(s.node_labels(kDamaged), label_set({"Person"}));
            return s.topology().node_locs[kDamaged];
        }();
        const std::uint32_t cell =
            read_u32_at(p, loc.page, pager::kSlotArrayOffset + 2 * std::size_t{loc.slot}) & 0xffff;
        const std::uint32_t old = read_u32_at(p, loc.page, cell + c.offset);
        patch_u32(p, loc.page, cell + c.offset, (old & ~c.mask) | c.value);

        // The whole read of the record names the error.
        std::string expected;
        {
            LazyGraphStore s = open_ok(p);
            try {
                (void)s.node_props(kDamaged);
                FAIL() << "the damaged record was read";
            } catch (const store::StorageError& e) {
                expected = e.error().message;
            }
        }
        for (const char* name : {"k", "f"}) {
            LazyGraphStore s = open_ok(p);
            try {
                (void)column(s, name);
                ADD_FAILURE() << name << ": the damaged record was read";
            } catch (const store::StorageError& e) {
                EXPECT_EQ(e.error().message, expected) << name;
            }
        }
        // A statement that reads each node's record in id order.
        {
            LazyGraphStore s = open_small_cache(p);
            try {
                (void)execute(s, "MATCH (n:Person) SET n.t = n.f");
                ADD_FAILURE() << "the damaged record was read";
            } catch (const store::StorageError& e) {
                EXPECT_EQ(e.error().message, expected);
            }
            EXPECT_EQ(s.node_props(0).count("t"), 0u);
        }
        // The pair's index is left to the whole build, which names the node.
        LazyGraphStore s = open_ok(p);
        try {
            (void)s.lookup_node_eq("Person", "k", Value(std::int64_t{0}));
            ADD_FAILURE() << "the damaged record was indexed";
        } catch (const store::StorageError& e) {
            EXPECT_NE(e.error().message.find("node " + std::to_string(kDamaged)), std::string::npos)
                << e.error().message;
        }
    }
}

}  // namespace
}  // namespace kelvra::testing::record_scan
