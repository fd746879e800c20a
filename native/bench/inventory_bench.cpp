// Times the local inventory over a folder: every file is listed with its real size, so every file
// is hashed, as after an update of a whole installation. Prints seconds and bytes per second.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "patch/local_inventory.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    torvane::ClientFileManifest manifest{"bench", "files", 0, {}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = std::filesystem::relative(entry.path(), folder).string();
        manifest.files.push_back({relative, relative, entry.file_size(), std::string(64, '0'), {}});
        manifest.totalSize += entry.file_size();
    }
    const auto start = std::chrono::steady_clock::now();
    auto plan = torvane::inventory_local_content(manifest, folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!plan) {
        std::fprintf(stderr, "inventory failed: %s\n", plan.error().message.c_str());
        return 1;
    }
    std::printf("files %zu bytes %llu seconds %.3f rate %.1f MB/s\n", manifest.files.size(),
                static_cast<unsigned long long>(manifest.totalSize), seconds, manifest.totalSize / seconds / 1e6);
    return 0;
}
