// Stages, verifies and activates the files of <new-tree> as version 2.0 under <install-root>, whose
// "versions/1.0" holds the installed copies and <downloads> the ".ready" files of the rest. The plan
// is hashed first and not timed; prints the seconds of the install task alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/app_handle.hpp"
#include "install/install_task.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "patch/file_hash.hpp"

#include <fcntl.h>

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

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 4) {
        std::cerr << "usage: install_bench <install-root> <downloads> <new-tree>\n";
        return 2;
    }
    torvane::InstallTaskInputs in;
    in.operation_id = "0123456789abcdef0123456789abcdef";
    in.install_root = argv[1];
    in.version = "2.0";
    in.download_folder = argv[2];
    in.local_version_dir = in.install_root / "versions" / "1.0";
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
    auto store = std::make_shared<torvane::InstallStore>();
    store->update([&](torvane::InstallSnapshot& r) {
        r.operation_id = in.operation_id;
        r.state = torvane::InstallState::building;
    });
    QuietApp app;
    torvane::platform::Runtime runtime;  // the launcher's own sizes
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(runtime.io(), torvane::run_install_task(runtime, store, app, std::move(in)), asio::use_future).get();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const auto record = store->snapshot();
    if (record.state != torvane::InstallState::completed) {
        std::cerr << "install failed: " << record.message << "\n";
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
