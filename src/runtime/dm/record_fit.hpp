// Whether an element's record, with its unsaved changes, still fits in a page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kelvra::store { class LazyGraphStore; }

namespace kelvra::runtime::dm {

// Nothing when the record a save would write for the element fits in a page,
// else the save's message; a value without a stored form is left to the save.
std::expected<void, std::string> record_fits_page(const store::LazyGraphStore& store, bool edge, std::uint32_t id);

}  // namespace kelvra::runtime::dm
