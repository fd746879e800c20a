#include "download/download_folder.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "install/version_folders.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/record_files.hpp"

namespace torvane {

namespace {

// The task's own sentence for a download folder it cannot open.
constexpr std::string_view kFolderNotLocked = "Downloaded file metadata could not be read.";

constexpr std::string_view kRecordPrefix = ".installed-";
constexpr std::string_view kRecordDraftPrefix = ".installing-";
constexpr std::string_view kResumeDraftPrefix = ".resuming-";
// A record lists one digest per file of a release; far more than any release has.
constexpr std::size_t kRecordLimit = 16 * 1024 * 1024;

// This process's removals of downloads hold this while they hold a folder's lock, and every lock of a
// download folder by this process is taken under it: so this process never meets its own removal
// as another launcher's hold, and a removal never runs while this process's start checks the folder.
std::mutex& own_removals() {
    static std::mutex removals;
    return removals;
}

std::atomic<DownloadRemovalObserver> removal_holding{nullptr};
std::atomic<DownloadRemovalObserver> removal_waited_for{nullptr};
std::atomic<DownloadRemovalObserver> installation_holding{nullptr};

// Waits for this process's own removal of downloads, if one runs.
std::unique_lock<std::mutex> after_own_removal() {
    std::unique_lock own(own_removals(), std::try_to_lock);
    if (own.owns_lock()) return own;
    if (auto observer = removal_waited_for.load()) observer();
    own.lock();
    return own;
}

// The holds of this process's installations on download folders, each the folder's device and
// inode, so that this process's download task waits for them instead of taking them for another
// launcher's. A lock of a download folder is tried, and a hold taken or let go, under the mutex.
struct OwnInstallationHolds {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> folders;  // one entry per hold

    bool hold(const std::filesystem::path& folder) const {
        const auto facts = platform::path_status(folder, /*follow_last_link=*/true);
        return facts && std::find(folders.begin(), folders.end(), std::pair(facts->device, facts->inode)) != folders.end();
    }
};

OwnInstallationHolds& own_installation_holds() {
    static OwnInstallationHolds holds;
    return holds;
}

Result<platform::FolderLock> try_download_folder(const std::filesystem::path& folder) {
    // The folder may be a link the player made, followed once here; its files are opened through
    // the lock's descriptor without following anything.
    auto lock = platform::FolderLock::try_exclusive(folder, platform::FolderLink::follow);
    if (lock) return std::move(*lock);
    if (platform::is_held_elsewhere(lock.error())) return fail(ErrorKind::operationActive, kOtherLauncherDownloading);
    return fail(ErrorKind::installation, kFolderNotLocked);
}

bool is_digest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct InstalledDownloads {
    std::string install_root;
    std::string version;
    std::string staging;
    std::vector<std::string> digests;
};

constexpr json::JsonField<InstalledDownloads> kRecordFields[] = {
    {"installRoot", &InstalledDownloads::install_root},
    {"version", &InstalledDownloads::version},
    {"staging", &InstalledDownloads::staging},
};
constexpr std::string_view kDigestsKey = "digests";

// A record is read whole or not at all: any fault in it (a missing member, a digest that is not one)
// leaves the downloads where they are.
std::optional<InstalledDownloads> read_record(int folder, const std::string& name) {
    const auto fd = platform::open_regular_beneath(folder, name);
    if (!fd) return std::nullopt;
    const auto text = platform::read_own_record(fd->fd.get(), kRecordLimit);
    if (!text) return std::nullopt;
    InstalledDownloads record;
    bool has_digests = false;
    const auto read_digests = [&](json::StrictReader& reader, std::string_view key) {
        if (key != kDigestsKey) return reader.skip_value();
        has_digests = true;
        return reader.read_array([&] {
            std::string digest;
            if (!reader.read_value(digest) || !is_digest(digest)) return false;
            record.digests.push_back(std::move(digest));
            return true;
        });
    };
    std::uint64_t found = 0;
    if (!json::read_document_fields(*text, record, std::span<const json::JsonField<InstalledDownloads>>(kRecordFields),
                                    found, read_digests) ||
        found != json::all_fields(std::size(kRecordFields)) || !has_digests)
        return std::nullopt;
    return record;
}

// Whether the recorded activation into `install_root` has happened: an interrupted or failed one
// leaves the staging folder, or the version not active. A record of another install root is not
// this caller's to carry out.
bool is_active(const InstalledDownloads& record, const std::filesystem::path& install_root) {
    if (record.install_root != install_root.string()) return false;
    if (platform::entry_present(record.staging)) return false;
    auto active = read_active_version_marker(record.install_root);
    return active && *active && **active == record.version;
}

std::string record_name(std::string_view operation_id) { return std::string(kRecordPrefix) + std::string(operation_id); }

}  // namespace

std::string download_part_name(std::string_view sha256) { return std::string(sha256) + ".part"; }
std::string download_record_name(std::string_view sha256) { return std::string(sha256) + ".json"; }

std::string download_record_draft_name(std::string_view sha256) { return std::string(kResumeDraftPrefix) + std::string(sha256); }

Result<platform::FolderLock> lock_download_folder(const std::filesystem::path& folder) {
    OwnInstallationHolds& holds = own_installation_holds();
    for (;;) {
        auto own = after_own_removal();
        std::unique_lock installations(holds.mutex);
        auto lock = try_download_folder(folder);
        if (lock || lock.error().kind != ErrorKind::operationActive || !holds.hold(folder)) return lock;
        own.unlock();
        holds.released.wait(installations, [&] { return !holds.hold(folder); });
    }
}

Result<void> refuse_while_another_launcher_downloads(const std::filesystem::path& folder) {
    const auto own = after_own_removal();
    OwnInstallationHolds& holds = own_installation_holds();
    const std::lock_guard installations(holds.mutex);
    auto lock = try_download_folder(folder);
    // This process's installation holds it shared: no other launcher can have it alone meanwhile.
    if (!lock && (lock.error().kind != ErrorKind::operationActive || !holds.hold(folder))) return std::unexpected(lock.error());
    return {};
}

DownloadsHold::DownloadsHold(platform::FolderLock lock, std::uint64_t device, std::uint64_t inode) noexcept
    : lock_(std::move(lock)), device_(device), inode_(inode) {}

DownloadsHold::DownloadsHold(DownloadsHold&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)), device_(other.device_), inode_(other.inode_) {}

DownloadsHold& DownloadsHold::operator=(DownloadsHold&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, std::nullopt);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

DownloadsHold::~DownloadsHold() { release(); }

void DownloadsHold::release() noexcept {
    if (!lock_) return;
    OwnInstallationHolds& holds = own_installation_holds();
    {
        const std::lock_guard installations(holds.mutex);
        lock_.reset();
        const auto held = std::find(holds.folders.begin(), holds.folders.end(), std::pair(device_, inode_));
        if (held != holds.folders.end()) holds.folders.erase(held);
    }
    holds.released.notify_all();
}

Result<std::optional<DownloadsHold>> hold_downloads_for_installation(const std::filesystem::path& folder) {
    std::optional<DownloadsHold> held;
    {
        const auto own = after_own_removal();
        OwnInstallationHolds& holds = own_installation_holds();
        const std::lock_guard installations(holds.mutex);
        auto hold = platform::FolderLock::try_shared(folder, platform::FolderLink::follow);
        if (!hold) {
            if (hold.error() == std::errc::no_such_file_or_directory) return held;
            if (platform::is_held_elsewhere(hold.error())) return fail(ErrorKind::operationActive, kOtherLauncherDownloading);
            return fail(ErrorKind::installation, kFolderNotLocked);
        }
        const auto facts = platform::file_status(hold->folder());
        if (!facts) return fail(ErrorKind::installation, kFolderNotLocked);
        holds.folders.emplace_back(facts->device, facts->inode);
        held.emplace(DownloadsHold(std::move(*hold), facts->device, facts->inode));
    }
    if (auto observer = installation_holding.load()) observer();
    return held;
}

void set_download_removal_observers(DownloadRemovalObserver holding, DownloadRemovalObserver waiting) {
    removal_holding.store(holding);
    removal_waited_for.store(waiting);
}

void set_installation_hold_observer(DownloadRemovalObserver holding) { installation_holding.store(holding); }

bool record_installed_downloads(const std::filesystem::path& folder, std::string_view operation_id,
                                const std::filesystem::path& install_root, std::string_view version,
                                const std::filesystem::path& staging, const std::vector<std::string>& digests,
                                const RemovalReported& reported) {
    json::Value record = json::Value::object();
    record["installRoot"] = install_root.string();
    record["version"] = std::string(version);
    record["staging"] = staging.string();
    record["digests"] = digests;
    const std::string draft = std::string(kRecordDraftPrefix) + std::string(operation_id);
    if (platform::replace_own_record(folder / record_name(operation_id), draft, json::dump_compact(record), reported))
        return false;
    reported();
    return true;
}

void forget_installed_downloads(const std::filesystem::path& folder, std::string_view operation_id) {
    (void)platform::remove_file_if_present(folder / record_name(operation_id));
}

namespace {

// The names in the folder that start with one of the prefixes.
std::vector<std::string> names_starting_with(const std::filesystem::path& folder,
                                             std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> records;
    // Followed once, like the folder's lock: the player may have put a link in its place.
    auto opened = platform::open_folder(folder, true);
    if (!opened) return records;
    auto names = platform::list_folder(opened->get());
    if (!names) return records;
    for (std::string& name : *names)
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return name.starts_with(prefix); }))
            records.push_back(std::move(name));
    return records;
}

}  // namespace

std::vector<std::string> installed_download_records(const std::filesystem::path& folder) {
    return names_starting_with(folder, {kRecordPrefix});
}

void remove_activated_downloads(int locked_folder, const std::filesystem::path& install_root,
                                const std::vector<std::string>* only, const RemovalReported& reported) {
    auto names = platform::list_folder(locked_folder);
    if (!names) return;
    std::sort(names->begin(), names->end());
    // A draft that no writer holds is one that a stop left.
    for (const std::string& name : *names)
        if ((name.starts_with(kRecordDraftPrefix) || name.starts_with(kResumeDraftPrefix)) &&
            platform::remove_abandoned_draft(locked_folder, name))
            reported();
    for (const std::string& name : *names) {
        if (!name.starts_with(kRecordPrefix)) continue;
        if (only && std::find(only->begin(), only->end(), name) == only->end()) continue;
        auto record = read_record(locked_folder, name);
        if (!record || !is_active(*record, install_root)) continue;
        // The record goes last: a removal stopped half-way is carried out again by the next holder.
        for (const auto& digest : record->digests) {
            for (const auto& file : {download_ready_name(digest), download_record_name(digest)}) {
                if (!platform::remove_file_in(locked_folder, file)) reported();
            }
        }
        if (!platform::remove_file_in(locked_folder, name)) reported();
    }
}

void remove_installed_downloads(const std::filesystem::path& folder, const std::filesystem::path& install_root,
                                const RemovalReported& reported) {
    std::lock_guard own(own_removals());
    auto lock = try_download_folder(folder);
    if (!lock) return;
    if (auto observer = removal_holding.load()) observer();
    remove_activated_downloads(lock->folder(), install_root, nullptr, reported);
}

void remove_left_installed_downloads(const std::filesystem::path& downloads, const std::filesystem::path& install_root,
                                     const std::vector<std::string>& kept_versions, const RemovalReported& reported) {
    auto opened = platform::open_folder(downloads, true);
    if (!opened) return;
    auto versions = platform::list_folder(opened->get());
    if (!versions) return;
    std::sort(versions->begin(), versions->end());
    for (const std::string& version : *versions) {
        if (std::find(kept_versions.begin(), kept_versions.end(), version) != kept_versions.end()) continue;
        const auto folder = downloads / version;
        if (names_starting_with(folder, {kRecordPrefix, kRecordDraftPrefix, kResumeDraftPrefix}).empty()) continue;
        remove_installed_downloads(folder, install_root, reported);
    }
}

}  // namespace torvane
