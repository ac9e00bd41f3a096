// StatementCache: the statements a connection has compiled, by their text,
// so that running a text again skips what depends on the text alone or on
// the text and the active graph type: parsing, and for a query elaboration,
// type checking and optimization, and for data manipulation the preparation
// of its MATCH part. What depends on the data (plans, candidates, indexes)
// is worked out by every run.
//
// A compiled query is valid only under the graph type it was checked
// against; its entry holds that schema, and a lookup that brings another
// schema finds the query gone (the DEFAULT graph type is inferred anew after
// data changes, so a change of the data may change the schema). The
// connection also empties the cache after every statement that changes the
// catalog or the indexes.
//
// Bounded: holds at most `kCapacity` texts and drops the least recently
// used one first. Entries are shared, so a statement running keeps its own
// even when a statement run meanwhile (from a warnings hook) evicts it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "compile.hpp"
#include "runtime/dm/dm_execution.hpp"
#include "support/hash_map.hpp"
#include "types/variable_type.hpp"

namespace kelvra {

// A query compiled against `schema`.
struct CachedQuery {
    types::Schema schema;
    CompiledQuery compiled;
};

using CachedStatement = std::variant<CachedQuery, runtime::dm::PreparedDm>;

class StatementCache {
public:
    static constexpr std::size_t kCapacity = 64;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    StatementCache(StatementCache&&) noexcept = default;
    StatementCache& operator=(StatementCache&&) noexcept = default;

    // The statement kept for `text`, made the most recently used; null when
    // none is kept.
    std::shared_ptr<const CachedStatement> find(std::string_view text);
    // Keeps `statement` for `text`, replacing what was kept for it.
    void put(std::string_view text, std::shared_ptr<const CachedStatement> statement);
    // Forgets the statement kept for `text`.
    void erase(std::string_view text);
    void clear();
    std::size_t size() const { return entries_.size(); }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const CachedStatement>>;
    // Most recently used first. The keys of `index_` view the entries' texts,
    // which a list never moves.
    std::list<Entry> entries_;
    support::HashMap<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace kelvra
