// A database file straight from a JSON graph document: the document's
// elements as a source for the whole-file writer, without an in-memory graph
// or a tree of the whole document. The document is checked in whole first,
// with the same errors in the same order as the import into an in-memory
// graph; then only compact columns are kept (per element where its text
// begins, endpoints and directions), and an element's name, labels and
// properties are read from its own text when the writer asks for them.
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
#include "model/value.hpp"
#include "store/graph_source.hpp"

namespace kelvra::store {

class JsonGraphSource final : public io::GraphSource {
public:
    // The document in `text`, which must outlive the source; fails as
    // MemoryGraphStore::from_json_str does.
    static model::GraphResult<JsonGraphSource> from_text(std::string_view text);
    // The document in the file at `path`; fails as MemoryGraphStore::from_file
    // does.
    static model::GraphResult<JsonGraphSource> from_file(const std::filesystem::path& path);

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
    // Ascending offsets, 32 bits each: the bits above them grow at a few
    // places only, kept apart.
    class Offsets {
    public:
        void reserve(std::size_t n) { low_.reserve(n); }
        // `offset` must not be below the last one.
        void push_back(std::uint64_t offset);
        std::uint64_t operator[](std::size_t i) const;
        std::size_t size() const { return low_.size(); }

    private:
        std::vector<std::uint32_t> low_;
        std::vector<std::size_t> high_starts_;  // [h - 1]: the first index whose offset is at least h << 32
    };

    JsonGraphSource();

    // Checks the document and takes its columns.
    std::optional<model::GraphError> load();

    // The document after any byte-order mark; offsets of elements count from
    // its start.
    std::string_view text() const { return file_text_ ? std::string_view(file_).substr(skip_) : text_; }

    // The element whose text begins at `offset`, read unless it is the last
    // one read. Valid until the next read.
    const json::Value& element_at(std::uint64_t offset) const;
    // The "id" of the element whose text begins at `offset`, in `buffer`.
    std::string_view name_at(std::uint64_t offset, std::string& buffer) const;
    // Hands over the labels and properties of the last element read.
    void hand_over_parts(io::ElementParts& out);

    std::string file_;  // the document of from_file
    bool file_text_ = false;
    std::size_t skip_ = 0;  // the byte-order mark before the document in file_
    std::string_view text_;  // the document of from_text

    Offsets node_at_;  // where each node's object begins
    Offsets edge_at_;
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
