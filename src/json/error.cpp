// The full text of a JSON error.
#include "json/error.hpp"

#include "support/format.hpp"

namespace kelvra::json {

std::string Error::to_string() const {
    return support::format("{} at line {} column {}", message, position.line, position.column);
}

}  // namespace kelvra::json
