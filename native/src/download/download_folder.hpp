#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "patch/download_item.hpp"
#include "platform/folder_lock.hpp"

namespace torvane {

// The names of a file's other two entries in a version's download folder, from its lowercase
// SHA-256, beside its download_ready_name.
std::string download_part_name(std::string_view sha256);
std::string download_record_name(std::string_view sha256);

inline constexpr std::string_view kOtherLauncherDownloading = "Another Torvane launcher is downloading this version.";

// The one writer of a version's download folder: a download task holds this for as long as it
// works on the folder, so that two launchers never write, rename or remove the same files. Kind
// "operationActive" while another launcher has it; kind "installation" when the folder cannot be
// opened or locked. A removal of downloads by this process is waited for, never taken for another
// launcher's hold.
Result<platform::FolderLock> lock_download_folder(const std::filesystem::path& folder);

// Removal of the downloads an installation took its files from. Before its activation, the
// installation leaves a record ".installed-<operation id>" in the version's download folder naming
// the install root, the version, its staging folder and the SHA-256 of every file; once that version
// is the root's active version and the staging folder is gone (it became the version's folder, and
// what it held after a swap has been removed), the record's ".ready" files and resume records are
// copies nothing reads again,
// and whoever holds the folder next removes them and then the record: the installation itself right
// after its activation, else, when a download task held the folder then, that task before it lets the
// folder go, else the next refresh, start or installation of any version. A record whose version never
// became active (a failed or interrupted activation) removes nothing. A record is honoured only when
// it is this user's own file (`platform::is_own_file`) and names the install root the caller works
// on; any other is left where it is. The callers keep the downloads that a completed or running
// download operation of another install root still needs.
using RemovalReported = std::function<void()>;

// Leaves the record of the operation: written whole under a temporary name, then renamed, each step
// reported. False when it could not be written; the installation goes on without it.
bool record_installed_downloads(const std::filesystem::path& folder, std::string_view operation_id,
                                const std::filesystem::path& install_root, std::string_view version,
                                const std::filesystem::path& staging, const std::vector<std::string>& digests,
                                const RemovalReported& reported);

// Drops the record of an operation whose activation failed, so it never removes the downloads a
// second attempt needs.
void forget_installed_downloads(const std::filesystem::path& folder, std::string_view operation_id);

// The names of the records in the folder now.
std::vector<std::string> installed_download_records(const std::filesystem::path& folder);

// In the folder this caller holds locked: carries out every record (or only those named in `only`)
// of `install_root` whose version is active there, each removal reported.
void remove_activated_downloads(int locked_folder, const std::filesystem::path& install_root,
                                const std::vector<std::string>* only, const RemovalReported& reported);

// Test builds may install one observer called while a removal by `remove_installed_downloads` holds
// its folder, which may hold it there, and one called when a lock of a download folder by this
// process has to wait for such a removal; delivered builds install none.
using DownloadRemovalObserver = void (*)();
void set_download_removal_observers(DownloadRemovalObserver holding, DownloadRemovalObserver waiting);

// Takes the folder's lock and carries out every record of `install_root`; nothing while another
// holder has the folder (that holder does it before it lets go), nor when the folder cannot be opened.
void remove_installed_downloads(const std::filesystem::path& folder, const std::filesystem::path& install_root,
                                const RemovalReported& reported);

// The same in every version's folder under `downloads` that holds a record, except the folders of
// `kept_versions` (versions still being fetched or installed): what a stop left behind goes at the
// next run that looks, whichever version it works on.
void remove_left_installed_downloads(const std::filesystem::path& downloads, const std::filesystem::path& install_root,
                                     const std::vector<std::string>& kept_versions, const RemovalReported& reported);

}  // namespace torvane
