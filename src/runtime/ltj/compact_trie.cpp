// The compact form of a triple index body.
#include "runtime/ltj/compact_trie.hpp"

#include "support/error.hpp"

namespace kelvra::runtime::ltj {

CompactTripleIndex CompactTripleIndex::from_raw(std::vector<EdgeTuple> tuples) {
    KELVRA_CHECK(kCompactFormBuilt, "the compact triple index form is not built");
    CompactTripleIndex out;
    out.raw_len = tuples.size();
    return out;
}

}  // namespace kelvra::runtime::ltj
