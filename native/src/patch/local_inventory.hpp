#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "patch/client_manifest.hpp"
#include "patch/digest_record.hpp"
#include "platform/lanes.hpp"
#include "platform/runtime.hpp"

namespace torvane {

// What bringing a version folder up to a release would take.
struct PatchPlan {
    std::uint64_t retainedFiles = 0;
    std::uint64_t downloadFiles = 0;
    std::uint64_t removeFiles = 0;
    std::uint64_t retainedBytes = 0;
    std::uint64_t downloadBytes = 0;
    std::uint64_t reclaimableBytes = 0;
    std::uint64_t requiredStagingBytes = 0;

    friend bool operator==(const PatchPlan&, const PatchPlan&) = default;
};

json::Value serialize_patch_plan(const PatchPlan& plan);

// One regular file found in a version folder.
struct InstalledFile {
    std::filesystem::path full_path;
    std::string relative;  // as found on disk, below the scanned folder
    std::uint64_t size = 0;
    std::optional<FileFacts> facts;  // as the listing told them
};

// Installed files keyed by their normalised relative path. The file system here is case-sensitive,
// so the key keeps the letter case: a file whose name differs from an entry only in case is
// another file.
using InstalledFileMap = std::map<std::string, InstalledFile>;

// Lists the regular files under the folder without following links: links are skipped, FIFOs,
// sockets and devices are never game files, and the receipt folder ".release" at the top is left
// out (one deeper down is scanned).
Result<InstalledFileMap> scan_installed_files(const std::filesystem::path& folder);

// The SHA-256 of an installed file, read in 64 KiB pieces. The last path component is not
// followed, and a FIFO or device in its place is refused without blocking.
Result<std::string> hash_installed_file(const std::filesystem::path& full_path);

// How a file the folder lists at its entry's size is judged: by hashing it, or, when every file of
// the manifest has just been verified through descriptors the caller holds (the launch file lease),
// by the listing alone, so that no file is read a second time.
enum class ContentCheck : std::uint8_t { hash, already_verified };

// The one matching of a manifest against a version folder: each entry in order, with whether the
// folder holds it with the listed size and SHA-256 (only files whose size matches are hashed).
// Returns the folder's files that no entry names. With no folder, or one that is not a folder,
// no entry is held. The files are hashed on the given lanes; a failure is that of the first entry
// in list order that fails, and then no entry is visited, exactly as when they are hashed one
// after another. With a record of digests, a file that the record vouches for by its listing is
// not read, and the digests of the others go into the record, which then holds exactly the files
// of this matching.
Result<InstalledFileMap> match_local_content(const ClientFileManifest& manifest,
                                             const std::optional<std::filesystem::path>& version_dir,
                                             const std::function<void(const ClientFileEntry&, bool held)>& visit,
                                             ContentCheck check = ContentCheck::hash, platform::Lanes lanes = {},
                                             const std::optional<DigestRecordPlace>& record = std::nullopt);

// Matches the folder's files against the manifest by path, size and SHA-256 (only files whose size
// matches are hashed, on the given lanes, unless the record of digests vouches for them). With no
// folder, or one that is not a folder, every entry is a download. Blocking: run it on the blocking
// pool.
Result<PatchPlan> inventory_local_content(const ClientFileManifest& manifest,
                                          const std::optional<std::filesystem::path>& version_dir,
                                          ContentCheck check = ContentCheck::hash, platform::Lanes lanes = {},
                                          const std::optional<DigestRecordPlace>& record = std::nullopt);

// `inventory_local_content` on the runtime's blocking pool, awaited, on the lanes of a file pass,
// with the record of digests at `record` when one is given.
asio::awaitable<Result<PatchPlan>> plan_patch(platform::Runtime& runtime, ClientFileManifest manifest,
                                              std::optional<std::filesystem::path> version_dir,
                                              std::optional<DigestRecordPlace> record = std::nullopt);

}  // namespace torvane
