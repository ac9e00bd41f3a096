// A database file straight from a JSON graph document: the document's
// elements as a source for the whole-file writer, without an in-memory graph
// or a tree of the whole document. The document is checked in whole first,
// with the same errors in the same order as the import into an in-memory
// graph; then only compact columns are kept (per element where its text
// begins, endpoints and directions), and an element's name, labels and
// properties are read from its own text when the writer asks for them.
//
// A document in a file is never held whole: every pass reads it window by
// window. A file that changes meanwhile fails with the I/O error "the JSON
// file changed while it was being imported": from from_file when the change
// is seen there, else as a StorageError thrown from the reads of elements,
// which ends the writer (it removes its partial file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "model/graph.hpp"
#include "support/file_text.hpp"
#include "model/value.hpp"
#include "store/graph_source.hpp"
#include "support/ascending_offsets.hpp"

namespace kelvra::store {

class JsonGraphSource final : public io::GraphSource {
public:
    static constexpr std::string_view kFileChanged = "the JSON file changed while it was being imported";

    // The document in `text`, which must outlive the source; fails as
    // MemoryGraphStore::from_json_str does.
    static model::GraphResult<JsonGraphSource> from_text(std::string_view text);
    // The document in the file at `path`; fails as MemoryGraphStore::from_file
    // does. The file is read in windows of `window` bytes, more only where
    // one element needs more.
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    static model::GraphResult<JsonGraphSource> from_file(const std::filesystem::path& path,
                                                         std::size_t window = kWindow);

    std::size_t node_count() const override { return node_at_.size(); }
    std::size_t edge_count() const override { return edge_at_.size(); }
    std::string_view node_name(std::size_t i, std::string& buffer) const override;
    std::string_view edge_name(std::size_t e, std::string& buffer) const override;
    void node_parts(std::size_t i, io::ElementParts& out) override;
    void edge_parts(std::size_t e, io::ElementParts& out) override;
    std::span<const std::uint32_t> edge_sources() const override { return edge_src_; }
    std::span<const std::uint32_t> edge_targets() const override { return edge_tgt_; }
    const std::vector<bool>* edge_directions() const override { return &edge_directed_; }

private:
    JsonGraphSource();

    // Checks the document and takes its columns.
    std::optional<model::GraphError> load();
    // Checks a document in a file window by window: its UTF-8, then its
    // syntax, with the errors in the order of a check of the whole text.
    std::optional<model::GraphError> check_file();

    // The bytes of the document (after any byte-order mark; offsets of
    // elements count from its start) at hand: from document offset `base`
    // on, to its end when `last`.
    struct Window {
        std::string_view text;
        std::uint64_t base;
        bool last;
    };
    Window window() const;
    // Makes the window begin at document offset `from` and reach further
    // than it did. Throws StorageError when the file cannot be read or has
    // changed.
    void move_window(std::uint64_t from) const;
    // move_window after a read ran out of the window, which must begin at or
    // before `from`.
    void extend_window(std::uint64_t from) const;
    // A checked document found otherwise: in a file, a change (StorageError),
    // else an internal error.
    [[noreturn]] void changed() const;

    // The byte at document offset `pos`, or 0 past the end.
    char byte_at(std::uint64_t pos) const;
    std::uint64_t skip_space(std::uint64_t pos) const;
    // Calls element(offset) for each element of the array that begins at
    // `offset`, in order; element answers the offset just past the element,
    // or nothing to stop. False when the document is not as checked.
    template <class Element>
    bool for_each_element(std::uint64_t offset, Element&& element) const;
    // The value that begins at `offset`, read into reader_ (valid until the
    // next read), and in `end` the offset just past it; nothing when it does
    // not read.
    std::optional<json::Value> read_at(std::uint64_t offset, std::uint64_t& end) const;
    // The offset just past the value that begins at `offset` and, in
    // `count`, its number of elements or members; nothing when it does not
    // read.
    std::optional<std::uint64_t> skip_at(std::uint64_t offset, std::uint64_t* count = nullptr);

    // The element whose text begins at `offset`, read unless it is the last
    // one read. Valid until the next read.
    const json::Value& element_at(std::uint64_t offset) const;
    // The "id" of the element whose text begins at `offset`, in `buffer`.
    std::string_view name_at(std::uint64_t offset, std::string& buffer) const;
    // Hands over the labels and properties of the last element read.
    void hand_over_parts(io::ElementParts& out);

    // The document: the caller's text, or a window on a regular file.
    std::string_view text_;
    mutable std::optional<support::FileWindow> file_;
    std::size_t skip_ = 0;  // the byte-order mark before the document in the file
    std::uint64_t doc_size_ = 0;
    // The check of the whole document, which notes its "nodes" and "edges"
    // members, and of single values skipped in windows.
    json::StreamCheck check_;

    support::AscendingOffsets node_at_;  // where each node's object begins
    support::AscendingOffsets edge_at_;
    std::vector<std::uint32_t> edge_src_;
    std::vector<std::uint32_t> edge_tgt_;
    std::vector<bool> edge_directed_;

    // Reading single elements; mutable so that names can be read for the
    // const name queries.
    mutable json::ValueReader reader_;
    mutable std::optional<json::Value> element_;
    mutable std::uint64_t element_offset_ = 0;  // where element_ begins
    // Buffers of the parts handed over, reused from element to element.
    std::vector<std::string> labels_;
    std::vector<json::Member> members_;
    std::vector<std::uint32_t> order_;
    std::vector<std::string> prop_names_;
    std::vector<model::Value> prop_values_;
    std::vector<const model::Value*> prop_pointers_;
};

}  // namespace kelvra::store
