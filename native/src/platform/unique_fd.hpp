#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <utility>

namespace torvane::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Gives the descriptor up to a new owner; this one no longer closes it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes now and reports whether the close succeeded (a failed close can lose written bytes).
    bool close() noexcept { return !close_reporting(); }

    // The same, giving the system's error of a failed close.
    [[nodiscard]] std::error_code close_reporting() noexcept {
        if (fd_ < 0) return {};
        if (::close(std::exchange(fd_, -1)) == 0) return {};
        return {errno, std::generic_category()};
    }

private:
    int fd_ = -1;
};

}  // namespace torvane::platform
