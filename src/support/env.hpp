// Reading the KELVRA_ environment switches. A variable whose value is not
// valid UTF-8 counts as unset everywhere.
#pragma once

#include <optional>
#include <string_view>

namespace kelvra::support {

// The variable's value when it is present and valid UTF-8.
std::optional<std::string_view> env_text(const char* name);

// True when the variable is present with a valid UTF-8 value, the empty
// value included: the rule of the switches that act when merely set.
bool env_switch_set(const char* name);

}  // namespace kelvra::support
