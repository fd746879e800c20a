#pragma once

// A test's own descriptor limit: passes over many files must hold descriptors by the lane, not by
// the file, so a test that lowers its soft limit below the file count shows one that does not.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace torvane::testing {

// The soft descriptor limit of this process set for the life of the object, the old one put back
// after; the hard limit stays.
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
    SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

private:
    rlimit old_{};
};

// The lowest descriptor number above every one this process has open: a soft limit of this plus
// N leaves room for N more at least.
inline rlim_t above_open_descriptors() {
    rlim_t highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
    return highest + 1;
}

// No descriptor free for the life of the object: the soft limit lowered to the open ones and every
// free number below it taken, so each open, socket or dup of this process fails with EMFILE, as in
// a process that has used up its limit. Everything is given back after.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        for (int fd; (fd = ::fcntl(source_, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
    }
    ~NoFreeDescriptor() {
        for (const int fd : taken_) ::close(fd);
        ::close(source_);
    }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

private:
    int source_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    SoftDescriptorLimit limit_{above_open_descriptors()};
    std::vector<int> taken_;
};

}  // namespace torvane::testing
