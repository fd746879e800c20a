#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "patch/download_item.hpp"
#include "platform/folder_lock.hpp"

namespace torvane {

// The names of a file's other entries in a version's download folder, from its lowercase SHA-256,
// beside its download_ready_name: its ".part", its resume record and that record's draft, which
// the one writer of records (`platform::replace_own_record`) renames over the record.
std::string download_part_name(std::string_view sha256);
std::string download_record_name(std::string_view sha256);
std::string download_record_draft_name(std::string_view sha256);

inline constexpr std::string_view kOtherLauncherDownloading = "Another Torvane launcher is downloading this version.";

// The one writer of a version's download folder: a download task holds this for as long as it
// works on the folder, so that two launchers never write, rename or remove the same files. Kind
// "operationActive" while another launcher has it; kind "installation" when the folder cannot be
// opened or locked. A removal of downloads by this process is waited for, and so is a hold of this
// process's own installation (`DownloadsHold`): neither is ever taken for another launcher's.
Result<platform::FolderLock> lock_download_folder(const std::filesystem::path& folder);

// The check of a start: fails as `lock_download_folder` does while another launcher's download
// task or removal has the folder, and takes nothing. A removal by this process is waited for; a
// hold of this process's own installation is no other launcher's download and passes at once (the
// task waits for it).
Result<void> refuse_while_another_launcher_downloads(const std::filesystem::path& folder);

// An installation's hold on the downloads of a version's folder, taken before it plans its files
// and kept until every staged file is linked or copied: shared, so installations of other install
// roots hold it together, while every removal and every download task takes the folder alone and
// cannot have it meanwhile. A download task of this process waits for it to go.
class DownloadsHold {
public:
    DownloadsHold(DownloadsHold&& other) noexcept;
    DownloadsHold& operator=(DownloadsHold&& other) noexcept;
    DownloadsHold(const DownloadsHold&) = delete;
    DownloadsHold& operator=(const DownloadsHold&) = delete;
    ~DownloadsHold();

private:
    friend Result<std::optional<DownloadsHold>> hold_downloads_for_installation(const std::filesystem::path& folder);
    DownloadsHold(platform::FolderLock lock, std::uint64_t device, std::uint64_t inode) noexcept;
    void release() noexcept;

    std::optional<platform::FolderLock> lock_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Takes the hold above. Nothing when the folder does not exist. Kind "operationActive" with
// kOtherLauncherDownloading while a download task or a removal of another launcher holds it (this
// process's own removal is waited for); kind "installation" when it cannot be opened or locked.
Result<std::optional<DownloadsHold>> hold_downloads_for_installation(const std::filesystem::path& folder);

// The launcher's records in a version's download folder, each written through the one writer of
// records (`platform::replace_own_record`: a draft of mode 0600, held by its writer until it is
// renamed over the record; flushed first for the installed-downloads record). The installed-downloads record tells how an installation's
// downloads leave the folder once its version is active: it names the install root, the version,
// the staging folder and the SHA-256 of every file; the downloads it names are their ".ready" files
// and resume records. A file's resume record keeps the validators of the answer its ".part" grows from.
//
//   moment                          | who holds the folder           | what is made or removed
//   --------------------------------+--------------------------------+-------------------------------------
//   a transfer's answer accepted    | the download task, alone       | draft ".resuming-<sha256>" written,
//                                   |                                | renamed to "<sha256>.json"
//   the ".part" became the ".ready" | the download task, alone       | "<sha256>.json" goes
//   planning until every file is    | the installation, shared       | nothing is removed: every removal and
//   linked or copied                | (the hold above)               | download task needs the folder alone
//   before the activation           | nobody needed: the draft's     | draft ".installing-<id>" written,
//                                   | writer holds the draft itself  | renamed to ".installed-<id>"
//   activation failed               | nobody needed                  | the record goes; the downloads stay
//   activated, staging folder gone  | the installation, alone        | the downloads, then the record
//   - the folder was held then      | the download task that held it | the same, before it lets the folder go
//   - another installation held it, | the next refresh, start or     | the same, in every version's folder
//     or the installation stopped   | installation of any version    | but those still fetched or installed
//   any time the folder is held     | whoever holds it alone: a task | every draft of either record that no
//   alone                           | as it starts and ends, and     | writer holds (its writer stopped
//                                   | every removal                  | before the rename)
//
// A record whose version never became active removes nothing. A record is honoured only when it is
// this user's own file (`platform::is_own_file`) and names the install root the caller works on; any
// other is left where it is. The callers keep the downloads that a completed or running download
// operation of another install root still needs.
using RemovalReported = std::function<void()>;

// Leaves the record of the operation: its draft written whole and flushed, then renamed, each step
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

// In the folder this caller holds alone: removes every draft whose writer is gone, then carries out
// every record (or only those named in `only`) of `install_root` whose version is active there,
// each removal reported.
void remove_activated_downloads(int locked_folder, const std::filesystem::path& install_root,
                                const std::vector<std::string>* only, const RemovalReported& reported);

// Test builds may install one observer called while a removal by `remove_installed_downloads` holds
// its folder, which may hold it there, and one called when a lock of a download folder by this
// process has to wait for such a removal; delivered builds install none.
using DownloadRemovalObserver = void (*)();
void set_download_removal_observers(DownloadRemovalObserver holding, DownloadRemovalObserver waiting);

// Test builds may also install one called once an installation has taken its hold on the
// downloads (`hold_downloads_for_installation`), which may hold the installation there.
void set_installation_hold_observer(DownloadRemovalObserver holding);

// Takes the folder's lock and carries out every record of `install_root`; nothing while another
// holder has the folder (that holder does it before it lets go), nor when the folder cannot be opened.
void remove_installed_downloads(const std::filesystem::path& folder, const std::filesystem::path& install_root,
                                const RemovalReported& reported);

// The same in every version's folder under `downloads` that holds a record or a draft, except the folders of
// `kept_versions` (versions still being fetched or installed): what a stop left behind goes at the
// next run that looks, whichever version it works on.
void remove_left_installed_downloads(const std::filesystem::path& downloads, const std::filesystem::path& install_root,
                                     const std::vector<std::string>& kept_versions, const RemovalReported& reported);

}  // namespace torvane
