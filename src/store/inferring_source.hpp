// A source that hands another source's elements to the whole-file writer
// unchanged and, as the writer reads them, groups them as the inference of
// DEFAULT groups the elements of the database it writes: an import then knows
// its DEFAULT, and the label sets of its edges, without opening the new file
// and reading every record back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph_source.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"
#include "types/variable_type.hpp"
#include "typing/infer.hpp"

namespace kelvra::store {

class InferringSource final : public io::GraphSource {
public:
    // `inner` must outlive the source, and hand over labels and properties
    // only (no stored records).
    explicit InferringSource(io::GraphSource& inner);

    std::size_t node_count() const override { return inner_.node_count(); }
    std::size_t edge_count() const override { return inner_.edge_count(); }
    std::string_view node_name(std::size_t i, std::string& buffer) const override {
        return inner_.node_name(i, buffer);
    }
    std::string_view edge_name(std::size_t e, std::string& buffer) const override {
        return inner_.edge_name(e, buffer);
    }
    // An element joins its group the first time the writer asks for its parts
    // in id order (a look ahead asks for later ones early, and again later).
    void node_parts(std::size_t i, io::ElementParts& out) override;
    void edge_parts(std::size_t e, io::ElementParts& out) override;
    std::span<const std::uint32_t> edge_sources() const override { return inner_.edge_sources(); }
    std::span<const std::uint32_t> edge_targets() const override { return inner_.edge_targets(); }
    const std::vector<bool>* edge_directions() const override { return inner_.edge_directions(); }
    std::optional<NameIds> name_ids() const override { return inner_.name_ids(); }

    // Whether every node and edge has joined its group: the writer asked for
    // the parts of each, in id order.
    bool complete() const;

    // The graph type that inference gives for the database written: the
    // same as reading the new file's elements back would give. Only when
    // complete().
    types::Schema schema() const;

    // The label set that edge `e` is stored with (as the store reads it
    // back). Only when complete().
    const types::LabelType& edge_labels(std::size_t e) const { return label_sets_[edge_set_[e]].labels; }

private:
    // A distinct list of label names as elements carry them, in order.
    struct LabelSet {
        types::LabelType labels;
        std::vector<std::string> sorted;  // the names sorted by their bytes, duplicates kept
        typing::inference::Group* node_group = nullptr;
    };

    // The label set of the names `parts` hands over, added when new; none
    // for a list too long for any record, whose set is never built.
    std::optional<std::uint32_t> label_set_of(const io::ElementParts& parts);
    // Adds one element's properties to `group`, as Group::update adds a
    // property map's: a null pointer or a Null value is an absent property.
    static void join(typing::inference::Group& group, const io::ElementParts& parts);
    typing::inference::Group& edge_group(std::uint32_t set, std::uint32_t src_set, std::uint32_t tgt_set,
                                         bool directed);

    io::GraphSource& inner_;
    std::size_t next_node_ = 0;
    std::size_t next_edge_ = 0;
    typing::inference::NodeGroups node_groups_;
    typing::inference::EdgeGroups edge_groups_;

    std::vector<LabelSet> label_sets_;
    // Label sets by their names, each length-prefixed, in order.
    support::HashMap<std::string, std::uint32_t> set_ids_;
    std::string key_;
    std::vector<std::string_view> names_;
    support::HashSet<std::string_view> seen_;  // the names of a new set taken so far
    // The label set of each element: a byte each while there are at most 256
    // sets, as imports mostly have a handful, four bytes each after.
    class SetIds {
    public:
        void push_back(std::uint32_t set) {
            if (wide_.empty() && set <= 0xFF) {
                narrow_.push_back(static_cast<std::uint8_t>(set));
                return;
            }
            if (wide_.empty()) {
                wide_.assign(narrow_.begin(), narrow_.end());
                std::vector<std::uint8_t>().swap(narrow_);
            }
            wide_.push_back(set);
        }
        std::uint32_t operator[](std::size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }

    private:
        std::vector<std::uint8_t> narrow_;
        std::vector<std::uint32_t> wide_;
    };
    SetIds node_set_;
    SetIds edge_set_;
    // Edge groups by the label sets of an edge and its endpoints and its
    // direction, packed into one word.
    support::HashMap<std::uint64_t, typing::inference::Group*> edge_group_ids_;
    std::array<std::vector<std::string_view>, 3> edge_views_;
};

}  // namespace kelvra::store
