#include "runtime/ltj/refresh.hpp"

#include "support/env.hpp"

namespace kelvra::runtime::ltj {

bool delta_disabled() {
    const std::optional<std::string_view> v = support::env_text("KELVRA_DISABLE_LTJ_DELTA");
    return v && *v == "1";
}

}  // namespace kelvra::runtime::ltj
