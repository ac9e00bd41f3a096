// The graph-type catalog: its operations with their messages and the reserved
// DEFAULT rules, its JSON text both ways, reader errors, and nesting limits.
#include "store/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.hpp"

namespace {

using namespace kelvra::store;
using kelvra::types::DescriptorType;
using kelvra::types::LabelType;
using kelvra::types::PropertyType;
using kelvra::types::Schema;
using kelvra::types::VariableType;

// A schema with one node type of the given labels (label set as stored).
Schema labelled(std::vector<std::string> labels) {
    // One node type with the given labels and open properties, and no edge types.
    std::vector<VariableType> nodes;
    nodes.push_back(VariableType::node(DescriptorType{LabelType::from_list(labels), PropertyType::open()}));
    return Schema::from_parts(std::move(nodes), {});
}

Schema empty_schema() { return Schema::from_parts({}, {}); }

// Names come in list() order, with "*" marking the active type.
std::vector<std::string> listed(const GraphTypeCatalog& c) {
    std::vector<std::string> out;
    for (const ListedType& t : c.list()) out.push_back(std::string(t.name) + (t.active ? "*" : ""));
    return out;
}

// A success becomes "ok", so expectations compare one string for both outcomes.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// Parse errors are compared by their full text, position included.
std::string read_error(std::string_view text) {
    auto r = GraphTypeCatalog::from_json(text);
    return r ? "ok" : r.error().to_string();
}

// Read back from the JSON test below: against_node_count 3, against_edge_count 2, violations 1,
// validated_at_unix 1700000000.
constexpr ValidationStatus kStatus{3, 2, 1, 1700000000};

// A name is reserved only when it is exactly seven bytes equal to DEFAULT ignoring ASCII case; a
// non-ASCII byte pair in place of the E, an added space or a trailing NUL byte all fail the match.
TEST(CatalogNames, ReservedNameTestFoldsOnlyAsciiLettersOfSevenBytes) {
    struct Case {
        std::string_view name;
        bool reserved;
    };
    const Case cases[] = {{"DEFAULT", true},    {"default", true},  {"Default", true},   {"dEfAuLt", true},
                          {"DEFAULTS", false},  {"DEFAUL", false},  {"DEFAULT ", false}, {" DEFAULT", false},
                          {"d\xC3\xA9" "faul", false}, {"", false}, {std::string_view("DEFAUL\0", 7), false}};
    for (const Case& c : cases) EXPECT_EQ(is_reserved_name(c.name), c.reserved) << c.name;
}

// Whatever case is given, the error text names DEFAULT in upper case, for both register_type and
// drop.
TEST(CatalogOperations, ReservedNamesAreRefusedWithTheUpperCaseName) {
    GraphTypeCatalog c;
    c.install_default(empty_schema());
    c.record_validation("DEFAULT", kStatus);
    const std::string before = c.to_json();
    for (std::string name : {"default", "Default", "DEFAULT"}) {
        EXPECT_EQ(error_of(c.register_type(name, labelled({"A"}))),
                  "DEFAULT is a reserved graph type name and cannot be created with CREATE GRAPH TYPE");
        EXPECT_EQ(error_of(c.drop(name)), "DEFAULT is a reserved graph type and cannot be dropped");
    }
    EXPECT_EQ(c.to_json(), before);  // nothing changed, the DEFAULT record included
    EXPECT_EQ(error_of(c.register_type("DEFAULTS", empty_schema())), "ok");
    EXPECT_EQ(error_of(c.register_type("DEFAUL", empty_schema())), "ok");
    // Byte order puts DEFAUL before DEFAULT and DEFAULTS after it, since a prefix sorts first.
    EXPECT_EQ(listed(c), (std::vector<std::string>{"DEFAUL", "DEFAULT*", "DEFAULTS"}));
}

// Registering an existing name replaces its schema and removes that name's validation record,
// while other records and the active name are left as they are.
TEST(CatalogOperations, RegisterReplacesSchemaAndForgetsItsValidation) {
    GraphTypeCatalog c;
    Schema first = labelled({"A"});
    ASSERT_TRUE(c.register_type("g", first));
    ASSERT_TRUE(c.set_active("g"));
    c.record_validation("g", kStatus);
    c.record_validation("other", kStatus);
    // The catalog holds the caller's handles, not copies of the lists.
    EXPECT_EQ(c.find("g")->nodes.get(), first.nodes.get());

    Schema second = labelled({"B"});
    ASSERT_TRUE(c.register_type("g", second));
    EXPECT_EQ(listed(c), (std::vector<std::string>{"g*"}));
    EXPECT_EQ(c.validation_for("g"), nullptr);
    ASSERT_NE(c.validation_for("other"), nullptr);
    // The active name is kept, so the active schema changed at once.
    ASSERT_NE(c.active_schema(), nullptr);
    EXPECT_EQ(c.active_schema()->nodes.get(), second.nodes.get());
    // Only the test still holds the first schema's node list, so replacing it dropped the
    // catalog's reference.
    EXPECT_EQ(first.nodes.use_count(), 1);  // the earlier schema was released
}

// Dropping the active type clears the active name; dropping another type does not.
TEST(CatalogOperations, DropRemovesTypeRecordAndActiveName) {
    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("a", empty_schema()));
    ASSERT_TRUE(c.register_type("b", empty_schema()));
    c.record_validation("a", kStatus);
    ASSERT_TRUE(c.set_active("a"));

    ASSERT_TRUE(c.drop("b"));  // another type: the active name stays
    EXPECT_EQ(c.active(), "a");
    ASSERT_TRUE(c.drop("a"));
    EXPECT_EQ(c.active(), std::nullopt);
    EXPECT_EQ(c.active_schema(), nullptr);
    EXPECT_EQ(c.validation_for("a"), nullptr);
    EXPECT_TRUE(c.list().empty());

    // Not found: the name as spelled, nothing changed.
    ASSERT_TRUE(c.register_type("Person", empty_schema()));
    ASSERT_TRUE(c.set_active("Person"));
    const std::string before = c.to_json();
    // Lookup is case-sensitive, and the message quotes the name as the caller spelled it.
    EXPECT_EQ(error_of(c.drop("person")), "graph type 'person' not found");
    EXPECT_EQ(error_of(c.set_active("PERSON")), "graph type 'PERSON' not found");
    EXPECT_EQ(c.to_json(), before);
}

// Lazy activation with no DEFAULT stored only sets the active name and marks DEFAULT stale;
// set_active needs a stored schema, so it refuses DEFAULT until then.
TEST(CatalogOperations, DefaultIsActivatedLazilyButSetActiveNeedsItsSchema) {
    GraphTypeCatalog c;
    EXPECT_FALSE(c.default_stale());
    c.activate_default_lazily();
    EXPECT_EQ(c.active(), "DEFAULT");
    EXPECT_TRUE(c.default_stale());
    EXPECT_TRUE(c.default_needs_refresh());
    EXPECT_EQ(c.active_schema(), nullptr);
    EXPECT_EQ(error_of(c.set_active("DEFAULT")), "graph type 'DEFAULT' not found");

    // The store's refresh: DEFAULT stored, flag cleared, active name alone.
    ASSERT_TRUE(c.register_type("g", empty_schema()));
    ASSERT_TRUE(c.set_active("g"));
    c.record_validation("DEFAULT", kStatus);
    // refresh_default stores the schema and clears the stale flags and DEFAULT's validation, but
    // leaves the active name g in place.
    c.refresh_default(labelled({"A"}));
    EXPECT_FALSE(c.default_stale());
    EXPECT_FALSE(c.default_needs_refresh());
    EXPECT_EQ(c.active(), "g");
    EXPECT_EQ(c.validation_for("DEFAULT"), nullptr);

    // set_active of DEFAULT now succeeds and leaves the flag alone.
    c.mark_default_stale();
    // set_active succeeds once DEFAULT is stored, but does not clear the stale flag.
    ASSERT_TRUE(c.set_active("DEFAULT"));
    EXPECT_TRUE(c.default_stale());

    // With DEFAULT stored, lazy activation keeps the flag as it was.
    for (bool stale : {false, true}) {
        GraphTypeCatalog d;
        d.refresh_default(empty_schema());
        if (stale) d.mark_default_stale();
        d.activate_default_lazily();
        EXPECT_EQ(d.active(), "DEFAULT");
        EXPECT_EQ(d.default_stale(), stale);
    }
}

// Unlike refresh_default, install_default also makes DEFAULT the active type.
TEST(CatalogOperations, InstallDefaultActivatesAndClearsStaleness) {
    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("g", empty_schema()));
    ASSERT_TRUE(c.set_active("g"));
    c.mark_default_stale();
    c.record_validation("DEFAULT", kStatus);
    c.install_default(labelled({"A"}));
    EXPECT_EQ(c.active(), "DEFAULT");
    EXPECT_FALSE(c.default_stale());
    EXPECT_EQ(c.validation_for("DEFAULT"), nullptr);
    EXPECT_EQ(*c.active_schema(), labelled({"A"}));
    c.install_default(labelled({"B"}));  // replaces
    EXPECT_EQ(*c.find("DEFAULT"), labelled({"B"}));
    EXPECT_EQ(listed(c), (std::vector<std::string>{"DEFAULT*", "g"}));
}

// list() sorts by bytes: upper case before lower case and bytes above ASCII last, so B, a, ab, b,
// then the two-byte name.
TEST(CatalogOperations, ListIsInByteOrderAndValidationsMayNameAnyType) {
    GraphTypeCatalog c;
    EXPECT_TRUE(c.list().empty());
    for (const char* name : {"b", "B", "a", "ab", "\xC3\xA9"}) ASSERT_TRUE(c.register_type(name, empty_schema()));
    ASSERT_TRUE(c.set_active("a"));
    EXPECT_EQ(listed(c), (std::vector<std::string>{"B", "a*", "ab", "b", "\xC3\xA9"}));

    // A validation may name a type that does not exist, and a later record for the same name
    // replaces the earlier one.
    c.record_validation("nowhere", kStatus);
    ValidationStatus later = kStatus;
    later.violations = 9;
    c.record_validation("nowhere", later);
    ASSERT_NE(c.validation_for("nowhere"), nullptr);
    EXPECT_EQ(*c.validation_for("nowhere"), later);
    EXPECT_EQ(c.validation_for("b"), nullptr);
}

// A copy has its own map of types, so dropping from it leaves the original intact, but both point
// at the same schema lists.
TEST(CatalogOperations, CopyIsIndependentAndSharesSchemas) {
    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("g", labelled({"A"})));
    GraphTypeCatalog copy = c;
    EXPECT_EQ(copy, c);
    EXPECT_EQ(copy.find("g")->nodes.get(), c.find("g")->nodes.get());
    ASSERT_TRUE(copy.drop("g"));
    EXPECT_NE(c.find("g"), nullptr);
}

// Seconds are truncated, so 90.999 s gives 90, and any time before the epoch clamps to 0.
TEST(CatalogTime, UnixSecondsClampBeforeTheEpoch) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds(system_clock::time_point{}), 0u);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(90'999)), 90u);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds(5)), 0u);
    EXPECT_GT(unix_seconds_now(), 1'600'000'000u);
}

// --- JSON text ---

TEST(CatalogJson, WritesCompactTextInKeyOrder) {
    // Keys are always written in the order version, types, active, validations, with no spaces.
    EXPECT_EQ(GraphTypeCatalog().to_json(), R"({"version":1,"types":{},"active":null,"validations":{}})");

    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("b", empty_schema()));
    // A quote and a newline in a type name are written escaped, both as a key and as the active
    // name.
    ASSERT_TRUE(c.register_type("q\"\n", labelled({"A"})));
    ASSERT_TRUE(c.set_active("q\"\n"));
    // The largest u32 and u64 values are written in full.
    c.record_validation("b", ValidationStatus{4294967295u, 0, 7, 18446744073709551615u});
    c.record_validation("a", kStatus);
    c.mark_default_stale();  // never written
    EXPECT_EQ(c.to_json(),
              R"({"version":1,"types":{"b":{"nodes":[],"edges":[]},"q\"\n":{"nodes":[{"Node":{"label":{"Label":"A"},)"
              R"("props":{"Open":{}}}}],"edges":[]}},"active":"q\"\n","validations":{"a":{"against_node_count":3,)"
              R"("against_edge_count":2,"violations":1,"validated_at_unix":1700000000},"b":{"against_node_count":)"
              R"(4294967295,"against_edge_count":0,"violations":7,"validated_at_unix":18446744073709551615}}})");
}

// Reading fresh text always leaves DEFAULT not stale, so the round trip keeps everything but the
// flag set by mark_default_stale.
TEST(CatalogJson, RoundTripKeepsEverythingButStaleness) {
    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("social", labelled({"Person", "Admin"})));
    ASSERT_TRUE(c.register_type("star", Schema::star()));
    c.install_default(labelled({"A"}));
    ASSERT_TRUE(c.set_active("social"));
    c.record_validation("social", kStatus);
    c.record_validation("gone", ValidationStatus{});
    c.mark_default_stale();

    const std::string text = c.to_json();
    auto back = GraphTypeCatalog::from_json(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_FALSE(back->default_stale());
    EXPECT_EQ(back->to_json(), text);
    // Refreshing DEFAULT with its own schema only clears the stale flag, which makes the two
    // catalogs equal.
    c.refresh_default(*c.find("DEFAULT"));  // only staleness differed
    EXPECT_EQ(*back, c);
}

// Only types is required; the rest default to what an empty catalog holds.
TEST(CatalogJson, ReaderDefaultsOrderAndUnknownKeys) {
    auto minimal = GraphTypeCatalog::from_json(R"({"types":{}})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, GraphTypeCatalog());

    // Keys may come in any order, unknown keys are skipped at any level, a type may be given as a
    // two-element array of nodes then edges, and a repeated key in the types map keeps the later
    // entry.
    auto c = GraphTypeCatalog::from_json(
        " {\n \"validations\" : {\"x\":{\"violations\":1,\"extra\":[1],\"validated_at_unix\":2,"
        "\"against_edge_count\":3,\"against_node_count\":4}},\n"
        " \"comment\": {\"types\": 5, \"version\": [\"deep\"]},\n"
        " \"active\": null, \"version\": 4294967295,\n"
        " \"types\": {\"t\": [[], []], \"u\": {\"edges\":[],\"nodes\":[],\"note\":1}, \"t\": {\"nodes\":[],"
        "\"edges\":[\"Zero\"]}}\n}\n");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->version(), 4294967295u);
    EXPECT_EQ(c->active(), std::nullopt);
    EXPECT_EQ(listed(*c), (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(c->find("t")->edges->size(), 1u);  // a repeated type name keeps the later schema
    ASSERT_NE(c->validation_for("x"), nullptr);
    EXPECT_EQ(*c->validation_for("x"), (ValidationStatus{4, 3, 1, 2}));
}

// Columns are 1-based and name the last character read: "{}" reports column 2 at the closing
// brace, and a duplicate key reports the column of its closing quote.
TEST(CatalogJson, ReaderErrorsAreVerbatimWithPositions) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"{}", "missing field `types` at line 1 column 2"},
        {R"({"version":1,"active":"a"})", "missing field `types` at line 1 column 26"},
        {R"({"types":{},"types":{}})", "duplicate field `types` at line 1 column 19"},
        {R"({"types":{},"version":1,"version":1})", "duplicate field `version` at line 1 column 33"},
        {R"({"types":{},"active":null,"active":"a"})", "duplicate field `active` at line 1 column 34"},
        {"[]", "invalid type: sequence, expected struct GraphTypeCatalog at line 1 column 2"},
        {"null", "invalid type: null, expected struct GraphTypeCatalog at line 1 column 4"},
        {R"({"types":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
        {R"({"types":{},"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"types":{},"version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        {R"({"types":{},"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 25"},
        {R"({"types":{},"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 25"},
        {R"({"types":{},"active":5})", "invalid type: integer `5`, expected a string at line 1 column 22"},
        {R"({"types":{},"validations":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
        {R"({"types":{},"validations":{"g":true}})",
         "invalid type: boolean `true`, expected struct ValidationStatus at line 1 column 35"},
        {R"({"types":{},"validations":{"g":{"validated_at_unix":0,"against_edge_count":0}}})",
         "missing field `against_node_count` at line 1 column 77"},
        {R"({"types":{},"validations":{"g":{"against_node_count":0,"against_edge_count":0}}})",
         "missing field `violations` at line 1 column 78"},
        {R"({"types":{},"validations":{"g":{"violations":1,"violations":1}}})",
         "duplicate field `violations` at line 1 column 59"},
        {R"({"types":{},"validations":{"g":{"against_node_count":0,"against_edge_count":0,"violations":4294967296,)"
         R"("validated_at_unix":0}}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 101"},
        {R"({"types":{},"validations":{"g":{"against_node_count":0,"against_edge_count":0,"violations":0,)"
         R"("validated_at_unix":-1}}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 115"},
        {R"({"types":{"g":{"nodes":[]}}})", "missing field `edges` at line 1 column 26"},
        {R"({"types":{"g":{"nodes":["Node"],"edges":[]}}})",
         "invalid type: unit variant, expected newtype variant at line 1 column 30"},
        {R"({"types":{}} x)", "trailing characters at line 1 column 14"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
    // The largest time reads back.
    EXPECT_EQ(read_error(R"({"types":{},"validations":{"g":{"against_node_count":0,"against_edge_count":0,)"
                         R"("violations":0,"validated_at_unix":18446744073709551615}}})"),
              "ok");
}

// --- Nesting ---

std::vector<std::string> label_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("L" + std::to_string(i));
    return names;
}

// Depth counts nesting levels: one label sits at level 7, and each further label adds two.
TEST(CatalogNesting, EveryStorableSchemaReadsBackAndDeeperOnesAreRefused) {
    // A label set of k labels nests 2k + 5 levels in the catalog text.
    const std::size_t deepest_labels = (kCatalogJsonDepth - 5) / 2;
    ASSERT_GE(deepest_labels, 4096u);

    GraphTypeCatalog c;
    ASSERT_TRUE(c.register_type("deep", labelled(label_names(deepest_labels))));
    auto back = GraphTypeCatalog::from_json(c.to_json());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c);

    const std::string before = c.to_json();
    auto refused = c.register_type("deeper", labelled(label_names(deepest_labels + 1)));
    ASSERT_FALSE(refused);
    // The refusal message only has its start checked; the catalog text is compared to show nothing
    // was stored.
    EXPECT_EQ(refused.error().rfind("graph type 'deeper' is nested", 0), 0u) << refused.error();
    EXPECT_EQ(c.to_json(), before);
    // Inference keeps DEFAULT within the limit; a deeper one is a broken invariant.
    EXPECT_THROW(c.install_default(labelled(label_names(deepest_labels + 1))), kelvra::support::InternalError);
    EXPECT_EQ(c.to_json(), before);
}

TEST(CatalogNesting, ReaderAdmitsExactlyTheCatalogDepth) {
    // The document object plus levels - 1 nested arrays under the unknown key x gives exactly
    // levels of nesting, so skipped keys count towards the limit too.
    auto nested = [](std::size_t levels) {  // the document object counts as one
        return R"({"types":{},"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(read_error(nested(kCatalogJsonDepth)), "ok");
    // One level past the limit fails with a recursion error; only its start is compared.
    EXPECT_EQ(read_error(nested(kCatalogJsonDepth + 1)).rfind("recursion limit exceeded at line 1", 0), 0u);
}

}  // namespace
