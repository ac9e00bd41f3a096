/*
 * Reads a graph document whose root has "nodes" and "edges" arrays. The document comes either from
 * text in memory or from a file seen through a sliding window, and elements are handed to a writer
 * by their byte offsets. load() checks the whole document first; for a file, UTF-8 and syntax are
 * checked in one streaming pass. It then walks both arrays once to record each element's offset,
 * judge each element, and resolve edge endpoints by node name. Later calls reread an element from
 * its offset, caching the last one, and convert its props into reused buffers. A reread that finds
 * different content calls changed(). Offsets are document offsets, not counting a leading
 * byte-order mark.
 */
#include "store/json_database.hpp"

#include <algorithm>
#include <utility>

#include "model/json_elements.hpp"
#include "store/lazy_storage_error.hpp"
#include "support/error.hpp"
#include "support/file_text.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

namespace je = model::json_elements;
using model::GraphError;
using support::format;

namespace {

// The internal error of a read that finds a checked document other than it
// was checked: the text is the caller's or a private copy, unchanged.
constexpr std::string_view kChanged = "a checked JSON document read otherwise";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of `bytes` without the UTF-8 sequence its end may cut short:
// the next bytes may complete it.
std::size_t complete_prefix(std::string_view bytes) {
    // A UTF-8 sequence is at most 4 bytes, so looking back at most 3 bytes finds its lead byte.
    // Example: a window ending in a 3-byte lead byte and one continuation byte gives back=2 with
    // length 3 > 2, so those 2 bytes wait for the next fill. An ASCII last byte gives length 1,
    // and every byte is returned. Three continuation bytes in a row return n and are left to the
    // validator.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// The error of a file window, with the JSON import's words for a change.
support::IoError window_error(support::IoError error) {
    // The window's own message for a changed file is swapped for this source's, so callers see one
    // wording.
    if (error.message == support::FileWindow::kFileChanged) error.message = JsonGraphSource::kFileChanged;
    return error;
}

// Sets `slot` to the property value of `v` as MemoryGraphStore::json_to_value
// converts it, reusing the memory of a string it held.
void set_value(model::Value& slot, const json::Value& v) {
    // Each JSON kind maps to one property value kind. UInt becomes a double, Array and Object go
    // through json_to_value, and a String is copied into the slot's existing string when it
    // already holds one, reusing that string's memory.
    switch (v.kind()) {
        case json::Kind::Null: slot = model::Value(); return;
        case json::Kind::Bool: slot = model::Value(v.as_bool()); return;
        case json::Kind::Int: slot = model::Value(v.as_int()); return;
        case json::Kind::UInt: slot = model::Value(static_cast<double>(v.as_uint())); return;
        case json::Kind::Double: slot = model::Value(v.as_double()); return;
        case json::Kind::String:
            if (std::string* held = slot.get_if<std::string>()) held->assign(v.as_string());
            else slot = model::Value(std::string(v.as_string()));
            return;
        case json::Kind::Array:
        case json::Kind::Object: slot = model::MemoryGraphStore::json_to_value(v); return;
    }
}

}  // namespace

// Both the stream checker and the reader are limited to kMaxJsonDepth. The checker is asked to
// note where the root's "nodes" and "edges" members lie, so load() can usually skip walking the
// root.
JsonGraphSource::JsonGraphSource() : check_(je::kMaxJsonDepth), reader_(je::kMaxJsonDepth) {
    check_.note_root_members({"nodes", "edges"});
}

model::GraphResult<JsonGraphSource> JsonGraphSource::from_text(std::string_view text) {
    JsonGraphSource source;
    // The view is kept and every later read goes through it, so the caller's text must outlive the
    // source.
    source.text_ = text;
    source.doc_size_ = text.size();
    if (std::optional<GraphError> error = source.load()) return std::unexpected(std::move(*error));
    return source;
}

model::GraphResult<JsonGraphSource> JsonGraphSource::from_file(const std::filesystem::path& path,
                                                               std::size_t window) {
    JsonGraphSource source;
    auto file = support::FileWindow::open(path, window);
    if (!file) return std::unexpected(GraphError::io(file.error().message));
    source.file_.emplace(std::move(*file));
    // A window move during load() may throw StorageError, and it is returned here as an io error.
    try {
        if (std::optional<GraphError> error = source.load()) return std::unexpected(std::move(*error));
    } catch (const StorageError& e) {
        return std::unexpected(GraphError::io(e.error().message));
    }
    return source;
}

JsonGraphSource::Window JsonGraphSource::window() const {
    // Text in memory is one window: the whole document, at offset 0, and last.
    if (!file_) {
        return Window{text_, 0, true};
    }
    std::string_view bytes = file_->view();
    std::uint64_t base = file_->base();
    // The byte-order mark is cut from the front of the window, so window offsets stay document
    // offsets.
    if (base < skip_) {  // the byte-order mark is no part of the document
        bytes.remove_prefix(std::min<std::size_t>(bytes.size(), skip_ - base));
        base = skip_;
    }
    return Window{bytes, base - skip_, file_->at_end()};
}

void JsonGraphSource::move_window(std::uint64_t from) const {
    // Text is always wholly in its window, so needing a move means a read went outside the
    // document the check saw.
    if (!file_) support::internal_error(kChanged);
    if (from > doc_size_) changed();
    // Document offset plus skip_ gives the file position.
    if (auto filled = file_->fill(from + skip_); !filled) throw StorageError(window_error(std::move(filled.error())));
}

void JsonGraphSource::extend_window(std::uint64_t from) const {
    // The old end is kept so the check below can prove the move made progress; otherwise read_at
    // and skip_at would loop on the same bytes.
    const std::uint64_t end = file_ ? file_->end() : 0;
    move_window(from);
    // Reaching no further would read the same again.
    KELVRA_CHECK(file_->end() > end, "a file window that does not reach further");
}

void JsonGraphSource::changed() const {
    // A file may change under the source, so this throws a storage error. Text cannot change, so
    // for text this is an internal error.
    if (file_) throw StorageError(support::IoError::invalid_data(std::string(kFileChanged)));
    support::internal_error(kChanged);
}

char JsonGraphSource::byte_at(std::uint64_t pos) const {
    // Past the end this returns '\0', which is not space, ']' or ',', so skip_space and the
    // element loops stop there.
    if (pos >= doc_size_) return '\0';
    Window w = window();
    if (pos < w.base || pos - w.base >= w.text.size()) {
        move_window(pos);
        w = window();
        // If moving the window still does not cover `pos`, the file is shorter than the check
        // found.
        if (pos < w.base || pos - w.base >= w.text.size()) changed();
    }
    return w.text[pos - w.base];
}

std::uint64_t JsonGraphSource::skip_space(std::uint64_t pos) const {
    while (is_space(byte_at(pos))) ++pos;
    return pos;
}

template <class Element>
bool JsonGraphSource::for_each_element(std::uint64_t offset, Element&& element) const {
    // `offset` is the array's '['. "[ ]" ends at once with true. `element` returns where its value
    // ends, and any byte other than ',' or ']' after a value returns false.
    std::uint64_t pos = skip_space(offset + 1);
    if (byte_at(pos) == ']') return true;
    for (;;) {
        const std::optional<std::uint64_t> end = element(pos);
        if (!end) return false;
        pos = skip_space(*end);
        const char c = byte_at(pos);
        if (c == ']') return true;
        if (c != ',') return false;
        pos = skip_space(pos + 1);
    }
}

std::optional<json::Value> JsonGraphSource::read_at(std::uint64_t offset, std::uint64_t& end) const {
    if (offset >= doc_size_) return std::nullopt;
    Window w = window();
    if (offset < w.base || offset - w.base >= w.text.size()) {
        // Just past the window, its last stretch is kept: the writer reads
        // a few elements ahead and then the ones before them.
        std::uint64_t from = offset;
        const std::uint64_t window_end = w.base + w.text.size();
        const std::uint64_t capacity = file_ ? file_->capacity() : 0;
        // When the offset lies just past the window, the window moves back by the smaller of its
        // own size and an eighth of capacity. For example, with capacity 65536, window end 100000
        // and offset 100010, the new window starts at 91808, so elements just read remain
        // reachable.
        if (offset >= window_end && offset - window_end < capacity / 2)
            from = window_end - std::min(window_end - w.base, capacity / 8);
        move_window(from);
        w = window();
    }
    for (;;) {
        // An offset exactly at the window's end is allowed, so the reader can report that it ran
        // out.
        if (offset < w.base || offset - w.base > w.text.size()) changed();
        std::size_t value_end = 0;
        auto value = reader_.read(w.text, static_cast<std::size_t>(offset - w.base), value_end, w.last);
        if (value) {
            end = w.base + value_end;
            return *value;
        }
        // A parse failure that is not running out of bytes means the document is not what the
        // check saw.
        if (!reader_.ran_out()) return std::nullopt;
        // Read again from a window that begins at the value, or a little
        // before it, for the same reason.
        const std::uint64_t capacity = file_ ? file_->capacity() : 0;
        // The new window starts up to an eighth of capacity before the value. For example, with
        // capacity 65536 and the value 20000 bytes into the window, it starts 8192 bytes before
        // the value; a value nearer the window's start makes it start at the value.
        extend_window(offset - w.base > capacity / 8 ? offset - capacity / 8 : offset);
        w = window();
    }
}

std::optional<std::uint64_t> JsonGraphSource::skip_at(std::uint64_t offset, std::uint64_t* count) {
    // The checker restarts at `offset` in non-root mode, checks one value through as many windows
    // as it needs, and stops where that value ends.
    check_.start(offset, false);
    for (;;) {
        Window w = window();
        const std::uint64_t at = check_.resume_at();
        if (at < w.base || at - w.base > w.text.size()) {
            move_window(at);
            w = window();
            if (at < w.base || at - w.base > w.text.size()) changed();
        }
        switch (check_.run(w.text, w.base, w.last)) {
            case json::StreamCheck::Step::Done:
                // outer_count is the number of elements when the value is an array, which load()
                // uses to size its reservations.
                if (count != nullptr) *count = check_.outer_count();
                return check_.end();
            case json::StreamCheck::Step::Failed: return std::nullopt;
            case json::StreamCheck::Step::NeedsMore: extend_window(check_.resume_at()); break;
        }
    }
}

std::optional<GraphError> JsonGraphSource::check_file() {
    support::FileWindow& file = *file_;
    auto fill = [&](std::uint64_t from) -> std::optional<GraphError> {
        if (auto filled = file.fill(from); !filled) return GraphError::io(window_error(std::move(filled.error())).message);
        return std::nullopt;
    };
    // The first three bytes, for the byte-order mark.
    do {
        if (std::optional<GraphError> error = fill(0)) return error;
    } while (file.view().size() < 3 && !file.at_end());
    skip_ = file.view().starts_with("\xEF\xBB\xBF") ? 3 : 0;
    doc_size_ = file.size() - skip_;

    // The UTF-8 of all the file comes first; a syntax error waits for it.
    std::uint64_t utf8_checked = 0;  // the file's bytes found well-formed
    bool checking = true;
    std::optional<json::Error> syntax;
    check_.start(0, true);
    for (;;) {
        // utf8_checked is a file position, mark included, while the checker's resume_at is a
        // document position, hence the + skip_ below.
        const std::string_view fresh = file.view().substr(static_cast<std::size_t>(utf8_checked - file.base()));
        // At the end of the file no further bytes can complete a cut sequence, so all of the rest
        // is validated.
        const std::size_t complete = file.at_end() ? fresh.size() : complete_prefix(fresh);
        // Invalid UTF-8 anywhere is reported even when a syntax error lies earlier.
        if (!support::is_valid_utf8(fresh.substr(0, complete))) return GraphError::io(std::string(support::kInvalidUtf8));
        utf8_checked += complete;
        if (checking) {
            const Window w = window();
            switch (check_.run(w.text, w.base, w.last)) {
                case json::StreamCheck::Step::Done: checking = false; break;
                case json::StreamCheck::Step::Failed:
                    syntax = check_.take_error();
                    checking = false;
                    break;
                case json::StreamCheck::Step::NeedsMore: break;
            }
        }
        if (file.at_end()) break;
        std::uint64_t from = utf8_checked;
        // The next fill starts at the earlier of the two passes' positions, so neither pass loses
        // bytes it has not yet read.
        if (checking) from = std::min(from, check_.resume_at() + skip_);
        const std::uint64_t end = file.end();
        if (std::optional<GraphError> error = fill(from)) return error;
        KELVRA_CHECK(file.end() > end, "a file window that does not reach further");
    }
    KELVRA_CHECK(!checking, "a check of a whole file that needs more");
    // A syntax error is returned only after the whole file proved to be valid UTF-8.
    if (syntax) return GraphError::parse(syntax->to_string());
    return std::nullopt;
}

std::optional<GraphError> JsonGraphSource::load() {
    auto fail = [](std::string message) { return GraphError::parse(std::move(message)); };
    if (file_) {
        if (std::optional<GraphError> error = check_file()) return error;
    } else {
        // As json::validate, noting the root members on the way.
        check_.start(0, true);
        // Text is checked in one run with last set, so it cannot need more.
        const json::StreamCheck::Step step = check_.run(window().text, 0, true);
        KELVRA_CHECK(step != json::StreamCheck::Step::NeedsMore, "a check of a whole text that needs more");
        if (step == json::StreamCheck::Step::Failed) return fail(check_.take_error().to_string());
    }

    // The root's last "nodes" and last "edges" members: as the check noted
    // them, else (a root key written with an escape) found by a walk over
    // the root's members.
    std::optional<std::uint64_t> nodes_at, edges_at;
    std::uint64_t nodes_size = 0, edges_size = 0;  // elements, when arrays
    const auto noted = check_.root_members();
    if (noted) {
        const json::RootMember& nodes = (*noted)[0];
        const json::RootMember& edges = (*noted)[1];
        // A member written more than once is noted at its last occurrence.
        if (nodes.present) nodes_at = nodes.value_at, nodes_size = nodes.count;
        if (edges.present) edges_at = edges.value_at, edges_size = edges.count;
    }
    std::uint64_t pos = skip_space(0);
    // The root is walked only when the check could not note its members. A root that is not an
    // object leaves both positions unset and fails below.
    if (!noted && byte_at(pos) == '{') {
        pos = skip_space(pos + 1);
        while (byte_at(pos) != '}') {
            std::uint64_t end = 0;
            const std::optional<json::Value> key = read_at(pos, end);
            // The document already passed the check, so any bad key here means the document has
            // changed.
            if (!key || !key->is_string()) changed();
            const bool nodes = key->as_string() == "nodes";
            const bool edges = key->as_string() == "edges";
            pos = skip_space(end);
            if (byte_at(pos) != ':') changed();
            pos = skip_space(pos + 1);
            std::uint64_t size = 0;
            const std::optional<std::uint64_t> value_end = skip_at(pos, &size);
            if (!value_end) changed();
            // Later members overwrite earlier ones, so the last "nodes" and the last "edges" win.
            if (nodes) nodes_at = pos, nodes_size = size;
            if (edges) edges_at = pos, edges_size = size;
            pos = skip_space(*value_end);
            if (byte_at(pos) == ',') pos = skip_space(pos + 1);
            else if (byte_at(pos) != '}') changed();
        }
    }
    // The member must exist and its value must be an array.
    if (!nodes_at || byte_at(*nodes_at) != '[') return fail("missing 'nodes' array");
    if (!edges_at || byte_at(*edges_at) != '[') return fail("missing 'edges' array");

    // Every element is counted before any is judged: the limits on the
    // counts are checked first. After the first failing element the others
    // are only counted.
    auto skip = [&](std::uint64_t at) { return skip_at(at); };
    auto read = [&](std::uint64_t at, std::uint64_t& end) { return read_at(at, end); };

    // The node names back to back, with where each ends, while the edges'
    // endpoints are looked up.
    std::string names;
    support::AscendingOffsets name_end;
    // Reservation happens only within the limit, so an oversized count reserves nothing and is
    // rejected once counted.
    if (nodes_size <= je::kMaxElements) {
        node_at_.reserve(nodes_size);
        name_end.reserve(nodes_size);
    }
    if (edges_size <= je::kMaxElements) {
        edge_at_.reserve(edges_size);
        edge_src_.reserve(edges_size);
        edge_tgt_.reserve(edges_size);
        edge_directed_.reserve(edges_size);
    }

    std::optional<GraphError> node_error;
    std::size_t node_count = 0;
    bool same = for_each_element(*nodes_at, [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        // Past the limit or after a bad node, elements are only skipped, which still checks that
        // they end where the check found.
        if (++node_count > je::kMaxElements || node_error) return skip(at);
        std::uint64_t end = 0;
        const std::optional<json::Value> node = read(at, end);
        if (!node) return std::nullopt;
        // check_node gives the node's id. labels_ is scratch for reading its labels.
        const std::expected<std::string_view, std::string> id = je::check_node(je::read_fields(*node), labels_);
        if (!id) {
            node_error.emplace(GraphError::parse(id.error()));
        } else {
            node_at_.push_back(at);
            // Names are stored back to back. For "a" then "bc", names is "abc" and name_end is 1,
            // 3, so name_of(1) is the 2 bytes from 1, "bc".
            names.append(*id);
            name_end.push_back(names.size());
        }
        return end;
    });
    // A walk that breaks off was not what the check saw.
    if (!same) changed();
    names.shrink_to_fit();

    std::optional<GraphError> edge_error;
    std::size_t edge_count = 0;
    {
        const auto name_of = [&](std::uint32_t i) {
            const std::size_t begin = i == 0 ? 0 : name_end[i - 1];
            return std::string_view(names).substr(begin, name_end[i] - begin);
        };
        // Edges are judged only when every node was valid and within the limit. Otherwise the
        // index covers no nodes and edges are only counted.
        const bool judge = !node_error && node_count <= je::kMaxElements;
        const je::NodeNameIndex index(judge ? node_at_.size() : 0, name_of);
        same = for_each_element(*edges_at, [&](std::uint64_t at) -> std::optional<std::uint64_t> {
            if (++edge_count > je::kMaxElements || !judge || edge_error) return skip(at);
            std::uint64_t end = 0;
            const std::optional<json::Value> edge = read(at, end);
            if (!edge) return std::nullopt;
            // Each endpoint name is resolved through the index into a node number.
            const auto ends = je::check_edge(je::read_fields(*edge), labels_,
                                             [&](std::string_view name) { return index.find(name, name_of); });
            if (!ends) {
                edge_error.emplace(GraphError::parse(ends.error()));
            } else {
                edge_at_.push_back(at);
                edge_src_.push_back(ends->source);
                edge_tgt_.push_back(ends->target);
                edge_directed_.push_back(ends->directed);
            }
            return end;
        });
        if (!same) changed();
    }

    // Count limits are reported first, then the first bad node, then the first bad edge.
    if (node_count > je::kMaxElements) return fail(format("too many nodes: {}", node_count));
    if (edge_count > je::kMaxElements) return fail(format("too many edges: {}", edge_count));
    if (node_error) return node_error;
    if (edge_error) return edge_error;
    element_.reset();
    return std::nullopt;
}

const json::Value& JsonGraphSource::element_at(std::uint64_t offset) const {
    // Asking twice in a row for one element, as node_name then node_parts do, reads it only once.
    if (element_ && element_offset_ == offset) return *element_;
    std::uint64_t end = 0;
    const std::optional<json::Value> element = read_at(offset, end);
    if (!element) changed();
    element_ = *element;
    element_offset_ = offset;
    return *element_;
}

std::string_view JsonGraphSource::name_at(std::uint64_t offset, std::string& buffer) const {
    // The id was a string when load() judged the element, so anything else means the document
    // changed.
    const std::optional<std::string_view> id = je::string_of(je::read_fields(element_at(offset)).id);
    if (!id) changed();
    // The name is copied into the caller's buffer, so it survives the cache being replaced by
    // another element.
    buffer.assign(*id);
    return buffer;
}

std::string_view JsonGraphSource::node_name(std::size_t i, std::string& buffer) const {
    return name_at(node_at_[i], buffer);
}

std::string_view JsonGraphSource::edge_name(std::size_t e, std::string& buffer) const {
    return name_at(edge_at_[e], buffer);
}

void JsonGraphSource::node_parts(std::size_t i, io::ElementParts& out) {
    // Fills the cache, which hand_over_parts then reads from.
    element_at(node_at_[i]);
    hand_over_parts(out);
}

void JsonGraphSource::edge_parts(std::size_t e, io::ElementParts& out) {
    element_at(edge_at_[e]);
    hand_over_parts(out);
}

void JsonGraphSource::hand_over_parts(io::ElementParts& out) {
    const je::ElementFields f = je::read_fields(*element_);
    // check_node found non-empty labels at load, so failing now means the document changed.
    if (!je::read_labels(f.labels, labels_) || labels_.empty()) changed();
    // out is reset, then pointed at this source's buffers, so it is valid only until the next
    // parts call.
    out = io::ElementParts{};
    out.label_names = labels_;

    // The members of "props", ascending by name, the last of a repeated
    // name kept: as PropertyMap::from_entries takes them.
    members_.clear();
    if (f.props && f.props->is_object())
        for (const json::Member& m : f.props->members()) members_.push_back(m);
    order_.clear();
    for (std::uint32_t k = 0; k < members_.size(); ++k) order_.push_back(k);
    // Indices sort by key, with ties kept in document order, so the last of a repeated name ends
    // its run.
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = members_[a].key.compare(members_[b].key);
        return c != 0 ? c < 0 : a < b;
    });
    std::size_t count = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
        // An entry is kept only when the next has a different key. For {"a":1,"b":2,"a":3}, the
        // order is 0,2,1, and index 0 is dropped, leaving a:3 and b:2.
        if (k + 1 < order_.size() && members_[order_[k + 1]].key == members_[order_[k]].key) continue;
        // The name and value buffers only grow. Slots are reused across elements, so their strings
        // keep their memory.
        if (count == prop_names_.size()) {
            prop_names_.emplace_back();
            prop_values_.emplace_back();
        }
        const json::Member& m = members_[order_[k]];
        prop_names_[count].assign(m.key);
        set_value(prop_values_[count], m.value);
        ++count;
    }
    prop_pointers_.clear();
    for (std::size_t k = 0; k < count; ++k) prop_pointers_.push_back(&prop_values_[k]);
    // Only the first `count` slots belong to this element; the slots after them are left over from
    // earlier elements.
    out.prop_names = std::span<const std::string>(prop_names_.data(), count);
    out.prop_values = prop_pointers_;
}

}  // namespace kelvra::store
