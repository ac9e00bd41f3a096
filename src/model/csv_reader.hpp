// Streaming reading of CSV text: a buffered line reader over one file and the
// splitter of one line into trimmed, unquoted fields. Neither allocates per
// line or per field once its buffers have grown to the longest line.
#pragma once

#include "support/error.hpp"
#include "support/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::model::csv_loader {

// Removes leading and trailing White_Space characters.
std::string_view trim_white_space_slow(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
inline std::string_view trim_white_space(std::string_view text) {
    // Printable ASCII at both ends: nothing to trim, the common case.
    if (!text.empty()) {
        auto front = static_cast<unsigned char>(text.front());
        auto back = static_cast<unsigned char>(text.back());
        if (front > ' ' && front < 0x80 && back > ' ' && back < 0x80) return text;
    }
    return trim_white_space_slow(text);
}

// Splits CSV lines. A quote opens a quoted run anywhere in a field; inside it
// separators are ordinary characters and two quotes stand for one; a quote
// followed by anything else (or by the end of the line) closes the run. Each
// field is trimmed after unquoting. A line always yields at least one field.
class CsvLineSplitter {
public:
    // The fields of `line`; the views stay valid until the next call or until
    // `line`'s storage changes.
    const std::vector<std::string_view>& split(std::string_view line, char separator);
    // Whether the fields of the last split view the splitter's own scratch
    // text (the line held a quote) rather than the line.
    bool unquoted_into_scratch() const { return quoted_; }

private:
    // The fields of a line that holds a quote, unquoted into scratch_.
    const std::vector<std::string_view>& split_quoted(std::string_view line, char separator);

    bool quoted_ = false;
    std::string scratch_;  // unquoted text of lines that hold a quote
    std::vector<std::string_view> fields_;
};

// Reads a file line by line through one growing buffer. A line ends at a line
// feed, which is removed together with a carriage return just before it. Every
// line must be valid UTF-8; a byte-order mark before the first is skipped.
class CsvLineReader {
public:
    CsvLineReader() = default;
    CsvLineReader(const CsvLineReader&) = delete;
    CsvLineReader& operator=(const CsvLineReader&) = delete;

    // Opens the regular file at `path` for reading; the operating system's
    // error on failure, InvalidInput "<path> is not a regular file" for
    // another kind of file.
    support::IoResult<void> open(const std::string& path);
    // The next line, or absent at the end of the file. The view stays valid
    // until the next call. A read failure or a line that is not UTF-8 is an
    // error.
    support::IoResult<bool> next(std::string_view& line);
    // Whether the next call of next() reads from the file first, which ends
    // the validity of every line returned before.
    bool needs_fill() const;
    // The number of lines of the file, estimated from samples of its middle
    // part; 0 when unknown.
    std::uint64_t estimated_lines() const;
    // Number of the line last returned, from 1.
    std::uint64_t line_number() const { return line_number_; }
    // Bytes of the lines returned so far, line ends included.
    std::uint64_t consumed() const { return consumed_; }
    // The size of the file when it was opened.
    std::uint64_t file_size() const { return file_size_; }

private:
    support::IoResult<std::size_t> fill();

    support::UniqueFd fd_{-1};
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read from the file
    std::size_t scanned_ = 0;  // bytes after begin_ known to hold no line feed
    std::size_t lines_end_ = 0;  // one past the last line feed in the buffer, or 0
    bool eof_ = false;
    std::uint64_t line_number_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t file_size_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the file, at most file_size_
};

}  // namespace kelvra::model::csv_loader
