// Flattening of INSERT path patterns and the label sets of created elements.
#include "runtime/dm/dm_execution.hpp"

#include <algorithm>
#include <string_view>

#include "support/format.hpp"

namespace kelvra::runtime::dm {

using syntax::PathPattern;
using types::LabelType;

namespace {

// Appends the elements of `pattern`, left to right: node patterns and
// right-pointing, left-pointing or undirected edge patterns joined by
// concatenation. Any other construct fails with
// "INSERT path pattern contains an unsupported construct: {}" naming its
// debug form; `out` then holds the elements before it.
std::expected<void, std::string> flatten_into(const PathPattern& pattern, std::vector<FlatEl>& out) {
    // Depth-first, left before right, without recursion: a long chain nests
    // its concatenations as deep as it is long.
    std::vector<const PathPattern*> pending{&pattern};
    while (!pending.empty()) {
        const PathPattern* current = pending.back();
        pending.pop_back();
        auto element = [&](FlatEl::Kind kind, const std::optional<syntax::Descriptor>& desc, std::uint8_t direction) {
            out.push_back(FlatEl{kind, desc ? &*desc : nullptr, direction});
        };
        switch (current->kind()) {
            case PathPattern::Kind::Concat: {
                const auto& c = current->as<PathPattern::Concat>();
                pending.push_back(c.right.get());
                pending.push_back(c.left.get());
                break;
            }
            case PathPattern::Kind::Node:
                element(FlatEl::Kind::Node, current->as<PathPattern::Node>().desc, FlatEl::kRight);
                break;
            case PathPattern::Kind::EdgeRight:
                element(FlatEl::Kind::Edge, current->as<PathPattern::EdgeRight>().desc, FlatEl::kRight);
                break;
            case PathPattern::Kind::EdgeLeft:
                element(FlatEl::Kind::Edge, current->as<PathPattern::EdgeLeft>().desc, FlatEl::kLeft);
                break;
            case PathPattern::Kind::EdgeUndirected:
                element(FlatEl::Kind::Edge, current->as<PathPattern::EdgeUndirected>().desc, FlatEl::kUndirected);
                break;
            default:
                return std::unexpected(support::format("INSERT path pattern contains an unsupported construct: {}",
                                                       current->debug_string()));
        }
    }
    return {};
}

}  // namespace

// Besides the errors of `flatten_into`, "empty INSERT path pattern" and
// "INSERT path pattern must start and end with a node". An edge's direction
// is 0 pointing right, 1 pointing left, 2 undirected.
std::expected<std::vector<FlatEl>, std::string> flatten_insert_pattern(const PathPattern& pattern) {
    std::vector<FlatEl> out;
    if (auto ok = flatten_into(pattern, out); !ok) return std::unexpected(std::move(ok.error()));
    if (out.empty()) return std::unexpected(std::string("empty INSERT path pattern"));
    if (!out.front().is_node() || !out.back().is_node()) {
        return std::unexpected(std::string("INSERT path pattern must start and end with a node"));
    }
    return out;
}

namespace {

// The refusal of a label expression whose form may not label a new element;
// empty for a plain label.
std::string refusal(const LabelType& part, const LabelType& whole) {
    switch (part.kind()) {
        case LabelType::Kind::Label: return {};
        case LabelType::Kind::Empty: return "INSERT: empty label set rejected";
        case LabelType::Kind::Or: return "INSERT: label union (A | B) is not allowed in element creation; pick one label";
        case LabelType::Kind::Neg: return "INSERT: negated labels (!:L) are not allowed in element creation";
        default:
            return support::format(
                "INSERT: label expression {} is not allowed in element creation; use a label or labels joined by &",
                whole.to_string());
    }
}

}  // namespace

// No label for `Star` (nothing written) and `Top`; for a label or a
// conjunction of labels, its distinct labels in written order, as a stored
// label set. Anything else is refused: an empty set, a union, a negation, and
// a conjunction holding any part that is not a label.
std::expected<LabelType, std::string> labels_from_dtype(const LabelType& expr) {
    switch (expr.kind()) {
        case LabelType::Kind::Star:
        case LabelType::Kind::Top: return LabelType::star();
        case LabelType::Kind::Label: return expr;
        case LabelType::Kind::And: break;
        default: return std::unexpected(refusal(expr, expr));
    }
    std::vector<const LabelType*> parts;
    LabelType::push_conjuncts(expr, parts);
    std::vector<std::string_view> names;
    names.reserve(parts.size());
    for (const LabelType* part : parts) {
        if (std::string message = refusal(*part, expr); !message.empty()) return std::unexpected(std::move(message));
        if (std::find(names.begin(), names.end(), part->name()) == names.end()) names.push_back(part->name());
    }
    return LabelType::from_list(std::span<const std::string_view>(names));
}

}  // namespace kelvra::runtime::dm
