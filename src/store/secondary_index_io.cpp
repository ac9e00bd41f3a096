/*
 * Stores and loads the declared secondary-index definitions as JSON text in a SecondaryIndex blob
 * chain. Writing sends an IndexSpec list through declared_only, then to_json, then
 * blob_chain::replace, which answers the new root. Reading runs blob_chain::read, then parse with
 * decode_spec on each array element, and read_specs turns each kind number into an IndexKind. An
 * empty list is written as no text, and an empty text reads back as an empty list.
 */
#include "store/secondary_index_io.hpp"

#include <array>
#include <optional>

#include "json/decode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/blob_chain.hpp"

namespace kelvra::store {

namespace secondary_index_io {

namespace {

// The definitions are two levels deep; skipped keys may nest further.
constexpr std::size_t kMaxDepth = 128;

// decode_spec uses the positions in this table as field numbers (0 name, 1 label, 2 prop, 3 kind),
// so reordering it changes which member each key fills.
constexpr std::array<std::string_view, 4> kFields = {"name", "label", "prop", "kind"};

std::expected<PersistedSpec, json::Error> decode_spec(const json::Value& object) {
    if (!object.is_object()) return std::unexpected(json::invalid_type(object, "struct PersistedSpec"));
    PersistedSpec spec;
    // Each kFields entry has one flag, so a repeated key is rejected at once and an absent one is
    // reported after the loop.
    std::array<bool, kFields.size()> seen{};
    for (const json::Member& member : object.members()) {
        std::size_t field = 0;
        while (field < kFields.size() && kFields[field] != member.key) ++field;
        if (field == kFields.size()) continue;
        if (seen[field]) return std::unexpected(json::duplicate_field(member));
        seen[field] = true;
        const json::Value& value = member.value;
        if (field == 3) {
            if (value.kind() != json::Kind::Int && value.kind() != json::Kind::UInt) {
                return std::unexpected(json::invalid_type(value, "u8"));
            }
            const auto number = value.to_uint64();
            // An Int or UInt that to_uint64 gives no value for, or one above 255, is
            // invalid_value: 255 is stored as is, while 256 fails.
            if (!number || *number > 255) return std::unexpected(json::invalid_value(value, "u8"));
            spec.kind = static_cast<std::uint8_t>(*number);
            continue;
        }
        if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
        // Only fields 0, 1 and 2 reach here, because the kind branch ends with continue.
        std::string& target = field == 0 ? spec.name : field == 1 ? spec.label : spec.prop;
        target = value.as_string();
    }
    // The check runs in kFields order, so when several keys are absent the error names the first,
    // e.g. "label" before "kind".
    for (std::size_t field = 0; field < kFields.size(); ++field) {
        if (!seen[field]) return std::unexpected(json::missing_field(object, kFields[field]));
    }
    return spec;
}

}  // namespace

}  // namespace secondary_index_io

// read_specs maps the stored number back: 0 gives Hash and any other value gives BTree.
PersistedSpec PersistedSpec::from(const IndexSpec& spec) {
    return {spec.name, spec.label, spec.prop, static_cast<std::uint8_t>(spec.kind)};
}

namespace secondary_index_io {

// Every object gets its keys in the same order (name, label, prop, kind), and an empty span gives
// an array with no objects.
std::string to_json(std::span<const PersistedSpec> specs) {
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    for (const PersistedSpec& spec : specs) {
        writer.begin_object();
        writer.key("name");
        writer.string(spec.name);
        writer.key("label");
        writer.string(spec.label);
        writer.key("prop");
        writer.string(spec.prop);
        writer.key("kind");
        writer.uint64(spec.kind);
        writer.end_object();
    }
    writer.end_array();
    return out;
}

std::expected<std::vector<PersistedSpec>, json::Error> parse(std::string_view text) {
    auto document = json::parse(text, kMaxDepth);
    if (!document) return std::unexpected(std::move(document.error()));
    const json::Value root = document->root();
    if (!root.is_array()) return std::unexpected(json::invalid_type(root, "a sequence"));
    std::vector<PersistedSpec> specs;
    specs.reserve(root.size());
    for (const json::Value& element : root.elements()) {
        auto spec = decode_spec(element);
        // Parsing stops at the first element that fails to decode, and no partial list is
        // returned.
        if (!spec) return std::unexpected(std::move(spec.error()));
        specs.push_back(std::move(*spec));
    }
    return specs;
}

support::IoResult<pager::PageId> write_persisted(pager::Pager& pager, std::span<const PersistedSpec> specs,
                                                 pager::PageId old_root) {
    std::optional<std::string> text;
    // With no definitions, no text is built and replace receives nullopt rather than an empty
    // string.
    if (!specs.empty()) text = to_json(specs);
    return blob_chain::replace(pager, pager::PageType::SecondaryIndex,
                               text ? std::optional<std::string_view>(*text) : std::nullopt,
                               &pager::FileHeader::index_spec_root, old_root);
}

support::IoResult<std::vector<PersistedSpec>> read_persisted(pager::Pager& pager, pager::PageId root) {
    auto text = blob_chain::read(pager, root, pager::PageType::SecondaryIndex);
    if (!text) return std::unexpected(std::move(text.error()));
    // An empty text, as from root 0 or an empty chain, means no definitions and is never parsed.
    if (text->empty()) return std::vector<PersistedSpec>{};
    auto specs = parse(*text);
    // A decoder error becomes an InvalidData I/O error whose message is the decoder's, prefixed
    // with "ddl-index: ".
    if (!specs) return support::io_fail(support::IoError::invalid_data("ddl-index: " + specs.error().to_string()));
    return std::move(*specs);
}

std::vector<PersistedSpec> declared_only(std::span<const IndexSpec> specs) {
    std::vector<PersistedSpec> out;
    for (const IndexSpec& spec : specs) {
        if (!spec.is_auto) out.push_back(PersistedSpec::from(spec));
    }
    return out;
}

support::IoResult<pager::PageId> write_specs(pager::Pager& pager, std::span<const IndexSpec> specs,
                                             pager::PageId old_root) {
    return write_persisted(pager, declared_only(specs), old_root);
}

support::IoResult<std::vector<DeclaredSpec>> read_specs(pager::Pager& pager, pager::PageId root) {
    auto stored = read_persisted(pager, root);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::vector<DeclaredSpec> out;
    out.reserve(stored->size());
    for (PersistedSpec& spec : *stored) {
        // The strings are moved out of the list just read, which is dropped afterwards; a stored 1
        // and a stored 7 both give BTree.
        out.push_back({std::move(spec.name), std::move(spec.label), std::move(spec.prop),
                       spec.kind == 0 ? IndexKind::Hash : IndexKind::BTree});
    }
    return out;
}

}  // namespace secondary_index_io

}  // namespace kelvra::store
