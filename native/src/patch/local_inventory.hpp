#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "patch/client_manifest.hpp"
#include "patch/digest_record.hpp"
#include "patch/path_index.hpp"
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

// How much a scan of a version folder learns of each file: its status (size and facts), for a pass
// that judges the files by them, or only the kind of file from the folder's listing where the
// file system tells it, for a check of files just verified through their own descriptors, which
// needs their names alone.
enum class ScanDetail : std::uint8_t { status, kinds };

// The regular files found in a version folder, keyed by their normalised relative path. The file
// system here is case-sensitive, so the key keeps the letter case: a file whose name differs from
// an entry only in case is another file. When two files give the same key, the one found later
// replaces the earlier one. The paths are kept in one buffer, so the scan makes no allocation per
// file of its own.
class InstalledFiles {
public:
    struct File {
        std::string_view key;
        std::string_view relative;  // as found on disk, below the scanned folder
        std::uint64_t size = 0;
        std::optional<FileFacts> facts;  // as the listing told them
    };

    [[nodiscard]] std::size_t count() const { return files_.size(); }
    [[nodiscard]] File file(std::size_t n) const;
    // Whether no later file replaced the file `n`.
    [[nodiscard]] bool kept(std::size_t n) const { return files_[n].kept; }
    // The file of `key`, if any.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view key) const;

private:
    friend Result<InstalledFiles> scan_installed_files(const std::filesystem::path& folder, platform::Lanes lanes,
                                                       ScanDetail detail);
    struct Found {
        std::uint32_t key_at = 0, key_size = 0, relative_at = 0, relative_size = 0;
        std::uint64_t size = 0;
        std::optional<FileFacts> facts;
        bool kept = true;
    };
    void index();
    std::unique_ptr<std::string> paths_ = std::make_unique<std::string>();  // never moves: `by_key_` views it
    std::vector<Found> files_;
    PathIndex by_key_;
};

// Lists the regular files under the folder without following links: links are skipped, FIFOs,
// sockets and devices are never game files, and the receipt folder ".release" at the top is left
// out (one deeper down is scanned). One folder is open at a time, however deep the tree; the status
// of its names is asked for on the given lanes. With `ScanDetail::kinds` a name whose kind the
// listing tells is taken by it alone, and its file has no size or facts (0 and none).
Result<InstalledFiles> scan_installed_files(const std::filesystem::path& folder, platform::Lanes lanes = {},
                                            ScanDetail detail = ScanDetail::status);

// The SHA-256 of an installed file, read in 64 KiB pieces. The last path component is not
// followed, and a FIFO or device in its place is refused without blocking.
Result<std::string> hash_installed_file(const std::filesystem::path& full_path);

// How a file the folder lists at its entry's size is judged: by hashing it, or, when every file of
// the manifest has just been verified through descriptors the caller holds (the launch file lease),
// by the listing alone, so that no file is read a second time.
enum class ContentCheck : std::uint8_t { hash, already_verified };

// The one matching of a manifest against a version folder: each entry in order, with whether the
// folder holds it with the listed size and SHA-256 (only files whose size matches are hashed).
// Returns the sizes of the folder's files that no entry names. With no folder, or one that is not a folder,
// no entry is held. The files are hashed on the given lanes; a failure is that of the first entry
// in list order that fails, and then no entry is visited, exactly as when they are hashed one
// after another. With a record of digests, a file that the record vouches for by its listing is
// not read, and the digests of the others go into the record, which then holds exactly the files
// of this matching.
Result<std::vector<std::uint64_t>> match_local_content(const ClientFileManifest& manifest,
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
