// UniqueFd: sole ownership of a POSIX file descriptor, closed when the owner
// goes out of scope.
#pragma once

#include <unistd.h>

namespace kelvra::support {

class UniqueFd {
public:
    // Takes `fd`; a negative value owns nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes now and gives close's result, so that a caller that wrote through
    // the descriptor can see a late write error; 0 when nothing was owned.
    int close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    void reset() noexcept { (void)close(); }

    int fd_;
};

}  // namespace kelvra::support
