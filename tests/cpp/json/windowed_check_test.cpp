// Checking and reading a document handed over in windows gives exactly what
// the same work on the whole text gives, wherever the windows cut it.
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace windowed_check_test {
namespace {

namespace json = kelvra::json;

constexpr std::size_t kDepth = 8;

// What a check reports: "ok <end> <count>" or the error's text.
std::string outcome(const std::optional<json::Error>& error, std::uint64_t end = 0, std::uint64_t count = 0) {
    if (error) return error->to_string();
    return "ok " + std::to_string(end) + " " + std::to_string(count);
}

// Runs a check from `offset` over windows of `text` that begin `window`
// bytes long, move to where the check must resume and double when one token
// fills them, as a file reader does.
std::string check_in_windows(std::string_view text, std::size_t offset, bool whole, std::size_t window) {
    json::StreamCheck check(kDepth);
    check.start(offset, whole);
    std::uint64_t base = offset;
    std::size_t capacity = window;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const std::string_view part = text.substr(base, std::min(capacity, text.size() - base));
        const bool last = base + part.size() == text.size();
        switch (check.run(part, base, last)) {
            case json::StreamCheck::Step::Done: return outcome(std::nullopt, check.end(), check.outer_count());
            case json::StreamCheck::Step::Failed: return outcome(check.take_error());
            case json::StreamCheck::Step::NeedsMore:
                EXPECT_FALSE(last);
                EXPECT_GE(check.resume_at(), base);
                if (check.resume_at() == base && part.size() == capacity) capacity *= 2;
                base = check.resume_at();
        }
    }
    ADD_FAILURE() << "no end";
    return "";
}

// The same read of a value at `offset` by ValueReader::read, in windows that
// begin at the offset and double while the value runs out of them: where the
// value begins and ends, its end offset, kind and size, or the error.
std::string read_in_windows(std::string_view text, std::size_t offset, std::size_t window) {
    json::ValueReader reader(kDepth);
    for (std::size_t capacity = window;; capacity *= 2) {
        const std::string_view part = text.substr(0, std::min(text.size(), offset + capacity));
        std::size_t end = 0;
        auto value = reader.read(part, offset, end, part.size() == text.size());
        if (value) {
            const json::Position first = value->begin_position(), last = value->end_position();
            return std::to_string(first.line) + ":" + std::to_string(first.column) + ".." +
                   std::to_string(last.line) + ":" + std::to_string(last.column) + " end " + std::to_string(end) +
                   " kind " + std::to_string(static_cast<int>(value->kind())) + " size " +
                   std::to_string(value->is_array() || value->is_object() ? value->size() : 0);
        }
        if (!reader.ran_out()) return value.error().to_string();
        EXPECT_LT(part.size(), text.size());
    }
}

std::string read_whole(std::string_view text, std::size_t offset) { return read_in_windows(text, offset, text.size() + 1); }

// Documents valid and not, with every kind of token, escapes, multi-byte
// UTF-8, nesting to the limit and beyond, and lines to count.
const std::vector<std::string>& documents() {
    static const std::vector<std::string> docs = {
        R"({"nodes": [{"id": "a\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t", "labels": ["Ä", "日本"]}],
  "edges": [1, -0, 12.5e-3, 1E+9, -9223372036854775808, 18446744073709551616, 0.25],
  "x": [true, false, null, {}, [], {"k": [{}]}], "é😀": "ünïcödé 日本語 😀😀"}
)",
        "  \t\r\n [ 1 ,\n\n 2 ] \n\n",
        "\"just a string with \\u0041 and ☃\"",
        "-12.75e+2",
        "[[[[[[[[1]]]]]]]]",
        "[[[[[[[[[1]]]]]]]]]",
        "{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":{\"g\":{\"h\":1}}}}}}}}",
        "{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":{\"g\":{}}}}}}}}",
        // Errors of every kind, some near the end.
        "[1, 2,]",
        "{\"a\" 1}",
        "{\"a\": 1,}",
        "{1: 2}",
        "[1 2]",
        "{\"a\": 1 \"b\"}",
        "[tru]",
        "[nul, 1]",
        "[01]",
        "[1.]",
        "[1e]",
        "[-]",
        "[\"\\x\"]",
        "[\"\\u12G4\"]",
        "[\"\\ud800\"]",
        "[\"\\ud800\\n\"]",
        "[\"\\ud800\\u0041\"]",
        "[\"\\udc00\"]",
        "[\"a\tb\"]",
        "[\"\xC3\"]",
        "[\"\xE6\x97\"]",
        "[\"\xF0\x9F\x98\"]",
        "[\"\xF0\x9F\x98\x80\xFF\"]",
        "[\"\xED\xA0\x80\"]",
        "{\"nodes\": []} x",
        "{\"nodes\": []}\n\n  ]",
        "[] []",
        "",
        "   \n  ",
        "\xEF\xBB\xBF{}",
        "}",
    };
    return docs;
}

TEST(JsonWindows, ChecksAsTheWholeTextDoes) {
    std::vector<std::string> docs = documents();
    // Every prefix of the first documents: the end of the text inside every
    // kind of token.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t n = 0; n < docs[k].size(); ++n) docs.push_back(docs[k].substr(0, n));
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        std::uint64_t count = 0;
        json::ValueReader reader(kDepth);
        (void)reader.skip(doc, 0, &count);
        const std::string expected = outcome(json::validate(doc, kDepth), doc.size(), count);
        for (std::size_t window : {1, 2, 3, 7, 64})
            ASSERT_EQ(check_in_windows(doc, 0, true, window), expected) << "window " << window;
    }
}

TEST(JsonWindows, SkipsAndReadsOneValueAsTheWholeTextDoes) {
    // Values inside a larger text, each followed by more of it.
    const std::string text = R"(xx [1, {"a": "b\u00e9", "c": [true, null]}, "日本😀"] ,
        {"k": -1.5e3, "l": [[]]} "str\\ing\"" 123456789 falsey nul [1,] {"a":: 1} [[[[[[[[[]]]]]]]]] )"
                             "\"\xE6\x97";
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '[' || text[i] == '{' || text[i] == '"' || text[i] == 'f' || text[i] == 'n' ||
            text[i] == '1' || text[i] == ' ' || text[i] == '-')
            starts.push_back(i);
    json::ValueReader reader(kDepth);
    for (const std::size_t at : starts) {
        SCOPED_TRACE(at);
        std::uint64_t count = 0;
        auto end = reader.skip(text, at, &count);
        const std::string expected =
            end ? outcome(std::nullopt, *end, count) : outcome(end.error());
        const std::string expected_read = read_whole(text, at);
        for (std::size_t window : {1, 2, 3, 7, 64}) {
            ASSERT_EQ(check_in_windows(text, at, false, window), expected) << "window " << window;
            ASSERT_EQ(read_in_windows(text, at, window), expected_read) << "window " << window;
        }
    }
}

// The root members a whole check notes, as text, in windows of `window`
// bytes ("unknown" when a root key is escaped).
std::string notes_in_windows(std::string_view text, std::size_t window) {
    json::StreamCheck check(kDepth);
    check.note_root_members({"nodes", "edges"});
    check.start(0, true);
    std::uint64_t base = 0;
    std::size_t capacity = window;
    for (;;) {
        const std::string_view part = text.substr(base, std::min(capacity, text.size() - base));
        const json::StreamCheck::Step step = check.run(part, base, base + part.size() == text.size());
        if (step == json::StreamCheck::Step::Failed) return "failed";
        if (step == json::StreamCheck::Step::Done) break;
        if (check.resume_at() == base && part.size() == capacity) capacity *= 2;
        base = check.resume_at();
    }
    const auto notes = check.root_members();
    if (!notes) return "unknown";
    std::string out;
    for (const json::RootMember& m : *notes)
        out += m.present ? std::to_string(m.value_at) + ":" + std::to_string(m.count) + " " : "- ";
    return out;
}

TEST(JsonWindows, NotesTheLastRootMembersByKey) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"x": {"nodes": 1}, "nodes": 5, "edges": [], "nodes": [1, {"a": 2}], "y": [[]]})", "54:2 41:0 "},
        {R"( {"edges" : {"a": 1, "b": [2, 3]} ,"nodes":"s"})", "43:0 12:2 "},
        {R"({"nodes": [[1, 2, 3]], "edges": [{}, {}, {}], "nodes": {}})", "55:0 32:3 "},
        {R"({"nodes": [], "nodes": 1, "edges": [1, [2]]})", "23:0 35:2 "},
        {R"({"node": [], "edgesx": [], "": 1})", "- - "},
        {R"([{"nodes": []}, {"edges": []}])", "- - "},
        {"{\"n\\u006fdes\": [1]}", "unknown"},
        {R"({"a\"b": 1, "nodes": []})", "unknown"},
        {R"({"nodes": [1,})", "failed"},
    };
    for (const auto& [doc, expected] : cases) {
        SCOPED_TRACE(doc);
        for (std::size_t window : {1, 2, 3, 7, 64}) EXPECT_EQ(notes_in_windows(doc, window), expected) << window;
    }
}

}  // namespace
}  // namespace windowed_check_test
