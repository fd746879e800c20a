#pragma once

// Which files under a folder any process opened, as the kernel tells it (inotify's IN_OPEN on every
// folder of the tree): for a test that a pass decided from the files' status alone. Opens of
// folders, and the O_PATH handles that only name a file, are not opens of a file's bytes and are
// not told.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace torvane::testing {

class FileOpenWatch {
public:
    // Watches every folder under `root` (itself included) from now on.
    explicit FileOpenWatch(const std::filesystem::path& root)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), root_(root) {
        add(root);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_directory() && !entry.is_symlink()) add(entry.path());
    }

    [[nodiscard]] bool watching() const { return fd_.get() >= 0 && !folders_.empty(); }

    // The files opened since the watch began (or since the last call), by their path under the
    // root, in the order they were opened.
    std::vector<std::string> opened() {
        std::vector<std::string> files;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
            if (got <= 0) return files;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR) && event->len > 0) {
                    const std::filesystem::path folder = folders_[event->wd];
                    files.push_back((folder / event->name).lexically_relative(root_).string());
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    void add(const std::filesystem::path& folder) {
        const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_ONLYDIR);
        if (wd >= 0) folders_[wd] = folder;
    }

    platform::UniqueFd fd_;
    std::filesystem::path root_;
    std::map<int, std::filesystem::path> folders_;
};

}  // namespace torvane::testing
