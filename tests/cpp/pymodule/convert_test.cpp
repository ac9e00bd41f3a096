// Conversion of values, bindings and result rows into Python objects, against
// a small store double whose elements can change between conversions.
#include "convert.hpp"

#include <cmath>
#include <limits>

#include "python_fixture.hpp"
#include "../common/fake_graph.hpp"

namespace kelvra {
namespace {

using model::PathValue;
using model::PropertyMap;
using model::Value;
// Gtest builds a fresh fixture for each test, so edits a test makes to store.nodes_ never reach
// the other tests. The node ids the tests use (0, 1, 2) follow the order of the add_node calls
// below.
class ConvertTest : public testing::PythonTest {
protected:
    // Node 0 :A:B {x: 1}, node 1 without labels or properties, node 2 :C;
    // edge 0 :R {w: "z"}.
    ConvertTest() {
        store.add_node({"A", "B"}, {{"x", Value(1)}});
        store.add_node();
        store.add_node({"C"});
        store.add_edge(0, 2, true, {"R"}, {{"w", Value("z")}});
    }
    // Both overloads return the repr text, so each expectation compares against Python's literal
    // form. For example, a node shows as a dict with 'kind', 'id', 'labels' and 'props'.
    std::string convert(const Value& v) { return repr(value_to_py(store, v)); }
    std::string convert(const PathValue& v) { return repr(pathvalue_to_py(store, v)); }

    test::FakeGraph store;
};

// Dates count days from 1970-01-01, so date(-1) gives 1969-12-31. Local datetimes count
// milliseconds: local_datetime(1) adds .001, and -1 reaches back into the previous day as
// 23:59:59.999. The record is written with b before a but comes out as 'a' then 'b'.
TEST_F(ConvertTest, Scalars) {
    const struct {
        Value value;
        const char* expected;
    } cases[] = {
        {Value(), "None"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Value(2.5), "2.5"},
        {Value(-0.0), "-0.0"},
        {Value(std::nan("")), "nan"},
        {Value(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value("h\xc3\xa9llo \xf0\x9f\x98\x80"), "'h\xc3\xa9llo \xf0\x9f\x98\x80'"},
        {Value(""), "''"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value::date(0), "'1970-01-01'"},
        {Value::date(-1), "'1969-12-31'"},
        {Value::local_datetime(0), "'1970-01-01T00:00:00'"},
        {Value::local_datetime(1), "'1970-01-01T00:00:00.001'"},
        {Value::local_datetime(-1), "'1969-12-31T23:59:59.999'"},
        {Value(model::List{Value(1), Value(), model::List{}}), "[1, None, []]"},
        {Value(model::Record{{"b", Value(1)}, {"a", Value(model::Record{})}}), "{'a': {}, 'b': 1}"},
    };
    // Streaming c.value into the failure message names the case that failed inside the loop.
    for (const auto& c : cases) EXPECT_EQ(convert(c.value), c.expected) << c.value;
}

// Labels and properties come from the store at conversion time, not from the Value, which carries
// only the id.
TEST_F(ConvertTest, NodesAndEdgesAreReadFromTheStore) {
    EXPECT_EQ(convert(Value::node(0)), "{'kind': 'node', 'id': 0, 'labels': ['A', 'B'], 'props': {'x': 1}}");
    EXPECT_EQ(convert(Value::node(1)), "{'kind': 'node', 'id': 1, 'labels': [], 'props': {}}");
    EXPECT_EQ(convert(Value::edge(0)), "{'kind': 'edge', 'id': 0, 'labels': ['R'], 'props': {'w': 'z'}}");
    // A later change of the element shows in the next conversion.
    store.nodes_[1].labels = {"D"};
    // The property holds a list containing node 2, so the expected text shows that element values
    // nested inside properties expand to full node dicts too.
    store.nodes_[1].props = {{"l", Value(model::List{Value::node(2)})}};
    EXPECT_EQ(convert(Value::node(1)),
              "{'kind': 'node', 'id': 1, 'labels': ['D'], "
              "'props': {'l': [{'kind': 'node', 'id': 2, 'labels': ['C'], 'props': {}}]}}");
}

TEST_F(ConvertTest, PathsAndBindings) {
    const std::string n0 = "{'kind': 'node', 'id': 0, 'labels': ['A', 'B'], 'props': {'x': 1}}";
    const std::string n2 = "{'kind': 'node', 'id': 2, 'labels': ['C'], 'props': {}}";
    const std::string e0 = "{'kind': 'edge', 'id': 0, 'labels': ['R'], 'props': {'w': 'z'}}";
    // A Value path and a PathValue path both flatten to one list alternating node, edge, node.
    // Directed and undirected edges give the same edge dict, with no direction shown.
    EXPECT_EQ(convert(Value::path({Value::node(0), Value::edge(0), Value::node(2)})),
              "[" + n0 + ", " + e0 + ", " + n2 + "]");
    EXPECT_EQ(convert(PathValue::null()), "None");
    EXPECT_EQ(convert(PathValue::undirected_edge(0)), e0);
    EXPECT_EQ(convert(PathValue::list({PathValue::node(2), PathValue::directed_edge(0)})), "[" + n2 + ", " + e0 + "]");
    EXPECT_EQ(convert(PathValue::list({})), "[]");
    EXPECT_EQ(convert(PathValue::path({PathValue::node(0), PathValue::directed_edge(0), PathValue::node(2)})),
              "[" + n0 + ", " + e0 + ", " + n2 + "]");
}

// On failure the converter returns an empty reference and leaves a Python exception set;
// take_error reads it, and rfind(..., 0) == 0 checks its prefix. The bad string is the third list
// item, after two that convert fine.
TEST_F(ConvertTest, InvalidUtf8RaisesAndReleasesWhatWasBuilt) {
    EXPECT_FALSE(value_to_py(store, Value(model::List{Value(1), Value("ok"), Value("bad \xff")})));
    EXPECT_EQ(take_error().rfind("UnicodeDecodeError: ", 0), 0u);
    // The bad byte sits in a property key of node 1, which is reached only through the record's
    // node value. The error must therefore rise out of the nested element's properties.
    store.nodes_[1].props = {{"bad \xc3", Value(1)}};
    EXPECT_FALSE(value_to_py(store, Value(model::Record{{"n", Value::node(1)}})));
    EXPECT_EQ(take_error().rfind("UnicodeDecodeError: ", 0), 0u);
}

// Moving deep into each new outer list keeps construction linear. The result is 5000 nested lists,
// and the converter reports RecursionError for them.
TEST_F(ConvertTest, DeepNestingRaisesRecursionError) {
    Value deep(model::List{});
    for (int i = 0; i < 5000; ++i) {
        model::List outer;
        outer.push_back(std::move(deep));
        deep = Value(std::move(outer));
    }
    EXPECT_FALSE(value_to_py(store, deep));
    EXPECT_EQ(take_error().rfind("RecursionError: ", 0), 0u);
}

TEST_F(ConvertTest, TableRowsShareInternedColumnKeys) {
    // Three names for four cells. Both "a" columns write the same key, so the later value wins (2
    // and 4, not 1 and 3). The unnamed fourth cell gets a key made from its index, col3.
    const std::vector<std::string> names = {"n", "a", "a"};
    const runtime::engine::Table rows = {
        {Value::node(2), Value(1), Value(2), Value("extra")},
        {Value(), Value(3), Value(4), Value()},
    };
    PyRef table = table_to_py(store, names, rows);
    EXPECT_EQ(repr(table),
              "[{'n': {'kind': 'node', 'id': 2, 'labels': ['C'], 'props': {}}, 'a': 2, 'col3': 'extra'}, "
              "{'n': None, 'a': 4, 'col3': None}]");
    // The key objects of the first columns are the same in every row.
    PyObject* k0 = nullptr;
    PyObject* k1 = nullptr;
    PyObject* v = nullptr;
    Py_ssize_t p0 = 0, p1 = 0;
    ASSERT_TRUE(PyDict_Next(PyList_GET_ITEM(table.get(), 0), &p0, &k0, &v));
    ASSERT_TRUE(PyDict_Next(PyList_GET_ITEM(table.get(), 1), &p1, &k1, &v));
    // Comparing pointers, not text, shows that both rows hold the same key object for their first
    // column.
    EXPECT_EQ(k0, k1);
    // A three-column table with no rows converts to an empty list.
    EXPECT_EQ(repr(table_to_py(store, names, runtime::engine::Table(3))), "[]");
    // Without names every key is generated.
    EXPECT_EQ(repr(table_to_py(store, {}, rows)), "[{'col0': {'kind': 'node', 'id': 2, 'labels': ['C'], 'props': {}}, "
                                                 "'col1': 1, 'col2': 2, 'col3': 'extra'}, "
                                                 "{'col0': None, 'col1': 3, 'col2': 4, 'col3': None}]");
}

// The values span every kind. 256 and 257 straddle CPython's small-integer cache, so both cached
// and freshly made ints are compared.
TEST_F(ConvertTest, TableCellsConvertAsSingleValues) {
    const Value values[] = {
        Value(),
        Value(0),
        Value(256),
        Value(257),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(-0.5),
        Value("t\xc3\xa9xt"),
        Value(true),
        Value::date(3),
        Value::local_datetime(-1),
        Value::node(0),
        Value::edge(0),
        Value(model::List{Value(1), Value(), Value(model::List{Value::node(2)})}),
        Value(model::Record{{"k", Value(model::List{})}, {"a", Value()}}),
        Value::path({Value::node(0), Value::edge(0), Value::node(2)}),
    };
    runtime::engine::Table table(2);
    for (const Value& v : values) {
        // add_row appends a row and returns a span over its two cells, which are filled in place.
        const std::span<Value> row = table.add_row();
        row[0] = v;
        row[1] = Value(7);
    }
    const std::vector<std::string> names = {"v", "w"};
    PyRef list = table_to_py(store, names, table);
    ASSERT_TRUE(list);
    ASSERT_EQ(PyList_GET_SIZE(list.get()), static_cast<Py_ssize_t>(std::size(values)));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        PyObject* dict = PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(i));
        // Keys in column order, each cell as the value alone converts.
        EXPECT_EQ(repr(PyRef::steal(PyDict_Keys(dict))), "['v', 'w']");
        // Each cell must print exactly as value_to_py prints the same value alone, so the table
        // path cannot diverge from the single-value path for any kind.
        EXPECT_EQ(repr(PyRef::borrow(PyDict_GetItemString(dict, "v"))), convert(values[i])) << values[i];
        EXPECT_EQ(repr(PyRef::borrow(PyDict_GetItemString(dict, "w"))), "7");
    }
}

TEST_F(ConvertTest, TableFailingMidwayRaisesAndKeepsNoRow) {
    // Interning the name first yields the same string object the converter gets for "only_here" if
    // it interns its column keys. Every row dict holding that key then raises this count.
    PyRef key = PyRef::steal(PyUnicode_InternFromString("only_here"));
    const Py_ssize_t before = Py_REFCNT(key.get());
    runtime::engine::Table table(1);
    for (int i = 0; i < 100; ++i) table.add_row()[0] = Value(i);
    // The bad value is the 101st row, so 100 row dicts exist before the failure.
    table.add_row()[0] = Value("bad \xff");
    for (int i = 0; i < 100; ++i) table.add_row()[0] = Value(i);
    const std::vector<std::string> names = {"only_here"};
    EXPECT_FALSE(table_to_py(store, names, table));
    EXPECT_EQ(take_error().rfind("UnicodeDecodeError: ", 0), 0u);
    // Every row made before the failure was released, and with it its key.
    EXPECT_EQ(Py_REFCNT(key.get()), before);
}

TEST_F(ConvertTest, BindingRowsStartWithPaths) {
    // Variables are interned in the order e, n, k, d. The expected dict shows e, n, k in that
    // order after '_paths', not in the order they were bound.
    runtime::VarTable vars;
    const runtime::VarId e = vars.intern("e");
    const runtime::VarId n = vars.intern("n");
    const runtime::VarId k = vars.intern("k");
    runtime::Assignment a;
    a.extend(n, PathValue::node(2));
    a.extend(e, PathValue::directed_edge(0));
    // A variable bound to a null path still appears in the output, with the value None.
    a.extend(k, PathValue::null());
    a.extend_scalar(vars.intern("d"), Value(1.5));
    // The row carries one path and the assignment. The path becomes the single entry of the
    // '_paths' list.
    const std::vector<runtime::ResultRow> rows = {
        runtime::ResultRow(model::Path{{PathValue::node(2), PathValue::directed_edge(0), PathValue::node(0)}},
                           std::move(a)),
    };
    const std::string n0 = "{'kind': 'node', 'id': 0, 'labels': ['A', 'B'], 'props': {'x': 1}}";
    const std::string n2 = "{'kind': 'node', 'id': 2, 'labels': ['C'], 'props': {}}";
    const std::string e0 = "{'kind': 'edge', 'id': 0, 'labels': ['R'], 'props': {'w': 'z'}}";
    // Element bindings follow "_paths"; the scalar binding d is not shown.
    EXPECT_EQ(repr(binding_rows_to_py(store, vars, rows)),
              "[{'_paths': [[" + n2 + ", " + e0 + ", " + n0 + "]], 'e': " + e0 + ", 'n': " + n2 + ", 'k': None}]");
}

TEST_F(ConvertTest, ValidationRecordAndDdlResponse) {
    // The fields are given by position. 1ull << 40 is 1099511627776, which shows that the
    // timestamp keeps values past 32 bits.
    store::ValidationStatus status{3, 4, 5, 1ull << 40};
    EXPECT_EQ(repr(validation_to_py(status)),
              "{'nodes_checked': 3, 'edges_checked': 4, 'violations': 5, 'validated_at_unix': 1099511627776}");
    // ddl_response wraps the message text unchanged, alongside ok True and kind 'ddl'.
    EXPECT_EQ(repr(ddl_response("Active GRAPH TYPE: g.")),
              "{'ok': True, 'kind': 'ddl', 'message': 'Active GRAPH TYPE: g.'}");
}

}  // namespace
}  // namespace kelvra
