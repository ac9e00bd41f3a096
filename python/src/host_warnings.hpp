// Compile warnings reach the host program through its own warnings
// mechanism: one warnings.warn(text) call per text, in order.
#pragma once

#include <span>
#include <string>

namespace kelvra {

// Imports "warnings" (only when there is something to warn about) and calls
// its warn once per text with the text as the only argument. False, with the
// Python error set, as soon as the import, the lookup or a call raises (for
// instance a warning turned into an error by the host's filters).
bool warn_all(std::span<const std::string> texts);

}  // namespace kelvra
