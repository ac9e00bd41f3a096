// The file header held in page 0: its in-memory form FileHeader, the page image
// it is written as and read from, and the per-file graph identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pager/page.hpp"
#include "support/error.hpp"

namespace kelvra::pager {

inline constexpr std::uint16_t kFormatVersion = 2;
inline constexpr std::uint16_t kOldestReadableVersion = 1;

// Every field of page 0 but the magic and the zero fill. Roots are page ids of
// the first page of a structure; 0 means the structure is absent.
struct FileHeader {
    std::uint16_t version = kFormatVersion;
    std::uint32_t page_size = kPageSize;
    std::uint32_t page_count = 1;
    std::uint32_t free_list_head = 0;
    std::uint32_t node_count = 0;
    std::uint32_t edge_count = 0;
    std::uint32_t string_table_root = 0;
    // Zero in files this system creates; kept as read and written back unchanged.
    std::uint32_t reserved_a = 0;
    std::uint32_t reserved_b = 0;
    std::uint32_t node_label_index_root = 0;
    std::uint32_t adjacency_root = 0;
    std::uint32_t edge_label_index_root = 0;
    std::uint32_t node_locs_root = 0;
    std::uint32_t edge_topo_root = 0;
    std::uint32_t catalog_root = 0;
    std::uint32_t csr_root = 0;
    std::uint32_t index_spec_root = 0;
    std::uint32_t name_table_root = 0;
    std::uint64_t graph_id = 0;
    // Absent when the stored field is empty or not valid UTF-8.
    std::optional<std::string> active_type_name;

    // The page 0 image. The active type name keeps at most its first 31 bytes,
    // so the 32-byte field always ends with a zero byte.
    Page to_page() const;
    // Decodes page 0; fails with InvalidData "not a GQL database file (bad magic)"
    // unless the page opens with "DIRIZ" and a zero byte. The version is not checked here.
    static support::IoResult<FileHeader> from_page(PageView page);

    bool operator==(const FileHeader&) const = default;
};

namespace header {

// A new identity for a file's graph: 64 bits from the operating system's random
// source with the lowest bit set, so it is odd and never 0, and two calls differ.
std::uint64_t new_graph_id();

}  // namespace header

}  // namespace kelvra::pager
