#include "store/auto_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/record.hpp"
#include "store/scan_pages.hpp"
#include "support/format.hpp"
#include "support/temp_name.hpp"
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
        std::uint32_t str_id = 0;
        switch (*tag) {
            case PropTag::Int:
                in.u8();
                view = IndexKeyView{IndexKeyView::Kind::Int, in.u64(), {}};
                break;
            case PropTag::Float:
                in.u8();
                view = IndexKeyView::of_value(model::Value(std::bit_cast<double>(in.u64())));
                break;
            case PropTag::Bool:
                in.u8();
                view = IndexKeyView{IndexKeyView::Kind::Bool, in.u8() != 0 ? 1u : 0u, {}};
                break;
            case PropTag::Str: {
                in.u8();
                const std::uint32_t id = in.u32();
                if (const std::string* s = in.string(id, "value")) {
                    view = IndexKeyView{IndexKeyView::Kind::Str, 0, *s};
                    str_id = id;
                }
                break;
            }
            default:
                // Lists, maps and nulls cannot be indexed; unknown tags are
                // refused by the decoder.
                in.skip_value();
                break;
        }
        if (view && !in.error()) out.props.push_back({key, *view, str_id});
    }
    if (in.error()) return std::unexpected(*in.error());
    return {};
}

namespace {

using RunEntry = AutoIndexBuilder::RunEntry;
using Kind = IndexKeyView::Kind;

// A run is sized for its label once it holds this many keys without a repeat
// seen; most pairs that are no key have shown one by then.
constexpr std::size_t kSizeAfter = 1024;
// Slots of the table of recent keys through which a run notices a repeated
// key while it is being filled: it starts small and stops growing here.
constexpr std::size_t kFirstRecentSlots = 16;
constexpr std::size_t kRecentSlots = 4096;

constexpr std::uint8_t kind_bit(Kind kind) { return static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind)); }

// The payload that identifies a key of a run: the string id for Str keys.
std::uint64_t payload(const RunEntry& e) { return e.kind == Kind::Str ? e.str : e.bits; }

// Ids were checked against the table when their record was read.
std::string_view text_of(const StringTable& strings, std::uint32_t id) { return *strings.get(id); }

IndexKeyView view_of(const RunEntry& e, const StringTable& strings) {
    if (e.kind == Kind::Str) return IndexKeyView{Kind::Str, 0, text_of(strings, e.str)};
    return IndexKeyView{e.kind, e.bits, {}};
}

// Sorts by `less` unless the entries are in order already (keys often come in
// node order), then tells whether no two neighbours are `same`.
template <class Less, class Same>
bool sort_and_check(std::vector<RunEntry>& entries, Less less, Same same) {
    if (!std::is_sorted(entries.begin(), entries.end(), less)) std::sort(entries.begin(), entries.end(), less);
    return std::adjacent_find(entries.begin(), entries.end(), same) == entries.end();
}

// Eight bytes of `s` from `from` on, big-endian, zero-padded: codes order as
// the bytes do, a string that ends first lower; equal codes need the texts.
std::uint64_t prefix_code(std::string_view s, std::size_t from) {
    std::uint64_t code = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = from + i;
        code = (code << 8) | (at < s.size() ? static_cast<unsigned char>(s[at]) : 0U);
    }
    return code;
}

bool sort_unique_ints(std::vector<RunEntry>& entries) {
    // Keys that rise from node to node are sorted and distinct already.
    const auto rising = [](const RunEntry& a, const RunEntry& b) {
        return static_cast<std::int64_t>(a.bits) < static_cast<std::int64_t>(b.bits);
    };
    if (std::adjacent_find(entries.begin(), entries.end(), std::not_fn(rising)) == entries.end()) return true;
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    for (const RunEntry& e : entries) {
        lo = std::min(lo, static_cast<std::int64_t>(e.bits));
        hi = std::max(hi, static_cast<std::int64_t>(e.bits));
    }
    // Fewer distinct values in [lo, hi] than keys: some repeat.
    if (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < entries.size() - 1) return false;
    return sort_and_check(
        entries,
        [](const RunEntry& a, const RunEntry& b) {
            return static_cast<std::int64_t>(a.bits) < static_cast<std::int64_t>(b.bits);
        },
        [](const RunEntry& a, const RunEntry& b) { return a.bits == b.bits; });
}

bool sort_unique_strings(std::vector<RunEntry>& entries, const StringTable& strings) {
    // The codes start after the prefix all texts share.
    const std::string_view first = text_of(strings, entries.front().str);
    std::size_t shared = first.size();
    for (const RunEntry& e : entries) {
        const std::string_view s = text_of(strings, e.str);
        const std::size_t n = std::min(shared, s.size());
        shared = static_cast<std::size_t>(std::mismatch(first.begin(), first.begin() + n, s.begin()).first -
                                          first.begin());
    }
    for (RunEntry& e : entries) e.bits = prefix_code(text_of(strings, e.str), shared);
    return sort_and_check(
        entries,
        [&](const RunEntry& a, const RunEntry& b) {
            if (a.bits != b.bits) return a.bits < b.bits;
            return a.str != b.str && text_of(strings, a.str) < text_of(strings, b.str);
        },
        [&](const RunEntry& a, const RunEntry& b) {
            return a.bits == b.bits && (a.str == b.str || text_of(strings, a.str) == text_of(strings, b.str));
        });
}

}  // namespace

bool sort_unique_keys(std::vector<RunEntry>& entries, std::uint8_t kinds, const StringTable& strings) {
    if (entries.size() < 2) return true;
    const auto by_bits = [](const RunEntry& a, const RunEntry& b) { return a.bits < b.bits; };
    const auto same_bits = [](const RunEntry& a, const RunEntry& b) { return a.bits == b.bits; };
    if (kinds == kind_bit(Kind::Int)) return sort_unique_ints(entries);
    // Float keys of one run compare as their codes, Bool keys as 0 and 1.
    if (kinds == kind_bit(Kind::Float)) return sort_and_check(entries, by_bits, same_bits);
    if (kinds == kind_bit(Kind::Bool)) return entries.size() <= 2 && sort_and_check(entries, by_bits, same_bits);
    if (kinds == kind_bit(Kind::Str)) return sort_unique_strings(entries, strings);
    // Keys of several kinds: the full order.
    return sort_and_check(
        entries,
        [&](const RunEntry& a, const RunEntry& b) {
            return IndexKeyView::cmp(view_of(a, strings), view_of(b, strings)) < 0;
        },
        [&](const RunEntry& a, const RunEntry& b) {
            return IndexKeyView::cmp(view_of(a, strings), view_of(b, strings)) == 0;
        });
}

std::uint32_t AutoIndexBuilder::run_of(std::size_t position, std::uint32_t label, std::uint32_t key) {
    if (position < recent_.size()) {
        const Run& run = runs_[recent_[position]];
        if (run.label == label && run.key == key) return recent_[position];
    } else {
        recent_.resize(position + 1);
    }
    const auto [it, inserted] =
        run_ids_.try_emplace((std::uint64_t{label} << 32) | key, static_cast<std::uint32_t>(runs_.size()));
    if (inserted) {
        Run& run = runs_.emplace_back();
        run.label = label;
        run.key = key;
        run.recent.assign(kFirstRecentSlots, RecentKey{});
    }
    recent_[position] = it->second;
    return it->second;
}

namespace {

// The slot of a key in a table of recent keys of `size` slots.
std::size_t recent_slot(const RunEntry& e, std::size_t size) {
    return support::mix64(payload(e) ^ (std::uint64_t{static_cast<std::uint8_t>(e.kind)} << 56)) & (size - 1);
}

}  // namespace

void AutoIndexBuilder::add_node(std::uint32_t node, const NodeKeys& keys) {
    std::size_t position = 0;
    for (const std::uint32_t label : keys.labels) {
        ++label_counts_[label];
        for (const IndexableProp& prop : keys.props) {
            Run& run = runs_[run_of(position++, label, prop.key_id)];
            if (run.ruled_out) continue;
            const RunEntry entry{prop.key.kind == Kind::Str ? 0 : prop.key.bits, node, prop.str_id, prop.key.kind};
            RecentKey& slot = run.recent[recent_slot(entry, run.recent.size())];
            if (slot.used && slot.kind == entry.kind && slot.payload == payload(entry)) {
                // A repeated key: the pair cannot qualify.
                run.ruled_out = true;
                run.entries = {};
                run.room = {};
                run.recent = {};
                continue;
            }
            if (run.entries.size() == kSizeAfter && expected_)
                run.room = support::reserve_for_filling(run.entries, expected_(label));
            support::room_for_more(run.entries, run.room, 1);
            run.entries.push_back(entry);
            slot = RecentKey{payload(entry), entry.kind, true};
            run.kinds |= kind_bit(entry.kind);
            if (run.entries.size() * 2 == run.recent.size() && run.recent.size() < kRecentSlots) {
                // The table grows with the run up to its final size, holding
                // every key so far.
                run.recent.assign(run.recent.size() * 2, RecentKey{});
                for (const RunEntry& e : run.entries)
                    run.recent[recent_slot(e, run.recent.size())] = RecentKey{payload(e), e.kind, true};
            }
        }
    }
}

void AutoIndexBuilder::add_int_column(std::uint32_t label, std::uint32_t key, IntKeys keys,
                                      std::span<const std::uint32_t> nodes) {
    KELVRA_CHECK(keys.keys.empty() || keys.keys.size() == nodes.size(),
                 "int key column and its nodes differ in length");
    const auto [it, inserted] =
        run_ids_.try_emplace((std::uint64_t{label} << 32) | key, static_cast<std::uint32_t>(runs_.size()));
    KELVRA_CHECK(inserted, "int key column added to a pair with a run");
    label_counts_[label] += nodes.size();
    Run& run = runs_.emplace_back();
    run.label = label;
    run.key = key;
    run.is_column = true;
    run.kinds = kind_bit(Kind::Int);
    run.column = std::move(keys);
    run.column_nodes = nodes;
}

SecondaryIndex AutoIndexBuilder::finish(const StringTable& strings, const std::function<AutoIndexKinds()>& kinds,
                                        const Reserved& reserved, AutoIndexKinds first) {
    SecondaryIndex out;
    std::optional<AutoIndexKinds> wanted;
    for (Run& run : runs_) {
        std::vector<RunEntry> entries = std::move(run.entries);
        run.recent = {};
        const std::uint64_t count = label_counts_[run.label];
        const std::size_t n = run.is_column ? run.column_nodes.size() : entries.size();
        if (run.ruled_out || count == 0 || n != count) continue;
        const std::string& label_name = *strings.get(run.label);
        const std::string& prop_name = *strings.get(run.key);
        const bool hash_only = first == AutoIndexKinds{true, false} && (run.kinds & kind_bit(Kind::Str)) == 0;
        if (run.is_column && !hash_only) {
            // The column's entries, as add_node would have made them.
            const IntKeys column = std::move(run.column);
            support::PrefaultWindow room = support::reserve_for_filling(entries, n);
            for (std::size_t i = 0; i < n; ++i) {
                support::room_for_more(entries, room, 1);
                entries.push_back(RunEntry{column.at(i), run.column_nodes[i], 0, Kind::Int});
            }
        }
        if (hash_only) {
            // The hash table tells whether all keys differ as it is filled.
            std::optional<HashPostings> table =
                !run.is_column               ? HashPostings::over_unique(entries)
                : run.column.keys.empty()    ? HashPostings::over_consecutive_ints(run.column.from, run.column_nodes)
                                             : HashPostings::over_unique_ints(run.column.keys, run.column_nodes);
            entries = {};
            run.column = {};
            if (!table) continue;
            if (!wanted) wanted = kinds();
            if (wanted->hash && !reserved(label_name, prop_name, IndexKind::Hash)) {
                out.insert_prebuilt(label_name, prop_name, IndexKind::Hash, n, std::move(*table), std::nullopt);
            } else if (wanted->btree && !reserved(label_name, prop_name, IndexKind::BTree)) {
                out.insert_prebuilt(label_name, prop_name, IndexKind::BTree, n, std::nullopt,
                                    SortedPostings::from_hash(std::move(*table)));
            }
            continue;
        }
        if (!sort_unique_keys(entries, run.kinds, strings)) continue;
        if (!wanted) wanted = kinds();
        bool btree = wanted->btree && !reserved(label_name, prop_name, IndexKind::BTree);
        bool hash = wanted->hash && !reserved(label_name, prop_name, IndexKind::Hash);
        if ((btree && first.btree) || (hash && first.hash)) {
            btree = btree && first.btree;
            hash = hash && first.hash;
        }
        if (!btree && !hash) continue;
        std::vector<PostingEntry> sorted;
        support::PrefaultWindow room = support::reserve_for_filling(sorted, entries.size());
        for (const RunEntry& e : entries) {
            support::room_for_more(sorted, room, 1);
            sorted.emplace_back(IndexKey::from_view(view_of(e, strings)), Posting(e.node));
        }
        entries = {};
        // Both kinds share the sorted entries.
        const SortedPostings postings = SortedPostings::from_sorted(std::move(sorted));
        if (btree) out.insert_prebuilt(label_name, prop_name, IndexKind::BTree, n, std::nullopt, postings);
        if (hash)
            out.insert_prebuilt(label_name, prop_name, IndexKind::Hash, n, HashPostings::over(postings), std::nullopt);
    }
    runs_.clear();
    run_ids_.clear();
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
    // Records of consecutive nodes mostly share a page and lie on pages one
    // after another; a view stays valid until the next call on `pages`.
    ScanPages pages;
    std::optional<pager::PageView> page;
    pager::PageId page_id = 0;
    for (std::uint32_t node = 0; node < node_count_; ++node) {
        const RecordLoc loc = topo_.node_locs[node];
        if (!page || loc.page != page_id) {
            auto viewed = pages.view(pager_, loc.page);
            if (!viewed) return std::unexpected(std::move(viewed.error()));
            page = *viewed;
            page_id = loc.page;
        }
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

namespace kelvra::store {

namespace {

// Whether string ids spell one name, each id's answer remembered: 1 when it
// does, 0 when it does not, -1 when the table has no such id or the name
// was met under another id before (the whole pass would make two pairs).
class NameIds {
public:
    NameIds(const StringTable& strings, std::string_view name) : strings_(strings), name_(name) {}

    int operator()(std::uint32_t id) {
        // The id of the name and the last other id asked about, which
        // records of one kind name over and over, answer at once.
        if (has_known_ && known_ == id) return 1;
        if (others_used_ > 0 && others_[last_] == id) return 0;
        return look_up(id);
    }

private:
    int look_up(std::uint32_t id) {
        for (std::size_t i = 0; i < others_used_; ++i) {
            if (others_[i] == id) {
                last_ = i;
                return 0;
            }
        }
        const std::string* text = strings_.get(id);
        if (text == nullptr) return -1;
        if (*text != name_) {
            last_ = next_;
            others_[next_] = id;
            next_ = (next_ + 1) % others_.size();
            others_used_ = std::max(others_used_, next_ == 0 ? others_.size() : next_);
            return 0;
        }
        if (has_known_) return -1;
        has_known_ = true;
        known_ = id;
        return 1;
    }

    const StringTable& strings_;
    std::string_view name_;
    bool has_known_ = false;
    std::uint32_t known_ = 0;
    std::array<std::uint32_t, 8> others_{};
    std::size_t others_used_ = 0;
    std::size_t next_ = 0;
    // The slot of the other id last asked about.
    std::size_t last_ = 0;
};

// The labels and the one property of (label, prop) of the node record in
// `cell` into `out`, read in place: only the ids that spell the label and
// the scalar values of the property's key. False when the record needs the
// whole read (a value that is not a scalar, bytes the scan refuses, an id
// the table lacks, a name under two ids), `out` then partly written.
bool scan_pair_keys(std::span<const std::uint8_t> cell, const StringTable& strings, NameIds& label, NameIds& prop,
                    NodeKeys& out) {
    out.labels.clear();
    out.props.clear();
    if (cell.size() < 6) return false;
    const std::size_t labels = pager::load_u16(cell.data() + 4);
    if (cell.size() < 6 + 4 * labels) return false;
    for (std::size_t i = 0; i < labels; ++i) {
        const std::uint32_t id = pager::load_u32(cell.data() + 6 + 4 * i);
        const int match = label(id);
        if (match < 0) return false;
        // A label the record names twice counts once.
        if (match > 0 && out.labels.empty()) out.labels.push_back(id);
    }
    return record::scan_scalar_props(cell, 0, [&](std::uint32_t key, const record::ScalarProp& value) {
        // The key of a value that cannot be indexed is only checked, as the
        // whole read checks it.
        std::optional<IndexKeyView> view;
        std::uint32_t str_id = 0;
        switch (value.tag) {
            case PropTag::Int: view = IndexKeyView{IndexKeyView::Kind::Int, value.bits, {}}; break;
            case PropTag::Bool: view = IndexKeyView{IndexKeyView::Kind::Bool, value.bits, {}}; break;
            case PropTag::Float: view = IndexKeyView::of_value(model::Value(std::bit_cast<double>(value.bits))); break;
            case PropTag::Str: {
                str_id = static_cast<std::uint32_t>(value.bits);
                const std::string* text = strings.get(str_id);
                if (text == nullptr) return false;
                view = IndexKeyView{IndexKeyView::Kind::Str, 0, *text};
                break;
            }
            default: break;
        }
        if (!view) return strings.get(key) != nullptr;
        const int match = prop(key);
        if (match > 0) out.props.push_back({key, *view, str_id});
        return match >= 0;
    });
}

// The Int key of (label, prop) in the node record in `cell` into `bits`,
// where scan_pair_keys would find the label and, of the property, that one
// key alone, read from an Int value; also the ids of the label and the key.
// False for any other record, which scan_pair_keys then reads.
bool scan_pair_int_key(std::span<const std::uint8_t> cell, const StringTable& strings, NameIds& label,
                       NameIds& prop, std::uint64_t& bits, std::uint32_t& label_id, std::uint32_t& key_id) {
    if (cell.size() < 6) return false;
    const std::size_t labels = pager::load_u16(cell.data() + 4);
    if (cell.size() < 6 + 4 * labels) return false;
    bool has_label = false;
    for (std::size_t i = 0; i < labels; ++i) {
        const std::uint32_t id = pager::load_u32(cell.data() + 6 + 4 * i);
        const int match = label(id);
        if (match < 0) return false;
        if (match > 0) {
            has_label = true;
            label_id = id;
        }
    }
    if (!has_label) return false;
    // How many values of the property the record holds, and whether all are Ints.
    std::size_t found = 0;
    bool ints = true;
    const bool scanned =
        record::scan_scalar_props(cell, 0, [&](std::uint32_t key, const record::ScalarProp& value) {
            // As scan_pair_keys: every key but that of a Null is matched
            // against the property's name, every string id checked.
            if (value.tag == PropTag::Null) return strings.get(key) != nullptr;
            if (value.tag == PropTag::Str && strings.get(static_cast<std::uint32_t>(value.bits)) == nullptr)
                return false;
            const int match = prop(key);
            if (match > 0) {
                ++found;
                ints = ints && value.tag == PropTag::Int;
                bits = value.bits;
                key_id = key;
            }
            return match >= 0;
        });
    return scanned && found == 1 && ints;
}

}  // namespace

std::optional<SecondaryIndex> LazyGraphStore::build_auto_indexes_of_pair(std::string_view label,
                                                                         std::string_view prop,
                                                                         IndexKind first) const {
    // The nodes that carry the label are those its label index lists; a
    // pair of a label no stored node carries qualifies for nothing.
    const auto found = topo_.nodes_by_label.find(label);
    if (found == topo_.nodes_by_label.end()) return SecondaryIndex{};
    const std::vector<std::uint32_t>& ids = found->second;
    if (!ids.empty()) {
        if (std::optional<SecondaryIndex> cached = auto_indexes_from_key_file(label, prop, ids, first)) return cached;
    }
    AutoIndexBuilder builder(strings_.size(), [&](std::uint32_t) { return ids.size(); });
    NodeKeys keys;
    NodeKeys pair_keys;
    NameIds label_ids(strings_, label);
    NameIds key_ids(strings_, prop);
    // Mostly every record holds one Int key of the pair: the keys are then
    // gathered as one column, and handed to the builder whole. At the first
    // record that does not, the keys so far go to the builder node by node,
    // as add_node would have had them, and so does every later record.
    AutoIndexBuilder::IntKeys column;
    support::PrefaultWindow room;
    bool as_column = true;
    std::uint32_t label_id = 0;
    std::uint32_t key_id = 0;
    ScanPages pages;
    std::optional<pager::SlottedCells> page;
    RecordLocs::Run run;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t node = ids[i];
        // The builder takes nodes in ascending order, as the whole pass does.
        if (node >= node_count_ || (i > 0 && node < ids[i - 1])) return std::nullopt;
        if (node < run.first || node >= run.end) run = topo_.node_locs.run_of(node);
        const RecordLoc loc = run[node];
        if (!page || page->page_id() != loc.page) {
            auto viewed = pages.view(pager_, loc.page);
            if (!viewed) return std::nullopt;
            page.emplace(*viewed, loc.page);
        }
        auto cell = page->cell(loc.slot);
        if (!cell) return std::nullopt;
        if (as_column) {
            std::uint64_t key = 0;
            if (scan_pair_int_key(*cell, strings_, label_ids, key_ids, key, label_id, key_id)) {
                if (column.keys.empty()) {
                    if (i == 0) column.from = key;
                    // Still from + i, in the order of signed keys too.
                    const bool next = key - column.from == i &&
                                      static_cast<std::int64_t>(key) >= static_cast<std::int64_t>(column.from);
                    if (next) continue;
                    room = support::reserve_for_filling(column.keys, ids.size());
                    for (std::size_t j = 0; j < i; ++j) {
                        support::room_for_more(column.keys, room, 1);
                        column.keys.push_back(column.from + j);
                    }
                }
                support::room_for_more(column.keys, room, 1);
                column.keys.push_back(key);
                continue;
            }
            as_column = false;
            NodeKeys so_far;
            so_far.labels.push_back(label_id);
            so_far.props.push_back({key_id, {}, 0});
            for (std::size_t j = 0; j < i; ++j) {
                so_far.props[0].key = IndexKeyView{IndexKeyView::Kind::Int, column.at(j), {}};
                builder.add_node(ids[j], so_far);
            }
            column = {};
        }
        // Mostly the one label and the one property are found in place; any
        // other record is read whole, with the same answer.
        if (!scan_pair_keys(*cell, strings_, label_ids, key_ids, pair_keys)) {
            if (!read_node_keys(*cell, strings_, keys)) return std::nullopt;
            pair_keys.labels.clear();
            pair_keys.props.clear();
            for (const std::uint32_t l : keys.labels) {
                const int match = label_ids(l);
                if (match < 0) return std::nullopt;
                if (match > 0) pair_keys.labels.push_back(l);
            }
            for (const IndexableProp& p : keys.props) {
                const int match = key_ids(p.key_id);
                if (match < 0) return std::nullopt;
                if (match > 0) pair_keys.props.push_back(p);
            }
        }
        // The record must carry the label its label index lists it under.
        if (pair_keys.labels.empty()) return std::nullopt;
        builder.add_node(node, pair_keys);
    }
    // What the build finds is recorded in the key file: Int keys read as a
    // column, as they are (the builder then decides); a pair that does not
    // qualify, whatever its keys.
    using auto_index_cache::PairKeys;
    const bool recording = key_file_graph_ && lock_ && !saved_path_ && !ids.empty();
    std::optional<PairKeys> entry;
    if (as_column && !ids.empty()) {
        if (recording) {
            entry = PairKeys{std::string(label), std::string(prop),
                             column.keys.empty() ? PairKeys::Shape::Consecutive : PairKeys::Shape::Column,
                             ids.size(), column.from, column.keys};
        }
        builder.add_int_column(label_id, key_id, std::move(column), ids);
    }
    SecondaryIndex built = builder.finish(strings_, auto_index_kinds,
                                          [](std::string_view, std::string_view, IndexKind) { return false; },
                                          AutoIndexKinds{first == IndexKind::Hash, first == IndexKind::BTree});
    if (recording) {
        // With some kind wanted, a pair builds no index only when it does
        // not qualify.
        const AutoIndexKinds kinds = auto_index_kinds();
        if (built.specs().empty() && (kinds.hash || kinds.btree))
            entry = PairKeys{std::string(label), std::string(prop), PairKeys::Shape::NotKey, ids.size(), 0, {}};
        if (entry) record_pair_keys(std::move(*entry));
    }
    return built;
}

std::optional<SecondaryIndex> LazyGraphStore::auto_indexes_from_key_file(std::string_view label,
                                                                         std::string_view prop,
                                                                         std::span<const std::uint32_t> ids,
                                                                         IndexKind first) const {
    using auto_index_cache::PairKeys;
    if (!key_file_graph_ || !path_) return std::nullopt;
    std::optional<PairKeys> entry;
    try {
        entry = auto_index_cache::read_pair(auto_index_cache::path_for(*path_), *key_file_graph_, label, prop);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // An entry describes the nodes the label lists, one key each.
    if (!entry || entry->count != ids.size()) return std::nullopt;
    if (entry->shape == PairKeys::Shape::NotKey) return SecondaryIndex{};
    // The string ids of the names, as the first record of the label names
    // them, read as the record build reads every record; its key must be
    // the entry's first.
    const std::uint32_t node = ids.front();
    if (node >= node_count_) return std::nullopt;
    const RecordLoc loc = topo_.node_locs[node];
    auto viewed = pager_.view_page(loc.page);
    if (!viewed) return std::nullopt;
    auto cell = pager::slotted_cell(*viewed, loc.page, loc.slot);
    if (!cell) return std::nullopt;
    NameIds label_ids(strings_, label);
    NameIds key_ids(strings_, prop);
    std::uint64_t first_key = 0;
    std::uint32_t label_id = 0;
    std::uint32_t key_id = 0;
    if (!scan_pair_int_key(*cell, strings_, label_ids, key_ids, first_key, label_id, key_id) ||
        first_key != (entry->keys.empty() ? entry->from : entry->keys.front()))
        return std::nullopt;
    // The builder takes the keys as the record build hands them over.
    AutoIndexBuilder builder(strings_.size(), [&](std::uint32_t) { return ids.size(); });
    AutoIndexBuilder::IntKeys column;
    column.from = entry->from;
    column.keys = std::move(entry->keys);
    builder.add_int_column(label_id, key_id, std::move(column), ids);
    return builder.finish(strings_, auto_index_kinds,
                          [](std::string_view, std::string_view, IndexKind) { return false; },
                          AutoIndexKinds{first == IndexKind::Hash, first == IndexKind::BTree});
}

void LazyGraphStore::record_pair_keys(auto_index_cache::PairKeys entry) const {
    if (!key_file_graph_ || !path_) return;
    try {
        const std::string file = auto_index_cache::path_for(*path_);
        support::remove_stale_temps(file, "tmp");
        (void)auto_index_cache::add(file, std::move(entry), *key_file_graph_);
    } catch (const std::exception&) {
        // A cache that cannot be written is only missing.
    }
}

}  // namespace kelvra::store
