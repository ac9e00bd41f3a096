#include "store/graph_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <system_error>
#include <type_traits>

#include "pager/bytes.hpp"
#include "pager/slotted_page.hpp"
#include "store/catalog_io.hpp"
#include "store/disk_index.hpp"
#include "store/name_ids.hpp"
#include "store/string_pages.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/temp_name.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::store::io {

namespace {

namespace fs = std::filesystem;

using pager::PageId;
using pager::Pager;
using pager::PageType;
using support::IoError;
using support::IoResult;

constexpr std::uint64_t kMaxElements = std::numeric_limits<std::uint32_t>::max();

// The elements carrying each label, lists in the order labels are first met.
// Graphs have few distinct labels, so a label is looked up by a scan of the
// lists until there are many, and by hash after that; elements mostly carry
// the label of the one before, which is tried first.
class LabelPostingsBuilder {
public:
    // `elements`: how many elements will be posted; the first list, which
    // often takes them all, is given room for them up front.
    explicit LabelPostingsBuilder(std::size_t elements) : elements_(elements) {}

    void add(std::uint32_t label_id, std::uint32_t element) {
        if (lists_.empty() || lists_[last_].label_id != label_id) last_ = slot(label_id);
        lists_[last_].ids.push_back(element);
    }
    const std::vector<LabelPostings>& lists() const { return lists_; }

private:
    static constexpr std::size_t kScanLimit = 16;

    std::size_t slot(std::uint32_t label_id) {
        if (lists_.size() <= kScanLimit) {
            for (std::size_t i = 0; i < lists_.size(); ++i) {
                if (lists_[i].label_id == label_id) return i;
            }
            if (lists_.size() == kScanLimit) {
                for (std::size_t i = 0; i < lists_.size(); ++i) slot_of_.emplace(lists_[i].label_id, i);
            }
        } else if (const auto it = slot_of_.find(label_id); it != slot_of_.end()) {
            return it->second;
        }
        if (lists_.size() >= kScanLimit) slot_of_.emplace(label_id, lists_.size());
        lists_.push_back({label_id, {}});
        // Reserved, not touched: pages the list never fills are never mapped.
        if (lists_.size() == 1) lists_.back().ids.reserve(elements_);
        return lists_.size() - 1;
    }

    std::size_t elements_;
    std::vector<LabelPostings> lists_;
    std::size_t last_ = 0;
    // Filled once the lists outgrow the scan.
    support::HashMap<std::uint32_t, std::size_t> slot_of_;
};

// The main-table ids of the strings last met at each position of an element's
// labels or property names. Elements mostly repeat their label and property
// names in the same order, so a position's string usually equals the one met
// there before and its id costs one comparison instead of a hash lookup.
class RecentStrings {
public:
    IoResult<std::uint32_t> intern(std::size_t position, std::string_view s, StringTable& table, Pager& pager) {
        if (position >= kPositions) return table.intern(s, pager);
        Slot& slot = slots_[position];
        if (slot.known && slot.text == s) return slot.id;
        auto id = table.intern(s, pager);
        if (id) {
            slot.text.assign(s);
            slot.id = *id;
            slot.known = true;
        }
        return id;
    }

private:
    static constexpr std::size_t kPositions = 8;
    struct Slot {
        std::string text;
        std::uint32_t id = 0;
        bool known = false;
    };
    std::array<Slot, kPositions> slots_;
};

// Buffers reused from element to element, so the record loop allocates only
// when an element is larger than every one before it.
struct Scratch {
    std::vector<std::uint32_t> label_ids;
    std::vector<PropEntry> props;
    std::vector<std::uint8_t> cell;
    RecentStrings labels;
    RecentStrings keys;
};

// Appends stored properties to `out` as encode_props does, for the (name,
// value) pairs that for_each_prop(fn) hands to fn, the names interned by
// intern_key(position, name) and the values converted by convert(value).
template <class ForEachProp, class InternKey, class Convert>
IoResult<void> encode_props_with(ForEachProp&& for_each_prop, InternKey&& intern_key, Convert&& convert,
                                 std::vector<PropEntry>& out) {
    std::size_t position = 0;
    IoResult<void> status;
    for_each_prop([&](std::string_view name, const model::Value& value) {
        if (!status || value.is_null()) return;
        auto key = intern_key(position++, name);
        if (!key) {
            status = std::unexpected(std::move(key.error()));
            return;
        }
        auto stored = convert(value);
        if (!stored) {
            status = std::unexpected(std::move(stored.error()));
            return;
        }
        out.push_back({*key, std::move(*stored)});
    });
    return status;
}

// Calls fn(name, value) for each property of an element's parts, in order.
template <class Fn>
void for_each_prop(const ElementParts& parts, Fn&& fn) {
    if (parts.props != nullptr) {
        for (const auto& [name, value] : *parts.props) fn(name, value);
        return;
    }
    KELVRA_CHECK(parts.prop_values.size() == parts.prop_names.size(), "property names and values of different lengths");
    for (std::size_t i = 0; i < parts.prop_names.size(); ++i) {
        if (parts.prop_values[i] != nullptr) fn(parts.prop_names[i], *parts.prop_values[i]);
    }
}

// Interns an element's labels and properties (in that order) into the
// string table and fills the scratch label ids and properties.
IoResult<void> prepare_element(const ElementParts& parts, StringTable& strings, Pager& pager, Scratch& scratch) {
    scratch.label_ids.clear();
    IoResult<void> status;
    std::size_t position = 0;
    const auto add_label = [&](std::string_view label_name) {
        if (!status) return;
        auto id = scratch.labels.intern(position++, label_name, strings, pager);
        if (id)
            scratch.label_ids.push_back(*id);
        else
            status = std::unexpected(std::move(id.error()));
    };
    if (parts.label_set != nullptr) {
        for_each_label(*parts.label_set, add_label);
    } else {
        for (const std::string& label_name : parts.label_names) add_label(label_name);
    }
    if (!status) return std::unexpected(std::move(status.error()));
    scratch.props.clear();
    auto intern_key = [&](std::size_t at, std::string_view key) { return scratch.keys.intern(at, key, strings, pager); };
    auto each_prop = [&](auto&& fn) { for_each_prop(parts, fn); };
    auto convert = [&](const model::Value& value) { return value_to_prop(value, strings, pager); };
    return encode_props_with(each_prop, intern_key, convert, scratch.props);
}

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

// The element-name ids of the writer's pass, in ordinal order: by the
// source's name keys when it has them, else by NameIds. A name is appended to
// the name table at its first occurrence.
//
// With keys, the stored names the source's name table holds (keys below
// stored_bound_) mostly arrive in key order, with gaps where elements were
// left out and a few other names (inserted elements') in between. Such keys
// are numbered without a table per key: the stored keys met first in
// ascending order form segments of consecutive keys with consecutive ids, and
// the few keys met otherwise are kept in a map. A new stored name's entry is
// copied from the stored table's page, or, while the names run in step with
// a whole stored page, that page is taken as it is (see
// StringPages::adopt_page) instead of its names appended one by one. When
// the other keys grow many, every key gets its slot in one table instead.
class NameNumbering {
public:
    explicit NameNumbering(GraphSource& g);

    // The id of the next element's name; name() gives the name when it is new.
    template <class Name>
    IoResult<std::uint32_t> next(const ElementParts& parts, Name&& name, StringPages& names, Pager& pager) {
        return next(parts.name_key, name, names, pager);
    }
    template <class Name>
    IoResult<std::uint32_t> next(std::uint32_t name_key, Name&& name, StringPages& names, Pager& pager) {
        if (ids_) {
            const NameIds::Next next = ids_->next();
            if (next.is_new) {
                if (auto ok = names.append(name(), pager); !ok) return std::unexpected(std::move(ok.error()));
            }
            return next.id;
        }
        // Past the expected keys: the source checks the key as it gives the name.
        if (name_key >= key_bound_) (void)name();
        if (by_key_.empty()) {
            if (name_key == next_key_ && name_key == adopted_key_ && names.take_adopted()) {
                ++adopted_key_;
                return extend(name_key);
            }
            if (name_key >= next_key_ && name_key < stored_bound_) {
                if (auto ok = append_stored(name_key, name, names, pager); !ok)
                    return std::unexpected(std::move(ok.error()));
                return extend(name_key);
            }
            if (const std::uint32_t id = segment_id(name_key); id != kNoId) return id;
            if (const auto it = others_.find(name_key); it != others_.end()) return it->second;
            if (others_.size() < kMaxOthers) {
                const std::uint32_t id = next_id_++;
                others_.emplace(name_key, id);
                if (auto ok = names.append(name(), pager); !ok) return std::unexpected(std::move(ok.error()));
                return id;
            }
            slot_every_key();
        }
        if (name_key >= by_key_.size())
            by_key_.resize(std::max<std::size_t>(std::size_t{name_key} + 1, 2 * by_key_.size()), kNoId);
        std::uint32_t& slot = by_key_[name_key];
        if (slot != kNoId) return slot;
        slot = next_id_++;
        if (auto ok = names.append(name(), pager); !ok) return std::unexpected(std::move(ok.error()));
        return slot;
    }

private:
    // Keys [first, end) have the ids first_id, first_id + 1, ...
    struct Segment {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        std::uint32_t first_id = 0;
    };
    static constexpr std::size_t kMaxOthers = std::size_t{1} << 16;

    // Numbers stored key `key`, met at or past next_key_, with the next id.
    std::uint32_t extend(std::uint32_t key) {
        const std::uint32_t id = next_id_++;
        if (segments_.empty() || segments_.back().end != key ||
            segments_.back().first_id + (key - segments_.back().first) != id) {
            segments_.push_back({key, key, id});
        }
        segments_.back().end = key + 1;
        next_key_ = key + 1;
        return id;
    }

    // The id of a key in a segment, else kNoId.
    std::uint32_t segment_id(std::uint32_t key) const {
        const auto after = std::upper_bound(segments_.begin(), segments_.end(), key,
                                            [](std::uint32_t k, const Segment& s) { return k < s.first; });
        if (after == segments_.begin()) return kNoId;
        const Segment& s = *(after - 1);
        return key < s.end ? s.first_id + (key - s.first) : kNoId;
    }

    // Gives every key met so far its slot in by_key_, from here on the only table.
    void slot_every_key() {
        std::size_t bound = std::max<std::size_t>(key_bound_, next_key_);
        for (const auto& [key, id] : others_) bound = std::max<std::size_t>(bound, std::size_t{key} + 1);
        by_key_.assign(bound, kNoId);
        for (const Segment& s : segments_) {
            for (std::uint32_t k = s.first; k < s.end; ++k) by_key_[k] = s.first_id + (k - s.first);
        }
        for (const auto& [key, id] : others_) by_key_[key] = id;
        segments_.clear();
        others_.clear();
    }

    // Appends the name of stored key `key`: the stored page that starts with
    // it taken whole when it can be, else its entry and those after it on
    // its page that fit taken as adopted entries, or name() when the page
    // does not give it.
    template <class Name>
    IoResult<void> append_stored(std::uint32_t key, Name&& name, StringPages& names, Pager& pager) {
        if (stored_entry(key)) {
            auto adopted = key == page_first_ ? names.adopt_page(page_, pager) : IoResult<bool>(false);
            if (adopted && !*adopted) adopted = names.adopt_entries(page_, offset_, page_entries_ - entry_, pager);
            if (!adopted) return std::unexpected(std::move(adopted.error()));
            if (*adopted) {
                KELVRA_CHECK(names.take_adopted(), "adopted names without entries");
                adopted_key_ = key + 1;
                return {};
            }
        }
        return names.append(name(), pager);
    }

    // Finds stored key `key` (at or past the keys asked for before) in the
    // stored table's pages: true when its page is in page_ and the entry
    // starts at offset_ within it.
    bool stored_entry(std::uint32_t key);

    GraphSource& g_;
    std::optional<NameIds> ids_;
    // The name keys' bound (see GraphSource::name_keys) and that of the keys
    // of the source's stored name table.
    std::size_t key_bound_ = 0;
    std::size_t stored_bound_ = 0;
    std::uint32_t next_id_ = 0;
    // The stored keys below next_key_ met in ascending order, and the other keys met.
    std::vector<Segment> segments_;
    std::uint32_t next_key_ = 0;
    support::HashMap<std::uint32_t, std::uint32_t> others_;
    // Per key its id, once the other keys grew many; empty before.
    std::vector<std::uint32_t> by_key_;
    // The key of the adopted page's next entry (kNoId when none was adopted).
    std::uint32_t adopted_key_ = kNoId;
    // The stored page read last: its index, the key of its first entry, its
    // entry count, and the entry and byte offset its reading has reached.
    pager::Page page_{};
    bool page_read_ = false;
    bool pages_done_ = false;
    std::size_t page_index_ = 0;
    std::uint64_t page_first_ = 0;
    std::size_t page_entries_ = 0;
    std::size_t entry_ = 0;
    std::size_t offset_ = 0;
};

// Copies a handed-over stored record into the scratch cell with its string
// ids rewritten (interned in the order met, as encoding its content would)
// and its name id set; fills the scratch label ids. An edge's endpoints and
// direction are the caller's.
IoResult<void> copy_record(const ElementParts& parts, std::uint32_t name_id, StringTable& strings, Pager& pager,
                           Scratch& scratch) {
    std::vector<std::uint8_t>& cell = scratch.cell;
    cell.assign(parts.record.begin(), parts.record.end());
    KELVRA_CHECK(cell.size() >= 8, "a handed-over record shorter than its head");
    pager::store_u32(cell.data(), name_id);
    for (const std::uint16_t at : parts.record_string_ids) {
        KELVRA_CHECK(std::size_t{at} + 4 <= cell.size(), "a string id beyond its record");
        auto id = strings.intern_base(pager::load_u32(cell.data() + at), pager);
        if (!id) return std::unexpected(std::move(id.error()));
        pager::store_u32(cell.data() + at, *id);
    }
    const std::size_t labels = pager::load_u16(cell.data() + 4);
    KELVRA_CHECK(6 + 4 * labels <= cell.size(), "labels beyond their record");
    scratch.label_ids.resize(labels);
    for (std::size_t k = 0; k < labels; ++k) scratch.label_ids[k] = pager::load_u32(cell.data() + 6 + 4 * k);
    return {};
}

// Sets the endpoints and direction at the end of a copied edge record.
void set_edge_tail(std::span<std::uint8_t> cell, std::uint32_t src, std::uint32_t tgt, bool directed) {
    KELVRA_CHECK(cell.size() >= 17, "an edge record shorter than its head");
    std::uint8_t* tail = cell.data() + cell.size() - 9;
    pager::store_u32(tail, src);
    pager::store_u32(tail + 4, tgt);
    tail[8] = directed ? 0 : 1;
}

// Interning a string value mostly misses the cache on its index slot, so
// the writer starts loading the slots of string values kLead elements ahead.
// Looking ahead reads an element's parts twice, which pays only where
// elements have string values: it is kept up through a window of elements
// only when the window's first few elements had any.
class InternLookahead {
public:
    static constexpr std::size_t kLead = 8;

    // Starts loading the slots for element k + kLead of a kind with `count`
    // elements, parts(j, out) handing over element j.
    template <class Parts>
    void before(std::size_t k, std::size_t count, Parts&& parts, const StringTable& strings) {
        const std::size_t at = k % kWindow;
        if (at == 0) strings_seen_ = false;
        if (k + kLead >= count || (at >= kSample && !strings_seen_)) return;
        parts(k + kLead, ahead_);
        for_each_prop(ahead_, [&](std::string_view, const model::Value& value) {
            if (!value.is_str()) return;
            strings.prefetch(value.as_str());
            strings_seen_ = true;
        });
    }

private:
    static constexpr std::size_t kWindow = 4096;
    static constexpr std::size_t kSample = 32;
    ElementParts ahead_;
    bool strings_seen_ = false;
};

// The in-memory graph's lists as a source.
class ListsSource final : public GraphSource {
public:
    // Checks the list lengths the writer relies on.
    explicit ListsSource(const GraphLists& g) : g_(g) {
        const std::size_t n = g_.node_names.size();
        const std::size_t m = g_.edge_names.size();
        KELVRA_CHECK(g_.node_labels.size() == n && g_.node_props.size() == n, "node lists of different lengths");
        KELVRA_CHECK(g_.edge_directed != nullptr, "edge direction list missing");
        KELVRA_CHECK(g_.edge_labels.size() == m && g_.edge_props.size() == m, "edge lists of different lengths");
    }
    std::size_t node_count() const override { return g_.node_names.size(); }
    std::size_t edge_count() const override { return g_.edge_names.size(); }
    std::string_view node_name(std::size_t i, std::string&) const override { return g_.node_names[i]; }
    std::string_view edge_name(std::size_t e, std::string&) const override { return g_.edge_names[e]; }
    void node_parts(std::size_t i, ElementParts& out) override {
        out = {};
        out.label_set = &g_.node_labels[i];
        out.props = &g_.node_props[i];
    }
    void edge_parts(std::size_t e, ElementParts& out) override {
        out = {};
        out.label_set = &g_.edge_labels[e];
        out.props = &g_.edge_props[e];
    }
    std::span<const std::uint32_t> edge_sources() const override { return g_.edge_src; }
    std::span<const std::uint32_t> edge_targets() const override { return g_.edge_tgt; }
    const std::vector<bool>* edge_directions() const override { return g_.edge_directed; }

private:
    const GraphLists& g_;
};

// The names of a source's nodes, then of its edges.
class SourceNames final : public NameSequence {
public:
    explicit SourceNames(const GraphSource& g) : g_(g), nodes_(g.node_count()) {}
    std::size_t size() const override { return nodes_ + g_.edge_count(); }
    std::string_view at(std::size_t k, std::string& buffer) const override {
        return k < nodes_ ? g_.node_name(k, buffer) : g_.edge_name(k - nodes_, buffer);
    }

private:
    const GraphSource& g_;
    std::size_t nodes_;
};

NameNumbering::NameNumbering(GraphSource& g) : g_(g) {
    if (const std::size_t keys = g.name_keys(); keys > 0) {
        key_bound_ = keys;
        const std::size_t stored = g.stored_name_count();
        stored_bound_ = stored > 0 ? std::min(stored, keys) : keys;
        return;
    }
    ids_ = g.name_ids();
    if (!ids_) ids_ = NameIds::build(SourceNames(g));
}

bool NameNumbering::stored_entry(std::uint32_t key) {
    using Entries = StringPages;
    while (!pages_done_ && (!page_read_ || key >= page_first_ + page_entries_)) {
        if (page_read_) {
            page_first_ += page_entries_;
            ++page_index_;
        }
        const std::span<const std::uint8_t> page = g_.name_page(page_index_);
        if (page.size() != pager::kPageSize) {
            pages_done_ = true;
            break;
        }
        std::copy(page.begin(), page.end(), page_.begin());
        page_read_ = true;
        page_entries_ = pager::load_u16(page_.data() + Entries::kCountOffset);
        entry_ = 0;
        offset_ = Entries::kEntriesOffset;
    }
    if (pages_done_) return false;
    // Entries before the key's are stepped over; a page whose entries run out
    // of it gives none.
    for (const std::size_t wanted = key - page_first_; entry_ < wanted; ++entry_) {
        if (offset_ + 2 > pager::kPageSize) return false;
        const std::size_t length = pager::load_u16(page_.data() + offset_);
        if (length != Entries::kLongMarker) {
            offset_ += 2 + length;
        } else if (offset_ + Entries::kLongHeadSize > pager::kPageSize) {
            return false;
        } else {
            // Its inline bytes run to the end of the page.
            const std::size_t total = pager::load_u32(page_.data() + offset_ + 2);
            offset_ += Entries::kLongHeadSize + std::min(total, Entries::kInlineEnd - offset_);
        }
    }
    return offset_ + 2 <= pager::kPageSize;
}

// One compressed adjacency: offsets (n + 1) and the edge ids of the (node,
// edge) pairs that for_each_pair(fn) hands to fn in edge-id order, each node's
// ids in that order. A plain counting sort would scatter every pair to a random
// place of a large array; instead the pairs are first spread over buckets of
// consecutive nodes, in order, and each bucket is then counted and placed on
// its own, its part of the arrays small enough for the cache.
template <class ForEachPair>
void build_csr(std::size_t n, std::size_t pairs, ForEachPair&& for_each_pair, std::vector<std::uint64_t>& spread,
               std::vector<std::uint32_t>& offsets, std::vector<std::uint32_t>& ids) {
    // Buckets of 2^shift nodes, at most about 256 of them and none below 1024 nodes.
    unsigned shift = 10;
    while ((n >> shift) > 256) ++shift;
    const std::size_t buckets = (n >> shift) + 1;
    std::vector<std::size_t> start(buckets + 1, 0);
    for_each_pair([&](std::uint32_t v, std::uint32_t) { ++start[(v >> shift) + 1]; });
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    spread.resize(pairs);
    {
        std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
        for_each_pair([&](std::uint32_t v, std::uint32_t e) {
            spread[cursor[v >> shift]++] = (std::uint64_t{v} << 32) | e;
        });
    }
    offsets.assign(n + 1, 0);
    ids.assign(pairs, 0);
    std::vector<std::uint32_t> cursor;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t first = b << shift;
        const std::size_t last = std::min(n, (b + 1) << shift);
        if (first >= last) break;
        for (std::size_t k = start[b]; k < start[b + 1]; ++k) ++offsets[(spread[k] >> 32) + 1];
        for (std::size_t v = first; v < last; ++v) offsets[v + 1] += offsets[v];
        cursor.assign(offsets.begin() + static_cast<std::ptrdiff_t>(first),
                      offsets.begin() + static_cast<std::ptrdiff_t>(last));
        for (std::size_t k = start[b]; k < start[b + 1]; ++k) {
            ids[cursor[(spread[k] >> 32) - first]++] = static_cast<std::uint32_t>(spread[k]);
        }
    }
}

// The three compressed adjacencies (outgoing, incoming, undirected) over the
// edges in id order, so each node's edges ascend. A directed edge stands under
// its source in the outgoing and under its target in the incoming arrays; an
// undirected edge under its source and then its target, so an undirected
// self-loop stands twice.
IoResult<AdjacencyArrays> build_adjacency(std::size_t n, std::span<const std::uint32_t> edge_src,
                                          std::span<const std::uint32_t> edge_tgt, const std::vector<bool>& directed) {
    const std::size_t m = edge_src.size();
    std::size_t directed_count = 0;
    for (std::size_t e = 0; e < m; ++e) directed_count += directed[e] ? 1 : 0;
    const std::uint64_t undirected_pairs = 2 * std::uint64_t{m - directed_count};
    if (undirected_pairs > kMaxElements) {
        return support::io_fail(IoError::other("too many undirected edges for the adjacency of a database file"));
    }
    // The pairs of one adjacency: kind 0 the directed edges under their source, 1 under their
    // target, 2 the undirected edges under their source and then their target.
    const auto pairs_of = [&]<int kind>(std::integral_constant<int, kind>) {
        return [&](auto&& fn) {
            if constexpr (kind != 2) {
                if (directed_count == m) {
                    const std::span<const std::uint32_t> ends = kind == 0 ? edge_src : edge_tgt;
                    for (std::size_t e = 0; e < m; ++e) fn(ends[e], static_cast<std::uint32_t>(e));
                    return;
                }
            }
            for (std::size_t e = 0; e < m; ++e) {
                const auto id = static_cast<std::uint32_t>(e);
                if constexpr (kind == 2) {
                    if (directed[e]) continue;
                    fn(edge_src[e], id);
                    fn(edge_tgt[e], id);
                } else if (directed[e]) {
                    fn(kind == 0 ? edge_src[e] : edge_tgt[e], id);
                }
            }
        };
    };
    AdjacencyArrays arrays;
    std::vector<std::uint64_t> spread;
    build_csr(n, directed_count, pairs_of(std::integral_constant<int, 0>{}), spread, arrays[0], arrays[1]);
    build_csr(n, directed_count, pairs_of(std::integral_constant<int, 1>{}), spread, arrays[2], arrays[3]);
    if (undirected_pairs > 0) {
        build_csr(n, undirected_pairs, pairs_of(std::integral_constant<int, 2>{}), spread, arrays[4], arrays[5]);
    } else {
        arrays[4].assign(n + 1, 0);
    }
    return arrays;
}

// A hash of one (node, edge) pair of an adjacency (the finaliser of splitmix64).
std::uint64_t pair_hash(std::uint32_t node, std::uint32_t edge) {
    std::uint64_t x = (std::uint64_t{node} << 32 | edge) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

bool adjacency_matches(std::size_t n, std::span<const std::uint32_t> edge_src, std::span<const std::uint32_t> edge_tgt,
                       const std::vector<bool>& directed, const AdjacencyViews& lists) {
    const std::size_t m = edge_src.size();
    std::array<std::uint64_t, 3> built{};
    std::array<std::size_t, 3> pairs{};
    for (std::size_t e = 0; e < m; ++e) {
        const auto id = static_cast<std::uint32_t>(e);
        if (directed[e]) {
            built[0] += pair_hash(edge_src[e], id);
            built[1] += pair_hash(edge_tgt[e], id);
            ++pairs[0];
        } else {
            built[2] += pair_hash(edge_src[e], id) + pair_hash(edge_tgt[e], id);
            pairs[2] += 2;
        }
    }
    pairs[1] = pairs[0];
    for (std::size_t kind = 0; kind < 3; ++kind) {
        const std::span<const std::uint32_t> offsets = lists[2 * kind];
        const std::span<const std::uint32_t> ids = lists[2 * kind + 1];
        if (offsets.size() != n + 1 || offsets[0] != 0 || offsets[n] != ids.size() || ids.size() != pairs[kind])
            return false;
        std::uint64_t held = 0;
        for (std::size_t v = 0; v < n; ++v) {
            const std::size_t first = offsets[v];
            const std::size_t last = offsets[v + 1];
            if (first > last || last > ids.size()) return false;
            for (std::size_t k = first; k < last; ++k) {
                if (k > first && ids[k] < ids[k - 1]) return false;
                held += pair_hash(static_cast<std::uint32_t>(v), ids[k]);
            }
        }
        if (held != built[kind]) return false;
    }
    return true;
}

namespace {

// Writes the adjacencies a source holds as write_adjacency_csr writes built ones.
IoResult<PageId> write_adjacency_views(Pager& pager, const AdjacencyViews& lists) {
    std::array<std::uint32_t, 6> roots{};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto root = disk_index::write_u32_list(pager, lists[i]);
        if (!root) return root;
        roots[i] = *root;
    }
    return disk_index::write_u32_list(pager, roots);
}

// Writes every structure of the graph and then the header that names them;
// past the page cache when `past_cache` (see Pager::set_bulk_fill).
IoResult<void> write_graph(Pager& pager, GraphSource& g, bool past_cache) {
    const std::size_t n = g.node_count();
    const std::size_t m = g.edge_count();
    const std::span<const std::uint32_t> edge_src = g.edge_sources();
    const std::span<const std::uint32_t> edge_tgt = g.edge_targets();
    std::vector<bool> all_directed;
    const std::vector<bool>* directions = g.edge_directions();
    if (directions == nullptr) {
        all_directed.assign(m, true);
        directions = &all_directed;
    }
    const std::vector<bool>& directed = *directions;
    KELVRA_CHECK(edge_src.size() == m && edge_tgt.size() == m && directed.size() == m,
                 "edge lists of different lengths");
    if (n > kMaxElements || m > kMaxElements || n + m > kMaxElements) {
        return support::io_fail(IoError::invalid_input(
            support::format("a graph of {} nodes and {} edges does not fit a database file", n, m)));
    }
    // Endpoints come from the caller's graph; one outside it would corrupt the adjacency.
    for (std::size_t e = 0; e < m; ++e) {
        if (edge_src[e] >= n || edge_tgt[e] >= n) {
            return support::io_fail(IoError::invalid_data(support::format(
                "edge {} connects node {} to node {}, but the graph has {} nodes", e, edge_src[e], edge_tgt[e], n)));
        }
    }

    // The file is new and removed on failure: allocation need not keep page 0 current.
    if (auto ok = pager.set_bulk_fill(true, pager::kBulkWindowPages, past_cache); !ok) return ok;
    auto created_strings = StringTable::create(pager, PageType::StringTable);
    if (!created_strings) return std::unexpected(std::move(created_strings.error()));
    // Let go once the records are written, before the larger lists of the rest are built.
    std::optional<StringTable> strings(std::move(*created_strings));
    auto names = StringPages::create(pager, PageType::NameTable);
    if (!names) return std::unexpected(std::move(names.error()));
    if (auto ok = strings->buffer_writes(pager); !ok) return ok;
    if (auto ok = names->buffer_writes(pager); !ok) return ok;
    NameNumbering name_ids(g);
    // Stored records are copied with their string ids renumbered.
    if (const StringTable* stored = g.record_strings()) strings->number_base(*stored);

    Scratch scratch;
    RecordPages node_pages(PageType::NodeData);
    RecordPages edge_pages(PageType::EdgeData);
    std::vector<RecordLoc> node_locs(n);
    LabelPostingsBuilder node_labels(n);
    LabelPostingsBuilder edge_labels(m);

    ElementParts parts;
    InternLookahead lookahead;
    std::string name_buffer;
    const auto node_parts = [&](std::size_t i, ElementParts& out) { g.node_parts(i, out); };
    const auto edge_parts = [&](std::size_t e, ElementParts& out) { g.edge_parts(e, out); };
    RecordRun run;
    std::vector<std::uint32_t> run_strings;
    // Posts the element of a written record under each of its labels.
    const auto add_labels = [](std::span<const std::uint8_t> record, LabelPostingsBuilder& labels,
                               std::size_t element) {
        const std::size_t label_count = pager::load_u16(record.data() + 4);
        KELVRA_CHECK(6 + 4 * label_count <= record.size(), "labels beyond their record");
        for (std::size_t l = 0; l < label_count; ++l)
            labels.add(pager::load_u32(record.data() + 6 + 4 * l), static_cast<std::uint32_t>(element));
    };
    // Copies a run of stored records handed over in one piece (see
    // RecordRun) as copy_record copies each: the cells go onto the record
    // pages in blocks, as many at a time as the newest page takes (the cells
    // of a run lie back to back on their page, as store_cell packs them), and
    // their names, string ids and endpoints are rewritten where they land.
    // Answers the run's length, 0 when the source holds none from element k.
    const auto copy_run = [&](bool edge, std::size_t k, RecordPages& pages,
                              LabelPostingsBuilder& labels) -> IoResult<std::size_t> {
        const std::size_t count = g.record_run(edge, k, run);
        if (count == 0) return count;
        KELVRA_CHECK(run.page.size() == pager::kPageSize && run.name_keys.size() == count &&
                         run.string_id_ends.size() == count,
                     "a record run of the wrong shape");
        const pager::PageView page(run.page.data(), pager::kPageSize);
        const std::size_t slots = pager::slot_count(page);
        KELVRA_CHECK(run.first_slot + count <= slots, "a record run beyond its page's slots");
        const auto slot_at = [&](std::size_t slot) {
            return std::size_t{pager::load_u16(page.data() + pager::kSlotArrayOffset + 2 * slot)};
        };
        // Each cell ends where the one before it on the page starts.
        std::size_t ids_begin = 0;
        for (std::size_t j = 0, end = run.first_slot == 0 ? pager::kPageSize : slot_at(run.first_slot - 1);
             j < count; ++j) {
            const std::size_t start = slot_at(run.first_slot + j);
            KELVRA_CHECK(start >= pager::kSlotArrayOffset + 2 * slots && start <= end && end <= pager::kPageSize &&
                             end - start >= (edge ? 17u : 8u) && run.string_id_ends[j] >= ids_begin &&
                             run.string_id_ends[j] <= run.string_ids.size(),
                         "a record run's cell or string ids out of place");
            ids_begin = run.string_id_ends[j];
            end = start;
        }
        ids_begin = 0;
        // The name and string ids of cell j, found before the cell is placed,
        // as copy_record orders it (either may start a page of its table).
        const auto prepare = [&](std::size_t j) -> IoResult<void> {
            auto name_id = name_ids.next(run.name_keys[j], [&] { return g.key_name(run.name_keys[j]); }, *names, pager);
            if (!name_id) return std::unexpected(std::move(name_id.error()));
            const std::span<const std::uint16_t> at =
                run.string_ids.subspan(ids_begin, run.string_id_ends[j] - ids_begin);
            const std::size_t start = slot_at(run.first_slot + j);
            const std::uint8_t* cell = page.data() + start;
            const std::size_t size = (run.first_slot + j == 0 ? pager::kPageSize : slot_at(run.first_slot + j - 1)) - start;
            run_strings.clear();
            run_strings.push_back(*name_id);
            for (const std::uint16_t offset : at) {
                KELVRA_CHECK(std::size_t{offset} + 4 <= size, "a string id beyond its record");
                auto id = strings->intern_base(pager::load_u32(cell + offset), pager);
                if (!id) return std::unexpected(std::move(id.error()));
                run_strings.push_back(*id);
            }
            return {};
        };
        // Writes the prepared ids into cell j, placed at `loc`.
        const auto finish = [&](std::size_t j, RecordLoc loc) {
            const std::span<const std::uint16_t> at =
                run.string_ids.subspan(ids_begin, run.string_id_ends[j] - ids_begin);
            ids_begin = run.string_id_ends[j];
            const std::size_t start = slot_at(run.first_slot + j);
            const std::size_t size = (run.first_slot + j == 0 ? pager::kPageSize : slot_at(run.first_slot + j - 1)) - start;
            const std::span<std::uint8_t> out = pages.cell_bytes(loc, size);
            pager::store_u32(out.data(), run_strings[0]);
            for (std::size_t s = 0; s < at.size(); ++s) pager::store_u32(out.data() + at[s], run_strings[s + 1]);
            const std::size_t element = k + j;
            if (edge) set_edge_tail(out, edge_src[element], edge_tgt[element], directed[element]);
            else node_locs[element] = loc;
            add_labels(out, labels, element);
        };
        for (std::size_t j = 0; j < count;) {
            if (auto ok = prepare(j); !ok) return std::unexpected(std::move(ok.error()));
            auto placed = pages.append_cells(pager, page, run.first_slot + j, count - j);
            if (!placed) return std::unexpected(std::move(placed.error()));
            const auto [first, taken] = *placed;
            finish(j, first);
            for (std::size_t t = 1; t < taken; ++t) {
                if (auto ok = prepare(j + t); !ok) return std::unexpected(std::move(ok.error()));
                finish(j + t, RecordLoc{first.page, static_cast<std::uint16_t>(first.slot + t)});
            }
            j += taken;
        }
        return count;
    };

    for (std::size_t i = 0; i < n; ++i) {
        auto copied_run = copy_run(false, i, node_pages, node_labels);
        if (!copied_run) return std::unexpected(std::move(copied_run.error()));
        if (*copied_run > 0) {
            i += *copied_run - 1;
            continue;
        }
        lookahead.before(i, n, node_parts, *strings);
        g.node_parts(i, parts);
        auto name_id = name_ids.next(parts, [&] { return g.node_name(i, name_buffer); }, *names, pager);
        if (!name_id) return std::unexpected(std::move(name_id.error()));
        if (!parts.record.empty()) {
            if (auto ok = copy_record(parts, *name_id, *strings, pager, scratch); !ok) return ok;
        } else {
            if (auto ok = prepare_element(parts, *strings, pager, scratch); !ok) return ok;
            scratch.cell.clear();
            record::append_node(scratch.cell, *name_id, scratch.label_ids, scratch.props);
        }
        if (scratch.cell.size() > pager::kMaxCellSize)
            return support::io_fail(record_too_large("node", g.node_name(i, name_buffer), scratch.cell.size()));
        auto loc = node_pages.store_cell(pager, scratch.cell);
        if (!loc) return std::unexpected(std::move(loc.error()));
        node_locs[i] = *loc;
        for (std::uint32_t label : scratch.label_ids) node_labels.add(label, static_cast<std::uint32_t>(i));
    }
    if (auto ok = node_pages.flush(pager); !ok) return ok;

    for (std::size_t e = 0; e < m; ++e) {
        auto copied_run = copy_run(true, e, edge_pages, edge_labels);
        if (!copied_run) return std::unexpected(std::move(copied_run.error()));
        if (*copied_run > 0) {
            e += *copied_run - 1;
            continue;
        }
        lookahead.before(e, m, edge_parts, *strings);
        g.edge_parts(e, parts);
        auto name_id = name_ids.next(parts, [&] { return g.edge_name(e, name_buffer); }, *names, pager);
        if (!name_id) return std::unexpected(std::move(name_id.error()));
        if (!parts.record.empty()) {
            if (auto ok = copy_record(parts, *name_id, *strings, pager, scratch); !ok) return ok;
            set_edge_tail(scratch.cell, edge_src[e], edge_tgt[e], directed[e]);
        } else {
            if (auto ok = prepare_element(parts, *strings, pager, scratch); !ok) return ok;
            scratch.cell.clear();
            record::append_edge(scratch.cell, *name_id, scratch.label_ids, scratch.props, edge_src[e],
                                edge_tgt[e], directed[e]);
        }
        if (scratch.cell.size() > pager::kMaxCellSize)
            return support::io_fail(record_too_large("edge", g.edge_name(e, name_buffer), scratch.cell.size()));
        auto loc = edge_pages.store_cell(pager, scratch.cell);
        if (!loc) return std::unexpected(std::move(loc.error()));
        for (std::uint32_t label : scratch.label_ids) edge_labels.add(label, static_cast<std::uint32_t>(e));
    }
    if (auto ok = edge_pages.flush(pager); !ok) return ok;
    if (auto ok = strings->flush(pager); !ok) return ok;
    if (auto ok = names->flush(pager); !ok) return ok;
    const std::vector<PageId> string_pages = strings->pages();
    strings.reset();

    auto node_label_root = disk_index::write_label_index(pager, node_labels.lists());
    if (!node_label_root) return std::unexpected(std::move(node_label_root.error()));
    auto edge_label_root = disk_index::write_label_index(pager, edge_labels.lists());
    if (!edge_label_root) return std::unexpected(std::move(edge_label_root.error()));

    IoResult<PageId> csr_root;
    if (const std::optional<AdjacencyViews> held = g.adjacency();
        held && (g.adjacency_checked() || adjacency_matches(n, edge_src, edge_tgt, directed, *held))) {
        csr_root = write_adjacency_views(pager, *held);
    } else {
        auto adjacency = build_adjacency(n, edge_src, edge_tgt, directed);
        if (!adjacency) return std::unexpected(std::move(adjacency.error()));
        csr_root = disk_index::write_adjacency_csr(pager, *adjacency);
    }
    if (!csr_root) return std::unexpected(std::move(csr_root.error()));

    auto string_root = disk_index::write_u32_list(pager, string_pages);
    if (!string_root) return std::unexpected(std::move(string_root.error()));
    auto name_root = disk_index::write_u32_list(pager, names->pages());
    if (!name_root) return std::unexpected(std::move(name_root.error()));

    auto node_locs_root = disk_index::write_node_locs(pager, node_locs);
    if (!node_locs_root) return std::unexpected(std::move(node_locs_root.error()));
    auto edge_topo_root = disk_index::write_edge_topo(pager, edge_pages.runs(), edge_src, edge_tgt, directed);
    if (!edge_topo_root) return std::unexpected(std::move(edge_topo_root.error()));

    pager::FileHeader& header = pager.header();
    header.node_count = static_cast<std::uint32_t>(n);
    header.edge_count = static_cast<std::uint32_t>(m);
    header.string_table_root = *string_root;
    header.name_table_root = *name_root;
    header.node_label_index_root = *node_label_root;
    header.edge_label_index_root = *edge_label_root;
    header.adjacency_root = 0;
    header.node_locs_root = *node_locs_root;
    header.edge_topo_root = *edge_topo_root;
    header.csr_root = *csr_root;
    header.graph_id = pager::header::new_graph_id();
    if (auto ok = pager.set_bulk_fill(false); !ok) return ok;
    return pager.write_header();
}

// Flushes a file's or a directory's contents to stable storage.
IoResult<void> sync_to_disk(const fs::path& path, bool directory) {
    const support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0)));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        const IoError os = IoError::from_errno(errno);
        return support::io_fail({os.kind, support::format("cannot sync {}: {}", path.string(), os.message)});
    }
    return {};
}

enum class Durability { Unsynced, Synced };

// Creates `path` (a temporary name beside `target`) exclusively, lets `fill`
// write it through a pager, closes it and, when asked, flushes it to stable
// storage. Any failure after the create removes the file, which the exclusive
// create made ours. A failing create is told as "{action} {target}: {cause}":
// the user knows the path they gave, not the temporary name.
template <class Fill>
IoResult<void> write_new_file(const fs::path& path, std::string_view action, const fs::path& target,
                              Durability durability, Fill&& fill) {
    auto created = Pager::create_with_cache(path.string(), pager::kDefaultCachePages);
    if (!created) {
        return support::io_fail({created.error().kind, support::format("{} {}: {}", action, target.string(),
                                                                       created.error().message)});
    }
    support::RemoveUnlessKept cleanup(path.native());
    // Told apart from a leftover of a writer that was killed while it writes.
    const support::UniqueFd hold = support::hold_temp(path.native());
    IoResult<void> result;
    {
        Pager pager = std::move(*created);
        result = fill(pager);
    }
    if (result && durability == Durability::Synced) result = sync_to_disk(path, false);
    if (result) cleanup.keep();
    return result;
}

// The name beside `path` under which a new database is written before it is
// moved into place: the process id and a random number make it unique.
constexpr std::string_view kCreateSuffix = "creating";
fs::path creation_path(const fs::path& path) { return support::unique_temp_path(path.native(), kCreateSuffix); }

// Nothing when no entry is at `path`, so that a database can be created
// there; else the reason, naming `path`: what is there, or why it cannot be
// looked at.
IoResult<void> check_creatable(const fs::path& path) {
    const auto refuse = [&](int code) {
        const IoError os = IoError::from_errno(code);
        return support::io_fail({os.kind, support::format("cannot create {}: {}", path.string(), os.message)});
    };
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT) return {};
        return refuse(errno);
    }
    if (!S_ISLNK(link.st_mode)) return refuse(S_ISDIR(link.st_mode) ? EISDIR : EEXIST);
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) return refuse(S_ISDIR(target.st_mode) ? EISDIR : EEXIST);
    if (errno == ENOENT) {
        return support::io_fail({support::IoErrorKind::AlreadyExists,
                                 support::format("cannot create {}: it is a symbolic link to a missing file",
                                                 path.string())});
    }
    return refuse(errno);  // a loop of links, or a part of the way that cannot be searched
}

// The name under which a save writes the new file before renaming it over
// the database.
constexpr std::string_view kSaveSuffix = "saving";

// Renames `from` to `to` unless something exists at `to` (AlreadyExists,
// naming `to`), atomically: a rename that refuses to replace, or where the
// file system lacks it, a hard link and the removal of the old name.
IoResult<void> move_into_place(const fs::path& from, const fs::path& to) {
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0) ::unlink(from.c_str());
    }
    if (rc == 0) return {};
    const IoError os = IoError::from_errno(errno);
    if (os.kind == support::IoErrorKind::AlreadyExists)
        return support::io_fail({os.kind, support::format("cannot create {}: {}", to.string(), os.message)});
    return support::io_fail(
        {os.kind, support::format("cannot move {} to {}: {}", from.string(), to.string(), os.message)});
}

}  // namespace

IoResult<RecordLoc> RecordPages::store_cell(Pager& pager, std::span<const std::uint8_t> cell) {
    if (cell.size() > pager::kMaxCellSize) return support::io_fail(IoError::other("cell too large for page"));
    if (!pages_.empty()) {
        if (const auto slot = pager::slotted_append(current_, cell)) {
            dirty_ = true;
            ++cells_;
            return RecordLoc{pages_.back(), *slot};
        }
    }
    if (auto ok = flush(pager); !ok) return std::unexpected(std::move(ok.error()));
    auto id = pager.allocate_page();
    if (!id) return std::unexpected(std::move(id.error()));
    KELVRA_CHECK(cells_ < kMaxElements, "more records than ids");
    current_ = pager::new_slotted_page(type_, cell);
    dirty_ = true;
    pages_.push_back(*id);
    first_.push_back(cells_++);
    return RecordLoc{*id, 0};
}

IoResult<std::pair<RecordLoc, std::size_t>> RecordPages::append_cells(Pager& pager, pager::PageView page,
                                                                     std::size_t first, std::size_t count) {
    KELVRA_CHECK(count > 0, "no cells to append");
    std::size_t taken = pages_.empty() ? 0 : pager::slotted_append_cells(current_, page, first, count);
    if (taken == 0) {
        if (auto ok = flush(pager); !ok) return std::unexpected(std::move(ok.error()));
        auto id = pager.allocate_page();
        if (!id) return std::unexpected(std::move(id.error()));
        pager::reset_to_fresh(current_, type_);
        pages_.push_back(*id);
        first_.push_back(cells_);
        taken = pager::slotted_append_cells(current_, page, first, count);
        KELVRA_CHECK(taken > 0, "a stored cell that a fresh page does not take");
    }
    KELVRA_CHECK(cells_ + taken <= kMaxElements, "more records than ids");
    const std::size_t slot = pager::slot_count(current_) - taken;
    dirty_ = true;
    cells_ += static_cast<std::uint32_t>(taken);
    return std::pair{RecordLoc{pages_.back(), static_cast<std::uint16_t>(slot)}, taken};
}

IoResult<void> RecordPages::flush(Pager& pager) {
    if (!dirty_) return {};
    if (auto ok = pager.write_page(pages_.back(), current_); !ok) return ok;
    dirty_ = false;
    return {};
}

IoResult<void> encode_props(const Properties& props, StringTable& table, Pager& pager, std::vector<PropEntry>& out) {
    auto intern_key = [&](std::size_t, std::string_view key) { return table.intern(key, pager); };
    auto each_prop = [&](auto&& fn) {
        for (const auto& [name, value] : props) fn(name, value);
    };
    auto convert = [&](const model::Value& value) { return value_to_prop(value, table, pager); };
    return encode_props_with(each_prop, intern_key, convert, out);
}

IoResult<std::size_t> record_size(const types::LabelType& labels, const Properties& props, bool edge) {
    std::vector<std::uint32_t> label_ids;
    for_each_label(labels, [&](std::string_view) { label_ids.push_back(0); });
    std::vector<PropEntry> entries;
    auto no_key = [](std::size_t, std::string_view) -> IoResult<std::uint32_t> { return 0; };
    auto each_prop = [&](auto&& fn) {
        for (const auto& [name, value] : props) fn(name, value);
    };
    if (auto ok = encode_props_with(each_prop, no_key, value_to_prop_shape, entries); !ok)
        return std::unexpected(std::move(ok.error()));
    std::vector<std::uint8_t> cell;
    if (edge) record::append_edge(cell, 0, label_ids, entries, 0, 0, true);
    else record::append_node(cell, 0, label_ids, entries);
    return cell.size();
}

IoResult<std::size_t> property_room(const model::Value& value) {
    auto stored = value_to_prop_shape(value);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Measured as the growth of an empty record, in a buffer this thread
    // keeps, so that a measure allocates nothing once it has grown.
    thread_local std::vector<std::uint8_t> cell;
    cell.clear();
    record::append_node(cell, 0, {}, {});
    const std::size_t empty = cell.size();
    const PropEntry entry{0, std::move(*stored)};
    cell.clear();
    record::append_node(cell, 0, {}, std::span<const PropEntry>(&entry, 1));
    return cell.size() - empty;
}

std::size_t label_room() {
    static const std::size_t room = [] {
        const std::uint32_t id = 0;
        return record::encode_node(0, std::span<const std::uint32_t>(&id, 1), {}).size() -
               record::encode_node(0, {}, {}).size();
    }();
    return room;
}

IoError record_too_large(std::string_view kind, std::string_view name, std::size_t bytes) {
    constexpr std::size_t kShownName = 64;
    return IoError::other(support::format(
        "{} `{}{}` does not fit in a page: its labels and properties take {} bytes, at most {} fit", kind,
        name.substr(0, kShownName), name.size() > kShownName ? "..." : "", bytes, pager::kMaxCellSize));
}

IoResult<void> intern_strings(std::span<const std::string_view> names, StringTable& table, Pager& pager,
                              std::vector<std::uint32_t>& out) {
    for (std::string_view name : names) {
        auto id = table.intern(name, pager);
        if (!id) return std::unexpected(std::move(id.error()));
        out.push_back(*id);
    }
    return {};
}

GraphLists GraphLists::of(const model::MemoryGraphStore& graph) {
    return {graph.node_names,      graph.node_label_sets, graph.node_properties,
            graph.edge_names,      graph.edge_label_sets, graph.edge_properties,
            graph.edge_src,        graph.edge_tgt,        &graph.edge_directed};
}

void remove_stale_save_files(const fs::path& path) { support::remove_stale_temps(path.native(), kSaveSuffix); }

void remove_stale_creation_files(const fs::path& path) {
    support::remove_stale_temps_of_dead_writers(path.native(), kCreateSuffix);
}

IoResult<void> save_graph(const GraphLists& graph, const fs::path& path) {
    ListsSource source(graph);
    return save_graph(source, path);
}

IoResult<void> save_graph(GraphSource& graph, const fs::path& path, const store::GraphTypeCatalog* catalog,
                          std::uint64_t* graph_id) {
    if (path.empty()) return support::io_fail(IoError::invalid_input("the database path is empty"));
    // Fail before any work when the target is taken; the move below checks again.
    if (auto free = check_creatable(path); !free) return free;
    // Files of earlier creations of this path whose writers are gone.
    remove_stale_creation_files(path);
    const fs::path tmp = creation_path(path);
    auto written = write_new_file(tmp, "cannot create", path, Durability::Synced, [&](Pager& pager) -> IoResult<void> {
        if (auto ok = write_graph(pager, graph, false); !ok) return ok;
        if (graph_id != nullptr) *graph_id = pager.header().graph_id;
        if (catalog == nullptr) return {};
        // The catalog's writer sets its root in the header and writes page 0.
        pager.header().active_type_name = catalog->active();
        if (auto root = catalog_io::write_catalog(pager, *catalog, 0); !root) {
            return std::unexpected(std::move(root.error()));
        }
        return {};
    });
    if (!written) return written;
    support::RemoveUnlessKept cleanup(tmp.native());
    graph.before_commit();
    if (auto moved = move_into_place(tmp, path); !moved) return moved;
    cleanup.keep();
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return sync_to_disk(dir, true);
}

IoResult<void> save_graph(const model::MemoryGraphStore& graph, const fs::path& path) {
    return save_graph(GraphLists::of(graph), path);
}

IoResult<void> save_graph_with_catalog_and_indexes_atomic(const model::MemoryGraphStore& graph,
                                                          const store::GraphTypeCatalog& catalog,
                                                          std::span<const IndexSpec> specs, const fs::path& path,
                                                          DatabaseLock* lock) {
    return save_graph_with_catalog_and_indexes_atomic(GraphLists::of(graph), catalog, specs, path, lock);
}

IoResult<void> save_graph_with_catalog_and_indexes_atomic(const GraphLists& graph,
                                                          const store::GraphTypeCatalog& catalog,
                                                          std::span<const IndexSpec> specs, const fs::path& path,
                                                          DatabaseLock* lock) {
    ListsSource source(graph);
    return save_graph_with_catalog_and_indexes_atomic(source, catalog, specs, path, lock);
}

IoResult<void> save_graph_with_catalog_and_indexes_atomic(GraphSource& source,
                                                          const store::GraphTypeCatalog& catalog,
                                                          std::span<const IndexSpec> specs, const fs::path& path,
                                                          DatabaseLock* lock, std::uint64_t* graph_id) {
    const fs::path tmp = support::unique_temp_path(path.native(), kSaveSuffix);
    // A saved file is read again only when the database is next opened: it
    // is written past the page cache.
    auto written = write_new_file(tmp, "cannot save", path, Durability::Synced, [&](Pager& pager) -> IoResult<void> {
        if (auto ok = write_graph(pager, source, true); !ok) return ok;
        if (graph_id != nullptr) *graph_id = pager.header().graph_id;
        // Each writer sets its root in the header and writes page 0.
        if (auto root = catalog_io::write_catalog(pager, catalog, 0); !root) {
            return std::unexpected(std::move(root.error()));
        }
        if (auto root = secondary_index_io::write_specs(pager, specs, 0); !root) {
            return std::unexpected(std::move(root.error()));
        }
        return {};
    });
    if (!written) return written;
    support::RemoveUnlessKept cleanup(tmp.native());
    // The new file is locked before it takes the path, and the old lock goes
    // only after, so that nobody can open the database in between.
    std::optional<DatabaseLock> next;
    if (lock != nullptr) {
        auto locked = DatabaseLock::acquire(tmp.native());
        if (!locked) return std::unexpected(std::move(locked.error()));
        next = std::move(*locked);
    }
    std::error_code renamed;
    fs::rename(tmp, path, renamed);
    if (renamed) {
        const IoError os = IoError::from_errno(renamed.value());
        return support::io_fail(
            {os.kind, support::format("cannot rename {} to {}: {}", tmp.string(), path.string(), os.message)});
    }
    cleanup.keep();
    if (next) lock->replace_with(std::move(*next));
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return sync_to_disk(dir, true);
}

}  // namespace kelvra::store::io
