// The outcome of evaluating an expression: a value, or an evaluation error
// carrying its message. Errors are ordinary results; each construct decides
// whether it passes one on, turns it into null or drops it.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "model/value.hpp"

namespace kelvra::runtime::engine {
struct EvalError {
    std::string message;
    friend bool operator==(const EvalError&, const EvalError&) = default;
};

using ExprResult = std::expected<model::Value, EvalError>;

inline std::unexpected<EvalError> eval_error(std::string message) {
    return std::unexpected<EvalError>(EvalError{std::move(message)});
}
}  // namespace kelvra::runtime::engine
