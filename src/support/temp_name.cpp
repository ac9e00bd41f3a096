#include "support/temp_name.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <random>
#include <system_error>

#include "support/format.hpp"

namespace kelvra::support {

namespace {

namespace fs = std::filesystem;

// Consumes one or more decimal digits at the front of `text`, giving their
// value (saturated).
bool take_digits(std::string_view& text, std::uint64_t* value = nullptr) {
    std::size_t n = 0;
    std::uint64_t v = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[n] - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
        ++n;
    }
    text.remove_prefix(n);
    if (value != nullptr) *value = v;
    return n > 0;
}

// Whether `name` is "<base>.<digits>-<digits>.<suffix>", the first number,
// the writer's process id, in `pid`.
bool is_temp_name(std::string_view name, std::string_view base, std::string_view suffix, std::uint64_t& pid) {
    if (!name.starts_with(base)) return false;
    name.remove_prefix(base.size());
    if (!name.starts_with('.')) return false;
    name.remove_prefix(1);
    if (!take_digits(name, &pid) || !name.starts_with('-')) return false;
    name.remove_prefix(1);
    if (!take_digits(name) || !name.starts_with('.')) return false;
    name.remove_prefix(1);
    return name == suffix;
}

// Calls remove(entry, pid) for each regular file beside `path` whose name has
// the form of unique_temp_path(path, suffix).
template <class Remove>
void for_each_temp(const std::string& path, std::string_view suffix, Remove&& remove) {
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
        std::uint64_t pid = 0;
        if (!is_temp_name(name, base, suffix, pid)) continue;
        const fs::path entry = dir / name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(entry, pid);
    }
}

// Whether process `pid` may be running: it is, or it cannot be told.
bool may_be_running(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    if (static_cast<pid_t>(pid) == ::getpid()) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Whether somebody holds a lock on the regular file at `path`; true when
// that cannot be told.
bool is_held(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return errno != ENOENT;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

}  // namespace

std::string unique_temp_path(const std::string& path, std::string_view suffix) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return path + format(".{}-{}.{}", static_cast<long>(::getpid()), tag, suffix);
}

void remove_stale_temps(const std::string& path, std::string_view suffix) {
    for_each_temp(path, suffix, [](const fs::path& entry, std::uint64_t) { (void)::unlink(entry.c_str()); });
}

void remove_stale_temps_of_dead_writers(const std::string& path, std::string_view suffix) {
    for_each_temp(path, suffix, [](const fs::path& entry, std::uint64_t pid) {
        if (!may_be_running(pid) && !is_held(entry)) (void)::unlink(entry.c_str());
    });
}

UniqueFd hold_temp(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return fd;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return UniqueFd(-1);
    return fd;
}

}  // namespace kelvra::support
