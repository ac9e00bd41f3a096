// The graph-type catalog: its operations and its JSON text.
#include "store/catalog.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "json/decode.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::store {
namespace {

// Levels the catalog document puts around a stored schema: the document
// object and the "types" object.
constexpr std::size_t kLevelsAroundSchema = 2;
// The depth left for a schema inside the catalog document, so a stored schema plus its two
// surrounding levels still parses within kCatalogJsonDepth.
constexpr std::size_t kMaxSchemaJsonDepth = kCatalogJsonDepth - kLevelsAroundSchema;

std::string not_found(std::string_view name) { return support::format("graph type '{}' not found", name); }

// The deepest nesting of arrays and objects in compact JSON text written by
// this system (brackets inside strings are skipped).
std::size_t json_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // Tracks the deepest level reached; e.g. {"a":[{}]} reaches depth 3.
            if (++depth > deepest) deepest = depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// Measures the schema by writing it as JSON, the same form the catalog text stores it in.
std::size_t schema_json_depth(const types::Schema& schema) { return json_depth(typing::to_json(schema)); }

void append_uint(std::string& out, std::uint64_t v) {
    // 24 bytes hold the 20 digits of the largest u64.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// --- Reading ---

// An unsigned integer of at most `max`, worded as the reader of `expected`
// ("u32", "u64") words it.
std::expected<std::uint64_t, json::Error> read_unsigned(const json::Value& v, std::uint64_t max,
                                                        std::string_view expected) {
    // An integer above `max` is an invalid value rather than an invalid type; e.g. 4294967296 read
    // as a u32 fails as a value, while a string fails as a type.
    if (auto n = v.to_uint64(); n && *n <= max) return *n;
    if (v.kind() == json::Kind::Int || v.kind() == json::Kind::UInt) return std::unexpected(json::invalid_value(v, expected));
    return std::unexpected(json::invalid_type(v, expected));
}

std::expected<std::uint32_t, json::Error> read_u32(const json::Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
}

// Marks field `index` of an object as read; fails when it was read before.
std::expected<void, json::Error> mark_seen(unsigned& seen, unsigned index, const json::Member& m) {
    // One bit per field index in `seen`; the objects read here have four fields each.
    if (seen & (1u << index)) return std::unexpected(json::duplicate_field(m));
    seen |= 1u << index;
    return {};
}

std::expected<ValidationStatus, json::Error> read_status(const json::Value& v) {
    static constexpr std::string_view kFields[] = {"against_node_count", "against_edge_count", "violations",
                                                   "validated_at_unix"};
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct ValidationStatus"));
    ValidationStatus status;
    // The first three field indices map to these counts; the fourth, validated_at_unix, is the
    // only u64 and is read apart.
    std::uint32_t* counts[] = {&status.against_node_count, &status.against_edge_count, &status.violations};
    unsigned seen = 0;
    for (json::Member m : v.members()) {
        unsigned field = 0;
        while (field < std::size(kFields) && kFields[field] != m.key) ++field;
        // Members with other keys are ignored.
        if (field == std::size(kFields)) continue;
        if (auto ok = mark_seen(seen, field, m); !ok) return std::unexpected(std::move(ok.error()));
        if (field < std::size(counts)) {
            auto n = read_u32(m.value);
            if (!n) return std::unexpected(std::move(n.error()));
            *counts[field] = *n;
        } else {
            auto t = read_unsigned(m.value, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!t) return std::unexpected(std::move(t.error()));
            status.validated_at_unix = *t;
        }
    }
    // All four fields are required; the first missing one in field order is reported.
    for (unsigned field = 0; field < std::size(kFields); ++field)
        if (!(seen & (1u << field))) return std::unexpected(json::missing_field(v, kFields[field]));
    return status;
}

}  // namespace

// Compares the name, with ASCII upper case lowered, against "default", so "Default" and "DEFAULT"
// are both reserved.
bool is_reserved_name(std::string_view name) {
    if (name.size() != kDefaultTypeName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "default"[i]) return false;
    }
    return true;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Times before the epoch clamp to 0.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

// --- Operations ---

std::expected<void, std::string> GraphTypeCatalog::register_type(std::string name, types::Schema schema) {
    if (is_reserved_name(name))
        return std::unexpected(support::format(
            "{} is a reserved graph type name and cannot be created with CREATE GRAPH TYPE", kDefaultTypeName));
    // A schema nested deeper than kMaxSchemaJsonDepth is refused, so what is registered fits the
    // depth the catalog text is parsed with.
    if (std::size_t depth = schema_json_depth(schema); depth > kMaxSchemaJsonDepth)
        return std::unexpected(
            support::format("graph type '{}' is nested {} levels deep, more than the {} levels that can be stored",
                            name, depth, kMaxSchemaJsonDepth));
    // A new or replaced schema loses any earlier validation result, which was taken against the
    // old definition.
    validations_.erase(name);
    // Registering an existing name replaces its schema.
    types_.insert_or_assign(std::move(name), std::move(schema));
    return {};
}

std::expected<void, std::string> GraphTypeCatalog::drop(std::string_view name) {
    if (is_reserved_name(name))
        return std::unexpected(
            support::format("{} is a reserved graph type and cannot be dropped", kDefaultTypeName));
    auto it = types_.find(name);
    if (it == types_.end()) return std::unexpected(not_found(name));
    types_.erase(it);
    if (auto v = validations_.find(name); v != validations_.end()) validations_.erase(v);
    // Dropping the active type leaves no type active.
    if (active_ && *active_ == name) active_.reset();
    return {};
}

std::expected<void, std::string> GraphTypeCatalog::set_active(std::string_view name) {
    if (!types_.contains(name)) return std::unexpected(not_found(name));
    active_ = std::string(name);
    return {};
}

std::vector<ListedType> GraphTypeCatalog::list() const {
    std::vector<ListedType> out;
    out.reserve(types_.size());
    // One row per type, in the map's iteration order, flagged when it is the active one.
    for (const auto& [name, schema] : types_) out.push_back({name, active_ && *active_ == name});
    return out;
}

const ValidationStatus* GraphTypeCatalog::validation_for(std::string_view name) const {
    auto it = validations_.find(name);
    return it == validations_.end() ? nullptr : &it->second;
}

void GraphTypeCatalog::record_validation(std::string_view name, const ValidationStatus& status) {
    auto it = validations_.find(name);
    // Inserts or overwrites the status for the name; whether such a type exists is not checked.
    if (it == validations_.end()) validations_.emplace(std::string(name), status);
    else it->second = status;
}

void GraphTypeCatalog::store_default(types::Schema schema) {
    // Inference keeps what it builds within the stored-type limits.
    KELVRA_CHECK(schema_json_depth(schema) <= kMaxSchemaJsonDepth, "inferred DEFAULT schema nests too deeply to store");
    // Replacing DEFAULT drops its recorded validation result.
    if (auto v = validations_.find(kDefaultTypeName); v != validations_.end()) validations_.erase(v);
    if (auto t = types_.find(kDefaultTypeName); t != types_.end()) t->second = std::move(schema);
    else types_.emplace(std::string(kDefaultTypeName), std::move(schema));
    // The stored DEFAULT now matches what was inferred, clearing the flag activate_default_lazily
    // sets.
    default_stale_ = false;
}

void GraphTypeCatalog::install_default(types::Schema schema) {
    store_default(std::move(schema));
    // Unlike refresh_default, also makes DEFAULT the active type.
    active_ = std::string(kDefaultTypeName);
}

void GraphTypeCatalog::refresh_default(types::Schema schema) { store_default(std::move(schema)); }

void GraphTypeCatalog::activate_default_lazily() {
    active_ = std::string(kDefaultTypeName);
    // Names DEFAULT active before any schema for it is stored; the stale flag records that one is
    // still needed, and active_schema gives null until store_default runs.
    if (!types_.contains(kDefaultTypeName)) default_stale_ = true;
}

const types::Schema* GraphTypeCatalog::find(std::string_view name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : &it->second;
}

// Null when no type is active or the active name has no schema.
const types::Schema* GraphTypeCatalog::active_schema() const { return active_ ? find(*active_) : nullptr; }

// --- JSON text ---

void GraphTypeCatalog::append_json(std::string& out) const {
    out.append("{\"version\":");
    append_uint(out, version_);
    out.append(",\"types\":{");
    bool first = true;
    for (const auto& [name, schema] : types_) {
        if (!first) out.push_back(',');
        first = false;
        json::append_string(out, name);
        out.push_back(':');
        typing::append_json(out, schema);
    }
    out.append("},\"active\":");
    // null when no type is active, which from_json reads back as no active type.
    if (active_) json::append_string(out, *active_);
    else out.append("null");
    out.append(",\"validations\":{");
    first = true;
    for (const auto& [name, status] : validations_) {
        if (!first) out.push_back(',');
        first = false;
        json::append_string(out, name);
        out.append(":{\"against_node_count\":");
        append_uint(out, status.against_node_count);
        out.append(",\"against_edge_count\":");
        append_uint(out, status.against_edge_count);
        out.append(",\"violations\":");
        append_uint(out, status.violations);
        out.append(",\"validated_at_unix\":");
        append_uint(out, status.validated_at_unix);
        out.push_back('}');
    }
    // Closes the validations object and then the document.
    out.append("}}");
}

std::string GraphTypeCatalog::to_json() const {
    std::string out;
    append_json(out);
    return out;
}

std::expected<GraphTypeCatalog, json::Error> GraphTypeCatalog::from_json(std::string_view text) {
    static constexpr std::string_view kFields[] = {"version", "types", "active", "validations"};
    enum Field : unsigned { Version, Types, Active, Validations };

    // Parsing stops at kCatalogJsonDepth, which is why register_type bounds schema depth.
    auto doc = json::parse(text, kCatalogJsonDepth);
    if (!doc) return std::unexpected(std::move(doc.error()));
    json::Value root = doc->root();
    if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct GraphTypeCatalog"));

    GraphTypeCatalog catalog;
    unsigned seen = 0;
    for (json::Member m : root.members()) {
        unsigned field = 0;
        while (field < std::size(kFields) && kFields[field] != m.key) ++field;
        if (field == std::size(kFields)) continue;  // other members are skipped
        // A repeated top-level key is an error rather than the last one winning.
        if (auto ok = mark_seen(seen, field, m); !ok) return std::unexpected(std::move(ok.error()));
        const json::Value& v = m.value;
        switch (field) {
            case Version: {
                auto n = read_u32(v);
                if (!n) return std::unexpected(std::move(n.error()));
                catalog.version_ = *n;
                break;
            }
            case Types:
                if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                // Inside "types" a repeated name replaces the earlier schema; mark_seen is not
                // used at this level.
                for (json::Member t : v.members()) {
                    auto schema = typing::read_schema(t.value);
                    if (!schema) return std::unexpected(std::move(schema.error()));
                    catalog.types_.insert_or_assign(std::string(t.key), std::move(*schema));
                }
                break;
            case Active:
                if (v.is_null()) catalog.active_.reset();
                else if (v.is_string()) catalog.active_ = std::string(v.as_string());
                else return std::unexpected(json::invalid_type(v, "a string"));
                break;
            case Validations:
                if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                // As for types, a repeated name inside "validations" replaces the earlier status.
                for (json::Member r : v.members()) {
                    auto status = read_status(r.value);
                    if (!status) return std::unexpected(std::move(status.error()));
                    catalog.validations_.insert_or_assign(std::string(r.key), *status);
                }
                break;
        }
    }
    // Only "types" is required; a missing version, active or validations member leaves the value a
    // newly constructed catalog holds.
    if (!(seen & (1u << Types))) return std::unexpected(json::missing_field(root, "types"));
    return catalog;
}

}  // namespace kelvra::store
