// Pattern extraction: a concatenation (or a join of such) decomposed into
// triple patterns over numbered node variables, node filters and edge records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/trie_iterator.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "support/hash_map.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::ltj {

enum class EdgeKind : std::uint8_t { Right = 0, Left = 1, Undirected = 2, AnyDirection = 3 };

// A filter and the variables it reads.
struct ExtractedFilter {
    std::vector<std::uint8_t> vars;
    FilterKind kind;
};

// One edge pattern: its triple's S and O variables, its name, kind, label
// requirement and a descriptor its edges must also match (else null).
struct EdgeRecord {
    std::uint8_t s = 0;
    std::uint8_t o = 0;
    std::optional<std::string> var;
    EdgeKind kind = EdgeKind::Right;
    EdgeLabelReq label_req;
    const syntax::Descriptor* check = nullptr;
};

struct Decomposition {
    std::vector<TriplePattern> triples;
    std::vector<std::string> names;  // by variable number
    std::vector<ExtractedFilter> filters;
    std::vector<std::uint8_t> hidden;  // fresh variables (anonymous nodes, free labels)
    std::vector<EdgeRecord> edges;
    // Ranges of triples, one per side of a join that produced triples.
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    // Named (not fresh) variables to their numbers.
    support::HashMap<std::string, std::uint8_t> by_name;

    std::optional<std::uint8_t> named(std::string_view name) const;
    bool is_hidden(std::uint8_t var) const;
};

// The decomposition of `pattern` with label constants of `index` (of `anydir`
// for any-direction edges); absent when the pattern does not decompose.
std::optional<Decomposition> decompose(const syntax::PathPattern& pattern, const TripleIndex& index,
                                       const TripleIndex* anydir);

}  // namespace kelvra::runtime::ltj
