// The iterative JSON parser behind json::parse, json::validate and the reads
// of single values; a check or a read can also go window by window.
#include "json/reader.hpp"

#include "support/decimal.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kelvra::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value and, for a whole document, the white space after it. With
// kBuild the values go into a tree; without, the text is only checked, with
// the same rules and errors, and nothing is stored.
//
// The text may be a window that stops short of the end of the document
// (resume). Reaching its end then is no error: the read stops, need_more()
// tells so, and without kBuild point() is where the token it stopped in
// begins, with the state there, to resume from in a longer window.
template <bool kBuild>
class Parser {
public:
    using Phase = detail::Phase;

    // `stack` holds the open containers while reading; a caller reading many
    // values hands the same one to each.
    Parser(std::string_view text, std::size_t max_depth, detail::Tree* tree, std::vector<detail::OpenContainer>& stack)
        : s_(text), max_depth_(max_depth), tree_(tree), stack_(stack) {}

    // Starts at `offset` with no open container; with `whole`, only white
    // space may follow the value.
    void start_at(std::size_t offset, bool whole) {
        stack_.clear();
        pos_ = offset;
        line_start_ = offset;
        whole_ = whole;
    }

    // Goes on from `point` with the open containers in the stack, in a text
    // that holds the document's bytes from offset `base` on and, when
    // `last`, up to its end. `outer_count` is the value's, when an earlier
    // window read it to its end already.
    void resume(const detail::CheckPoint& point, std::uint64_t base, bool last, bool whole,
                std::uint64_t outer_count = 0) {
        outer_count_ = outer_count;
        phase_ = point.phase;
        pos_ = point.pos - base;
        line_ = point.line;
        line_start_ = point.line_start;
        base_ = base;
        final_ = last;
        whole_ = whole;
    }

    // Only the value is read, from `offset` on, in a text that runs to the
    // end of the document only when `last`.
    void start_value_at(std::size_t offset, bool last) {
        start_at(offset, false);
        final_ = last;
    }

    // Notes root members in `watch` (without kBuild).
    void watch_root(detail::RootWatch* watch) { watch_ = watch; }

    // Reads the value; on failure error() describes why, unless need_more().
    bool run() { return steps() && !need_more_; }
    bool need_more() const { return need_more_; }
    // Where the token the read stopped in begins. No line feed is read
    // within a token (only in the white space before it), so the line being
    // read is still the token's.
    detail::CheckPoint point() const { return detail::CheckPoint{mark_phase_, base_ + mark_, line_, line_start_}; }
    Error take_error() { return std::move(error_); }
    // Just past the value (and, for a whole document, the text).
    std::size_t end() const { return pos_; }
    // The number of elements or members of the value read, when it is an
    // array or an object; 0 otherwise.
    std::uint64_t outer_count() const { return outer_count_; }

private:
    using Frame = detail::OpenContainer;

    // At the end of the text; when the document goes on after it, that
    // ends the read as one that needs more.
    bool eof() {
        if (pos_ != s_.size()) return false;
        if (!final_) need_more_ = true;
        return true;
    }
    char peek() const { return s_[pos_]; }

    bool fail(std::string_view message, std::size_t offset) {
        // Every error lies on the line being read.
        if constexpr (kBuild) error_ = Error{std::string(message), tree_->position_of(offset)};
        else error_ = Error{std::string(message), Position{line_, base_ + offset - line_start_ + 1}};
        return false;
    }

    // Notes that a token of `phase` begins here.
    void mark(Phase phase) {
        if constexpr (!kBuild) {
            mark_phase_ = phase;
            mark_ = pos_;
        } else {
            (void)phase;
        }
    }

    void skip_whitespace() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '\n') {
                ++pos_;
                if constexpr (kBuild) {
                    tree_->line_starts.push_back(pos_);
                } else {
                    ++line_;
                    line_start_ = base_ + pos_;
                }
            } else {
                break;
            }
        }
    }

    void push(Kind kind, std::size_t first, std::size_t last, std::uint64_t bits, bool integer_text = false) {
        if constexpr (kBuild) {
            const std::uint64_t flags =
                static_cast<std::uint64_t>(kind) | (integer_text ? detail::Node::kIntegerText : 0);
            tree_->nodes.push_back(detail::Node{(std::uint64_t{first} << 8) | flags, last, bits, 0});
        }
    }
    void append(std::string_view bytes) {
        if constexpr (kBuild) tree_->strings.append(bytes);
    }

    bool steps();
    bool open_container(bool object);
    void close_container();
    bool literal(std::string_view word, Kind kind, std::uint64_t bits);
    bool number();
    bool string();
    bool string_contents();
    bool escape();
    bool hex4(std::uint32_t& out);

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    detail::Tree* tree_;  // null without kBuild
    std::vector<Frame>& stack_;
    Error error_;
    bool whole_ = true;
    std::uint64_t outer_count_ = 0;
    Phase phase_ = Phase::Value;  // what the text begins with
    // Without kBuild: the number of the line being read and the document
    // offset where it begins.
    std::size_t line_ = 1;
    std::uint64_t line_start_ = 0;
    std::uint64_t base_ = 0;  // the document offset of the text's first byte
    bool final_ = true;       // the text runs to the end of the document
    bool need_more_ = false;
    // Without kBuild: the phase and offset of the token being read.
    Phase mark_phase_ = Phase::Value;
    std::size_t mark_ = 0;
    detail::RootWatch* watch_ = nullptr;
};

// Token by token, each starting in the phase the one before left, which
// says what may come next.
template <bool kBuild>
bool Parser<kBuild>::steps() {
    Phase phase = phase_;
    for (;;) {
        if (need_more_) return false;
        switch (phase) {
            case Phase::Value:
                skip_whitespace();
                mark(phase);
                if constexpr (!kBuild) {
                    if (watch_ != nullptr && stack_.size() == 1 && watch_->current < watch_->keys.size())
                        watch_->found[watch_->current] = RootMember{true, base_ + pos_, 0};
                }
                if (eof()) return fail(kEofValue, pos_);
                switch (peek()) {
                    case '[':
                    case '{':
                        if (!open_container(peek() == '{')) return false;
                        phase = Phase::Opened;
                        continue;
                    case '"':
                        if (!string()) return false;
                        break;
                    case 'n':
                        if (!literal("null", Kind::Null, 0)) return false;
                        break;
                    case 't':
                        if (!literal("true", Kind::Bool, 1)) return false;
                        break;
                    case 'f':
                        if (!literal("false", Kind::Bool, 0)) return false;
                        break;
                    default:
                        if (peek() != '-' && !is_digit(peek())) return fail("expected value", pos_);
                        if (!number()) return false;
                }
                phase = Phase::AfterValue;
                continue;
            case Phase::Opened: {
                skip_whitespace();
                mark(phase);
                Frame& frame = stack_.back();
                if (eof()) return fail(frame.object ? kEofObject : kEofList, pos_);
                if (peek() == (frame.object ? '}' : ']')) {
                    close_container();
                    phase = Phase::AfterValue;
                    continue;
                }
                frame.count = 1;
                phase = frame.object ? Phase::Key : Phase::Value;
                continue;
            }
            case Phase::AfterValue: {
                if (stack_.empty()) {
                    if (!whole_) return true;
                    skip_whitespace();
                    mark(phase);
                    if (!eof()) return fail("trailing characters", pos_);
                    return true;
                }
                skip_whitespace();
                mark(phase);
                const Frame& frame = stack_.back();
                if (eof()) return fail(frame.object ? kEofObject : kEofList, pos_);
                const char c = peek();
                if (c == (frame.object ? '}' : ']')) {
                    close_container();
                    continue;
                }
                if (c != ',') return fail(frame.object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
                ++pos_;
                phase = Phase::AfterComma;
                continue;
            }
            case Phase::AfterComma: {
                skip_whitespace();
                mark(phase);
                Frame& frame = stack_.back();
                if (eof()) return fail(kEofValue, pos_);
                if (peek() == (frame.object ? '}' : ']')) return fail("trailing comma", pos_);
                ++frame.count;
                phase = frame.object ? Phase::Key : Phase::Value;
                continue;
            }
            case Phase::Key:
                // Entered at a byte that is there; a resumed read finds it
                // again in its longer window.
                mark(phase);
                if (eof()) return fail(kEofObject, pos_);
                if (peek() != '"') return fail("key must be a string", pos_);
                if (!string()) return false;
                if constexpr (!kBuild) {
                    if (watch_ != nullptr && stack_.size() == 1) {
                        // The key as written, between its quotes.
                        const std::string_view key = s_.substr(mark_ + 1, pos_ - mark_ - 2);
                        if (key.find('\\') != std::string_view::npos) watch_->escaped = true;
                        watch_->current = static_cast<std::size_t>(
                            std::find(watch_->keys.begin(), watch_->keys.end(), key) - watch_->keys.begin());
                    }
                }
                phase = Phase::Colon;
                continue;
            case Phase::Colon:
                skip_whitespace();
                mark(phase);
                if (eof()) return fail(kEofObject, pos_);
                if (peek() != ':') return fail("expected `:`", pos_);
                ++pos_;
                phase = Phase::Value;
                continue;
        }
        KELVRA_CHECK(false, "unknown JSON reading phase");
    }
}

// The opening bracket at pos_.
template <bool kBuild>
bool Parser<kBuild>::open_container(bool object) {
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded", pos_);
    std::size_t index = 0;
    if constexpr (kBuild) index = tree_->nodes.size();
    push(object ? Kind::Object : Kind::Array, pos_, pos_, 0);
    stack_.push_back(Frame{index, 0, object});
    ++pos_;
    return true;
}

template <bool kBuild>
void Parser<kBuild>::close_container() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (stack_.empty()) outer_count_ = frame.count;
    if constexpr (!kBuild) {
        if (watch_ != nullptr && stack_.size() == 1 && watch_->current < watch_->keys.size())
            watch_->found[watch_->current].count = frame.count;
    }
    if constexpr (kBuild) {
        detail::Node& node = tree_->nodes[frame.node];
        node.last = pos_;
        node.bits = frame.count;
        node.extra = tree_->nodes.size();
    }
    ++pos_;
}

template <bool kBuild>
bool Parser<kBuild>::literal(std::string_view word, Kind kind, std::uint64_t bits) {
    const std::size_t first = pos_;
    for (char c : word) {
        if (eof()) return fail(kEofValue, pos_);
        if (peek() != c) return fail("expected ident", pos_);
        ++pos_;
    }
    push(kind, first, pos_ - 1, bits);
    return true;
}

template <bool kBuild>
bool Parser<kBuild>::number() {
    const std::size_t first = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (eof()) return fail(kInvalidNumber, pos_);
    // Magnitude of the integer part while it fits 64 bits.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (peek() == '0') {
        ++pos_;
        if (!eof() && is_digit(peek())) return fail(kInvalidNumber, pos_);
    } else if (is_digit(peek())) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (!eof() && is_digit(peek())) {
            const auto d = static_cast<std::uint64_t>(peek() - '0');
            if (magnitude > (kMax - d) / 10) overflow = true;
            else magnitude = magnitude * 10 + d;
            ++pos_;
        }
    } else {
        return fail(kInvalidNumber, pos_);
    }
    bool integer_text = true;
    if (!eof() && peek() == '.') {
        integer_text = false;
        ++pos_;
        if (eof() || !is_digit(peek())) return fail(kInvalidNumber, pos_);
        while (!eof() && is_digit(peek())) ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
        integer_text = false;
        ++pos_;
        if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
        if (eof() || !is_digit(peek())) return fail(kInvalidNumber, pos_);
        while (!eof() && is_digit(peek())) ++pos_;
    }
    const std::size_t last = pos_ - 1;
    if (integer_text && !overflow) {
        constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative) {
            if (magnitude <= kIntMax) push(Kind::Int, first, last, magnitude, true);
            else push(Kind::UInt, first, last, magnitude, true);
            return true;
        }
        if (magnitude <= kIntMax + 1) {
            // Two's complement negation of the magnitude, exact down to INT64_MIN.
            push(Kind::Int, first, last, ~magnitude + 1, true);
            return true;
        }
    }
    if constexpr (kBuild) {
        const std::optional<double> d = support::parse_decimal(s_.substr(first, pos_ - first));
        if (!d) return fail(kInvalidNumber, first);  // unreachable: the grammar was checked above
        push(Kind::Double, first, last, std::bit_cast<std::uint64_t>(*d), integer_text);
    }
    return true;
}

template <bool kBuild>
bool Parser<kBuild>::string() {
    ++pos_;
    if constexpr (kBuild) {
        const std::size_t first = pos_ - 1;
        const std::size_t offset = tree_->strings.size();
        if (!string_contents()) return false;
        const std::size_t length = tree_->strings.size() - offset;
        push(Kind::String, first, pos_ - 1, offset);
        tree_->nodes[tree_->nodes.size() - 1].extra = length;
        return true;
    } else {
        return string_contents();
    }
}

// The contents after an opening quote, through the closing quote. Runs of
// plain bytes are appended whole.
template <bool kBuild>
bool Parser<kBuild>::string_contents() {
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < s_.size()) {
            const auto b = static_cast<unsigned char>(s_[pos_]);
            if (b >= 0x80) {
                std::size_t len;
                support::decode_utf8(s_, pos_, len);
                if (len == 1) {
                    // A sequence the window's end may have cut.
                    if (!final_ && s_.size() - pos_ < 4) {
                        need_more_ = true;
                        return false;
                    }
                    append(s_.substr(run, pos_ - run));
                    return fail("invalid UTF-8", pos_);
                }
                pos_ += len;
            } else if (b >= 0x20 && b != '"' && b != '\\') {
                ++pos_;
            } else {
                break;
            }
        }
        append(s_.substr(run, pos_ - run));
        if (eof()) return fail(kEofString, pos_);
        const char c = peek();
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
        if (!escape()) return false;
    }
}

template <bool kBuild>
bool Parser<kBuild>::escape() {
    ++pos_;  // the backslash
    if (eof()) return fail(kEofString, pos_);
    const char c = peek();
    ++pos_;
    char plain;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            std::uint32_t unit;
            if (!hex4(unit)) return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid unicode code point", pos_ - 1);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (eof()) return fail(kEofString, pos_);
                if (peek() != '\\') return fail(kUnexpectedEndOfHex, pos_);
                ++pos_;
                if (eof()) return fail(kEofString, pos_);
                if (peek() != 'u') return fail(kUnexpectedEndOfHex, pos_);
                ++pos_;
                std::uint32_t low;
                if (!hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            if constexpr (kBuild) support::append_utf8(tree_->strings, unit);
            return true;
        }
        default: return fail(kInvalidEscape, pos_ - 1);
    }
    if constexpr (kBuild) tree_->strings.push_back(plain);
    else (void)plain;
    return true;
}

template <bool kBuild>
bool Parser<kBuild>::hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (eof()) return fail(kEofString, pos_);
        const int h = hex_value(peek());
        if (h < 0) return fail(kInvalidEscape, pos_);
        out = out * 16 + static_cast<std::uint32_t>(h);
        ++pos_;
    }
    return true;
}

}  // namespace

std::expected<Document, Error> parse(std::string_view text, std::size_t max_depth) {
    // Node offsets keep 56 bits.
    KELVRA_CHECK(text.size() < (std::uint64_t{1} << 56), "JSON text too large");
    auto tree = std::make_unique<detail::Tree>();
    std::vector<detail::OpenContainer> stack;
    Parser<true> parser(text, max_depth, tree.get(), stack);
    parser.start_at(0, true);
    if (!parser.run()) return std::unexpected(parser.take_error());
    return Document(std::move(tree));
}

std::optional<Error> validate(std::string_view text, std::size_t max_depth) {
    StreamCheck check(max_depth);
    check.start(0, true);
    const StreamCheck::Step step = check.run(text, 0, true);
    KELVRA_CHECK(step != StreamCheck::Step::NeedsMore, "a check of a whole text that needs more");
    if (step == StreamCheck::Step::Failed) return check.take_error();
    return std::nullopt;
}

void StreamCheck::start(std::uint64_t offset, bool whole) {
    whole_ = whole;
    point_ = detail::CheckPoint{detail::Phase::Value, offset, 1, offset};
    stack_.clear();
    end_ = 0;
    outer_count_ = 0;
    watch_.found.assign(watch_.keys.size(), RootMember{});
    watch_.current = watch_.keys.size();
    watch_.escaped = false;
}

void StreamCheck::note_root_members(std::vector<std::string> keys) {
    watch_.keys = std::move(keys);
    watch_.found.assign(watch_.keys.size(), RootMember{});
    watch_.current = watch_.keys.size();
}

std::optional<std::span<const RootMember>> StreamCheck::root_members() const {
    if (!whole_ || watch_.escaped) return std::nullopt;
    return std::span<const RootMember>(watch_.found);
}

StreamCheck::Step StreamCheck::run(std::string_view window, std::uint64_t base, bool last) {
    KELVRA_CHECK(point_.pos >= base && point_.pos - base <= window.size(), "a JSON check resumed outside its window");
    Parser<false> parser(window, max_depth_, nullptr, stack_);
    parser.resume(point_, base, last, whole_, outer_count_);
    if (whole_ && !watch_.keys.empty()) parser.watch_root(&watch_);
    const bool done = parser.run();
    outer_count_ = parser.outer_count();
    if (parser.need_more()) {
        point_ = parser.point();
        return Step::NeedsMore;
    }
    if (!done) {
        error_ = parser.take_error();
        return Step::Failed;
    }
    end_ = base + parser.end();
    return Step::Done;
}

ValueReader::ValueReader(std::size_t max_depth) : max_depth_(max_depth), tree_(std::make_unique<detail::Tree>()) {}

std::expected<Value, Error> ValueReader::read(std::string_view text, std::size_t offset, std::size_t& end,
                                              bool to_the_end) {
    KELVRA_CHECK(text.size() < (std::uint64_t{1} << 56) && offset <= text.size(), "JSON text too large");
    tree_->clear(offset);
    Parser<true> parser(text, max_depth_, tree_.get(), stack_);
    parser.start_value_at(offset, to_the_end);
    const bool done = parser.run();
    ran_out_ = parser.need_more();
    if (!done) return std::unexpected(parser.take_error());
    end = parser.end();
    return Value(tree_.get(), 0);
}

std::expected<std::size_t, Error> ValueReader::skip(std::string_view text, std::size_t offset,
                                                   std::uint64_t* count) {
    KELVRA_CHECK(offset <= text.size(), "JSON offset beyond its text");
    Parser<false> parser(text, max_depth_, nullptr, stack_);
    parser.start_at(offset, false);
    if (!parser.run()) return std::unexpected(parser.take_error());
    if (count != nullptr) *count = parser.outer_count();
    return parser.end();
}

}  // namespace kelvra::json
