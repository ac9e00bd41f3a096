/*
 * Builds a property graph from a directory of CSV files described by a JSON configuration.
 * read_config turns each entry of the "files" array into a FileEntry with sorted column types and
 * a label stem. Loader::run then loads the node files before any edge file, so that edge endpoint
 * keys resolve through the key index built over every node name. Rows pass through
 * for_each_batched_row, whose ring of pending rows lets index lookups be prefetched before the row
 * is handled, and their cells are appended to typed columns in one run per file. build_graph later
 * expands those runs into per-element labels and property maps for MemoryGraphStore::from_raw.
 * read_csv, extract_props and convert_cell convert rows to Value directly, without the column
 * store.
 */
#include "model/csv_import.hpp"

#include "json/reader.hpp"
#include "model/csv_key_index.hpp"
#include "model/csv_reader.hpp"
#include "support/decimal.hpp"
#include "support/file_text.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace kelvra::model::csv_loader {

namespace {

// Only A to Z change, so bytes of multi-byte UTF-8 sequences compare as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Unequal lengths fail at once; otherwise the comparison is byte by byte after ASCII folding, so
// "VID" equals "vid".
bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string unicode_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each step advances by the length that decode_utf8 reports for the character it read.
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        char32_t c = support::decode_utf8(s, i, len);
        support::append_lower(out, c);
        i += len;
    }
    return out;
}

// An integer of any length, or with a sign: the rare case, kept out of line.
[[gnu::noinline]] std::optional<std::int64_t> parse_signed_int64(std::string_view s) {
    // from_chars accepts no leading '+', so it is removed here; "+-5" is refused explicitly
    // because from_chars would otherwise read the "-5" left behind.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    std::int64_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, so "12 " fails. An empty text or one that leaves the int64
    // range fails through the error code.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

inline std::optional<std::int64_t> parse_int64(std::string_view s) {
    // Up to 18 digits without a sign never overflow: the common case, read
    // here.
    if (s.empty() || s.size() > 18 || s.front() == '+' || s.front() == '-') return parse_signed_int64(s);
    std::int64_t v = 0;
    for (char c : s) {
        // A byte below '0' wraps to a large unsigned value, so this one comparison rejects
        // characters on both sides of the digits. For example, "12a" fails because 'a'-'0' is 49.
        auto d = static_cast<unsigned char>(c - '0');
        if (d > 9) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A decimal literal with an optional sign, or inf, infinity or nan in any
// letter case.
std::optional<double> parse_float(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::optional<double> v;
    if (iequal_ascii(s, "inf") || iequal_ascii(s, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (iequal_ascii(s, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else if (!s.empty() && s.front() != '-' && s.front() != '+') {
        v = support::parse_decimal(s);
    }
    if (!v) return std::nullopt;
    // The sign applies to the special words too, so "-inf" gives negative infinity.
    return negative ? -*v : *v;
}

// Only "1" and "true" in any case are true; every other non-empty text, "0" and "yes" included, is
// false.
bool bool_cell(std::string_view cell) { return cell == "1" || iequal_ascii(cell, "true"); }

// A non-empty Text cell: the JSON value it holds when it starts with '{' or
// '[' and parses to a value without nulls, else its text.
Value text_cell(std::string_view cell) {
    // Leading white space is ignored only when deciding whether the cell is JSON. A cell that
    // stays text keeps its original bytes.
    std::string_view rest = trim_white_space_start(cell);
    if (!rest.empty() && (rest.front() == '{' || rest.front() == '[')) {
        if (auto doc = json::parse(rest, kMaxJsonDepth)) {
            // json_to_value is absent when a null appears anywhere inside, so "[1,null]" stays
            // text while "[1,2]" becomes a list.
            if (auto v = json_to_value(doc->root())) return std::move(*v);
        }
    }
    return Value(std::string(cell));
}

// The column of a header that a case-insensitive lookup of `name` finds: the
// first matching header name, at its last position (a later duplicate column
// wins).
std::optional<std::size_t> resolve_ci(std::span<const std::string> header, std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (!iequal_ascii(header[i], name)) continue;
        // Example: with the header ["ID","x","ID"], the name "id" first matches at 0, and the scan
        // from the end finds the exact "ID" at 2. The scan always stops, at the latest at i
        // itself.
        std::size_t j = header.size() - 1;
        while (header[j] != header[i]) --j;
        return j;
    }
    return std::nullopt;
}

std::string_view cell_at(const std::vector<std::string_view>& fields, std::optional<std::size_t> column) {
    // An absent column and a row too short to reach it both read as an empty cell.
    if (!column || *column >= fields.size()) return {};
    return fields[*column];
}

support::IoError invalid(std::string message) { return support::IoError::invalid_data(std::move(message)); }

support::IoResult<std::string> read_text_file(const std::string& path) {
    auto text = support::read_file_text(path);
    if (!text) return text;
    // The file is rejected as a whole when any byte sequence is not valid UTF-8.
    if (!support::is_valid_utf8(*text)) return support::io_fail(invalid(std::string(support::kInvalidUtf8)));
    return text;
}

// Calls on_row with the fields of every data line that is not blank, until
// the end of the file or the first error of reading or of on_row.
template <class F>
support::IoResult<void> for_each_row(CsvLineReader& reader, CsvLineSplitter& splitter, F&& on_row) {
    std::string_view line;
    while (true) {
        support::poll_interrupt();
        auto got = reader.next(line);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return {};
        // A line holding only white space counts as blank and is never passed to on_row.
        if (trim_white_space(line).empty()) continue;
        if (auto r = on_row(splitter.split(line, ',')); !r) return r;
    }
}

// One entry of the configuration's "files" array.
struct FileEntry {
    std::string path;
    std::string stem;
    std::optional<std::string> label;  // "label" when it is a string
    std::vector<CsvColumn> columns;    // ascending byte order of names, unique
    bool is_edge = false;
};

// The members of a JSON object in ascending name order, a later duplicate
// replacing an earlier one.
std::vector<json::Member> sorted_members(const json::Value& object) {
    std::vector<json::Member> members;
    for (json::Member m : object.members()) members.push_back(m);
    // A stable sort keeps equal keys in document order, so the last of each run of equal keys is
    // the one written last. Example: {"b":1,"a":2,"b":3} sorts to a, b:1, b:3, and the loop keeps
    // a and b:3.
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    std::vector<json::Member> unique;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (i + 1 == members.size() || members[i + 1].key != members[i].key) unique.push_back(members[i]);
    return unique;
}

support::IoResult<std::vector<FileEntry>> read_config(const std::string& directory) {
    auto text = read_text_file((std::filesystem::path(directory) / kConfigFileName).string());
    if (!text) return std::unexpected(std::move(text.error()));
    // A leading byte order mark is skipped before the JSON is parsed.
    auto doc = json::parse(support::skip_utf8_bom(*text), kMaxJsonDepth);
    if (!doc) return support::io_fail(invalid(doc.error().to_string()));
    json::Value root = doc->root();
    // A root that is not an object is reported the same way as a missing "files" member.
    std::optional<json::Value> files = root.is_object() ? root.find("files") : std::nullopt;
    if (!files || !files->is_array()) return support::io_fail(invalid("missing 'files' array"));

    std::vector<FileEntry> entries;
    for (json::Value item : files->elements()) {
        std::optional<json::Value> columns = item.is_object() ? item.find("columns") : std::nullopt;
        if (!columns || !columns->is_object()) return support::io_fail(invalid("missing 'columns'"));
        FileEntry entry;
        bool has_src = false;
        bool has_dst = false;
        for (const json::Member& m : sorted_members(*columns)) {
            // Names are compared in any letter case; the file counts as an edge file only when
            // both endpoint columns are configured.
            has_src = has_src || iequal_ascii(m.key, "src_id");
            has_dst = has_dst || iequal_ascii(m.key, "dst_id");
            entry.columns.push_back(
                {std::string(m.key), m.value.is_string() ? std::string(m.value.as_string()) : std::string("STRING")});
        }
        entry.is_edge = has_src && has_dst;
        if (std::optional<json::Value> label = item.find("label"); label && label->is_string())
            entry.label = std::string(label->as_string());
        entries.push_back(std::move(entry));
    }
    // Paths are checked only once every entry has its columns.
    std::size_t i = 0;
    for (json::Value item : files->elements()) {
        FileEntry& entry = entries[i++];
        std::optional<json::Value> path = item.find("path");
        if (!path || !path->is_string())
            return support::io_fail(invalid(support::format("file entry {} has no 'path' string", i - 1)));
        entry.path = std::string(path->as_string());
        std::optional<std::string> stem = infer_node_label(entry.path);
        // A path such as "dir/.." or "/" has no file component and fails here.
        if (!stem) return support::io_fail(invalid(support::format("file path '{}' names no file", entry.path)));
        entry.stem = std::move(*stem);
    }
    return entries;
}

// The configured columns that a file's header resolves, with their types.
struct BoundColumn {
    // This points into the FileEntry's columns, which outlive the load because run holds every
    // entry until it returns.
    const std::string* name;
    CsvColumnType type;
    // The header position; absent when the header lacks the column, in which case every cell of it
    // reads as empty.
    std::optional<std::size_t> index;
};

class Loader {
public:
    // keys_ is built over out_.node_names, so out_ must be constructed first; the declaration
    // order of the members below guarantees this.
    explicit Loader(std::string directory) : directory_(std::move(directory)), keys_(out_.node_names) {}

    support::IoResult<CsvColumnsLoad> run() {
        auto entries = read_config(directory_);
        if (!entries) return std::unexpected(std::move(entries.error()));
        std::vector<std::string> node_labels;
        for (const FileEntry& e : *entries) {
            // Every node file is loaded before any edge file, so edge endpoints can resolve to
            // nodes of any file, whatever order the configuration lists them in.
            if (e.is_edge) continue;
            if (auto r = load_node_file(e); !r) return std::unexpected(std::move(r.error()));
            node_labels.push_back(e.stem);
        }
        // Longer stems come first so that strip_node_types tries a label before any shorter label
        // that is a prefix of it, for example "PersonInfo" before "Person". The stable sort keeps
        // configuration order among equal lengths.
        std::stable_sort(node_labels.begin(), node_labels.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const FileEntry& e : *entries) {
            if (!e.is_edge) continue;
            if (auto r = load_edge_file(e, node_labels); !r) return std::unexpected(std::move(r.error()));
        }
        return CsvColumnsLoad{std::move(out_), std::move(report_)};
    }

private:
    std::uint32_t intern_label(const std::string& name) {
        auto it = label_ids_.find(name);
        if (it != label_ids_.end()) return it->second;
        // Ids are dense and follow first use, and each one indexes out_.label_names.
        auto id = static_cast<std::uint32_t>(out_.label_names.size());
        out_.label_names.push_back(name);
        label_ids_.emplace(name, id);
        return id;
    }

    void note(const FileEntry& e, std::uint64_t line) {
        // Only the first kMaxPlaces places are kept; later problems are still counted in the
        // report's totals.
        if (report_.places.size() < CsvImportReport::kMaxPlaces)
            report_.places.push_back(support::format("{}:{}", e.path, line));
    }

    // Opens the entry's file and reads its header; absent for a file without
    // any line.
    support::IoResult<void> open_with_header(const FileEntry& e, CsvLineReader& reader, std::vector<std::string>& header) {
        if (auto r = reader.open((std::filesystem::path(directory_) / e.path).string()); !r) return r;
        std::string_view line;
        auto got = reader.next(line);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return support::io_fail(invalid("empty CSV"));
        // The header fields are copied into strings because the splitter's views do not stay valid
        // past the next split or the reader's next refill.
        for (std::string_view f : splitter_.split(line, ',')) header.emplace_back(f);
        return {};
    }

    std::vector<BoundColumn> bind(std::span<const std::string> header, const std::vector<const CsvColumn*>& columns) {
        std::vector<BoundColumn> bound;
        // One bound column is made per configured property, in the configuration's sorted order. A
        // column missing from the header still gets a run column, which is filled with empty
        // cells.
        for (const CsvColumn* c : columns) bound.push_back({&c->name, column_type(c->type), resolve_ci(header, c->name)});
        return bound;
    }

    // Starts a run of the columns `bound` whose first element will be `first`.
    static void start_run(CsvRun& run, std::size_t first, std::uint32_t label, const std::vector<BoundColumn>& bound) {
        // The run's elements are numbered contiguously from `first`; the loaders' size checks keep
        // the ids within 32 bits.
        run.first = static_cast<std::uint32_t>(first);
        run.label = label;
        for (const BoundColumn& c : bound) {
            run.prop_names.push_back(*c.name);
            run.props.emplace_back().type = c.type;
        }
    }

    static void reserve_columns(CsvRun& run, std::size_t rows) {
        for (CsvPropertyColumn& c : run.props) {
            switch (c.type) {
                case CsvColumnType::Int64: c.ints.reserve(rows); break;
                case CsvColumnType::Float: c.floats.reserve(rows); break;
                // Bool cells are stored only as flags.
                case CsvColumnType::Bool: break;
                case CsvColumnType::Text: c.texts.reserve(rows); break;
            }
            // Text columns keep no flags, because an empty text is stored as a default Value.
            if (c.type != CsvColumnType::Text) c.flags.reserve(rows);
        }
    }

    // Appends the property cells of pending row r, from pick `first_prop`
    // on, to the run; counts dropped cells and notes the row's place once.
    void append_props(CsvRun& run, std::size_t r, std::size_t first_prop, const FileEntry& e) {
        bool noted = false;
        for (std::size_t i = 0; i < run.props.size(); ++i) {
            // append_cell comes first in the condition so that it runs for every column even after
            // a drop was noted. Reversing the operands would skip the remaining cells and misalign
            // the columns.
            if (append_cell(run.props[i], pending_.cell(r, first_prop + i)) || noted) continue;
            noted = true;
            note(e, pending_.lines[r]);
        }
        // The count advances once per row, and every column has received exactly one entry for it.
        ++run.count;
    }

    support::IoResult<void> load_node_file(const FileEntry& e) {
        std::uint32_t label = intern_label(e.stem);
        // Key column: "vid", else <label>_id in any case, else the first name
        // ending in "_id", else the first column.
        std::string key_column = "vid";
        // Example: with stem "Person" and no "vid", the columns ["name","person_id"] choose
        // "person_id". With the stem "City" and the columns ["a_id","name"], "a_id" is chosen.
        // "First" here means first in the columns' byte order.
        bool has_vid = std::ranges::any_of(e.columns, [](const CsvColumn& c) { return c.name == "vid"; });
        if (!has_vid && !e.columns.empty()) {
            std::string wanted = unicode_lower(e.stem) + "_id";
            auto it = std::ranges::find_if(e.columns, [&](const CsvColumn& c) { return unicode_lower(c.name) == wanted; });
            if (it == e.columns.end())
                it = std::ranges::find_if(e.columns, [](const CsvColumn& c) { return c.name.ends_with("_id"); });
            key_column = it != e.columns.end() ? it->name : e.columns.front().name;
        }
        std::vector<const CsvColumn*> prop_columns;
        for (const CsvColumn& c : e.columns)
            if (c.name != key_column) prop_columns.push_back(&c);

        CsvLineReader reader;
        std::vector<std::string> header;
        if (auto r = open_with_header(e, reader, header); !r) return r;
        // The key is found in the header in any letter case. When it is absent, every key cell
        // reads as empty and every row is skipped.
        std::optional<std::size_t> key_index = resolve_ci(header, key_column);
        std::vector<BoundColumn> bound = bind(header, prop_columns);

        // Pick 0 is the key, and the properties follow it, which is why append_props starts at
        // pick 1.
        pending_.picks = {key_index};
        for (const BoundColumn& c : bound) pending_.picks.push_back(c.index);
        CsvRun& run = out_.node_runs.emplace_back();
        start_run(run, out_.node_names.size(), label, bound);
        auto reserve = [&](std::size_t rows) {
            std::size_t n = out_.node_names.size() + rows;
            out_.node_names.reserve(rows);
            // The index is sized for every node so far plus this file's estimated rows.
            keys_.reserve(n);
            reserve_columns(run, rows);
        };
        auto done = for_each_batched_row(reader, 1, reserve, [&](std::size_t r) -> support::IoResult<void> {
            std::string_view key = pending_.cell(r, 0);
            // A row with an empty key is skipped, and its place is noted.
            if (key.empty()) {
                ++report_.skipped_rows;
                note(e, pending_.lines[r]);
                return {};
            }
            CsvKeyIndex::KeyRef h = pending_.keys[r][0];
            // A known key only adds the file's label; its cells are ignored.
            if (std::optional<std::uint32_t> known = keys_.find(key, h)) {
                out_.node_extra_labels[*known].push_back(label);
                return {};
            }
            // The check keeps the new id, which is the current node count, within 32 bits.
            if (out_.node_names.size() >= std::numeric_limits<std::uint32_t>::max())
                return support::io_fail(invalid("too many nodes for one graph"));
            auto id = static_cast<std::uint32_t>(out_.node_names.size());
            // Ids are handed out as the current node count, so this run covers the ids first to
            // first+count-1, as run_holding and build_graph expect.
            append_props(run, r, 1, e);
            out_.node_names.push_back(key);
            keys_.insert(id, h);
            return {};
        });
        // An empty run is removed so that no run has a count of zero; the reference is not used
        // after this point.
        if (run.count == 0) out_.node_runs.pop_back();
        return done;
    }

    support::IoResult<void> load_edge_file(const FileEntry& e, const std::vector<std::string>& node_labels) {
        const std::string& name = e.label ? *e.label : e.stem;
        // Example: the stem "Person_knows_Person" with the node label "Person" becomes "knows". A
        // configured "label" replaces the stem before stripping.
        std::uint32_t label = intern_label(node_labels.empty() ? name : strip_node_types(name, node_labels));
        std::vector<const CsvColumn*> prop_columns;
        for (const CsvColumn& c : e.columns)
            if (!iequal_ascii(c.name, "vid") && !iequal_ascii(c.name, "src_id") && !iequal_ascii(c.name, "dst_id"))
                prop_columns.push_back(&c);

        CsvLineReader reader;
        std::vector<std::string> header;
        if (auto r = open_with_header(e, reader, header); !r) return r;
        std::optional<std::size_t> src_index;
        std::optional<std::size_t> dst_index;
        // When both names are present, their columns are used. Otherwise the first two header
        // fields serve as source and destination.
        if (resolve_ci(header, "src_id") && resolve_ci(header, "dst_id")) {
            src_index = resolve_ci(header, "SRC_ID");
            dst_index = resolve_ci(header, "DST_ID");
        } else if (header.size() >= 2) {
            src_index = resolve_ci(header, header[0]);
            dst_index = resolve_ci(header, header[1]);
        } else {
            ++report_.skipped_files;
            note(e, 1);
            return {};
        }
        // A "vid" column gives the edges stored names; without one, names are made from the edge
        // id.
        std::optional<std::size_t> vid_index = resolve_ci(header, "vid");
        std::vector<BoundColumn> bound = bind(header, prop_columns);

        // Layout: pick 0 is the source, pick 1 the destination, pick 2 the name when "vid" exists,
        // and then the properties, so first_prop is 2 or 3.
        pending_.picks = {src_index, dst_index};
        if (vid_index) pending_.picks.push_back(vid_index);
        std::size_t first_prop = pending_.picks.size();
        for (const BoundColumn& c : bound) pending_.picks.push_back(c.index);

        CsvEdgeRun& run = out_.edge_runs.emplace_back();
        start_run(run, out_.edge_src.size(), label, bound);
        run.named = vid_index.has_value();
        auto reserve = [&](std::size_t rows) {
            out_.edge_src.reserve(out_.edge_src.size() + rows);
            out_.edge_tgt.reserve(out_.edge_tgt.size() + rows);
            if (run.named) run.names.reserve(rows);
            reserve_columns(run, rows);
        };
        auto done = for_each_batched_row(reader, 2, reserve, [&](std::size_t r) -> support::IoResult<void> {
            std::optional<std::uint32_t> src = keys_.find(pending_.cell(r, 0), pending_.keys[r][0]);
            std::optional<std::uint32_t> dst = keys_.find(pending_.cell(r, 1), pending_.keys[r][1]);
            // An edge is kept only when both endpoint keys name loaded nodes; otherwise the row is
            // skipped and its place is noted.
            if (!src || !dst) {
                ++report_.skipped_rows;
                note(e, pending_.lines[r]);
                return {};
            }
            if (out_.edge_src.size() >= std::numeric_limits<std::uint32_t>::max())
                return support::io_fail(invalid("too many edges for one graph"));
            out_.edge_src.push_back(*src);
            out_.edge_tgt.push_back(*dst);
            if (run.named) run.names.push_back(pending_.cell(r, 2));
            append_props(run, r, first_prop, e);
            return {};
        });
        if (run.count == 0) out_.edge_runs.pop_back();
        return done;
    }

    // Appends one cell to its column; false when the cell is dropped (which
    // is counted), true otherwise.
    bool append_cell(CsvPropertyColumn& column, std::string_view cell) {
        switch (column.type) {
            // Every branch appends exactly one entry per row, dropped cells included, so each
            // column stays aligned with the run's rows.
            case CsvColumnType::Int64: {
                std::optional<std::int64_t> v;
                if (!cell.empty()) v = parse_int64(cell);
                // An empty cell stores 0 with flag 0 and is not a drop. "12x" also stores 0 with
                // flag 0, but it reaches the drop count below.
                column.ints.push_back(v.value_or(0));
                column.flags.push_back(v ? 1 : 0);
                if (v || cell.empty()) return true;
                break;
            }
            case CsvColumnType::Float: {
                std::optional<double> v;
                if (!cell.empty()) v = parse_float(cell);
                column.floats.push_back(v.value_or(0.0));
                column.flags.push_back(v ? 1 : 0);
                if (v || cell.empty()) return true;
                break;
            }
            case CsvColumnType::Bool:
                // The flags are 0 for empty, 2 for true and 1 for false.
                column.flags.push_back(cell.empty() ? 0 : bool_cell(cell) ? 2 : 1);
                return true;
            case CsvColumnType::Text:
                if (cell.empty())
                    column.texts.emplace_back();
                else
                    column.texts.push_back(text_cell(cell));
                return true;
        }
        ++report_.dropped_cells;
        return false;
    }

    // Reads the data rows of a file, each row's cells at pending_.picks
    // viewed and the first `keys` (at most two) of them located in the key
    // index and their places there prefetched; `process(slot)` handles the row of a pending
    // slot once kLead later rows have been read, by when its slots have
    // arrived, or sooner when the reader is about to refill its buffer (which
    // the views point into). `reserve` is told once, before any row, how many
    // rows the file holds by estimate.
    template <class Reserve, class Process>
    support::IoResult<void> for_each_batched_row(CsvLineReader& reader, std::size_t keys, Reserve&& reserve,
                                                 Process&& process) {
        // Each slot has room for only two key references, and the keys must be the leading picks.
        KELVRA_CHECK(keys <= 2 && keys <= pending_.picks.size(), "too many key cells per CSV row");
        std::uint64_t lines = reader.estimated_lines();
        // The estimate minus the header line, capped at 2^30 rows. An estimate of 0 reserves
        // nothing.
        reserve(static_cast<std::size_t>(std::min<std::uint64_t>(lines > 0 ? lines - 1 : 0, 1u << 30)));
        PendingRows& p = pending_;
        p.head = 0;
        p.size = 0;
        // One row of cells per slot, each row holding picks.size() views.
        p.cells.resize(PendingRows::kLead * p.picks.size());
        auto process_oldest = [&]() -> support::IoResult<void> {
            std::size_t slot = p.head;
            // The head advances before `process` runs, so the slot being processed is already free
            // in the ring's bookkeeping.
            p.head = (p.head + 1) % PendingRows::kLead;
            --p.size;
            return process(slot);
        };
        auto drain = [&]() -> support::IoResult<void> {
            while (p.size > 0)
                if (auto done = process_oldest(); !done) return done;
            return {};
        };
        std::string_view line;
        while (true) {
            support::poll_interrupt();
            // Pending views may point into the reader's buffer, so every pending row is processed
            // before a refill replaces that buffer.
            if (reader.needs_fill())
                if (auto done = drain(); !done) return done;
            auto got = reader.next(line);
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got) break;
            if (trim_white_space(line).empty()) continue;
            // When the ring is full, the oldest row is processed first to free its slot for the
            // row just read.
            if (p.size == PendingRows::kLead)
                if (auto done = process_oldest(); !done) return done;
            // Example: with head 30 and 5 rows pending, the new row goes to slot 35 % 32 = 3.
            std::size_t slot = (p.head + p.size) % PendingRows::kLead;
            ++p.size;
            const std::vector<std::string_view>& fields = splitter_.split(line, ',');
            // The copy is requested when the splitter wrote unquoted fields into scratch text,
            // which the next split reuses.
            p.take(slot, fields, splitter_.unquoted_into_scratch());
            // The line number is kept for notes, because processing happens after later lines have
            // been read.
            p.lines[slot] = reader.line_number();
            for (std::size_t i = 0; i < keys; ++i) {
                CsvKeyIndex::KeyRef key = keys_.locate(p.cell(slot, i));
                p.keys[slot][i] = key;
                // The key is located and prefetched when the row is read, so that the index entry
                // has had kLead rows' time to arrive before the row is processed.
                keys_.prefetch(key);
            }
        }
        // The rows still pending at the end of the file are processed in order.
        return drain();
    }

    // Rows read but not yet processed, in a ring of kLead slots, with views
    // of the cells they need: into the reader's buffer, or, for a line with
    // quotes (whose fields the splitter unquotes into text it reuses), into
    // the slot's own copy.
    struct PendingRows {
        static constexpr std::size_t kLead = 32;
        // Header positions of the cells kept per row, keys first.
        std::vector<std::optional<std::size_t>> picks;
        std::vector<std::string_view> cells;  // kLead rows of picks.size() cells
        std::array<std::uint64_t, kLead> lines{};
        std::array<std::array<CsvKeyIndex::KeyRef, 2>, kLead> keys{};
        std::array<std::string, kLead> owned;
        std::size_t head = 0;  // slot of the oldest row
        std::size_t size = 0;  // rows pending

        // Example: with 3 picks, cell 1 of slot 2 is at index 2*3+1=7.
        std::string_view cell(std::size_t slot, std::size_t i) const { return cells[slot * picks.size() + i]; }
        void take(std::size_t slot, const std::vector<std::string_view>& fields, bool copy) {
            std::string_view* out = &cells[slot * picks.size()];
            for (std::size_t i = 0; i < picks.size(); ++i) out[i] = cell_at(fields, picks[i]);
            if (!copy) return;
            // clear keeps the string's capacity, so copies reuse memory from earlier rows.
            std::string& text = owned[slot];
            text.clear();
            // All cells are appended before any view is taken into `text`. Taking views while
            // appending would leave earlier ones dangling whenever the string grows.
            for (std::size_t i = 0; i < picks.size(); ++i) text.append(out[i]);
            std::size_t at = 0;
            for (std::size_t i = 0; i < picks.size(); ++i) {
                out[i] = std::string_view(text).substr(at, out[i].size());
                at += out[i].size();
            }
        }
    };

    std::string directory_;
    CsvGraphColumns out_;
    CsvImportReport report_;
    CsvKeyIndex keys_;  // node key text to node position, over out_.node_names
    support::HashMap<std::string, std::uint32_t> label_ids_;
    CsvLineSplitter splitter_;
    PendingRows pending_;
};

}  // namespace

// Names match exactly and in upper case, so "int64", "STRING" and any unknown name all mean Text.
CsvColumnType column_type(std::string_view type_name) {
    if (type_name == "INT64") return CsvColumnType::Int64;
    if (type_name == "FLOAT" || type_name == "DOUBLE" || type_name == "FLOAT64") return CsvColumnType::Float;
    if (type_name == "BOOL") return CsvColumnType::Bool;
    return CsvColumnType::Text;
}

std::vector<std::string> parse_csv_line(std::string_view line, char separator) {
    CsvLineSplitter splitter;
    const std::vector<std::string_view>& fields = splitter.split(line, separator);
    // The views belong to the local splitter, so they are copied into strings before it goes away.
    return {fields.begin(), fields.end()};
}

support::IoResult<std::vector<CsvRow>> read_csv(const std::string& path) {
    CsvLineReader reader;
    if (auto r = reader.open(path); !r) return std::unexpected(std::move(r.error()));
    CsvLineSplitter splitter;
    std::string_view line;
    auto got = reader.next(line);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return support::io_fail(invalid("empty CSV"));
    const std::vector<std::string_view>& first = splitter.split(line, ',');
    std::vector<std::string> header(first.begin(), first.end());
    std::vector<CsvRow> rows;
    auto done = for_each_row(reader, splitter, [&](const std::vector<std::string_view>& fields) -> support::IoResult<void> {
        CsvRow row;
        // Every header name receives a cell: short rows give empty cells, and fields beyond the
        // header are ignored. With duplicate header names, the later column's cell replaces the
        // earlier one.
        for (std::size_t i = 0; i < header.size(); ++i)
            row.insert_or_assign(header[i], std::string(i < fields.size() ? fields[i] : std::string_view()));
        rows.push_back(std::move(row));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return rows;
}

std::optional<std::string_view> get_ci(const CsvRow& row, std::string_view name) {
    // The first header whose name matches in any letter case, in the row's iteration order,
    // supplies the cell.
    for (const auto& [header, cell] : row)
        if (iequal_ascii(header, name)) return std::string_view(cell);
    return std::nullopt;
}

std::optional<Value> convert_cell(std::string_view cell, CsvColumnType type, bool& dropped) {
    // An empty cell is absent without setting `dropped`. The flag is only ever set, never cleared,
    // so one flag can gather several calls.
    if (cell.empty()) return std::nullopt;
    switch (type) {
        case CsvColumnType::Int64:
            if (auto v = parse_int64(cell)) return Value(*v);
            dropped = true;
            return std::nullopt;
        case CsvColumnType::Float:
            if (auto v = parse_float(cell)) return Value(*v);
            dropped = true;
            return std::nullopt;
        case CsvColumnType::Bool: return Value(bool_cell(cell));
        case CsvColumnType::Text: return text_cell(cell);
    }
    support::internal_error("unknown CSV column type");
}

PropertyMap extract_props(const CsvRow& row, std::span<const CsvColumn> columns) {
    PropertyMap props;
    for (const CsvColumn& c : columns) {
        bool dropped = false;
        // A column missing from the row reads as empty, so it adds no entry to the map.
        std::optional<Value> v = convert_cell(get_ci(row, c.name).value_or(std::string_view()), column_type(c.type), dropped);
        if (v) props.insert_or_assign(c.name, std::move(*v));
    }
    return props;
}

// Recursion is bounded by the reader's nesting limit.
std::optional<Value> json_to_value(const json::Value& json) {
    switch (json.kind()) {
        // A null anywhere inside makes the whole conversion absent, because each container returns
        // absent as soon as a child does.
        case json::Kind::Null: return std::nullopt;
        case json::Kind::Bool: return Value(json.as_bool());
        case json::Kind::Int: return Value(json.as_int());
        // UInt values lie above the int64 range, so they become the nearest double.
        case json::Kind::UInt: return Value(static_cast<double>(json.as_uint()));
        case json::Kind::Double: return Value(json.as_double());
        case json::Kind::String: return Value(json.as_string());
        case json::Kind::Array: {
            List list;
            list.reserve(json.size());
            for (json::Value element : json.elements()) {
                std::optional<Value> v = json_to_value(element);
                if (!v) return std::nullopt;
                list.push_back(std::move(*v));
            }
            return Value(std::move(list));
        }
        case json::Kind::Object: {
            std::vector<Record::Entry> entries;
            entries.reserve(json.size());
            for (json::Member m : json.members()) {
                std::optional<Value> v = json_to_value(m.value);
                if (!v) return std::nullopt;
                // Members are passed on in document order, duplicates included, and
                // Record::from_entries settles them.
                entries.emplace_back(std::string(m.key), std::move(*v));
            }
            return Value(Record::from_entries(std::move(entries)));
        }
    }
    support::internal_error("unknown JSON kind");
}

std::optional<std::string> infer_node_label(std::string_view path) {
    // The last component that is neither empty nor "."; a path ending in ".."
    // or in the root names no file.
    std::string_view name;
    std::size_t pos = path.size();
    while (pos > 0) {
        // Example: "a/b/" first gives the empty component after the last slash, then "b". "x/."
        // skips "." and yields "x".
        std::size_t slash = path.rfind('/', pos - 1);
        std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        std::string_view component = path.substr(start, pos - start);
        if (!component.empty() && component != ".") {
            name = component;
            break;
        }
        if (slash == std::string_view::npos) break;
        pos = slash;
    }
    if (name.empty() || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    // Only the last extension is removed, and only when the dot is not the first byte: "x.tar.gz"
    // gives "x.tar" and ".hidden" stays whole.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string stem;
    stem.reserve(name.size());
    // The stem is rebuilt one code point at a time, decoded and re-encoded.
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len;
        support::append_utf8(stem, support::decode_utf8(name, i, len));
        i += len;
    }
    return stem;
}

std::string strip_node_types(std::string_view name, std::span<const std::string> labels) {
    std::string_view rest = name;
    for (const std::string& l : labels) {
        // The first matching label in the given order is removed as a prefix, and then the first
        // matching label as a suffix, each together with the underscores next to it.
        if (rest.starts_with(l)) {
            rest.remove_prefix(l.size());
            while (rest.starts_with('_')) rest.remove_prefix(1);
            break;
        }
    }
    for (const std::string& l : labels) {
        if (rest.ends_with(l)) {
            rest.remove_suffix(l.size());
            while (rest.ends_with('_')) rest.remove_suffix(1);
            break;
        }
    }
    // If stripping leaves nothing, the name is kept: the name "Person" with the label "Person"
    // stays "Person".
    return std::string(rest.empty() ? name : rest);
}

std::string CsvImportReport::warning() const {
    if (clean()) return {};
    std::vector<std::string> parts;
    auto count = [&](std::uint64_t n, std::string_view one, std::string_view many, std::string_view what) {
        // Example: 2 skipped rows and 1 dropped cell give "CSV import: 2 rows were skipped (...)
        // and 1 cell was dropped (...); first at " followed by the noted places.
        if (n > 0) parts.push_back(support::format("{} {} {} {}", n, n == 1 ? one : many, n == 1 ? "was" : "were", what));
    };
    count(skipped_rows, "row", "rows", "skipped (no key, or an endpoint key that names no node)");
    count(dropped_cells, "cell", "cells", "dropped (not a number of the column's type)");
    count(skipped_files, "edge file", "edge files", "skipped (a single header field)");
    std::string text = "CSV import: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts are joined with ", ", and " and " goes before the last one.
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    text += "; first at ";
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0) text += ", ";
        text += places[i];
    }
    return text;
}

support::IoResult<CsvColumnsLoad> load_csv_columns(const std::string& directory) {
    // Each call uses a fresh Loader, so no key index, labels or report carry over between
    // directories.
    return Loader(directory).run();
}

std::string_view CsvEdgeRun::name(std::uint32_t e, std::string& buffer) const {
    std::size_t k = e - first;
    if (named) {
        // Stored names are indexed by the edge's position within the run.
        return names[k];
    }
    // Written into the buffer itself: "e" and at most ten digits.
    if (buffer.size() < 11) buffer.resize(11);
    char* text = buffer.data();
    text[0] = 'e';
    auto [end, ec] = std::to_chars(text + 1, text + buffer.size(), e);
    (void)ec;
    return std::string_view(text, static_cast<std::size_t>(end - text));
}

namespace {

template <class Run>
const Run& run_holding(const std::vector<Run>& runs, std::uint32_t id) {
    // Runs are in ascending `first` order, because each run starts at the current count and empty
    // runs are removed. upper_bound finds the first run that starts after id, and the run before
    // it is the only one that can hold id. Example: with runs starting at 0 (5 elements) and 5 (3
    // elements), id 6 selects the run at 5.
    auto it = std::ranges::upper_bound(runs, id, std::less<>{}, &Run::first);
    KELVRA_CHECK(it != runs.begin() && std::prev(it)->holds(id), "element id beyond the runs");
    return *std::prev(it);
}

}  // namespace

const CsvRun& CsvGraphColumns::node_run(std::uint32_t i) const { return run_holding(node_runs, i); }

const CsvEdgeRun& CsvGraphColumns::edge_run(std::uint32_t e) const { return run_holding(edge_runs, e); }

std::string CsvGraphColumns::edge_name(std::uint32_t e) const {
    std::string buffer;
    // The name may be a view into the local buffer, so it is copied before the buffer goes away.
    return std::string(edge_run(e).name(e, buffer));
}

PropertyMap CsvRun::properties(std::uint32_t id) const {
    // Columns come in ascending name order, so every insert appends.
    PropertyMap out;
    out.reserve(props.size());
    Value scratch;
    for (std::size_t i = 0; i < props.size(); ++i)
        if (const Value* v = props[i].value(id - first, scratch)) out.insert_or_assign(prop_names[i], *v);
    return out;
}

support::IoResult<MemoryGraphStore> build_graph(CsvGraphColumns c) {
    // One shared Label per label name; copies share it.
    std::vector<types::LabelType> label_sets;
    label_sets.reserve(c.label_names.size());
    // Labels are built once per name, and elements share them by index through run.label.
    for (const std::string& name : c.label_names) label_sets.push_back(types::LabelType::label(name));

    const std::size_t nodes = c.node_count();
    std::vector<types::LabelType> node_labels;
    std::vector<PropertyMap> node_props;
    node_labels.reserve(nodes);
    node_props.reserve(nodes);
    for (CsvRun& run : c.node_runs) {
        // Runs are walked in id order, so the vectors' positions match node ids.
        for (std::uint32_t i = run.first; run.holds(i); ++i) {
            node_labels.push_back(label_sets[run.label]);
            node_props.push_back(run.properties(i));
        }
        run = CsvRun{};  // copied out; its memory goes back at once
    }
    KELVRA_CHECK(node_labels.size() == nodes, "node runs do not cover the nodes");
    // Extra labels from later files are combined onto the node's base label, in the order they
    // were recorded.
    for (const auto& [node, extra] : c.node_extra_labels)
        for (std::uint32_t l : extra) node_labels[node] = types::LabelType::and_(std::move(node_labels[node]), label_sets[l]);

    const std::size_t edges = c.edge_count();
    std::vector<std::string> edge_names;
    std::vector<types::LabelType> edge_labels;
    std::vector<PropertyMap> edge_props;
    edge_names.reserve(edges);
    edge_labels.reserve(edges);
    edge_props.reserve(edges);
    std::string buffer;
    for (CsvEdgeRun& run : c.edge_runs) {
        for (std::uint32_t e = run.first; run.holds(e); ++e) {
            edge_names.emplace_back(run.name(e, buffer));
            edge_labels.push_back(label_sets[run.label]);
            edge_props.push_back(run.properties(e));
        }
        run = CsvEdgeRun{};  // copied out; its memory goes back at once
    }
    // Every imported edge is directed.
    std::vector<bool> directed(edges, true);

    auto graph = MemoryGraphStore::from_raw(c.node_names.to_strings(), std::move(node_labels), std::move(node_props),
                                            std::move(edge_names), std::move(edge_labels), std::move(edge_props),
                                            std::move(c.edge_src), std::move(c.edge_tgt), std::move(directed));
    // A store construction error is reported as invalid data.
    if (!graph) return support::io_fail(invalid(graph.error().message));
    return std::move(*graph);
}

support::IoResult<CsvImport> load_from_csv_dir(const std::string& directory) {
    auto loaded = load_csv_columns(directory);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Columns are moved into build_graph, which frees each run's memory as soon as it has been
    // expanded.
    auto graph = build_graph(std::move(loaded->columns));
    if (!graph) return std::unexpected(std::move(graph.error()));
    return CsvImport{std::move(*graph), std::move(loaded->report)};
}

}  // namespace kelvra::model::csv_loader
