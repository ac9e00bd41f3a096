// Pattern extraction: a concatenation (or a join of such) decomposed into
// triple patterns over numbered node variables, with node filters and one
// record per edge pattern (its endpoints, variable, kind and label
// requirement).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/triple_pattern.hpp"
#include "support/hash_map.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::ltj {

enum class EdgeKind : std::uint8_t { Right = 0, Left = 1, Undirected = 2, AnyDirection = 3 };

// A filter and the variables it reads.
struct ExtractedFilter {
    std::vector<std::uint8_t> vars;
    FilterKind kind;
};

// One edge pattern: the variables of its triple's S and O, its variable name
// (when it has one), its kind, its label requirement, and the descriptor its
// edges must also match when the other parts do not capture it (else null).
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
    // Variable names; a name's position is its variable number.
    std::vector<std::string> names;
    std::vector<ExtractedFilter> filters;
    // The numbers of the fresh variables (anonymous nodes, free labels).
    std::vector<std::uint8_t> hidden;
    std::vector<EdgeRecord> edges;
    // Ranges of triples, one per side of a join that produced triples.
    std::vector<std::pair<std::size_t, std::size_t>> segments;

    // The number of a named (not fresh) variable.
    std::optional<std::uint8_t> named(std::string_view name) const;
    bool is_hidden(std::uint8_t var) const;

    // Named variable to number; fresh variables are not in it, so a query
    // variable never meets one.
    support::HashMap<std::string, std::uint8_t> by_name;
};

// The decomposition of `pattern`, label constants taken from `index` and, for
// any-direction edges when it is given, from `anydir`; absent when the
// pattern does not decompose.
std::optional<Decomposition> decompose(const syntax::PathPattern& pattern, const TripleIndex& index,
                                       const TripleIndex* anydir);

}  // namespace kelvra::runtime::ltj
