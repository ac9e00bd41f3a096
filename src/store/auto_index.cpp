#include "store/auto_index.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/record.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

using support::IoError;
using support::IoResult;

AutoIndexKindsSetting decide_auto_index_kinds(const char* raw) {
    AutoIndexKindsSetting setting;
    if (raw == nullptr || !support::is_valid_utf8(raw)) return setting;
    std::string value(raw);
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value.empty() || value == "both" || value == "all") return setting;
    if (value == "hash") {
        setting.kinds = {true, false};
    } else if (value == "btree") {
        setting.kinds = {false, true};
    } else if (value == "none") {
        setting.kinds = {false, false};
    } else {
        setting.warning = support::format(
            "warning: KELVRA_AUTO_INDEX_KINDS=`{}` is not one of both|hash|btree|none; building both\n", value);
    }
    return setting;
}

AutoIndexKinds auto_index_kinds() {
    static const AutoIndexKinds kinds = [] {
        AutoIndexKindsSetting setting = decide_auto_index_kinds(std::getenv("KELVRA_AUTO_INDEX_KINDS"));
        if (setting.warning) std::fputs(setting.warning->c_str(), stderr);
        return setting.kinds;
    }();
    return kinds;
}

namespace {

// Reads one record cell with bounds checks. The first failure sticks: later
// reads answer 0 and error() tells what went wrong.
class CellReader {
public:
    CellReader(std::span<const std::uint8_t> cell, const StringTable& strings) : cell_(cell), strings_(strings) {}

    std::uint8_t u8() { return fits(1) ? take(cell_[pos_], 1) : 0; }
    std::uint16_t u16() { return fits(2) ? take(pager::load_u16(cell_.data() + pos_), 2) : 0; }
    std::uint32_t u32() { return fits(4) ? take(pager::load_u32(cell_.data() + pos_), 4) : 0; }
    std::uint64_t u64() { return fits(8) ? take(pager::load_u64(cell_.data() + pos_), 8) : 0; }
    std::optional<PropTag> peek_tag() { return fits(1) ? std::optional(static_cast<PropTag>(cell_[pos_])) : std::nullopt; }

    // The string of an id read from the cell; null (and a failure) when the
    // table has no such id.
    const std::string* string(std::uint32_t id, std::string_view what) {
        if (error_) return nullptr;
        const std::string* s = strings_.get(id);
        if (s == nullptr) {
            error_ = IoError::invalid_data(support::format("node record names {} string {}, but the string table has {}",
                                                           what, id, strings_.size()));
        }
        return s;
    }

    // Skips a value of any kind by decoding it.
    void skip_value() {
        if (error_) return;
        if (auto skipped = record::decode_prop_value(cell_, pos_); !skipped) error_ = std::move(skipped.error());
    }

    const std::optional<IoError>& error() const { return error_; }

private:
    bool fits(std::size_t n) {
        if (error_) return false;
        if (cell_.size() - pos_ >= n) return true;
        error_ = IoError::invalid_data(
            support::format("node record truncated: {} bytes needed at offset {} of {}", n, pos_, cell_.size()));
        return false;
    }
    template <class T>
    T take(T v, std::size_t n) {
        pos_ += n;
        return v;
    }

    std::span<const std::uint8_t> cell_;
    const StringTable& strings_;
    std::size_t pos_ = 0;
    std::optional<IoError> error_;
};

}  // namespace

IoResult<void> read_node_keys(std::span<const std::uint8_t> cell, const StringTable& strings, NodeKeys& out) {
    out.labels.clear();
    out.props.clear();
    CellReader in(cell, strings);
    in.u32();  // name id
    const std::size_t label_count = in.u16();
    for (std::size_t i = 0; i < label_count && !in.error(); ++i) {
        const std::uint32_t label = in.u32();
        // A label the record names twice counts once.
        if (in.string(label, "label") != nullptr &&
            std::find(out.labels.begin(), out.labels.end(), label) == out.labels.end())
            out.labels.push_back(label);
    }
    const std::size_t prop_count = in.u16();
    for (std::size_t i = 0; i < prop_count && !in.error(); ++i) {
        const std::uint32_t key = in.u32();
        in.string(key, "property key");
        const std::optional<PropTag> tag = in.peek_tag();
        if (!tag) break;
        std::optional<IndexKeyView> view;
        switch (*tag) {
            case PropTag::Int:
                in.u8();
                view = IndexKeyView::of_value(model::Value(static_cast<std::int64_t>(in.u64())));
                break;
            case PropTag::Float:
                in.u8();
                view = IndexKeyView::of_value(model::Value(std::bit_cast<double>(in.u64())));
                break;
            case PropTag::Bool:
                in.u8();
                view = IndexKeyView{IndexKeyView::Kind::Bool, in.u8() != 0 ? 1u : 0u, {}};
                break;
            case PropTag::Str:
                in.u8();
                if (const std::string* s = in.string(in.u32(), "value"))
                    view = IndexKeyView{IndexKeyView::Kind::Str, 0, *s};
                break;
            default:
                // Lists, maps and nulls cannot be indexed; unknown tags are
                // refused by the decoder.
                in.skip_value();
                break;
        }
        if (view && !in.error()) out.props.push_back({key, *view});
    }
    if (in.error()) return std::unexpected(*in.error());
    return {};
}

namespace {

// The postings of a pair are sized for its label once they hold this many
// distinct values; most pairs that are no key have repeated a value by then.
constexpr std::size_t kSizeAfter = 1024;

}  // namespace

void AutoIndexBuilder::add_node(std::uint32_t node, const NodeKeys& keys) {
    for (const std::uint32_t label : keys.labels) {
        ++label_counts_[label];
        for (const IndexableProp& prop : keys.props) {
            PairState& pair = pairs_[(std::uint64_t{label} << 32) | prop.key_id];
            if (pair.ruled_out) continue;
            if (!pair.postings.insert_new(IndexKey::from_view(prop.key), node)) {
                // A repeated value: the pair cannot qualify any more.
                pair.ruled_out = true;
                pair.postings = HashPostings();
            } else if (pair.postings.size() == kSizeAfter && expected_) {
                // Values still distinct after this many nodes: likely a key
                // of the label, sized once for all its nodes.
                pair.postings.reserve(expected_(label));
            }
        }
    }
}

SecondaryIndex AutoIndexBuilder::finish(const StringTable& strings, const std::function<AutoIndexKinds()>& kinds,
                                        const Reserved& reserved) {
    SecondaryIndex out;
    std::optional<AutoIndexKinds> wanted;
    for (auto& [pair, state] : pairs_) {
        const auto label = static_cast<std::uint32_t>(pair >> 32);
        const auto key = static_cast<std::uint32_t>(pair & 0xffffffffu);
        const std::uint64_t count = label_counts_[label];
        if (state.ruled_out || count == 0 || state.postings.size() != count) continue;
        // Both ids were checked against the table when their record was read.
        const std::string& label_name = *strings.get(label);
        const std::string& prop_name = *strings.get(key);
        if (!wanted) wanted = kinds();
        const std::size_t entries = state.postings.size();
        if (wanted->btree && !reserved(label_name, prop_name, IndexKind::BTree)) {
            out.insert_prebuilt(label_name, prop_name, IndexKind::BTree, entries, std::nullopt,
                                SortedPostings::copy_of(state.postings));
        }
        if (wanted->hash && !reserved(label_name, prop_name, IndexKind::Hash)) {
            out.insert_prebuilt(label_name, prop_name, IndexKind::Hash, entries, std::move(state.postings),
                                std::nullopt);
        }
    }
    return out;
}

std::string auto_index_report(const SecondaryIndex& indexes) {
    std::string out = support::format("auto-built {} secondary indexes:\n", indexes.specs().size());
    for (const IndexSpec& spec : indexes.specs()) {
        out.append("  ").append(spec.name).append(" on (:").append(spec.label).append(" {").append(spec.prop);
        out.append("}) \u2014 ").append(std::to_string(spec.entries)).append(" entries\n");
    }
    return out;
}

IoResult<SecondaryIndex> LazyGraphStore::build_auto_indexes_bulk(std::span<const DeclaredSpec> declared) const {
    // Postings sized by the label index: a pair that qualifies holds one key
    // per node of its label.
    AutoIndexBuilder builder(strings_.size(), [this](std::uint32_t label) -> std::size_t {
        const std::string* name = strings_.get(label);
        if (name == nullptr) return 0;
        const auto found = topo_.nodes_by_label.find(*name);
        return found == topo_.nodes_by_label.end() ? 0 : found->second.size();
    });
    NodeKeys keys;
    for (std::uint32_t node = 0; node < node_count_; ++node) {
        const RecordLoc loc = topo_.node_locs[node];
        auto page = pager_.view_page(loc.page);
        if (!page) return std::unexpected(std::move(page.error()));
        auto cell = pager::slotted_cell(*page, loc.page, loc.slot);
        if (!cell) return std::unexpected(std::move(cell.error()));
        if (auto read = read_node_keys(*cell, strings_, keys); !read) {
            return support::io_fail(IoError::invalid_data(
                support::format("node {} (page {} slot {}): {}", node, loc.page, loc.slot, read.error().message)));
        }
        builder.add_node(node, keys);
    }
    auto reserved = [&](std::string_view label, std::string_view prop, IndexKind kind) {
        for (const DeclaredSpec& spec : declared)
            if (spec.kind == kind && spec.label == label && spec.prop == prop) return true;
        return false;
    };
    return builder.finish(strings_, auto_index_kinds, reserved);
}

}  // namespace kelvra::store
