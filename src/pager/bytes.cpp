/*
 * Builds the InvalidData error for a ByteReader read that wants more bytes than remain, with the
 * structure name, length and offset.
 */
#include "pager/bytes.hpp"

#include "support/format.hpp"

namespace kelvra::pager {

support::IoResult<void> ByteReader::need(std::size_t n) const {
    if (n <= remaining()) return {};
    return support::io_fail(support::IoError::invalid_data(support::format(
        "truncated {}: needs {} bytes at offset {}, only {} available", what_, n, pos_, remaining())));
}

}  // namespace kelvra::pager
