// The count of a comma join of two labelled node patterns under equalities
// alone (`PairCount`): `MATCH (a:L ...), (b:M ...) WHERE a.x = b.y AND ...
// RETURN count(*)`. Each side's nodes are those its filters keep over its
// label's columns; each side's keys are read from its columns, and the pairs
// are counted per distinct key without being listed: per right key its
// number of rows, summed over the left rows. Integers compare with integers
// and strings with strings; a null key equals nothing. A key column of any
// other kind (floats, mixed kinds) leaves the count to the pair join.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {

class PairCount {
public:
    // The count of `shape`'s rows, when its pattern is such a join and the
    // aggregate is COUNT(*) alone; absent otherwise.
    static std::optional<PairCount> of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec);

    // The number of pairs; absent when the host reads no columns or a key
    // column is of a kind the count does not compare.
    std::optional<std::uint64_t> run(Host& host) const;

private:
    struct Key {
        std::string_view left;
        std::string_view right;
    };
    const syntax::PathPattern* left_ = nullptr;
    const syntax::PathPattern* right_ = nullptr;
    std::vector<Key> keys_;
};

}  // namespace kelvra::runtime::exec
