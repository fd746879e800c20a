// Times the local inventory over a folder: every file is listed with its real size, so every file
// is hashed unless the record of digests vouches for it, as after an update of a whole
// installation. Runs on the lanes of a file pass (`--lanes N` for another count), with the record
// of digests in DATA_FOLDER when `--record DATA_FOLDER` is given. Prints seconds and bytes per second.
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "patch/local_inventory.hpp"
#include "platform/lanes.hpp"

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> folder;
    std::optional<torvane::DigestRecordPlace> record;
    unsigned lanes = torvane::platform::file_pass_lanes();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--lanes" && i + 1 < argc) lanes = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--record" && i + 1 < argc) record = torvane::digest_record_place(argv[++i], "bench-root");
        else if (!folder) folder = arg;
        else folder.reset(), i = argc;
    }
    if (!folder || lanes == 0) {
        std::fprintf(stderr, "usage: %s FOLDER [--lanes N] [--record DATA_FOLDER]\n", argv[0]);
        return 2;
    }
    torvane::ClientFileManifest manifest{"bench", "files", 0, {}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*folder)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = std::filesystem::relative(entry.path(), *folder).string();
        manifest.files.push_back({relative, relative, entry.file_size(), std::string(64, '0'), {}});
        manifest.totalSize += entry.file_size();
    }
    asio::thread_pool pool(lanes);
    const auto start = std::chrono::steady_clock::now();
    auto plan = torvane::inventory_local_content(manifest, *folder, torvane::ContentCheck::hash, {&pool, lanes}, record);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!plan) {
        std::fprintf(stderr, "inventory failed: %s\n", plan.error().message.c_str());
        return 1;
    }
    std::printf("files %zu bytes %llu lanes %u seconds %.4f rate %.1f MB/s\n", manifest.files.size(),
                static_cast<unsigned long long>(manifest.totalSize), lanes, seconds,
                manifest.totalSize / seconds / 1e6);
    return 0;
}
