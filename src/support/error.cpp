/*
 * Names the I/O error kinds, builds an IoError from an errno code, and throws InternalError when
 * an invariant breaks. from_errno gives a few codes their own kind and leaves every other code as
 * Os. In every case it puts the numeric code in the message.
 */
#include "support/error.hpp"

#include <cerrno>
#include <cstring>

#include "support/format.hpp"

namespace kelvra::support {

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Other: return "Other";
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::Os: return "Os";
    }
    // This is reached only for a value outside the enumerators, such as one cast from an integer.
    return "Other";
}

IoError IoError::from_errno(int code) {
    IoErrorKind kind = IoErrorKind::Os;
    switch (code) {
        case ENOENT: kind = IoErrorKind::NotFound; break;
        case EACCES:
        // EACCES and EPERM share the PermissionDenied kind; the message still carries the exact
        // code.
        case EPERM: kind = IoErrorKind::PermissionDenied; break;
        case EEXIST: kind = IoErrorKind::AlreadyExists; break;
        case EINTR: kind = IoErrorKind::Interrupted; break;
        default: break;
    }
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    // format copies the text into the message, so nothing refers to buf once the function returns.
    return {kind, format("{} (os error {})", text, code)};
}

void internal_error(std::string_view what) { throw InternalError(std::string(what)); }

}  // namespace kelvra::support
