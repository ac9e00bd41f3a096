// How an item is read from a binding row without the general evaluator where
// its form allows (`KeyRead`), decided once when a statement is planned.
#pragma once

#include <cstdint>
#include <string_view>

#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {

// A grouping key, plain item or projected item read as a variable's binding,
// a property of the element it binds, or `PATH_LENGTH(p)`; else `General`.
struct KeyRead {
    enum class Kind : std::uint8_t { General, Var, Property, PathLength };
    Kind kind = Kind::General;
    const syntax::Expr* expr = nullptr;
    std::string_view var;   // the variable, but for General
    std::string_view attr;  // Property: the key
};

KeyRead key_read(const syntax::Expr& expr);

}  // namespace kelvra::runtime::engine
