// The stored JSON form of graph types: the iterative writer and the iterative
// strict reader with its serde-style messages.
#include "typing/type_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include "json/decode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::typing {

// ---------------------------------------------------------------------------
// Writing

namespace {

// One pending piece of output: literal JSON text, a JSON string, a number, or
// a type still to be written.
struct Piece {
    // Text is appended as raw JSON, String is escaped through json::append_string, and Number is
    // printed in decimal. The other tags point at a type still to be expanded.
    enum class Tag : std::uint8_t { Text, String, Number, Simple, Property, Label, Descriptor, Variable };
    Tag tag = Tag::Text;
    // Points at the value named by the tag and is cast back in expand. The value is not owned, so
    // it must outlive the write.
    const void* type = nullptr;
    // A view only. It refers to string literals, or to names stored inside the types being
    // written.
    std::string_view text;
    std::uint64_t number = 0;

    static Piece lit(std::string_view t) { return {Tag::Text, nullptr, t, 0}; }
    static Piece str(std::string_view s) { return {Tag::String, nullptr, s, 0}; }
    static Piece num(std::uint64_t n) { return {Tag::Number, nullptr, {}, n}; }
    // Each overload picks the tag from the argument's type, so expand can cast `type` back to
    // exactly that type.
    static Piece of(const types::SimpleType& t) { return {Tag::Simple, &t, {}, 0}; }
    static Piece of(const types::PropertyType& t) { return {Tag::Property, &t, {}, 0}; }
    static Piece of(const types::LabelType& t) { return {Tag::Label, &t, {}, 0}; }
    static Piece of(const types::DescriptorType& t) { return {Tag::Descriptor, &t, {}, 0}; }
    static Piece of(const types::VariableType& t) { return {Tag::Variable, &t, {}, 0}; }
};

// Writes the name without escaping. It is given only kind names from the fixed name tables.
void append_quoted_name(std::string& out, std::string_view name) {
    out.push_back('"');
    out.append(name);
    out.push_back('"');
}

// Lists `{"<name>":{` + map entries + `}}` for Record, Open and Closed.
template <class Entries>
void map_pieces(std::vector<Piece>& pieces, std::string_view open, const Entries& entries) {
    // `open` already holds both opening braces, and the final "}}" closes both. For example,
    // Record {a Z} becomes {"Record":{"a":"Z"}}.
    pieces.push_back(Piece::lit(open));
    bool first = true;
    for (const auto& [name, type] : entries) {
        if (!first) pieces.push_back(Piece::lit(","));
        first = false;
        pieces.push_back(Piece::str(name));
        pieces.push_back(Piece::lit(":"));
        pieces.push_back(Piece::of(type));
    }
    pieces.push_back(Piece::lit("}}"));
}

// Writes a leaf directly or lists the pieces of a compound value in order.
void expand(const Piece& p, std::vector<Piece>& pieces, std::string& out) {
    // Leaves are appended to `out` at once. A compound lists its parts in reading order in
    // `pieces`, and write_pieces then puts them on its stack in reverse.
    switch (p.tag) {
        case Piece::Tag::Text: out.append(p.text); return;
        case Piece::Tag::String: json::append_string(out, p.text); return;
        case Piece::Tag::Number: {
            // The largest std::uint64_t has 20 decimal digits, so 24 bytes always fit and the
            // error code can be ignored.
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.number);
            (void)ec;
            out.append(buf, end);
            return;
        }
        case Piece::Tag::Simple: {
            const auto& t = *static_cast<const types::SimpleType*>(p.type);
            using K = types::SimpleType::Kind;
            switch (t.kind()) {
                case K::Union:
                    // A union is written as a two-element array, e.g. {"Union":["Z","S"]}.
                    pieces.insert(pieces.end(), {Piece::lit("{\"Union\":["), Piece::of(t.first()), Piece::lit(","),
                                                 Piece::of(t.second()), Piece::lit("]}")});
                    return;
                case K::Group:
                case K::List:
                    pieces.insert(pieces.end(), {Piece::lit(t.is(K::Group) ? "{\"Group\":" : "{\"List\":"),
                                                 Piece::of(t.element()), Piece::lit("}")});
                    return;
                case K::Record: map_pieces(pieces, "{\"Record\":{", t.fields()); return;
                // A leaf is written as its kind name, e.g. "Z". The reader's kSimpleNames lists
                // the same names in the same order.
                default: append_quoted_name(out, types::SimpleType::kind_name(t.kind())); return;
            }
        }
        case Piece::Tag::Property: {
            const auto& t = *static_cast<const types::PropertyType*>(p.type);
            switch (t.kind()) {
                case types::PropertyType::Kind::Open: map_pieces(pieces, "{\"Open\":{", t.entries()); return;
                case types::PropertyType::Kind::Closed: map_pieces(pieces, "{\"Closed\":{", t.entries()); return;
                // The only non-map variant of a property type is written as a bare string.
                case types::PropertyType::Kind::Zero: out.append("\"Zero\""); return;
            }
            return;
        }
        case Piece::Tag::Label: {
            const auto& t = *static_cast<const types::LabelType*>(p.type);
            using K = types::LabelType::Kind;
            switch (t.kind()) {
                case K::Label:
                    // A named label is a leaf, so its object is written directly with the name
                    // escaped.
                    out.append("{\"Label\":");
                    json::append_string(out, t.name());
                    out.push_back('}');
                    return;
                case K::And:
                case K::Or:
                    pieces.insert(pieces.end(), {Piece::lit(t.is(K::And) ? "{\"And\":[" : "{\"Or\":["),
                                                 Piece::of(t.first()), Piece::lit(","), Piece::of(t.second()),
                                                 Piece::lit("]}")});
                    return;
                case K::Neg:
                    pieces.insert(pieces.end(), {Piece::lit("{\"Neg\":"), Piece::of(t.operand()), Piece::lit("}")});
                    return;
                default: append_quoted_name(out, types::LabelType::kind_name(t.kind())); return;
            }
        }
        case Piece::Tag::Descriptor: {
            const auto& d = *static_cast<const types::DescriptorType*>(p.type);
            // Always writes the object form, with "label" before "props". The reader also accepts
            // the array form and any member order.
            pieces.insert(pieces.end(), {Piece::lit("{\"label\":"), Piece::of(d.label), Piece::lit(",\"props\":"),
                                         Piece::of(d.props), Piece::lit("}")});
            return;
        }
        case Piece::Tag::Variable: {
            const auto& t = *static_cast<const types::VariableType*>(p.type);
            using K = types::VariableType::Kind;
            switch (t.kind()) {
                case K::Node:
                    pieces.insert(pieces.end(), {Piece::lit("{\"Node\":"), Piece::of(t.desc()), Piece::lit("}")});
                    return;
                case K::EdgeDirectional:
                case K::EdgeNonDirectional:
                    // Edges are written as objects with desc, left and right, in that order,
                    // matching the StructSpec field order used when reading.
                    pieces.insert(pieces.end(),
                                  {Piece::lit(t.is(K::EdgeDirectional) ? "{\"EdgeDirectional\":{\"desc\":"
                                                                       : "{\"EdgeNonDirectional\":{\"desc\":"),
                                   Piece::of(t.desc()), Piece::lit(",\"left\":"), Piece::of(t.left()),
                                   Piece::lit(",\"right\":"), Piece::of(t.right()), Piece::lit("}}")});
                    return;
                case K::Union:
                    pieces.insert(pieces.end(), {Piece::lit("{\"Union\":["), Piece::of(t.first()), Piece::lit(","),
                                                 Piece::of(t.second()), Piece::lit("]}")});
                    return;
                case K::Group:
                    // The count is written as a plain number after the element; the reader reads
                    // it back through Target::Count.
                    pieces.insert(pieces.end(), {Piece::lit("{\"Group\":["), Piece::of(t.element()), Piece::lit(","),
                                                 Piece::num(t.count()), Piece::lit("]}")});
                    return;
                case K::Scalar:
                    pieces.insert(pieces.end(), {Piece::lit("{\"Scalar\":"), Piece::of(t.scalar_type()), Piece::lit("}")});
                    return;
                default: append_quoted_name(out, types::VariableType::kind_name(t.kind())); return;
            }
        }
    }
}

// The stack is processed last-in first-out. Each popped piece's parts are pushed in reverse, so
// the first part is on top, and output comes out depth-first from left to right without recursion.
// For example, Union(Z,S) is popped, its five parts are pushed, and {"Union":[ is written first.
void write_pieces(std::string& out, std::vector<Piece> stack) {
    std::vector<Piece> pieces;
    while (!stack.empty()) {
        // Copied before pop_back, since the popped slot is destroyed.
        Piece p = stack.back();
        stack.pop_back();
        pieces.clear();
        expand(p, pieces, out);
        stack.insert(stack.end(), pieces.rbegin(), pieces.rend());
    }
}

}  // namespace

// A single piece is its own stack, so no reversal is needed.
void append_json(std::string& out, const types::SimpleType& t) { write_pieces(out, {Piece::of(t)}); }
void append_json(std::string& out, const types::PropertyType& t) { write_pieces(out, {Piece::of(t)}); }
void append_json(std::string& out, const types::LabelType& t) { write_pieces(out, {Piece::of(t)}); }
void append_json(std::string& out, const types::DescriptorType& t) { write_pieces(out, {Piece::of(t)}); }
void append_json(std::string& out, const types::VariableType& t) { write_pieces(out, {Piece::of(t)}); }

void append_json(std::string& out, const types::Schema& s) {
    // Built in reading order, unlike the single-piece writers.
    std::vector<Piece> pieces{Piece::lit("{\"nodes\":[")};
    auto list = [&](const types::Schema::List& types) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (i > 0) pieces.push_back(Piece::lit(","));
            pieces.push_back(Piece::of(types[i]));
        }
    };
    list(*s.nodes);
    pieces.push_back(Piece::lit("],\"edges\":["));
    list(*s.edges);
    pieces.push_back(Piece::lit("]}"));
    // write_pieces pops from the back, so without this the output would start with the closing
    // "]}".
    std::reverse(pieces.begin(), pieces.end());
    write_pieces(out, std::move(pieces));
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// What a JSON value is read as.
enum class Target : std::uint8_t {
    // Simple, Property, Label and Variable are read as enums through enum_spec. Descriptor, Schema
    // and the two edge targets are read as structs through struct_spec. The last four targets are
    // handled directly in step.
    Simple,
    Property,
    Label,
    Variable,
    Descriptor,
    Schema,
    EdgeDirectional,     // the named fields of the edge variants
    EdgeNonDirectional,
    VariableList,
    Map,                 // property map or record fields
    LabelName,
    Count,               // the count of a Group variable type
};

// How a variant carries its payload.
enum class Shape : std::uint8_t { Unit, Newtype, Tuple, Struct };

struct VariantSpec {
    Shape shape;
    std::array<Target, 2> children{};  // Newtype and Struct: [0]; Tuple: both
    std::string_view expected{};       // Tuple: the expected text of the payload
};

// Both spans run in parallel. A variant's index is cast straight to the matching Kind, so both
// must follow that enumeration's order.
struct EnumSpec {
    std::span<const std::string_view> names;
    std::span<const VariantSpec> variants;
};

constexpr VariantSpec kUnit{Shape::Unit};
// Fills both slots so that children[0] is valid whatever the shape.
constexpr VariantSpec newtype(Target t) { return {Shape::Newtype, {t, t}}; }
constexpr VariantSpec tuple(Target a, Target b, std::string_view expected) { return {Shape::Tuple, {a, b}, expected}; }

// There are sixteen names, in the same order as SimpleType::Kind and SimpleType::kind_name.
constexpr std::string_view kSimpleNames[] = {"Z",     "F",    "B",      "S",    "Star", "Null", "Zero", "Union",
                                             "Group", "List", "Record", "Node", "Edge", "Path", "Date", "LocalDatetime"};
// Seven leaves from Z to Zero, then Union, Group, List and Record, then five graph leaves: sixteen
// entries, one per name.
constexpr VariantSpec kSimpleVariants[] = {
    kUnit, kUnit, kUnit, kUnit, kUnit, kUnit, kUnit,
    tuple(Target::Simple, Target::Simple, "tuple variant SimpleType::Union"),
    newtype(Target::Simple), newtype(Target::Simple), newtype(Target::Map),
    kUnit, kUnit, kUnit, kUnit, kUnit,
};
// build_enum relies on Open being index 0.
constexpr std::string_view kPropertyNames[] = {"Open", "Closed", "Zero"};
constexpr VariantSpec kPropertyVariants[] = {newtype(Target::Map), newtype(Target::Map), kUnit};
constexpr std::string_view kLabelNames[] = {"Label", "Star", "Top", "Empty", "And", "Or", "Neg"};
// Label reads a bare name. Star, Top and Empty are units, And and Or are pairs, and Neg wraps one
// label.
constexpr VariantSpec kLabelVariants[] = {
    newtype(Target::LabelName), kUnit, kUnit, kUnit,
    tuple(Target::Label, Target::Label, "tuple variant LabelType::And"),
    tuple(Target::Label, Target::Label, "tuple variant LabelType::Or"),
    newtype(Target::Label),
};
constexpr std::string_view kVariableNames[] = {"Node", "EdgeDirectional", "EdgeNonDirectional", "Union", "Group",
                                               "Null", "Path",            "Scalar",             "Zero"};
// Group pairs a variable type with its count, e.g. {"Group":[{"Node":...},2]}.
constexpr VariantSpec kVariableVariants[] = {
    newtype(Target::Descriptor),
    {Shape::Struct, {Target::EdgeDirectional, Target::EdgeDirectional}},
    {Shape::Struct, {Target::EdgeNonDirectional, Target::EdgeNonDirectional}},
    tuple(Target::Variable, Target::Variable, "tuple variant VariableType::Union"),
    tuple(Target::Variable, Target::Count, "tuple variant VariableType::Group"),
    kUnit, kUnit, newtype(Target::Simple), kUnit,
};

// Returns null for every target that is not enum-shaped, and step uses that to dispatch.
const EnumSpec* enum_spec(Target t) {
    static const EnumSpec simple{kSimpleNames, kSimpleVariants};
    static const EnumSpec property{kPropertyNames, kPropertyVariants};
    static const EnumSpec label{kLabelNames, kLabelVariants};
    static const EnumSpec variable{kVariableNames, kVariableVariants};
    switch (t) {
        case Target::Simple: return &simple;
        case Target::Property: return &property;
        case Target::Label: return &label;
        case Target::Variable: return &variable;
        default: return nullptr;
    }
}

// `fields` and `children` run in parallel, and only the first `count` entries are used. The third
// entries of two-field specs are placeholders.
struct StructSpec {
    std::string_view expected;
    std::string_view expected_len;  // expected text of an array form that is too short
    std::array<std::string_view, 3> fields;
    std::array<Target, 3> children;
    std::uint8_t count;
};

const StructSpec* struct_spec(Target t) {
    // A descriptor is accepted as {"label":L,"props":P} in any member order, or as the array
    // [L,P].
    static const StructSpec descriptor{"struct DescriptorType", "struct DescriptorType with 2 elements",
                                       {"label", "props", ""}, {Target::Label, Target::Property, Target::Label}, 2};
    static const StructSpec schema{"struct Schema", "struct Schema with 2 elements", {"nodes", "edges", ""},
                                   {Target::VariableList, Target::VariableList, Target::VariableList}, 2};
    static const StructSpec directed{"struct variant VariableType::EdgeDirectional",
                                     "struct variant VariableType::EdgeDirectional with 3 elements",
                                     {"desc", "left", "right"},
                                     {Target::Descriptor, Target::Variable, Target::Variable}, 3};
    static const StructSpec undirected{"struct variant VariableType::EdgeNonDirectional",
                                       "struct variant VariableType::EdgeNonDirectional with 3 elements",
                                       {"desc", "left", "right"},
                                       {Target::Descriptor, Target::Variable, Target::Variable}, 3};
    switch (t) {
        case Target::Descriptor: return &descriptor;
        case Target::Schema: return &schema;
        case Target::EdgeDirectional: return &directed;
        case Target::EdgeNonDirectional: return &undirected;
        default: return nullptr;
    }
}

using Entries = std::vector<std::pair<std::string, types::SimpleType>>;
using Result = std::variant<types::SimpleType, types::PropertyType, types::LabelType, types::VariableType, types::DescriptorType, types::Schema,
                            std::vector<types::VariableType>, Entries, std::string, std::uint64_t>;

// One value being read. Compound values are read child by child: each visit
// either asks for one child to be read next or finishes the value from the
// results its children left on the result stack.
struct Frame {
    Target target;
    json::Value value;
    // The first visit checks the JSON shape and sets up iteration. Later visits resume after a
    // child frame has finished.
    bool started = false;
    std::uint8_t variant = 0;         // enums: the variant chosen
    // `container` is declared after `value`, so this initializer sees the value already set.
    json::Value container = value;    // the object or array whose children are read
    // These iterators are the resume point, because each visit reads at most one child.
    json::Elements::iterator next_element{};
    json::Elements::iterator end_element{};
    json::Members::iterator next_member{};
    json::Members::iterator end_member{};
    bool from_object = false;         // structs: object form (else array form)
    std::uint8_t produced = 0;        // children read so far (structs and tuples)
    // There are at most three fields, so bits 0 to 2 are enough.
    std::uint8_t seen = 0;            // structs: bit per field already given
    std::array<std::uint8_t, 3> slot_of{};  // structs: field of each child read
    std::size_t results_base = 0;     // size of the result stack when the frame started
};

// The outcome of one visit: read `child` as `target` next, or done.
struct Visit {
    // False means the frame is finished; done() has already pushed its result.
    bool push = false;
    Target target = Target::Simple;
    json::Value child = json::Value(nullptr, 0);
};

// Never called with Unit, so the default covers Struct.
std::string_view shape_word(Shape s) {
    switch (s) {
        case Shape::Newtype: return "newtype variant";
        case Shape::Tuple: return "tuple variant";
        default: return "struct variant";
    }
}

// Uses two explicit stacks: frames_ for values still being read, results_ for finished values. A
// frame's children leave their results above its results_base, and the frame replaces them with
// its own single result.
class Reader {
public:
    // An error returns at once and discards all partial state. Success leaves only the root's
    // result.
    std::expected<Result, json::Error> run(Target target, const json::Value& root) {
        frames_.push_back(make_frame(target, root));
        while (!frames_.empty()) {
            // step returns a Visit instead of pushing frames itself, because a push can reallocate
            // frames_ and would leave the reference `f` dangling.
            auto visit = step(frames_.back());
            if (!visit) return std::unexpected(std::move(visit.error()));
            if (visit->push)
                frames_.push_back(make_frame(visit->target, visit->child));
            else
                frames_.pop_back();
        }
        KELVRA_CHECK(results_.size() == 1, "stored type reader left an unbalanced result stack");
        return std::move(results_.back());
    }

private:
    Frame make_frame(Target target, const json::Value& v) {
        Frame f{target, v};
        // Records where this frame's children will start leaving their results.
        f.results_base = results_.size();
        return f;
    }

    static Visit push(Target t, const json::Value& v) { return Visit{true, t, v}; }
    Visit done(Result r) {
        results_.push_back(std::move(r));
        return Visit{};
    }

    template <class T>
    T take(std::size_t index) {
        // Moves the value out and leaves a moved-from slot. Callers then shrink results_ back to
        // their base.
        return std::get<T>(std::move(results_[index]));
    }

    // Enum targets are tried first, then struct targets, then the four direct ones. Every Target
    // falls into one of these.
    std::expected<Visit, json::Error> step(Frame& f) {
        if (const EnumSpec* spec = enum_spec(f.target)) return step_enum(f, *spec);
        if (const StructSpec* spec = struct_spec(f.target)) return step_struct(f, *spec);
        switch (f.target) {
            case Target::VariableList: return step_list(f);
            case Target::Map: return step_map(f);
            case Target::LabelName:
                if (!f.value.is_string()) return std::unexpected(json::invalid_type(f.value, "a string"));
                return done(std::string(f.value.as_string()));
            case Target::Count: {
                // An integer that to_uint64 rejects gets an invalid-value error naming u64. Any
                // other JSON kind gets an invalid-type error.
                if (auto n = f.value.to_uint64()) return done(*n);
                if (f.value.kind() == json::Kind::Int)
                    return std::unexpected(json::invalid_value(f.value, "u64"));
                return std::unexpected(json::invalid_type(f.value, "u64"));
            }
            default: break;
        }
        support::internal_error("stored type reader: unexpected target");
    }

    // Reads the elements of f.container in order as `targets`, then requires
    // the array to end.
    std::optional<std::expected<Visit, json::Error>> next_in_sequence(Frame& f, std::span<const Target> targets,
                                                                     std::string_view expected_len) {
        if (f.produced < targets.size()) {
            if (f.next_element == f.end_element)
                return std::unexpected(json::invalid_length(f.container, f.produced, expected_len));
            json::Value child = *f.next_element;
            ++f.next_element;
            // The array form keeps slot_of as the identity, so the struct placement code works for
            // both forms.
            f.slot_of[f.produced] = f.produced;
            return push(targets[f.produced++], child);
        }
        if (f.next_element != f.end_element)
            return std::unexpected(json::Error{"trailing characters", (*f.next_element).begin_position()});
        return std::nullopt;
    }

    static void start_elements(Frame& f, const json::Value& array) {
        // The container is kept so that length errors point at the whole array or object.
        f.container = array;
        f.next_element = array.elements().begin();
        f.end_element = array.elements().end();
    }

    static void start_members(Frame& f, const json::Value& object) {
        f.container = object;
        f.next_member = object.members().begin();
        f.end_member = object.members().end();
    }

    // Accepts "Name" for unit variants, or an object whose first member names the variant and
    // holds its payload. The name is matched by linear search over the spec's names.
    std::expected<Visit, json::Error> step_enum(Frame& f, const EnumSpec& spec) {
        if (!f.started) {
            f.started = true;
            json::Value name = f.value;
            std::optional<json::Value> payload;
            if (f.value.is_object()) {
                // An empty object names no variant.
                if (f.value.size() == 0) return std::unexpected(f.value.error("expected value"));
                json::Member m = *f.value.members().begin();
                name = m.key_node;
                payload = m.value;
            } else if (!f.value.is_string()) {
                return std::unexpected(json::Error{"expected value", f.value.begin_position()});
            }
            // For the string form, `name` is still the value itself.
            std::string_view text = name.as_string();
            std::size_t index = 0;
            while (index < spec.names.size() && spec.names[index] != text) ++index;
            if (index == spec.names.size()) return std::unexpected(json::unknown_variant(name, spec.names));
            f.variant = static_cast<std::uint8_t>(index);
            const VariantSpec& variant = spec.variants[index];
            if (!payload) {
                // A bare string is accepted only for unit variants. "Group" alone, for example,
                // fails with "expected newtype variant".
                if (variant.shape != Shape::Unit)
                    return std::unexpected(
                        f.value.error(support::format("invalid type: unit variant, expected {}", shape_word(variant.shape))));
                return done(unit_value(f.target, f.variant));
            }
            if (variant.shape == Shape::Unit) {
                // The object form of a unit variant must carry exactly null, e.g. {"Star":null}.
                if (!payload->is_null()) return std::unexpected(json::invalid_type(*payload, "unit variant"));
                if (auto extra = second_member(f.value)) return std::unexpected(*extra);
                return done(unit_value(f.target, f.variant));
            }
            if (variant.shape == Shape::Tuple) {
                if (!payload->is_array()) return std::unexpected(json::invalid_type(*payload, variant.expected));
                start_elements(f, *payload);
            } else {
                f.container = *payload;
                // Newtype and Struct variants both read their payload as one child of the
                // variant's target.
                return push(variant.children[0], *payload);
            }
        }
        const VariantSpec& variant = spec.variants[f.variant];
        if (variant.shape == Shape::Tuple) {
            std::string expected_len = support::format("{} with 2 elements", variant.expected);
            // For a tuple, this asks for the next element until two have been read and the array
            // has ended.
            if (auto visit = next_in_sequence(f, variant.children, expected_len)) return *visit;
        }
        // Extra members are checked only after the children are read, so an error inside a child
        // is reported first.
        if (f.value.is_object())
            if (auto extra = second_member(f.value)) return std::unexpected(*extra);
        return done(build_enum(f));
    }

    // A variant's object may hold only the variant's member.
    static std::optional<json::Error> second_member(const json::Value& object) {
        // Returns an error at the second member's key, e.g. at "F" in {"Z":null,"F":null}.
        if (object.size() < 2) return std::nullopt;
        auto it = object.members().begin();
        ++it;
        return json::Error{"expected value", (*it).key_node.begin_position()};
    }

    static Result unit_value(Target target, std::uint8_t variant) {
        switch (target) {
            // Every unit name of SimpleType is a leaf kind, so the leaf constructor's check holds.
            case Target::Simple: return types::SimpleType(static_cast<types::SimpleType::Kind>(variant));
            // Zero is the only unit variant of a property type.
            case Target::Property: return types::PropertyType::zero();
            case Target::Label:
                switch (static_cast<types::LabelType::Kind>(variant)) {
                    case types::LabelType::Kind::Top: return types::LabelType::top();
                    case types::LabelType::Kind::Empty: return types::LabelType::empty();
                    // Star is the only remaining unit label.
                    default: return types::LabelType::star();
                }
            default:
                switch (static_cast<types::VariableType::Kind>(variant)) {
                    case types::VariableType::Kind::Null: return types::VariableType::null();
                    case types::VariableType::Kind::Path: return types::VariableType::path();
                    // Zero is the only remaining unit variable type.
                    default: return types::VariableType::zero();
                }
        }
    }

    Result build_enum(Frame& f) {
        // Children's results lie from `base` upward in the order they were read.
        std::size_t base = f.results_base;
        Result out;
        switch (f.target) {
            case Target::Simple:
                switch (static_cast<types::SimpleType::Kind>(f.variant)) {
                    case types::SimpleType::Kind::Union: out = types::SimpleType::make_union(take<types::SimpleType>(base), take<types::SimpleType>(base + 1)); break;
                    case types::SimpleType::Kind::Group: out = types::SimpleType::group(take<types::SimpleType>(base)); break;
                    case types::SimpleType::Kind::List: out = types::SimpleType::list(take<types::SimpleType>(base)); break;
                    // Record is the only remaining Simple variant that reaches here.
                    default: out = types::SimpleType::record(take<Entries>(base)); break;
                }
                break;
            case Target::Property:
                out = f.variant == 0 ? types::PropertyType::open(take<Entries>(base)) : types::PropertyType::closed(take<Entries>(base));
                break;
            case Target::Label:
                switch (static_cast<types::LabelType::Kind>(f.variant)) {
                    case types::LabelType::Kind::Label: out = types::LabelType::label(take<std::string>(base)); break;
                    case types::LabelType::Kind::And: out = types::LabelType::and_(take<types::LabelType>(base), take<types::LabelType>(base + 1)); break;
                    case types::LabelType::Kind::Or: out = types::LabelType::or_(take<types::LabelType>(base), take<types::LabelType>(base + 1)); break;
                    default: out = types::LabelType::neg(take<types::LabelType>(base)); break;
                }
                break;
            default:
                switch (static_cast<types::VariableType::Kind>(f.variant)) {
                    case types::VariableType::Kind::Node: out = types::VariableType::node(take<types::DescriptorType>(base)); break;
                    case types::VariableType::Kind::Union:
                        out = types::VariableType::make_union(take<types::VariableType>(base), take<types::VariableType>(base + 1));
                        break;
                    case types::VariableType::Kind::Group:
                        out = types::VariableType::group(take<types::VariableType>(base), take<std::uint64_t>(base + 1));
                        break;
                    case types::VariableType::Kind::Scalar: out = types::VariableType::scalar(take<types::SimpleType>(base)); break;
                    // The edge's struct frame has already built the VariableType, so it is passed
                    // through.
                    default: out = take<types::VariableType>(base); break;  // an edge, built by its fields
                }
        }
        // Drops the moved-from child slots so that only this frame's result remains once done()
        // pushes it.
        results_.resize(base);
        return out;
    }

    // Accepts an object with the named fields in any order, or an array in field order.
    std::expected<Visit, json::Error> step_struct(Frame& f, const StructSpec& spec) {
        if (!f.started) {
            f.started = true;
            if (f.value.is_object()) {
                f.from_object = true;
                start_members(f, f.value);
            } else if (f.value.is_array()) {
                start_elements(f, f.value);
            } else {
                return std::unexpected(json::invalid_type(f.value, spec.expected));
            }
        }
        if (f.from_object) {
            while (f.next_member != f.end_member) {
                json::Member m = *f.next_member;
                ++f.next_member;
                std::size_t field = 0;
                while (field < spec.count && spec.fields[field] != m.key) ++field;
                if (field == spec.count) continue;  // other members are skipped
                // A field given twice fails on its second occurrence, using one bit per field.
                if (f.seen & (1u << field)) return std::unexpected(json::duplicate_field(m));
                f.seen |= static_cast<std::uint8_t>(1u << field);
                // Records which field this child belongs to, since object members may come in any
                // order.
                f.slot_of[f.produced++] = static_cast<std::uint8_t>(field);
                return push(spec.children[field], m.value);
            }
            // After all members are read, the first missing field in spec order is reported.
            for (std::size_t field = 0; field < spec.count; ++field)
                if (!(f.seen & (1u << field))) return std::unexpected(json::missing_field(f.value, spec.fields[field]));
        } else if (auto visit = next_in_sequence(f, std::span(spec.children.data(), spec.count), spec.expected_len)) {
            return *visit;
        }
        // Results in the order read; place them by field.
        std::array<std::size_t, 3> at{};
        // Example: reading {"props":P,"label":L} sets slot_of to {1,0}. That gives at[1]=base and
        // at[0]=base+1, so the label is still taken from at[0].
        for (std::size_t i = 0; i < spec.count; ++i) at[f.slot_of[i]] = f.results_base + i;
        Result out;
        switch (f.target) {
            case Target::Descriptor:
                out = types::DescriptorType{take<types::LabelType>(at[0]), take<types::PropertyType>(at[1])};
                break;
            case Target::Schema:
                out = types::Schema::from_parts(take<std::vector<types::VariableType>>(at[0]), take<std::vector<types::VariableType>>(at[1]));
                break;
            default:
                out = types::VariableType::make_edge(f.target == Target::EdgeDirectional ? types::VariableType::Kind::EdgeDirectional
                                                                                 : types::VariableType::Kind::EdgeNonDirectional,
                                              take<types::DescriptorType>(at[0]), take<types::VariableType>(at[1]),
                                              take<types::VariableType>(at[2]));
        }
        // Releases the children's moved-from slots before pushing this frame's own result.
        results_.resize(f.results_base);
        return done(std::move(out));
    }

    std::expected<Visit, json::Error> step_list(Frame& f) {
        if (!f.started) {
            f.started = true;
            if (!f.value.is_array()) return std::unexpected(json::invalid_type(f.value, "a sequence"));
            start_elements(f, f.value);
        }
        // Each element is read as a variable type, one per visit.
        if (f.next_element != f.end_element) {
            json::Value child = *f.next_element;
            ++f.next_element;
            return push(Target::Variable, child);
        }
        std::vector<types::VariableType> list;
        // Each element has left exactly one result, in array order.
        list.reserve(results_.size() - f.results_base);
        for (std::size_t i = f.results_base; i < results_.size(); ++i) list.push_back(take<types::VariableType>(i));
        results_.resize(f.results_base);
        return done(std::move(list));
    }

    std::expected<Visit, json::Error> step_map(Frame& f) {
        if (!f.started) {
            f.started = true;
            if (!f.value.is_object()) return std::unexpected(json::invalid_type(f.value, "a map"));
            start_members(f, f.value);
        }
        // Each member's value is read as a simple type, one per visit.
        if (f.next_member != f.end_member) {
            json::Value child = (*f.next_member).value;
            ++f.next_member;
            return push(Target::Simple, child);
        }
        // A name given twice keeps its later type (the sort keeps the last).
        Entries entries;
        entries.reserve(results_.size() - f.results_base);
        std::size_t i = f.results_base;
        // Walks the members a second time in the same order, so the i-th key pairs with the i-th
        // result.
        for (json::Member m : f.value.members()) entries.emplace_back(std::string(m.key), take<types::SimpleType>(i++));
        results_.resize(f.results_base);
        return done(std::move(entries));
    }

    // Each frame is an explicit call frame, so nesting depth uses heap memory rather than the call
    // stack.
    std::vector<Frame> frames_;
    std::vector<Result> results_;
};

template <class T>
std::expected<T, json::Error> read_as(Target target, const json::Value& v) {
    // A fresh Reader per call, so no state carries over between reads.
    auto result = Reader().run(target, v);
    if (!result) return std::unexpected(std::move(result.error()));
    // The alternative matches the target's result, so std::get finds T.
    return std::get<T>(std::move(*result));
}

}  // namespace

std::expected<types::SimpleType, json::Error> read_simple_type(const json::Value& v) {
    return read_as<types::SimpleType>(Target::Simple, v);
}

std::expected<types::PropertyType, json::Error> read_property_type(const json::Value& v) {
    return read_as<types::PropertyType>(Target::Property, v);
}

std::expected<types::LabelType, json::Error> read_label_type(const json::Value& v) {
    return read_as<types::LabelType>(Target::Label, v);
}

std::expected<types::DescriptorType, json::Error> read_descriptor_type(const json::Value& v) {
    return read_as<types::DescriptorType>(Target::Descriptor, v);
}

std::expected<types::VariableType, json::Error> read_variable_type(const json::Value& v) {
    return read_as<types::VariableType>(Target::Variable, v);
}

std::expected<types::Schema, json::Error> read_schema(const json::Value& v) { return read_as<types::Schema>(Target::Schema, v); }

std::expected<types::Schema, json::Error> parse_schema(std::string_view text) {
    // Parses with depth limit kStoredTypeJsonDepth. A parse error is returned unchanged, before
    // any type reading starts.
    auto doc = json::parse(text, kStoredTypeJsonDepth);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return read_schema(doc->root());
}

}  // namespace kelvra::typing
