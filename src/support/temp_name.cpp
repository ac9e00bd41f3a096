#include "support/temp_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include "support/format.hpp"

namespace kelvra::support {

namespace {

namespace fs = std::filesystem;

// Consumes one or more decimal digits at the front of `text`.
bool take_digits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    text.remove_prefix(n);
    return n > 0;
}

// Whether `name` is "<base>.<digits>-<digits>.<suffix>".
bool is_temp_name(std::string_view name, std::string_view base, std::string_view suffix) {
    if (!name.starts_with(base)) return false;
    name.remove_prefix(base.size());
    if (!name.starts_with('.')) return false;
    name.remove_prefix(1);
    if (!take_digits(name) || !name.starts_with('-')) return false;
    name.remove_prefix(1);
    if (!take_digits(name) || !name.starts_with('.')) return false;
    name.remove_prefix(1);
    return name == suffix;
}

}  // namespace

std::string unique_temp_path(const std::string& path, std::string_view suffix) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return path + format(".{}-{}.{}", static_cast<long>(::getpid()), tag, suffix);
}

void remove_stale_temps(const std::string& path, std::string_view suffix) {
    const fs::path target(path);
    const std::string base = target.filename().native();
    if (base.empty()) return;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().native();
        if (!is_temp_name(name, base, suffix)) continue;
        const fs::path entry = dir / name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(entry.c_str());
    }
}

}  // namespace kelvra::support
