/*
 * Implements the trimming, the line splitter and the buffered line reader declared in the header.
 * Trimming checks ASCII bytes inline and decodes UTF-8 only for other bytes. split scans a line
 * eight bytes at a time for separators and hands the whole line to split_quoted at the first
 * quote, which unquotes into scratch_. CsvLineReader compacts and refills one buffer, finds line
 * ends with memchr, and validates each line as UTF-8. estimated_lines reads with pread, so it does
 * not move the reading position.
 */
#include "model/csv_reader.hpp"

#include "support/regular_file.hpp"
#include "support/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvra::model::csv_loader {

namespace {

// One mebibyte to start; fill doubles the buffer whenever a line does not fit.
constexpr std::size_t kInitialBuffer = std::size_t{1} << 20;

// Multiplying a byte by kOnes repeats it in all eight bytes of a word.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The high bit of every byte of w that equals the byte repeated in
// `pattern`, and no other bit.
std::uint64_t bytes_equal(std::uint64_t w, std::uint64_t pattern) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = w ^ pattern;  // zero bytes where equal
    // x & kLow7 plus kLow7 sets a byte's high bit when its low seven bits are nonzero, never
    // carrying into the next byte (at most 0x7F + 0x7F = 0xFE); or-ing x adds a set high bit, and
    // the complement keeps 0x80 only where x was zero. Example: x byte 0x00 gives 0x7F, then 0x80;
    // x byte 0x80 gives 0xFF, then 0x00.
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Tab, line feed, vertical tab, form feed and carriage return are 9 to 13.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when every byte is below 0x80, eight bytes at a time.
bool all_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) return false;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!is_ascii_space(b)) break;
            ++i;
            continue;
        }
        std::size_t len;
        char32_t c = support::decode_utf8(text, i, len);
        if (!support::is_white_space(c)) break;
        i += len;
    }
    return text.substr(i);
}

// The end is trimmed only after the start, so a text of white space alone ends up empty.
std::string_view trim_white_space_slow(std::string_view text) {
    text = trim_white_space_start(text);
    std::size_t end = text.size();
    while (end > 0) {
        unsigned char b = static_cast<unsigned char>(text[end - 1]);
        if (b < 0x80) {
            if (!is_ascii_space(b)) break;
            --end;
            continue;
        }
        // Back up over continuation bytes to the start of the last character;
        // a malformed tail is never white space.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        char32_t c = support::decode_utf8(text, start, len);
        if (start + len != end || !support::is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

const std::vector<std::string_view>& CsvLineSplitter::split(std::string_view line, char separator) {
    fields_.clear();
    // Lines are short: one pass over the bytes, eight at a time, finds the
    // separators, and stops at a quote.
    const char* data = line.data();
    const std::size_t n = line.size();
    std::size_t start = 0;
    auto end_field = [&](std::size_t at) {
        fields_.push_back(trim_white_space(std::string_view(data + start, at - start)));
        start = at + 1;
    };
    std::size_t i = 0;
    bool quoted = false;
    // Only on little-endian machines does the lowest set bit of a mask belong to the first byte in
    // memory; a quote as separator would be found as both and takes the bytewise loop.
    if (std::endian::native == std::endian::little && separator != '"') {
        const std::uint64_t separators = kOnes * static_cast<unsigned char>(separator);
        const std::uint64_t quotes = kOnes * static_cast<unsigned char>('"');
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            std::uint64_t seps = bytes_equal(w, separators);
            const std::uint64_t quote = bytes_equal(w, quotes);
            if (quote != 0) {
                // Separators before the first quote do not matter:
                // split_quoted starts over.
                quoted = true;
                break;
            }
            // countr_zero / 8 is the byte index: a separator at byte 2 sets bit 23, and 23 / 8 =
            // 2; seps &= seps - 1 clears that bit for the next one.
            for (; seps != 0; seps &= seps - 1) end_field(i + static_cast<std::size_t>(std::countr_zero(seps)) / 8);
        }
    }
    // Handles the last fewer than eight bytes, or the whole line when the word loop was skipped.
    for (; !quoted && i < n; ++i) {
        const char c = data[i];
        if (c == separator)
            end_field(i);
        else if (c == '"')
            quoted = true;
    }
    quoted_ = quoted;
    if (quoted_) return split_quoted(line, separator);
    // No quotes: fields are slices of the line itself.
    end_field(n);
    return fields_;
}

const std::vector<std::string_view>& CsvLineSplitter::split_quoted(std::string_view line, char separator) {
    fields_.clear();
    // Unquoted text never grows, so the scratch buffer never moves while the
    // views into it are taken.
    if (scratch_.size() < line.size()) scratch_.resize(line.size());
    char* out = scratch_.data();
    std::size_t len = 0;
    std::size_t field_start = 0;
    bool quoted = false;
    auto end_field = [&] {
        fields_.push_back(trim_white_space(std::string_view(out + field_start, len - field_start)));
        field_start = len;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c != '"') {
                out[len++] = c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                out[len++] = '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            end_field();
        } else {
            out[len++] = c;
        }
    }
    end_field();
    return fields_;
}

support::IoResult<void> CsvLineReader::open(const std::string& path) {
    KELVRA_CHECK(!fd_.valid(), "CSV line reader opened twice");
    auto file = support::open_regular_input(path, O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    file_size_ = file->size;
    fd_ = std::move(file->fd);
    // The buffer starts at kInitialBuffer bytes, with begin_ and end_ both 0.
    buffer_.resize(kInitialBuffer);
    return {};
}

support::IoResult<std::size_t> CsvLineReader::fill() {
    if (begin_ > 0) {
        // Moves the unread bytes to the front; this ends the validity of every line view handed
        // out before, which is what needs_fill warns of.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        // The last line feed shifts with its bytes; when it lies before begin_, no full line is
        // left and 0 says so.
        lines_end_ = lines_end_ > begin_ ? lines_end_ - begin_ : 0;
        begin_ = 0;
    }
    // The buffer is full only when its unread bytes are one unfinished line longer than the
    // buffer, so it doubles.
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    // The file is read as far as its size at the open: one that grows
    // meanwhile cannot keep the reader going.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, file_size_ - read_));
    while (true) {
        ssize_t got = want == 0 ? 0 : ::read(fd_.get(), buffer_.data() + end_, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return support::io_fail(support::IoError::from_errno(errno));
        }
        if (got == 0) eof_ = true;
        read_ += static_cast<std::uint64_t>(got);
        const char* fresh = buffer_.data() + end_;
        // Only the fresh bytes are searched; a line feed among them moves lines_end_ past it,
        // which is what needs_fill compares against begin_.
        if (const void* last = ::memrchr(fresh, '\n', static_cast<std::size_t>(got)))
            lines_end_ = static_cast<std::size_t>(static_cast<const char*>(last) - buffer_.data()) + 1;
        end_ += static_cast<std::size_t>(got);
        return static_cast<std::size_t>(got);
    }
}

// True while the end of the file is not reached and no line feed lies beyond begin_.
bool CsvLineReader::needs_fill() const { return !eof_ && lines_end_ <= begin_; }

support::IoResult<bool> CsvLineReader::next(std::string_view& line) {
    KELVRA_CHECK(fd_.valid(), "CSV line reader used before open");
    while (true) {
        const char* base = buffer_.data() + begin_;
        // Bytes already known to hold no line feed are not searched again after a fill.
        const void* hit = std::memchr(base + scanned_, '\n', end_ - begin_ - scanned_);
        if (hit != nullptr) {
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            line = std::string_view(base, len);
            begin_ += len + 1;
            consumed_ += len + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            break;
        }
        // scanned_ counts from begin_, so it stays right after fill moves the unread bytes to
        // offset 0.
        scanned_ = end_ - begin_;
        // A last line without a line feed is returned whole, with no carriage return removed.
        if (eof_) {
            if (begin_ == end_) return false;
            line = std::string_view(base, end_ - begin_);
            consumed_ += end_ - begin_;
            begin_ = end_;
            break;
        }
        auto got = fill();
        if (!got) return std::unexpected(std::move(got.error()));
    }
    scanned_ = 0;
    // A byte-order mark before the first line (editors on Windows write one) is no part of the data.
    if (line_number_ == 0) line = support::skip_utf8_bom(line);
    ++line_number_;
    // The ASCII check is the cheap common case; only other lines pay for full UTF-8 validation.
    if (!all_ascii(line) && !support::is_valid_utf8(line))
        return support::io_fail(support::IoError::invalid_data(std::string(support::kInvalidUtf8)));
    return true;
}

std::uint64_t CsvLineReader::estimated_lines() const {
    constexpr std::uint64_t kSample = 16384;
    constexpr int kSamples = 3;
    if (!fd_.valid() || file_size_ == 0) return 0;
    // Files of at most three samples are read whole; the count plus one includes a last line
    // without a line feed.
    if (file_size_ <= kSample * kSamples) {
        // Small files are counted whole.
        std::vector<char> all(file_size_);
        ssize_t got = ::pread(fd_.get(), all.data(), all.size(), 0);
        if (got <= 0) return 0;
        return 1 + static_cast<std::uint64_t>(std::count(all.begin(), all.begin() + got, '\n'));
    }
    std::vector<char> sample(kSample);
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    for (int i = 1; i <= kSamples; ++i) {
        // Samples start at a quarter, half and three quarters of the file. Example: 1,000,000
        // bytes whose three 16384-byte samples hold 1024 line feeds give 1,000,000 * 1024 / 49152
        // = 20833 lines.
        auto at = static_cast<off_t>(file_size_ / (kSamples + 1) * i);
        ssize_t got = ::pread(fd_.get(), sample.data(), sample.size(), at);
        if (got <= 0) continue;
        bytes += static_cast<std::uint64_t>(got);
        lines += static_cast<std::uint64_t>(std::count(sample.begin(), sample.begin() + got, '\n'));
    }
    if (bytes == 0) return 0;
    // At least one line is counted, so samples without a line feed still give a nonzero estimate.
    return file_size_ * std::max<std::uint64_t>(lines, 1) / bytes;
}

}  // namespace kelvra::model::csv_loader
