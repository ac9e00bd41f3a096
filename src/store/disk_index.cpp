#include "store/disk_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "pager/bytes.hpp"
#include "pager/chain_guard.hpp"
#include "support/format.hpp"
#include "support/prefault.hpp"

namespace kelvra::store::disk_index {

namespace {

using pager::Page;
using pager::PageId;
using pager::Pager;
using support::IoResult;

constexpr std::size_t kCountOffset = 2;
constexpr std::size_t kNextOffset = 4;

Page list_page(std::size_t count, PageId next) {
    Page page{};
    page[0] = static_cast<std::uint8_t>(pager::PageType::LabelIndex);
    pager::store_u16(page.data() + kCountOffset, static_cast<std::uint16_t>(count));
    pager::store_u32(page.data() + kNextOffset, next);
    return page;
}

// Writes `count` entries, `per_page` to a page, chunk by chunk from the last to
// the first; each page links to the one written before it, so the root is the
// page allocated last. put(dst, begin, end) encodes entries begin .. end - 1
// from dst on.
template <std::size_t EntrySize, class Put>
IoResult<PageId> write_last_chunk_first(Pager& pager, std::size_t count, std::size_t per_page, Put put) {
    static_assert(EntrySize > 0);
    const std::size_t chunks = count == 0 ? 1 : (count + per_page - 1) / per_page;
    PageId next = 0;
    for (std::size_t c = chunks; c-- > 0;) {
        const std::size_t begin = c * per_page;
        const std::size_t end = std::min(count, begin + per_page);
        auto id = pager.allocate_page();
        if (!id) return id;
        Page page = list_page(end - begin, next);
        put(page.data() + kListHeadSize, begin, end);
        if (auto written = pager.write_page(*id, page); !written) return std::unexpected(std::move(written.error()));
        next = *id;
    }
    return next;
}

// Follows a chain from its root, page by page. Chains are laid out in runs
// of consecutive pages, ascending or descending, so once two pages show the
// direction the following pages come in with one read, of twice as many
// pages each time the run goes on (up to kRunPages): a short chain reads
// little past its end, a long one reads in large steps. Pages are read past
// the pager's cache, which a chain read once would only churn.
class ChainReader {
public:
    ChainReader(Pager& pager, PageId root, std::size_t per_page, std::string_view what)
        : pager_(pager), guard_(what, pager.page_count()), next_(root), per_page_(per_page), what_(what) {}

    // The entries of the next page and their count; nullptr at the end of the
    // chain.
    IoResult<std::pair<const std::uint8_t*, std::size_t>> next() {
        if (next_ == 0) return std::pair<const std::uint8_t*, std::size_t>{nullptr, 0};
        const PageId id = next_;
        if (auto ok = guard_.enter(id); !ok) return std::unexpected(std::move(ok.error()));
        auto page = fetch(id);
        if (!page) return std::unexpected(std::move(page.error()));
        const std::uint8_t* bytes = *page;
        const std::uint16_t count = pager::load_u16(bytes + kCountOffset);
        if (count > per_page_) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "{} page {} holds {} entries, more than the {} that fit", what_, id, count, per_page_)));
        }
        previous_ = id;
        next_ = pager::load_u32(bytes + kNextOffset);
        return std::pair<const std::uint8_t*, std::size_t>{bytes + kListHeadSize, count};
    }

private:
    // 256 KiB: a read's pages stay in a core's own cache while they are
    // decoded beside the lists they fill.
    static constexpr std::size_t kRunPages = 64;

    IoResult<const std::uint8_t*> fetch(PageId id) {
        if (id >= first_ && id - first_ < count_) return buffer_.data() + std::size_t{id - first_} * pager::kPageSize;
        // The guard has checked 0 < id < page count.
        PageId first = id;
        std::size_t count = 1;
        const bool descending = previous_ == id + 1;
        const bool ascending = previous_ != 0 && previous_ + 1 == id;
        run_ = descending || ascending ? std::min(2 * run_, kRunPages) : 1;
        if (descending) {
            count = std::min<std::size_t>(run_, id);
            first = static_cast<PageId>(id + 1 - count);
        } else if (ascending) {
            count = std::min<std::size_t>(run_, pager_.page_count() - id);
        }
        buffer_.resize(count * pager::kPageSize);
        auto read = pager_.read_run(first, count, buffer_);
        if (!read && count > 1) {
            // A header that counts more pages than the file holds: the page
            // alone may still be there.
            first = id;
            count = 1;
            buffer_.resize(pager::kPageSize);
            read = pager_.read_run(first, count, buffer_);
        }
        if (!read) {
            count_ = 0;
            return std::unexpected(std::move(read.error()));
        }
        first_ = first;
        count_ = count;
        return buffer_.data() + std::size_t{id - first_} * pager::kPageSize;
    }

    Pager& pager_;
    pager::ChainGuard guard_;
    PageId next_;
    PageId previous_ = 0;
    std::size_t per_page_;
    std::string_view what_;
    std::vector<std::uint8_t> buffer_;
    PageId first_ = 0;
    std::size_t count_ = 0;
    std::size_t run_ = 1;  // pages of the last read
};

// Reads every page of the chain at `root` in chain order: page(entries, n) is
// called once per page with its n entries.
template <class PageFn>
IoResult<void> read_pages(Pager& pager, PageId root, std::size_t per_page, std::string_view what, PageFn page) {
    ChainReader reader(pager, root, per_page, what);
    for (;;) {
        auto next = reader.next();
        if (!next) return std::unexpected(std::move(next.error()));
        if (next->first == nullptr) return {};
        page(next->first, next->second);
    }
}

// A capacity to reserve for a list the header expects `expected` entries of:
// no more than the file's pages can hold, so that a damaged count reserves
// nothing the file could not fill.
std::size_t reserve_hint(const Pager& pager, std::uint64_t expected, std::size_t per_page) {
    const std::uint64_t pages = std::min<std::uint64_t>(pager.page_count(), pager.file_pages());
    return static_cast<std::size_t>(std::min<std::uint64_t>(expected, pages * per_page));
}

// As read_pages, into a vector, decoding each entry with decode(src).
template <class T, std::size_t EntrySize, class Decode>
IoResult<std::vector<T>> read_vector(Pager& pager, PageId root, std::size_t per_page, std::string_view what,
                                     std::uint64_t expected, Decode decode) {
    std::vector<T> out;
    support::PrefaultWindow window = support::reserve_for_filling(out, reserve_hint(pager, expected, per_page));
    auto read = read_pages(pager, root, per_page, what, [&](const std::uint8_t* entries, std::size_t n) {
        support::room_for_more(out, window, n);
        for (std::size_t k = 0; k < n; ++k) out.push_back(decode(entries + k * EntrySize));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

constexpr std::size_t kU32Size = 4;
constexpr std::size_t kPairSize = 8;
constexpr std::size_t kNodeLocSize = 6;
constexpr std::size_t kEdgeTopoSize = 15;
constexpr std::size_t kTripleSize = 9;

}  // namespace

// put(dst, begin, end) for an encoder of one entry, put_one(dst, i).
template <std::size_t EntrySize, class PutOne>
auto each_entry(PutOne put_one) {
    return [put_one](std::uint8_t* dst, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) put_one(dst + (i - begin) * EntrySize, i);
    };
}

IoResult<PageId> write_u32_list(Pager& pager, std::span<const std::uint32_t> values) {
    return write_last_chunk_first<kU32Size>(
        pager, values.size(), kU32PerPage, [&](std::uint8_t* dst, std::size_t begin, std::size_t end) {
            // The file stores u32s little-endian, as such a host holds them.
            if constexpr (std::endian::native == std::endian::little) {
                if (end > begin) std::memcpy(dst, values.data() + begin, (end - begin) * kU32Size);
            } else {
                for (std::size_t i = begin; i < end; ++i) pager::store_u32(dst + (i - begin) * kU32Size, values[i]);
            }
        });
}

IoResult<PageId> write_pair_list(Pager& pager, std::span<const IdPair> pairs) {
    return write_last_chunk_first<kPairSize>(pager, pairs.size(), kPairsPerPage,
                                             each_entry<kPairSize>([&](std::uint8_t* dst, std::size_t i) {
                                                 pager::store_u32(dst, pairs[i].first);
                                                 pager::store_u32(dst + 4, pairs[i].second);
                                             }));
}

IoResult<PageId> write_node_locs(Pager& pager, std::span<const RecordLoc> locs) {
    return write_last_chunk_first<kNodeLocSize>(pager, locs.size(), kNodeLocsPerPage,
                                                each_entry<kNodeLocSize>([&](std::uint8_t* dst, std::size_t i) {
                                                    pager::store_u32(dst, locs[i].page);
                                                    pager::store_u16(dst + 4, locs[i].slot);
                                                }));
}

namespace {

// Writes the edge topology of m edges, next_loc() giving the record location
// of each edge in turn.
template <class NextLoc>
IoResult<PageId> write_edge_topo_with(Pager& pager, std::size_t m, NextLoc&& next_loc,
                                      std::span<const std::uint32_t> src, std::span<const std::uint32_t> tgt,
                                      const std::vector<bool>& directed) {
    KELVRA_CHECK(src.size() == m && tgt.size() == m && directed.size() == m,
                 "edge topology lists differ in length");
    if (m == 0) return write_u32_list(pager, {});
    // All pages first, then written in allocation order, each linking to the next.
    std::vector<PageId> pages((m + kEdgeTopoPerPage - 1) / kEdgeTopoPerPage);
    for (auto& id : pages) {
        auto allocated = pager.allocate_page();
        if (!allocated) return allocated;
        id = *allocated;
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::size_t begin = p * kEdgeTopoPerPage;
        const std::size_t end = std::min(m, begin + kEdgeTopoPerPage);
        Page page = list_page(end - begin, p + 1 < pages.size() ? pages[p + 1] : 0);
        for (std::size_t i = begin; i < end; ++i) {
            const RecordLoc loc = next_loc();
            std::uint8_t* dst = page.data() + kListHeadSize + (i - begin) * kEdgeTopoSize;
            pager::store_u32(dst, loc.page);
            pager::store_u16(dst + 4, loc.slot);
            pager::store_u32(dst + 6, src[i]);
            pager::store_u32(dst + 10, tgt[i]);
            dst[14] = directed[i] ? 1 : 0;
        }
        if (auto written = pager.write_page(pages[p], page); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return pages.front();
}

}  // namespace

IoResult<PageId> write_edge_topo(Pager& pager, std::span<const RecordLoc> locs, std::span<const std::uint32_t> src,
                                 std::span<const std::uint32_t> tgt, const std::vector<bool>& directed) {
    std::size_t next = 0;
    return write_edge_topo_with(pager, locs.size(), [&] { return locs[next++]; }, src, tgt, directed);
}

IoResult<PageId> write_edge_topo(Pager& pager, const RecordRuns& locs, std::span<const std::uint32_t> src,
                                 std::span<const std::uint32_t> tgt, const std::vector<bool>& directed) {
    KELVRA_CHECK(locs.pages.size() == locs.first.size() && (locs.count == 0 || !locs.first.empty()) &&
                     (locs.first.empty() || locs.first.front() == 0),
                 "record runs without a first page");
    std::size_t record = 0;
    std::size_t page = 0;
    return write_edge_topo_with(
        pager, locs.count,
        [&] {
            while (page + 1 < locs.first.size() && locs.first[page + 1] <= record) ++page;
            const std::size_t slot = record++ - locs.first[page];
            KELVRA_CHECK(slot <= std::numeric_limits<std::uint16_t>::max(), "record run longer than a page holds");
            return RecordLoc{locs.pages[page], static_cast<std::uint16_t>(slot)};
        },
        src, tgt, directed);
}

IoResult<PageId> write_label_index(Pager& pager, std::span<const LabelPostings> labels) {
    std::vector<IdPair> roots;
    roots.reserve(labels.size());
    for (const auto& label : labels) {
        auto root = write_u32_list(pager, label.ids);
        if (!root) return root;
        roots.emplace_back(label.label_id, *root);
    }
    return write_pair_list(pager, roots);
}

IoResult<PageId> write_adjacency_csr(Pager& pager, const AdjacencyArrays& arrays) {
    std::array<std::uint32_t, 6> roots{};
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        auto root = write_u32_list(pager, arrays[i]);
        if (!root) return root;
        roots[i] = *root;
    }
    return write_u32_list(pager, roots);
}

IoResult<bool> u32_chain_empty(Pager& pager, PageId root) {
    ChainReader reader(pager, root, kU32PerPage, "u32 list");
    for (;;) {
        auto next = reader.next();
        if (!next) return std::unexpected(std::move(next.error()));
        if (next->first == nullptr) return true;
        if (next->second != 0) return false;
    }
}

IoResult<std::vector<std::uint32_t>> read_u32_chain(Pager& pager, PageId root, std::uint64_t expected,
                                                    support::order_scan::OrderStats* stats) {
    std::vector<std::uint32_t> out;
    support::PrefaultWindow window = support::reserve_for_filling(out, reserve_hint(pager, expected, kU32PerPage));
    if (stats != nullptr) *stats = {};
    auto read = read_pages(pager, root, kU32PerPage, "u32 list", [&](const std::uint8_t* entries, std::size_t n) {
        if (n == 0) return;
        const std::size_t at = out.size();
        support::room_for_more(out, window, n);
        out.resize(at + n);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out.data() + at, entries, n * kU32Size);
        } else {
            for (std::size_t k = 0; k < n; ++k) out[at + k] = pager::load_u32(entries + k * kU32Size);
        }
        if (stats != nullptr) {
            const support::order_scan::OrderStats page = support::order_scan::stats({out.data() + at, n});
            stats->most = std::max(stats->most, page.most);
            stats->not_above += page.not_above + (at > 0 && out[at] <= out[at - 1] ? 1 : 0);
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

IoResult<std::vector<IdPair>> read_pair_list(Pager& pager, PageId root) {
    return read_vector<IdPair, kPairSize>(pager, root, kPairsPerPage, "pair list", 0, [](const std::uint8_t* src) {
        return IdPair{pager::load_u32(src), pager::load_u32(src + 4)};
    });
}

IoResult<RecordLocs> read_node_locs(Pager& pager, PageId root, std::uint32_t expected) {
    // The chain's own entry counts decide the length; the header's count only
    // sizes an allocation.
    RecordLocs locs;
    locs.expect(reserve_hint(pager, expected, kNodeLocsPerPage));
    auto read = read_pages(pager, root, kNodeLocsPerPage, "node location list",
                           [&](const std::uint8_t* entries, std::size_t n) {
                               for (std::size_t k = 0; k < n; ++k) {
                                   const std::uint8_t* src = entries + k * kNodeLocSize;
                                   locs.push_back(RecordLoc{pager::load_u32(src), pager::load_u16(src + 4)});
                               }
                           });
    if (!read) return std::unexpected(std::move(read.error()));
    return locs;
}

IoResult<EdgeTopology> read_edge_topo(Pager& pager, PageId root, std::uint32_t expected, std::uint32_t* most_end) {
    EdgeTopology topo;
    const std::size_t hint = reserve_hint(pager, expected, kEdgeTopoPerPage);
    topo.locs.expect(hint);
    support::PrefaultWindow src_window = support::reserve_for_filling(topo.src, hint);
    support::PrefaultWindow tgt_window = support::reserve_for_filling(topo.tgt, hint);
    topo.directed.reserve(hint);
    std::uint32_t most = 0;
    auto read = read_pages(pager, root, kEdgeTopoPerPage, "edge topology list",
                           [&](const std::uint8_t* entries, std::size_t n) {
                               const std::size_t at = topo.src.size();
                               support::room_for_more(topo.src, src_window, n);
                               support::room_for_more(topo.tgt, tgt_window, n);
                               topo.src.resize(at + n);
                               topo.tgt.resize(at + n);
                               std::uint32_t* src_out = topo.src.data() + at;
                               std::uint32_t* tgt_out = topo.tgt.data() + at;
                               // Endpoints, with two maxima so that neither waits on the
                               // other, and each direction flag as a byte 0 or 1 (zeros
                               // past the page's entries, up to a whole word of them).
                               std::uint32_t most_src = 0;
                               std::uint32_t most_tgt = 0;
                               std::array<std::uint8_t, (kEdgeTopoPerPage + 63) / 64 * 64> flags{};
                               for (std::size_t k = 0; k < n; ++k) {
                                   const std::uint8_t* entry = entries + k * kEdgeTopoSize;
                                   const std::uint32_t s = pager::load_u32(entry + 6);
                                   const std::uint32_t t = pager::load_u32(entry + 10);
                                   src_out[k] = s;
                                   tgt_out[k] = t;
                                   most_src = std::max(most_src, s);
                                   most_tgt = std::max(most_tgt, t);
                                   flags[k] = entry[14] != 0 ? 1 : 0;
                               }
                               most = std::max(most, std::max(most_src, most_tgt));
                               // The flags, 64 to a word: eight bytes of 0 or 1 become
                               // eight bits with one multiplication, whose partial
                               // products put byte i's bit at bit 56 + i and nothing
                               // else in the top byte.
                               for (std::size_t k = 0; k < n; k += 64) {
                                   std::uint64_t bits = 0;
                                   for (std::size_t g = 0; g < 8; ++g) {
                                       std::uint64_t eight = 0;
                                       std::memcpy(&eight, flags.data() + k + 8 * g, sizeof eight);
                                       if constexpr (std::endian::native == std::endian::big) eight = std::byteswap(eight);
                                       bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * g);
                                   }
                                   topo.directed.append(bits, static_cast<unsigned>(std::min<std::size_t>(64, n - k)));
                               }
                               topo.locs.append(n, [entries](std::size_t k) {
                                   const std::uint8_t* entry = entries + k * kEdgeTopoSize;
                                   return RecordLoc{pager::load_u32(entry), pager::load_u16(entry + 4)};
                               });
                           });
    if (!read) return std::unexpected(std::move(read.error()));
    if (most_end != nullptr) *most_end = most;
    return topo;
}

IoResult<std::vector<TripleEntry>> read_triple_chain(Pager& pager, PageId root) {
    return read_vector<TripleEntry, kTripleSize>(pager, root, kTriplesPerPage, "adjacency chain", 0,
                                                 [](const std::uint8_t* src) {
                                                     return TripleEntry{pager::load_u32(src),
                                                                        pager::load_u32(src + 4), src[8]};
                                                 });
}

IoResult<std::vector<LabelPostings>> read_label_index(Pager& pager, PageId root, std::uint64_t expected,
                                                      std::vector<support::order_scan::OrderStats>* stats) {
    auto pairs = read_pair_list(pager, root);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    std::vector<LabelPostings> labels;
    labels.reserve(pairs->size());
    if (stats != nullptr) stats->clear();
    // Where each element carries one label, the lists hold one id per
    // element between them: a list is given room for the elements that no
    // list before it held, and as its pages are mapped only as it fills, the
    // room it leaves unused costs no memory. Such unused room is allowed up
    // to two ids per element in all; past that, and once the lists hold an
    // id per element, a list is counted first (its pages read twice from
    // the page cache), so that it is still allocated once and never copied
    // as it grows.
    std::uint64_t listed = 0;
    std::uint64_t unused = 0;
    for (const auto& [label_id, list_root] : *pairs) {
        const std::uint64_t rest = expected > listed ? expected - listed : 0;
        std::uint64_t hint = rest;
        if (rest == 0 || unused + rest > 2 * expected) {
            std::uint64_t count = 0;
            auto counted = read_pages(pager, list_root, kU32PerPage, "u32 list",
                                      [&](const std::uint8_t*, std::size_t n) { count += n; });
            if (!counted) return std::unexpected(std::move(counted.error()));
            hint = count;
        }
        support::order_scan::OrderStats list_stats;
        auto ids = read_u32_chain(pager, list_root, hint, stats != nullptr ? &list_stats : nullptr);
        if (!ids) return std::unexpected(std::move(ids.error()));
        listed += ids->size();
        unused += ids->capacity() - ids->size();
        labels.push_back({label_id, std::move(*ids)});
        if (stats != nullptr) stats->push_back(list_stats);
    }
    return labels;
}

IoResult<AdjacencyArrays> read_adjacency_csr(Pager& pager, PageId root, std::uint32_t node_count,
                                             std::array<support::order_scan::OrderStats, 6>* stats) {
    auto roots = read_u32_chain(pager, root);
    if (!roots) return std::unexpected(std::move(roots.error()));
    if (roots->size() != 6) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("CSR adjacency root expected 6 sub-chains, got {}", roots->size())));
    }
    AdjacencyArrays arrays;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        // Offsets come before their edge list, and their last one is its length.
        const std::uint64_t expected =
            i % 2 == 0 ? std::uint64_t{node_count} + 1 : (arrays[i - 1].empty() ? 0 : arrays[i - 1].back());
        auto values = read_u32_chain(pager, (*roots)[i], expected, stats != nullptr ? &(*stats)[i] : nullptr);
        if (!values) return std::unexpected(std::move(values.error()));
        arrays[i] = std::move(*values);
    }
    return arrays;
}

}  // namespace kelvra::store::disk_index
