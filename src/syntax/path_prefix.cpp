// PathPrefix and its parts: text and debug forms.
#include "syntax/path_prefix.hpp"

#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

namespace {
// The three tables are indexed by the enum's underlying value, so their entries must keep the
// order of PathMode (Walk, Trail, Simple, Acyclic) and of PathSearch::Kind (All, Any,
// ShortestPaths, ShortestGroups).
constexpr std::string_view kModeText[] = {"WALK", "TRAIL", "SIMPLE", "ACYCLIC"};
constexpr std::string_view kModeName[] = {"Walk", "Trail", "Simple", "Acyclic"};
constexpr std::string_view kSearchName[] = {"All", "Any", "ShortestPaths", "ShortestGroups"};
}  // namespace

std::string_view mode_text(PathMode mode) noexcept { return kModeText[static_cast<std::size_t>(mode)]; }
std::string_view mode_name(PathMode mode) noexcept { return kModeName[static_cast<std::size_t>(mode)]; }

void PathSearch::debug(std::string& out) const {
    const std::string_view name = kSearchName[static_cast<std::size_t>(kind)];
    // All keeps no count, so its debug form is the bare name with no braces.
    if (kind == Kind::All) {
        out.append(name);
        return;
    }
    detail::Fields f(out, name);
    detail::debug_uint(f.field("count"), count);
    f.close();
}

void PathPrefix::fmt(std::string& out) const {
    // Under All only the mode is written, so the keyword ALL never appears: an All prefix with
    // mode Walk writes "WALK".
    if (search.kind == PathSearch::Kind::All) {
        out.append(mode_text(mode));
        return;
    }
    // Both shortest kinds begin with "SHORTEST"; PATHS or GROUPS is added after the count and
    // mode.
    out.append(search.kind == PathSearch::Kind::Any ? "ANY " : "SHORTEST ");
    detail::debug_uint(out, search.count);
    // Walk is left out after a selector: Any with count 2 and Walk gives "ANY 2", while
    // ShortestGroups with count 3 and Acyclic gives "SHORTEST 3 ACYCLIC GROUPS".
    if (mode != PathMode::Walk) {
        out.push_back(' ');
        out.append(mode_text(mode));
    }
    if (search.kind == PathSearch::Kind::ShortestPaths) out.append(" PATHS");
    if (search.kind == PathSearch::Kind::ShortestGroups) out.append(" GROUPS");
}

std::string PathPrefix::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

void PathPrefix::debug(std::string& out) const {
    detail::Fields f(out, "PathPrefix");
    f.field("mode").append(mode_name(mode));
    search.debug(f.field("search"));
    f.close();
}

std::string PathPrefix::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

}  // namespace kelvra::syntax
