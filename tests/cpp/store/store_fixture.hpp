// A pager on a new file in a scratch directory, for tests of the stored
// structures; the bytes of a written file for comparing two writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../pager/temp_dir.hpp"
#include "pager/pager.hpp"

namespace kelvra::testing {

// The bytes of the database file at `path` with its header's graph id, which
// every write draws afresh, zeroed.
inline std::vector<std::uint8_t> file_bytes_without_graph_id(const std::string& path) {
    constexpr std::size_t kGraphIdAt = 0x6c;
    std::vector<std::uint8_t> bytes = read_bytes(path);
    EXPECT_GT(bytes.size(), kGraphIdAt + 8) << path;
    if (bytes.size() > kGraphIdAt + 8) std::fill_n(bytes.begin() + kGraphIdAt, 8, std::uint8_t{0});
    return bytes;
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = pager::Pager::create_with_cache(dir_.file("db"), pager::kDefaultCachePages);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        pager_.emplace(std::move(*created));
    }

    pager::Pager& pager() { return *pager_; }
    std::string path() const { return dir_.file("db"); }
    // Overwrites part of a page, in the file and in the cache.
    void patch(pager::PageId id, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        auto page = pager().read_page(id);
        ASSERT_TRUE(page.has_value());
        std::copy(bytes.begin(), bytes.end(), page->begin() + static_cast<std::ptrdiff_t>(offset));
        ASSERT_TRUE(pager().write_page(id, *page));
    }

private:
    TempDir dir_;
    std::optional<pager::Pager> pager_;
};

}  // namespace kelvra::testing
