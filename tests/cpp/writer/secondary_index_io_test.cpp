/*
 * Tests how secondary index specs are persisted and read back. They cover the compact JSON that
 * `to_json` produces, a round trip through `write_persisted` and `read_persisted`, the empty case
 * that allocates nothing, and how hand-written stored texts decode. The fixture stores raw text as
 * a blob chain so that reads can be fed unusual or malformed JSON. Each such text either decodes
 * or fails with `InvalidData` carrying the exact decoder message. `read_specs` then maps stored
 * kind numbers onto `IndexKind`.
 */
#include "store/secondary_index_io.hpp"

#include <gtest/gtest.h>

#include "../store/store_fixture.hpp"
#include "store/blob_chain.hpp"

namespace {

using namespace kelvra::store;
using kelvra::pager::PageId;
using kelvra::pager::PageType;
using kelvra::support::IoErrorKind;

class SpecsTest : public kelvra::testing::StoreFile {
protected:
    // Writes `text` as a `SecondaryIndex` blob chain and returns its first page id, which the
    // tests hand to `read_persisted` as a root.
    PageId store_text(std::string_view text) { return *blob_chain::write(pager(), PageType::SecondaryIndex, text); }
};

TEST_F(SpecsTest, RoundTripInCompactForm) {
    const std::vector<PersistedSpec> specs = {
        {"P_a_btree", "P", "a", 1},
        {"q\"uo\\te", "L\n", "p\x01", 0},
    };
    EXPECT_EQ(secondary_index_io::to_json(specs),
              R"([{"name":"P_a_btree","label":"P","prop":"a","kind":1},)"
              R"({"name":"q\"uo\\te","label":"L\n","prop":"p\u0001","kind":0}])");
    auto root = secondary_index_io::write_persisted(pager(), specs, 0);
    ASSERT_TRUE(root.has_value()) << root.error().message;
    // `write_persisted` records the root in the header's `index_spec_root` as well as returning
    // it.
    EXPECT_EQ(pager().header().index_spec_root, *root);
    auto back = secondary_index_io::read_persisted(pager(), *root);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, specs);
}

TEST_F(SpecsTest, NothingToStoreWritesNoChain) {
    const std::uint32_t pages = pager().page_count();
    // With no specs the root is 0, the header root stays 0 and the page count is unchanged, so no
    // chain is allocated.
    auto root = secondary_index_io::write_persisted(pager(), {}, 0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, 0u);
    EXPECT_EQ(pager().header().index_spec_root, 0u);
    EXPECT_EQ(pager().page_count(), pages);
    EXPECT_TRUE(secondary_index_io::read_persisted(pager(), 0)->empty());
    // A chain holding empty text reads as no specs, the same as root 0, not as a parse error.
    EXPECT_TRUE(secondary_index_io::read_persisted(pager(), store_text(""))->empty());
}

TEST_F(SpecsTest, StoredTextsDecodeOrFailWithTheDecoderMessage) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: decodes
    };
    // Accepted texts show that field order is free, unknown fields with nested values are skipped,
    // trailing whitespace is allowed and 255 is the largest kind. Rejected texts pin the whole
    // message, including the 1-based column where decoding stopped.
    const Case cases[] = {
        {R"([{"kind":7,"prop":"p","extra":[1,{"x":2}],"label":"L","name":"n"}])", ""},
        {"[]\n", ""},
        {R"([{"name":"n","label":"L","prop":"p","kind":255}] )", ""},
        {R"([{"name":"n","label":"L","prop":"p","kind":256}])",
         "ddl-index: invalid value: integer `256`, expected u8 at line 1 column 46"},
        {R"([{"name":"n","label":"L","prop":"p","kind":-1}])",
         "ddl-index: invalid value: integer `-1`, expected u8 at line 1 column 45"},
        {R"([{"name":"n","label":"L","prop":"p","kind":1.0}])",
         "ddl-index: invalid type: floating point `1.0`, expected u8 at line 1 column 46"},
        {R"([{"name":"n","label":"L","prop":"p"}])", "ddl-index: missing field `kind` at line 1 column 36"},
        {R"([{"name":"n","name":"m","label":"L","prop":"p","kind":0}])",
         "ddl-index: duplicate field `name` at line 1 column 19"},
        {R"([{"name":5,"label":"L","prop":"p","kind":0}])",
         "ddl-index: invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"([["n","L","p",0]])", "ddl-index: invalid type: sequence, expected struct PersistedSpec at line 1 column 16"},
        {R"({"name":"n"})", "ddl-index: invalid type: map, expected a sequence at line 1 column 12"},
        {"[]x", "ddl-index: trailing characters at line 1 column 3"},
        {"[", "ddl-index: EOF while parsing a list at line 1 column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = secondary_index_io::read_persisted(pager(), store_text(c.text));
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error().message;
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData);
            EXPECT_EQ(read.error().message, c.error);
        }
    }
    // Kind 0 reads as Hash, any other number as BTree.
    auto declared = secondary_index_io::read_specs(
        pager(), store_text(R"([{"name":"h","label":"L","prop":"p","kind":0},)" + std::string(cases[0].text.substr(1))));
    ASSERT_TRUE(declared.has_value()) << declared.error().message;
    EXPECT_EQ(*declared, (std::vector<DeclaredSpec>{{"h", "L", "p", IndexKind::Hash}, {"n", "L", "p", IndexKind::BTree}}));
}

}  // namespace
