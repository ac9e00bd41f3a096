// How an item is read from a binding row without the general evaluator
// where its form allows (`KeyRead`), decided once when a statement is planned.
#pragma once

#include <cstdint>
#include <string_view>

#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {

// How a grouping key, a plain item or a projected item is read from a row:
// a variable's binding, a property of the node or edge a variable binds or
// the edge count of the path a variable binds (`PATH_LENGTH(p)`), each
// without the general evaluator, or the general evaluator.
struct KeyRead {
    enum class Kind : std::uint8_t { General, Var, Property, PathLength };
    Kind kind = Kind::General;
    const syntax::Expr* expr = nullptr;
    // Var, Property and PathLength: the variable; Property: the key.
    std::string_view var;
    std::string_view attr;
};

KeyRead key_read(const syntax::Expr& expr);

}  // namespace kelvra::runtime::engine
