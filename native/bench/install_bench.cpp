// Stages, verifies and activates the files of <new-tree> as version 2.0 under <install-root>, whose
// "versions/1.0" (when there is one) holds the installed copies and <downloads> the ".ready" files
// of the rest. The plan is hashed first and not timed. Prints, on one line, the seconds of the
// install task alone; the bytes it read and wrote through system calls (rchar, wchar of
// /proc/self/io) and the bytes it made the storage write (write_bytes); and the peak extra disk use
// under <install-root> and <downloads>: the blocks of every file or folder there that was not
// there before, each counted once however many names it has, sampled every 100 ms and at the end.
// With `--record DATA_FOLDER` the installation keeps the record of digests in DATA_FOLDER and the
// ".ready" downloads lose their names after the activation, as the launcher's own installation
// does; `--no-disk-peak` leaves out the sampling of the disk use (a walk over every file each time),
// for releases of many small files.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/app_handle.hpp"
#include "install/install_task.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "patch/file_hash.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes how long each state of the install record lasted to standard error.
class QuietApp : public torvane::AppHandle {
public:
    bool emit_event(std::string_view, const torvane::json::Value& record) noexcept override {
        const std::string now = record["state"].get<std::string>();
        if (now == state_) return true;
        const auto at = std::chrono::steady_clock::now();
        if (!state_.empty())
            std::fprintf(stderr, "%s %.3f s\n", state_.c_str(), std::chrono::duration<double>(at - since_).count());
        state_ = now;
        since_ = at;
        return true;
    }
    void window(torvane::WindowOperation) noexcept override {}

private:
    std::string state_;
    std::chrono::steady_clock::time_point since_;
};

// The figures of /proc/self/io, by name.
std::map<std::string, unsigned long long> io_counts() {
    std::map<std::string, unsigned long long> counts;
    std::ifstream in("/proc/self/io");
    std::string name;
    unsigned long long value = 0;
    while (in >> name >> value) counts[name.substr(0, name.size() - 1)] = value;
    return counts;
}

using Inode = std::pair<dev_t, ino_t>;

// The blocks of everything under the folders whose inode is not in `before`, each inode once; the
// inodes seen go to `seen` when it is given. Entries that go while the folder is walked are passed over.
unsigned long long new_blocks(const std::vector<std::filesystem::path>& folders, const std::set<Inode>& before,
                              std::set<Inode>* seen) {
    namespace fs = std::filesystem;
    std::set<Inode> counted;
    unsigned long long bytes = 0;
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            const Inode inode{info.st_dev, info.st_ino};
            if (seen) seen->insert(inode);
            if (before.contains(inode) || !counted.insert(inode).second) continue;
            bytes += static_cast<unsigned long long>(info.st_blocks) * 512;
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::optional<fs::path> record_folder;
    bool disk_peak = true;
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--record" && i + 1 < argc) record_folder = argv[++i];
        else if (arg == "--no-disk-peak") disk_peak = false;
        else argc = 0;
    }
    if (argc < 4) {
        std::cerr << "usage: install_bench <install-root> <downloads> <new-tree> [--record DATA_FOLDER] [--no-disk-peak]\n";
        return 2;
    }
    torvane::InstallTaskInputs in;
    in.operation_id = "0123456789abcdef0123456789abcdef";
    in.install_root = argv[1];
    in.version = "2.0";
    in.download_folder = argv[2];
    if (fs::is_directory(in.install_root / "versions" / "1.0")) in.local_version_dir = in.install_root / "versions" / "1.0";
    const fs::path tree = argv[3];
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        torvane::platform::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
        auto digest = torvane::hash_open_file(fd.get());
        if (!digest) return 1;
        in.files.push_back({fs::relative(entry.path(), tree).string(), *digest, entry.file_size()});
        in.total_size += entry.file_size();
    }
    in.executable = in.files.front().path;
    if (record_folder) {
        in.digest_record = torvane::digest_record_place(*record_folder, in.install_root);
        in.after_activation = [folder = in.download_folder, files = in.files](bool activated) {
            if (!activated) return;
            for (const auto& file : files) ::unlink((folder / (file.sha256 + ".ready")).c_str());
        };
    }
    auto store = std::make_shared<torvane::InstallStore>();
    store->update([&](torvane::InstallSnapshot& r) {
        r.operation_id = in.operation_id;
        r.state = torvane::InstallState::building;
    });
    QuietApp app;
    torvane::platform::Runtime runtime;  // the launcher's own sizes
    const std::vector<fs::path> watched = {in.install_root, in.download_folder};
    std::set<Inode> before;
    new_blocks(watched, {}, &before);
    std::atomic<bool> running = true;
    std::atomic<unsigned long long> peak = 0;
    auto sample = [&] {
        const unsigned long long now = new_blocks(watched, before, nullptr);
        if (now > peak.load()) peak.store(now);
    };
    std::thread sampler([&] {
        while (disk_peak && running.load()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto io_before = io_counts();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome =
        asio::co_spawn(runtime.io(), torvane::run_install_task(runtime, store, app, std::move(in)), asio::use_future).get();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    auto io_after = io_counts();
    running.store(false);
    sampler.join();
    if (disk_peak) sample();
    if (!outcome) {
        std::cerr << "install failed: " << outcome.error().message << "\n";
        return 1;
    }
    std::printf("%.3f %llu %llu %llu %llu\n", took.count(), io_after["rchar"] - io_before["rchar"],
                io_after["wchar"] - io_before["wchar"], io_after["write_bytes"] - io_before["write_bytes"], peak.load());
    return 0;
}
