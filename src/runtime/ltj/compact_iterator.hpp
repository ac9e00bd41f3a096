// The trie iterator over the compact form of a triple index body.
//
// Only the surface the dispatching iterator calls stands here so far; no
// compact body is built yet (`kCompactFormBuilt`), so none of it is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/triple_pattern.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

class CompactLtjIterator {
public:
    CompactLtjIterator(const TriplePattern&, const CompactTripleIndex&) { unavailable(); }

    std::optional<std::uint32_t> leap(SpoPos, std::uint32_t) { unavailable(); }
    void seek_all(SpoPos, std::vector<std::uint32_t>&) { unavailable(); }
    void down(SpoPos, std::uint32_t) { unavailable(); }
    void up() { unavailable(); }
    std::size_t subtree_size(SpoPos) { unavailable(); }
    bool in_last_level() const { unavailable(); }
    void current_eids_all(std::vector<std::uint32_t>&) { unavailable(); }

private:
    [[noreturn]] static void unavailable() { support::internal_error("the compact triple index form is not built"); }
};

}  // namespace kelvra::runtime::ltj
