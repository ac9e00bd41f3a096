/*
 * Encodes FileHeader into the fixed page-0 layout and decodes it back, using one offset table for
 * the u32 fields so both directions share the same positions. Encoding starts from an all-zero
 * page and writes the magic, the version, each table field, the truncated active type name and the
 * graph id; decoding checks the magic first, then reads the same offsets. new_graph_id draws a
 * file identity from getrandom and falls back to a hash of clock readings and the process id.
 */
#include "pager/header.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "pager/bytes.hpp"
#include "support/hash_map.hpp"
#include "support/unicode.hpp"

namespace kelvra::pager {

namespace {

constexpr std::uint8_t kMagic[6] = {'D', 'I', 'R', 'I', 'Z', 0};
// The active type name occupies bytes 0x40..0x5f, between the u32 at 0x3c and the csr root at
// 0x60.
constexpr std::size_t kActiveNameOffset = 0x40;
constexpr std::size_t kActiveNameWidth = 32;

// The u32 fields of the header with their offsets, in one table so that the
// writer and the reader cannot drift apart.
struct U32Field {
    std::size_t offset;
    // A pointer to a FileHeader member, so one loop can read or write every field through
    // this->*member.
    std::uint32_t FileHeader::*member;
};
constexpr U32Field kU32Fields[] = {
    {0x08, &FileHeader::page_size},
    {0x0c, &FileHeader::page_count},
    {0x10, &FileHeader::free_list_head},
    {0x14, &FileHeader::node_count},
    {0x18, &FileHeader::edge_count},
    {0x1c, &FileHeader::string_table_root},
    {0x20, &FileHeader::reserved_a},
    {0x24, &FileHeader::reserved_b},
    {0x28, &FileHeader::node_label_index_root},
    {0x2c, &FileHeader::adjacency_root},
    {0x30, &FileHeader::edge_label_index_root},
    {0x34, &FileHeader::node_locs_root},
    {0x38, &FileHeader::edge_topo_root},
    {0x3c, &FileHeader::catalog_root},
    {0x60, &FileHeader::csr_root},
    {0x64, &FileHeader::index_spec_root},
    {0x68, &FileHeader::name_table_root},
};
constexpr std::size_t kVersionOffset = 0x06;
// The u64 graph id occupies 0x6c..0x73, after the last u32 field at 0x68.
constexpr std::size_t kGraphIdOffset = 0x6c;

}  // namespace

Page FileHeader::to_page() const {
    // Value-initialisation zeroes the page, so unused bytes and the padding after a short name
    // stay 0.
    Page page{};
    std::memcpy(page.data(), kMagic, sizeof kMagic);
    store_u16(page.data() + kVersionOffset, version);
    for (const auto& field : kU32Fields) store_u32(page.data() + field.offset, this->*field.member);
    if (active_type_name) {
        // E.g. a 40-byte name copies 31 bytes, and byte 0x5f keeps its zero.
        const std::size_t n = std::min(active_type_name->size(), kActiveNameWidth - 1);
        std::memcpy(page.data() + kActiveNameOffset, active_type_name->data(), n);
    }
    store_u64(page.data() + kGraphIdOffset, graph_id);
    return page;
}

support::IoResult<FileHeader> FileHeader::from_page(PageView page) {
    // Compares all six magic bytes, including the trailing zero, against the start of the page.
    if (!std::equal(std::begin(kMagic), std::end(kMagic), page.begin())) {
        return support::io_fail(support::IoError::invalid_data("not a GQL database file (bad magic)"));
    }
    FileHeader h;
    h.version = load_u16(page.data() + kVersionOffset);
    for (const auto& field : kU32Fields) h.*field.member = load_u32(page.data() + field.offset);
    h.graph_id = load_u64(page.data() + kGraphIdOffset);
    const char* name = reinterpret_cast<const char*>(page.data() + kActiveNameOffset);
    // strnlen caps the length at 32, so a field with no zero byte is read as its full 32 bytes.
    const std::string_view stored(name, ::strnlen(name, kActiveNameWidth));
    if (!stored.empty() && support::is_valid_utf8(stored)) h.active_type_name = std::string(stored);
    return h;
}

namespace header {

std::uint64_t new_graph_id() {
    std::uint64_t id = 0;
    std::size_t got = 0;
    auto* out = reinterpret_cast<unsigned char*>(&id);
    while (got < sizeof id) {
        const ssize_t n = ::getrandom(out + got, sizeof id - got, 0);
        // An error or a zero return ends the attempts and leads to the clock fallback below.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof id) {
        // No random source: the wall clock in nanoseconds, the process id and a
        // monotonic reading still tell two files written by this process apart.
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        const auto mono = std::chrono::steady_clock::now().time_since_epoch();
        id = support::hash_combine(
            support::hash_combine(static_cast<std::uint64_t>(
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
                                  static_cast<std::uint64_t>(::getpid())),
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(mono).count()));
    }
    // Setting bit 0 makes the id odd, so it is never 0 even when the random bytes or the hash are
    // all zero.
    return id | 1;
}

}  // namespace header

}  // namespace kelvra::pager
