#pragma once

// A test's own descriptor limit: passes over many files must hold descriptors by the lane, not by
// the file, so a test that lowers its soft limit below the file count shows one that does not.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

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

}  // namespace torvane::testing
