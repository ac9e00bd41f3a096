// The environment switches an open reads: a switch is set when the variable
// is present with a value that is valid UTF-8, the empty value included.
#pragma once

namespace kelvra::store {

bool env_switch_set(const char* name);

}  // namespace kelvra::store
