// The graph-type catalog of one database: the named graph types, the name of
// the active one, the outcome of the last validation per type, and the
// reserved type DEFAULT whose schema is inferred from the data. The catalog
// does no I/O, inference or validation; it produces and consumes its JSON text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "types/variable_type.hpp"
#include "typing/type_json.hpp"

namespace kelvra::store {

// The reserved type, always spelled so in messages and as a key.
inline constexpr std::string_view kDefaultTypeName = "DEFAULT";

// JSON nesting admitted when reading catalog text: every type the stored-type
// layer can hold, with the two levels the catalog document adds around it.
// Register refuses a schema that would not read back under this limit.
inline constexpr std::size_t kCatalogJsonDepth = typing::kStoredTypeJsonDepth;

// True for a name of exactly seven bytes equal to "default" once the ASCII
// letters A-Z are folded to lower case (no other byte is folded).
bool is_reserved_name(std::string_view name);

// Whole seconds from 1970-01-01T00:00:00Z to t; 0 for an earlier time.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
// unix_seconds of the system clock's present time.
std::uint64_t unix_seconds_now();

// The outcome of one validation of the data against a graph type.
struct ValidationStatus {
    std::uint32_t against_node_count = 0;
    std::uint32_t against_edge_count = 0;
    // Node violations plus edge violations.
    std::uint32_t violations = 0;
    std::uint64_t validated_at_unix = 0;

    friend bool operator==(const ValidationStatus&, const ValidationStatus&) = default;
};

// One entry of GraphTypeCatalog::list; the name is borrowed from the catalog
// and valid until the catalog next changes.
struct ListedType {
    std::string_view name;
    bool active = false;

    friend bool operator==(const ListedType&, const ListedType&) = default;
};

// Name-keyed maps ordered by the names' bytes (a proper prefix first), with
// lookups by string_view.
using TypeMap = std::map<std::string, types::Schema, std::less<>>;
using ValidationMap = std::map<std::string, ValidationStatus, std::less<>>;

// Invariants:
// - register_type and drop never create or remove DEFAULT; only
//   install_default and refresh_default write it, and nothing removes it.
// - A validation record refers to the schema currently stored under its name:
//   replacing or dropping a schema removes the record (record_validation may
//   still file one under a name with no type).
// - Every stored schema reads back from the catalog's JSON text.
// Schemas are held by their shared handles; the catalog never copies their
// lists, and copying a catalog shares them.
class GraphTypeCatalog {
public:
    // The empty catalog: version 1, no types, no active name, no validations,
    // not stale.
    GraphTypeCatalog() = default;

    // Stores `schema` under `name`, replacing an earlier schema of that name
    // and forgetting its validation record. The active name is not touched, so
    // re-registering the active type changes the active schema at once. Fails,
    // changing nothing, for a reserved name or a schema too deeply nested to
    // be read back. (`register` is a keyword, hence the name.)
    std::expected<void, std::string> register_type(std::string name, types::Schema schema);

    // Removes the type `name` with its validation record; the active name
    // becomes absent when it named the type. Fails, changing nothing, for a
    // reserved name or a name that is not stored.
    std::expected<void, std::string> drop(std::string_view name);

    // Makes the stored type `name` the active one; fails, changing nothing,
    // when no such type is stored (DEFAULT included). default_stale is kept.
    std::expected<void, std::string> set_active(std::string_view name);

    // Every stored type in key order, flagged when it is the active one.
    std::vector<ListedType> list() const;

    // The validation record of `name`, or null.
    const ValidationStatus* validation_for(std::string_view name) const;

    // Files `status` under `name`, replacing an earlier record; the name need
    // not be a stored type.
    void record_validation(std::string_view name, const ValidationStatus& status);

    // Stores an inferred schema as DEFAULT (its validation record dropped),
    // makes DEFAULT active and clears default_stale.
    void install_default(types::Schema schema);

    // Makes DEFAULT the active name; marks it stale when no DEFAULT schema is
    // stored, and otherwise keeps the flag as it was.
    void activate_default_lazily();

    // The store's refresh after inferring the data's schema: stores it as
    // DEFAULT (its validation record dropped) and clears default_stale,
    // leaving the active name alone.
    void refresh_default(types::Schema schema);

    // Set after every successful data change: DEFAULT must be inferred again
    // before its schema is next used.
    void mark_default_stale() { default_stale_ = true; }

    // True when DEFAULT must be inferred before its schema is used: it is
    // marked stale or not stored at all.
    bool default_needs_refresh() const { return default_stale_ || !types_.contains(kDefaultTypeName); }

    // The schema stored under `name`, or null.
    const types::Schema* find(std::string_view name) const;
    // The schema stored under the active name, or null when there is no
    // active name or it names no stored type.
    const types::Schema* active_schema() const;

    std::uint32_t version() const { return version_; }
    const TypeMap& types() const { return types_; }
    const std::optional<std::string>& active() const { return active_; }
    const ValidationMap& validations() const { return validations_; }
    bool default_stale() const { return default_stale_; }

    // Appends the compact catalog text: "version", "types", "active",
    // "validations" in this order; default_stale is not written.
    void append_json(std::string& out) const;
    std::string to_json() const;

    // Reads catalog text. Keys may come in any order and unknown keys are
    // skipped; "types" is required, "version" defaults to 1, "active" and
    // "validations" to absent and empty. A repeated type name keeps its later
    // schema. Errors carry the reader's position.
    static std::expected<GraphTypeCatalog, json::Error> from_json(std::string_view text);

    friend bool operator==(const GraphTypeCatalog&, const GraphTypeCatalog&) = default;

private:
    std::uint32_t version_ = 1;
    TypeMap types_;
    std::optional<std::string> active_;
    ValidationMap validations_;
    bool default_stale_ = false;

    void store_default(types::Schema schema);
};

}  // namespace kelvra::store
