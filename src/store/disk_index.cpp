#include "store/disk_index.hpp"

#include <algorithm>
#include <limits>

#include "pager/bytes.hpp"
#include "pager/chain_guard.hpp"
#include "support/format.hpp"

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
// page allocated last. put(dst, i) encodes entry i at dst.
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
        for (std::size_t i = begin; i < end; ++i) put(page.data() + kListHeadSize + (i - begin) * EntrySize, i);
        if (auto written = pager.write_page(*id, page); !written) return std::unexpected(std::move(written.error()));
        next = *id;
    }
    return next;
}

// The pages of a chain and their entry counts, checked against the page
// capacity and against loops; the entries themselves are decoded afterwards.
struct ChainPages {
    std::vector<std::pair<PageId, std::uint16_t>> pages;
    std::size_t total = 0;
};

IoResult<ChainPages> scan_chain(Pager& pager, PageId root, std::size_t per_page, std::string_view what) {
    ChainPages chain;
    pager::ChainGuard guard(what, pager.page_count());
    for (PageId id = root; id != 0;) {
        if (auto ok = guard.enter(id); !ok) return std::unexpected(std::move(ok.error()));
        auto page = pager.view_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        const std::uint16_t count = pager::load_u16(page->data() + kCountOffset);
        if (count > per_page) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "{} page {} holds {} entries, more than the {} that fit", what, id, count, per_page)));
        }
        chain.pages.emplace_back(id, count);
        chain.total += count;
        id = pager::load_u32(page->data() + kNextOffset);
    }
    return chain;
}

// Reads every entry of the chain at `root` in chain order: sized(total) is
// called once with the number of entries, then get(src) once per entry.
template <std::size_t EntrySize, class Sized, class Get>
IoResult<void> read_entries(Pager& pager, PageId root, std::size_t per_page, std::string_view what, Sized sized,
                            Get get) {
    auto chain = scan_chain(pager, root, per_page, what);
    if (!chain) return std::unexpected(std::move(chain.error()));
    sized(chain->total);
    for (const auto& [id, count] : chain->pages) {
        auto page = pager.view_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        for (std::size_t k = 0; k < count; ++k) get(page->data() + kListHeadSize + k * EntrySize);
    }
    return {};
}

// As read_entries, into a vector sized once from the chain's entry counts.
template <class T, std::size_t EntrySize, class Decode>
IoResult<std::vector<T>> read_vector(Pager& pager, PageId root, std::size_t per_page, std::string_view what,
                                     Decode decode) {
    std::vector<T> out;
    auto read = read_entries<EntrySize>(
        pager, root, per_page, what, [&](std::size_t total) { out.reserve(total); },
        [&](const std::uint8_t* src) { out.push_back(decode(src)); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

constexpr std::size_t kU32Size = 4;
constexpr std::size_t kPairSize = 8;
constexpr std::size_t kNodeLocSize = 6;
constexpr std::size_t kEdgeTopoSize = 15;
constexpr std::size_t kTripleSize = 9;

}  // namespace

IoResult<PageId> write_u32_list(Pager& pager, std::span<const std::uint32_t> values) {
    return write_last_chunk_first<kU32Size>(pager, values.size(), kU32PerPage,
                                            [&](std::uint8_t* dst, std::size_t i) { pager::store_u32(dst, values[i]); });
}

IoResult<PageId> write_pair_list(Pager& pager, std::span<const IdPair> pairs) {
    return write_last_chunk_first<kPairSize>(pager, pairs.size(), kPairsPerPage, [&](std::uint8_t* dst, std::size_t i) {
        pager::store_u32(dst, pairs[i].first);
        pager::store_u32(dst + 4, pairs[i].second);
    });
}

IoResult<PageId> write_node_locs(Pager& pager, std::span<const RecordLoc> locs) {
    return write_last_chunk_first<kNodeLocSize>(pager, locs.size(), kNodeLocsPerPage,
                                                [&](std::uint8_t* dst, std::size_t i) {
                                                    pager::store_u32(dst, locs[i].page);
                                                    pager::store_u16(dst + 4, locs[i].slot);
                                                });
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

IoResult<std::vector<std::uint32_t>> read_u32_chain(Pager& pager, PageId root) {
    return read_vector<std::uint32_t, kU32Size>(pager, root, kU32PerPage, "u32 list",
                                                [](const std::uint8_t* src) { return pager::load_u32(src); });
}

IoResult<std::vector<IdPair>> read_pair_list(Pager& pager, PageId root) {
    return read_vector<IdPair, kPairSize>(pager, root, kPairsPerPage, "pair list", [](const std::uint8_t* src) {
        return IdPair{pager::load_u32(src), pager::load_u32(src + 4)};
    });
}

IoResult<std::vector<RecordLoc>> read_node_locs(Pager& pager, PageId root, std::uint32_t /*expected*/) {
    // The chain's own entry counts size the result; the header's count is not trusted for that.
    return read_vector<RecordLoc, kNodeLocSize>(pager, root, kNodeLocsPerPage, "node location list",
                                                [](const std::uint8_t* src) {
                                                    return RecordLoc{pager::load_u32(src), pager::load_u16(src + 4)};
                                                });
}

IoResult<EdgeTopology> read_edge_topo(Pager& pager, PageId root, std::uint32_t /*expected*/) {
    EdgeTopology topo;
    auto read = read_entries<kEdgeTopoSize>(
        pager, root, kEdgeTopoPerPage, "edge topology list",
        [&](std::size_t total) {
            topo.locs.reserve(total);
            topo.src.reserve(total);
            topo.tgt.reserve(total);
            topo.directed.reserve(total);
        },
        [&](const std::uint8_t* src) {
            topo.locs.push_back({pager::load_u32(src), pager::load_u16(src + 4)});
            topo.src.push_back(pager::load_u32(src + 6));
            topo.tgt.push_back(pager::load_u32(src + 10));
            topo.directed.push_back(src[14] != 0);
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return topo;
}

IoResult<std::vector<TripleEntry>> read_triple_chain(Pager& pager, PageId root) {
    return read_vector<TripleEntry, kTripleSize>(pager, root, kTriplesPerPage, "adjacency chain",
                                                 [](const std::uint8_t* src) {
                                                     return TripleEntry{pager::load_u32(src),
                                                                        pager::load_u32(src + 4), src[8]};
                                                 });
}

IoResult<std::vector<LabelPostings>> read_label_index(Pager& pager, PageId root) {
    auto pairs = read_pair_list(pager, root);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    std::vector<LabelPostings> labels;
    labels.reserve(pairs->size());
    for (const auto& [label_id, list_root] : *pairs) {
        auto ids = read_u32_chain(pager, list_root);
        if (!ids) return std::unexpected(std::move(ids.error()));
        labels.push_back({label_id, std::move(*ids)});
    }
    return labels;
}

IoResult<AdjacencyArrays> read_adjacency_csr(Pager& pager, PageId root) {
    auto roots = read_u32_chain(pager, root);
    if (!roots) return std::unexpected(std::move(roots.error()));
    if (roots->size() != 6) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("CSR adjacency root expected 6 sub-chains, got {}", roots->size())));
    }
    AdjacencyArrays arrays;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        auto values = read_u32_chain(pager, (*roots)[i]);
        if (!values) return std::unexpected(std::move(values.error()));
        arrays[i] = std::move(*values);
    }
    return arrays;
}

}  // namespace kelvra::store::disk_index
