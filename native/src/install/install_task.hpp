#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "install/install_store.hpp"
#include "patch/digest_record.hpp"
#include "patch/local_content.hpp"
#include "platform/folder_lock.hpp"
#include "platform/runtime.hpp"
#include "release/signed_receipt.hpp"

namespace torvane {

// What `apply_update` hands to the install task; the task owns it.
struct InstallTaskInputs {
    std::string operation_id;
    std::filesystem::path install_root;
    std::string version;
    std::filesystem::path download_folder;  // "<downloads>/<version>", holding "<sha256>.ready" files
    std::uint64_t total_size = 0;           // the client file manifest's totalSize, for the space check
    std::vector<PlannedClientFile> files;   // in manifest order
    std::string executable;                 // normalised path of the file that gets mode 0755
    std::optional<std::filesystem::path> local_version_dir;
    std::optional<SignedReleaseReceipt> receipt;  // none on the development channel
    // Where the digests that the verification of the staging folder takes are kept, if anywhere.
    std::optional<DigestRecordPlace> digest_record;
    // Run on the blocking pool once the install root is held, before the files are planned: the hold
    // of the downloads the installation may use, kept until every staged file is linked or copied, so
    // that no process removes a download the plan counts on: the hold goes when the last copy of the
    // pointer does (null when there is nothing to hold).
    std::function<Result<std::shared_ptr<void>>()> hold_downloads;
    // Run on the blocking pool: the first once the staging folder (given) is complete, just before
    // the activation; the second once the activation has ended, told whether the new version is active,
    // before the record says completed or failed. An installation that fails earlier runs neither.
    std::function<void(const std::filesystem::path& staging)> before_activation;
    std::function<void(bool activated)> after_activation;
};

// Builds "versions/.staging-<version>-<operation id>" from the installed version's still-valid
// files and the ".ready" downloads (each file's source chosen once, source_choice.hpp), verifies it
// whole, writes the receipt into its ".release" folder and activates it. Every step is reported
// through the store; a failure ends the record as failed only while the record still belongs to
// this operation. The result is the outcome the record reports, with its kind, for a caller that
// awaits the task; the command that starts it does not. Never throws.
asio::awaitable<Result<void>> run_install_task(platform::Runtime& runtime, std::shared_ptr<InstallStore> store,
                                               AppHandle& app, InstallTaskInputs inputs);

enum class StagedFileCheck : std::uint8_t { matches, differs };

// Whether the file at `relative` under `root` is a regular file of the planned size and SHA-256. It
// is opened the way the local inventory opens game files: no link on the way is followed and a
// FIFO or device never blocks, so a missing file, or a link, FIFO or folder in its place, differs.
// Blocking.
Result<StagedFileCheck> verify_staged_file(const std::filesystem::path& root, std::string_view relative,
                                           const PlannedClientFile& file);

// The same under the open folder `root`.
Result<StagedFileCheck> verify_staged_file(int root, std::string_view relative, const PlannedClientFile& file);

// The same for the last name of `path`, in its folder.
Result<StagedFileCheck> verify_staged_file(const std::filesystem::path& path, const PlannedClientFile& file);

// The manifest path, normalised, under `root`; kind "invalidManifest" when it would leave it.
Result<std::filesystem::path> join_staging_path(const std::filesystem::path& root, std::string_view manifest_path);

}  // namespace torvane
