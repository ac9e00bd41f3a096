// StorageError: how a read of the opened store that fails after the open (a
// page that cannot be read, a record or string id that does not decode)
// leaves the graph access operations, which have no error result.
//
// The connection layer catches it at the statement boundary and reports the
// carried I/O error as a RuntimeError; a failed read never passes as an empty
// element.
#pragma once

#include <stdexcept>
#include <utility>

#include "support/error.hpp"

namespace kelvra::store {

class StorageError : public std::runtime_error {
public:
    explicit StorageError(support::IoError error) : std::runtime_error(error.message), error_(std::move(error)) {}

    const support::IoError& error() const noexcept { return error_; }

private:
    support::IoError error_;
};

// The value of a lazy read, or StorageError with its error.
template <class T>
T value_or_throw(support::IoResult<T>&& result) {
    if (!result) throw StorageError(std::move(result.error()));
    return std::move(*result);
}

}  // namespace kelvra::store
