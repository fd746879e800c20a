#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/child_process.hpp"

namespace torvane::testing {

// A tmpfs of its own for the test, unmounted at the end; nothing when this machine cannot mount.
class SmallVolume {
public:
    SmallVolume(const std::filesystem::path& at, std::string_view options) : path_(at) {
        std::filesystem::create_directories(at);
        mounted_ = run_child({"mount", "-t", "tmpfs", "-o", std::string(options), "tmpfs", at.string()}) == 0;
    }
    ~SmallVolume() {
        if (mounted_) run_child({"umount", path_.string()});
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace torvane::testing
