// Downloads every file of <folder> from nginx on 127.0.0.1 over HTTPS twice a round, for <rounds>
// rounds: once with the download task (three transfers at a time, each file hashed as it is written,
// then made ".ready") and once with `curl --parallel --parallel-max 3` into a fresh folder. Prints the
// seconds of each run, the medians and the task's throughput as a share of curl's.
//
// With --per-file <fewer> <more>, the task alone downloads the files of one folder and then of the
// other in each round, and prints the time a file of each and the second's as a multiple of the
// first's: a task whose work per file grows with the files it has seen shows a multiple above 1.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/app_handle.hpp"
#include "download/download_task.hpp"
#include "patch/file_hash.hpp"
#include "platform/unique_fd.hpp"
#include "support/nginx_host.hpp"
#include "support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class QuietApp : public torvane::AppHandle {
public:
    bool emit_event(std::string_view, const torvane::json::Value&) noexcept override { return true; }
    void window(torvane::WindowOperation) noexcept override {}
};

constexpr std::string_view kOperation = "0123456789abcdef0123456789abcdef";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// The task over all items into a fresh folder; the seconds, or a negative number when it failed.
double run_task(const std::vector<torvane::DownloadItem>& items, const std::string& base, const fs::path& folder,
                const fs::path& ca_file) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto store = std::make_shared<torvane::DownloadStore>();
    auto control = std::make_shared<torvane::DownloadControl>(torvane::DownloadControlValue::run);
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    store->update([&](torvane::DownloadStoreState& s) {
        s.control = control;
        s.record.operation_id = std::string(kOperation);
        s.record.state = torvane::DownloadState::downloading;
        s.record.total_files = items.size();
        s.record.total_bytes = total;
    });
    torvane::DownloadTransferLimits limits;
    limits.ca_file = ca_file.string();
    QuietApp app;
    torvane::platform::Runtime runtime(2, 4);
    const auto start = Clock::now();
    torvane::DownloadTaskInputs inputs{store, &app, std::string(kOperation), folder, items, control, base, 0, limits};
    asio::co_spawn(runtime.io(), torvane::run_download_task(runtime, std::move(inputs)), asio::use_future).get();
    const double took = seconds_since(start);
    const auto record = store->snapshot();
    if (record.state != torvane::DownloadState::completed) {
        std::cerr << "download task: " << record.message << "\n";
        return -1;
    }
    return took;
}

// curl over the same addresses into a fresh folder.
double run_curl(const std::vector<torvane::DownloadItem>& items, const std::string& base, const fs::path& folder,
                const fs::path& ca_file) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> args = {"curl", "--silent", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "3",
                                     "--cacert", ca_file.string()};
    for (const auto& item : items) {
        args.push_back("--output");
        args.push_back((folder / item.sha256).string());
        args.push_back(base + "/" + item.sources.front());
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp("curl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double took = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The files of `source` as download items, in name order; nothing when one cannot be read.
std::optional<std::vector<torvane::DownloadItem>> items_of(const fs::path& source, std::uint64_t& bytes) {
    std::vector<torvane::DownloadItem> items;
    bytes = 0;
    for (const auto& entry : fs::directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        torvane::platform::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
        auto digest = torvane::hash_open_file(fd.get());
        if (!digest) return std::nullopt;
        items.push_back({*digest, {entry.path().filename().string()}, entry.file_size()});
        bytes += entry.file_size();
    }
    std::ranges::sort(items, {}, [](const auto& item) { return item.sources.front(); });
    return items;
}

// The time a file of the task at two file counts, interleaved round by round.
int per_file(const fs::path& fewer_folder, const fs::path& more_folder, int rounds) {
    torvane::testing::TempFolder work;
    torvane::testing::TestPki pki(work / "pki");
    torvane::testing::NginxHost fewer_host(work / "nginx-fewer", fewer_folder, pki);
    torvane::testing::NginxHost more_host(work / "nginx-more", more_folder, pki);
    std::uint64_t fewer_bytes = 0;
    std::uint64_t more_bytes = 0;
    const auto fewer = items_of(fewer_folder, fewer_bytes);
    const auto more = items_of(more_folder, more_bytes);
    if (!fewer || !more || fewer->empty() || more->empty()) return 1;

    std::vector<double> ratios;
    std::vector<double> fewer_runs;
    std::vector<double> more_runs;
    for (int round = 0; round < rounds; ++round) {
        const double a = run_task(*fewer, fewer_host.base_url(), work / "downloads", pki.ca_file());
        fs::remove_all(work / "downloads");
        const double b = run_task(*more, more_host.base_url(), work / "downloads", pki.ca_file());
        fs::remove_all(work / "downloads");
        if (a < 0 || b < 0) return 1;
        const double a_ms = a * 1e3 / static_cast<double>(fewer->size());
        const double b_ms = b * 1e3 / static_cast<double>(more->size());
        std::printf("round %d: %zu files %.3f s (%.3f ms a file), %zu files %.3f s (%.3f ms a file), ratio %.2f\n",
                    round + 1, fewer->size(), a, a_ms, more->size(), b, b_ms, b_ms / a_ms);
        fewer_runs.push_back(a_ms);
        more_runs.push_back(b_ms);
        ratios.push_back(b_ms / a_ms);
    }
    std::printf("files: %zu (%llu bytes) and %zu (%llu bytes)\n", fewer->size(),
                static_cast<unsigned long long>(fewer_bytes), more->size(), static_cast<unsigned long long>(more_bytes));
    std::printf("median time a file: %.3f ms at %zu files, %.3f ms at %zu files\n", median(fewer_runs), fewer->size(),
                median(more_runs), more->size());
    std::printf("time a file at %zu files / at %zu files, median of %d interleaved rounds: %.2f (min %.2f, max %.2f)\n",
                more->size(), fewer->size(), rounds, median(ratios), *std::ranges::min_element(ratios),
                *std::ranges::max_element(ratios));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--per-file") {
        if (argc > 5) {
            std::cerr << "usage: download_bench --per-file <fewer> <more> [rounds]\n";
            return 2;
        }
        return per_file(fs::absolute(argv[2]), fs::absolute(argv[3]), argc == 5 ? std::stoi(argv[4]) : 3);
    }
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: download_bench <folder> [rounds] | download_bench --per-file <fewer> <more> [rounds]\n";
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]);
    const int rounds = argc == 3 ? std::stoi(argv[2]) : 3;
    torvane::testing::TempFolder work;
    torvane::testing::TestPki pki(work / "pki");
    torvane::testing::NginxHost nginx(work / "nginx", source, pki);

    std::uint64_t bytes = 0;
    const auto found = items_of(source, bytes);
    if (!found) return 1;
    const std::vector<torvane::DownloadItem>& items = *found;

    std::vector<double> task_runs;
    std::vector<double> curl_runs;
    for (int round = 0; round < rounds; ++round) {
        const double task = run_task(items, nginx.base_url(), work / "downloads", pki.ca_file());
        fs::remove_all(work / "downloads");
        const double curl = run_curl(items, nginx.base_url(), work / "curl", pki.ca_file());
        fs::remove_all(work / "curl");
        if (task < 0 || curl < 0) return 1;
        std::printf("round %d: download task %.3f s, curl %.3f s\n", round + 1, task, curl);
        task_runs.push_back(task);
        curl_runs.push_back(curl);
    }
    const double task = median(task_runs);
    const double curl = median(curl_runs);
    std::printf("files: %zu, bytes: %llu\n", items.size(), static_cast<unsigned long long>(bytes));
    std::printf("median: download task %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", task, bytes / task / 1e6, curl,
                bytes / curl / 1e6);
    std::printf("throughput of the task / curl's: %.2f\n", curl / task);
    return 0;
}
