// Loading the vector attributes of a database.
#include "vector/store.hpp"

#include <algorithm>

#include "support/format.hpp"
#include "vector/sidecar.hpp"

namespace kelvra::vector {

namespace {

// "{:#x}": lowercase hexadecimal with a 0x prefix.
std::string hex(std::uint64_t v) {
    // Builds the digits lowest first, then reverses them; the do-while gives "0x0" for zero.
    // Example: 255 gives "ff", so "0xff".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.push_back(kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    std::reverse(digits.begin(), digits.end());
    return "0x" + digits;
}

}  // namespace

// Checks run in order: decode, fingerprint, then declared name. The first failing check gives the
// sidecar's single warning. A later file with the same attribute replaces an earlier set. The
// store is enabled even when nothing loaded.
VectorStore VectorStore::open(const std::string& db_path, std::uint64_t fingerprint) {
    VectorStore store;
    for (auto& [attr, path] : Sidecar::discover(db_path)) {
        const std::string shown = display_path(path);
        auto sidecar = Sidecar::read_from_path(path);
        if (!sidecar) {
            store.warnings_.push_back(support::format("vector sidecar `{}`: {}", shown, sidecar.error().message));
            continue;
        }
        if (sidecar->fingerprint != fingerprint) {
            store.warnings_.push_back(support::format(
                "vector sidecar `{}` was built for a different graph (fingerprint {} vs {}); skipping. Rebuild it "
                "with vec_build.",
                shown, hex(sidecar->fingerprint), hex(fingerprint)));
            continue;
        }
        if (sidecar->attr != attr) {
            store.warnings_.push_back(support::format(
                "vector sidecar `{}` declares attribute `{}` but is named for `{}`; skipping.", shown, sidecar->attr,
                attr));
            continue;
        }
        store.sets_.insert_or_assign(attr, std::make_shared<const VectorSet>(VectorSet::from_sidecar(std::move(*sidecar))));
    }
    store.enabled_ = true;
    return store;
}

const VectorSet* VectorStore::get(std::string_view attr) const {
    // A disabled store reports no set even when sets were loaded.
    if (!enabled_) return nullptr;
    const auto it = sets_.find(attr);
    return it == sets_.end() ? nullptr : it->second.get();
}

std::vector<std::string> VectorStore::attrs() const {
    std::vector<std::string> names;
    names.reserve(sets_.size());
    for (const auto& [name, set] : sets_) names.push_back(name);
    // Sorted here so the result does not depend on the map's iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

LoadedAttributes load_attributes(const std::string& db_path, std::uint64_t fingerprint) {
    VectorStore store = VectorStore::open(db_path, fingerprint);
    LoadedAttributes loaded;
    // Names and warnings are taken before release_sets moves the sets out.
    loaded.names = store.attrs();
    loaded.warnings = store.warnings();
    loaded.sets = std::move(store).release_sets();
    return loaded;
}

}  // namespace kelvra::vector
