// Whether an element's record, with its unsaved changes, still fits in a
// page (`record_fits_page`): checked after each change that can make a
// record larger, so that such a change never stands in the way of a later
// save.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

// Nothing when the record a save would write for the element fits in a
// page, else the save's message. A value without a stored form is left for
// the save to report.
std::expected<void, std::string> record_fits_page(const store::LazyGraphStore& store, bool edge, std::uint32_t id);

}  // namespace kelvra::runtime::dm
