// A (variable, value) entry of a search tuple.
#pragma once

#include <cstdint>

namespace kelvra::runtime::ltj {

struct VarValue {
    std::uint8_t var = 0;
    std::uint32_t value = 0;
    friend bool operator==(const VarValue&, const VarValue&) = default;
};

}  // namespace kelvra::runtime::ltj
