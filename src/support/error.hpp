// Error values shared by every layer: the storage I/O error and the internal
// error thrown when an invariant of the system itself is broken.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvra::support {

// Kinds of I/O failure. The first four are raised by the storage layer itself;
// the rest mirror what the operating system reports.
enum class IoErrorKind {
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    Other,
    NotFound,
    PermissionDenied,
    AlreadyExists,
    Interrupted,
    Os,
};

std::string_view io_error_kind_name(IoErrorKind kind);

// An I/O error: a kind and a one-line English message.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    // The error of a failed system call, from its errno value: the kind that
    // matches the code and the message "<strerror text> (os error <code>)".
    static IoError from_errno(int code);
    static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
    static IoError invalid_input(std::string message) { return {IoErrorKind::InvalidInput, std::move(message)}; }
    static IoError unexpected_eof(std::string message) { return {IoErrorKind::UnexpectedEof, std::move(message)}; }
    static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message)}; }

    const std::string& to_string() const { return message; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError error) { return std::unexpected(std::move(error)); }

// Thrown when an internal invariant breaks. The Python module turns it into an
// exception; nothing in the system aborts the host process.
class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string& what) : std::logic_error("internal error: " + what) {}
};

[[noreturn]] void internal_error(std::string_view what);

}  // namespace kelvra::support

// Checks an internal invariant in every build type; throws InternalError when it fails.
#define KELVRA_CHECK(cond, what)                                   \
    do {                                                           \
        if (!(cond)) ::kelvra::support::internal_error(what);      \
    } while (false)
