#include "install/activation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/install_layout.hpp"
#include "install/file_operations.hpp"
#include "install/install_root_lock.hpp"
#include "install/version_folders.hpp"
#include "patch/patch_manifest.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid.hpp"

namespace torvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackupFailed = "Existing version could not be backed up.";
constexpr std::string_view kNotActivated = "Staged version could not be activated: ";
constexpr std::string_view kMarkerNotPrepared = "Active version marker could not be prepared.";
constexpr std::string_view kMarkerNotWritten = "Active version marker could not be written.";
constexpr std::string_view kMarkerNotFlushed = "Active version marker could not be flushed.";
constexpr std::string_view kMarkerNotReplaced = "Active version marker could not be replaced.";
constexpr std::uint32_t kMarkerNameAttempts = 65'536;
constexpr std::string_view kMarkerLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kMarkerPrefix = install_layout::kMarkerTemporaryPrefix;
constexpr std::size_t kMarkerRandomLetters = 6;
constexpr std::string_view kLeftoverPrefixes[] = {install_layout::kStagingPrefix, install_layout::kBackupPrefix};
constexpr std::size_t kIdentifierDigits = 32;

bool sync_folder(const fs::path& folder) {
    auto fd = platform::open_folder(folder, /*follow_link=*/true);
    if (!fd || platform::flush_file(fd->get())) return false;
    install_file_operation_done();
    return true;
}

std::string random_marker_name() {
    std::string name(kMarkerPrefix);
    // 62 letters: draw again for the few byte values past the last whole multiple, so each is as likely.
    for (std::size_t i = 0; i < kMarkerRandomLetters; ++i) {
        std::uint8_t byte = 0;
        do platform::fill_random({&byte, 1});
        while (byte >= 248);
        name += kMarkerLetters[byte % kMarkerLetters.size()];
    }
    return name;
}

bool is_marker_temporary_name(std::string_view name) {
    return name.size() == kMarkerPrefix.size() + kMarkerRandomLetters && name.starts_with(kMarkerPrefix) &&
           name.substr(kMarkerPrefix.size()).find_first_not_of(kMarkerLetters) == std::string_view::npos;
}

// The new marker, written and flushed in a fresh file and moved over ".current".
Result<void> replace_marker(const fs::path& install_root, std::string_view version) {
    platform::UniqueFd file;
    fs::path temporary;
    for (std::uint32_t attempt = 0; attempt < kMarkerNameAttempts && !file; ++attempt) {
        temporary = install_root / random_marker_name();
        auto created = platform::create_file(temporary, 0644, platform::NewFile::exclusive);
        if (created) file = std::move(*created);
        else if (created.error() != std::errc::file_exists) break;
    }
    if (!file) return fail(ErrorKind::installation, kMarkerNotPrepared);
    install_file_operation_done();

    auto give_up = [&](std::string_view message) {
        if (!platform::remove_file(temporary)) install_file_operation_done();
        return fail(ErrorKind::installation, message);
    };
    const std::string text = std::string(version) + "\n";
    if (platform::write_all(file.get(), text)) return give_up(kMarkerNotWritten);
    install_file_operation_done();
    if (platform::flush_file(file.get())) return give_up(kMarkerNotFlushed);
    install_file_operation_done();
    // The rename replaces the entry ".current" itself: when it is a link, the link goes and the file
    // it pointed to stays as it was.
    if (platform::replace_file(temporary, install_root / kActiveMarkerName)) return give_up(kMarkerNotReplaced);
    install_file_operation_done();
    // The marker is live: a failed flush of its folder can no longer be undone and is not reported.
    sync_folder(install_root);
    return {};
}

// The staged folder, now under the version's name, made durable before the marker may name it;
// when that fails it moves back under the staging name.
std::error_code keep_moved_in(const fs::path& versions, const fs::path& staging, const fs::path& target) {
    if (sync_folder(versions)) return {};
    move_folder(target, staging);
    return std::make_error_code(std::errc::io_error);
}

// The staging folder moved in where no folder of the version exists.
std::error_code move_into_place(const fs::path& versions, const fs::path& staging, const fs::path& target) {
    if (const std::error_code moved = move_folder(staging, target)) return moved;
    return keep_moved_in(versions, staging, target);
}

// The marker moved to the version whose staged folder now stands, durable, under its name. When the
// marker cannot be replaced the new folder goes and `undo` puts the old one back.
template <class Undo>
Result<void> name_moved_in_version(const fs::path& install_root, std::string_view version, Undo&& undo) {
    if (auto marker = replace_marker(install_root, version); !marker) {
        remove_install_tree(install_root / kVersionsFolderName / version);
        undo();
        return marker;
    }
    return {};
}

// The order for a file system without RENAME_EXCHANGE: the existing folder moves to a backup first,
// so for a moment the version has no folder; a stop then leaves the old files under the backup name
// and the new ones under the staging name: the next planning moves the backup back first
// (`restore_interrupted_activation`) and the next installation takes the new files from the staging.
Result<void> activate_through_backup(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;
    const fs::path backup =
        versions / (std::string(install_layout::kBackupPrefix) + std::string(version) + "-" + new_identifier());
    if (move_folder(target, backup)) return fail(ErrorKind::installation, kBackupFailed);
    if (const std::error_code moved = move_into_place(versions, staging, target)) {
        move_folder(backup, target);
        return fail(ErrorKind::installation, std::string(kNotActivated) + moved.message());
    }
    auto named = name_moved_in_version(install_root, version, [&] { move_folder(backup, target); });
    if (named) remove_install_tree(backup);
    return named;
}

// What an exchange that the file system answered with success left in the versions folder, read
// from a fresh listing rather than from what the kernel remembers of the names: a FUSE driver that
// renames plainly (exfat-fuse 1.4) answers success after replacing an empty folder at the version's
// name, and then nothing stands under the staging name. With the staged folder under the version's
// name, what stands under the staging name can only be the old folder.
enum class ExchangeResult { traded, staging_moved_in, unknown };

ExchangeResult what_the_exchange_left(const fs::path& install_root, std::string_view staging_name,
                                      std::string_view version, const platform::FileStatus& staged_folder) {
    auto versions = open_versions_folder(install_root);
    if (!versions) return ExchangeResult::unknown;
    auto names = platform::list_folder(versions->get());
    if (!names) return ExchangeResult::unknown;
    const auto at_target = platform::entry_status(versions->get(), version);
    if (!at_target || !at_target->same_file(staged_folder)) return ExchangeResult::unknown;
    const bool staging_listed = std::find(names->begin(), names->end(), staging_name) != names->end();
    return staging_listed ? ExchangeResult::traded : ExchangeResult::staging_moved_in;
}

// The staging folder and the version's folder trade places in one step, when the file system does
// what it answers; the new version is then in place and the old one waits under the staging name
// until the marker names the new one. Any refusal takes the order through a backup.
Result<void> activate_by_exchange(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;
    const auto staged_folder = platform::path_status(staging, /*follow_last_link=*/false);
    if (!staged_folder) return fail(ErrorKind::installation, std::string(kNotActivated) + staged_folder.error().message());
    if (exchange_folders(staging, target)) return activate_through_backup(install_root, version, staging);

    switch (what_the_exchange_left(install_root, staging.filename().string(), version, *staged_folder)) {
        case ExchangeResult::traded:
            break;
        case ExchangeResult::staging_moved_in: {
            // Only an empty folder can have been replaced: the activation goes on as the backup
            // order's would after its moves, with an empty folder to put back should it fail.
            auto put_back_empty = [&] {
                if (!platform::create_directories(target)) install_file_operation_done();
            };
            if (const std::error_code kept = keep_moved_in(versions, staging, target)) {
                put_back_empty();
                return fail(ErrorKind::installation, std::string(kNotActivated) + kept.message());
            }
            return name_moved_in_version(install_root, version, put_back_empty);
        }
        case ExchangeResult::unknown:
            return fail(ErrorKind::installation,
                        std::string(kNotActivated) + std::make_error_code(std::errc::io_error).message());
    }
    if (!sync_folder(versions)) {
        exchange_folders(staging, target);
        return fail(ErrorKind::installation,
                    std::string(kNotActivated) + std::make_error_code(std::errc::io_error).message());
    }
    if (auto marker = replace_marker(install_root, version); !marker) {
        if (!exchange_folders(staging, target)) remove_install_tree(staging);
        return marker;
    }
    remove_install_tree(staging);
    return {};
}

}  // namespace

Result<void> activate_staged_version(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    if (auto safe = check_release_version_folder(version); !safe) return safe;
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;
    if (exists_following_links(target)) return activate_by_exchange(install_root, version, staging);
    if (const std::error_code moved = move_into_place(versions, staging, target))
        return fail(ErrorKind::installation, std::string(kNotActivated) + moved.message());
    return name_moved_in_version(install_root, version, [] {});
}

std::optional<std::string_view> leftover_folder_version(std::string_view name) {
    for (std::string_view prefix : kLeftoverPrefixes) {
        if (!name.starts_with(prefix) || name.size() <= prefix.size() + kIdentifierDigits + 1) continue;
        const std::string_view identifier = name.substr(name.size() - kIdentifierDigits);
        const bool hexadecimal = identifier.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        if (!hexadecimal || name[name.size() - kIdentifierDigits - 1] != '-') continue;
        return name.substr(prefix.size(), name.size() - prefix.size() - kIdentifierDigits - 1);
    }
    return std::nullopt;
}

namespace {

// The first backup of the active version under "versions" when that version has no folder (nor
// anything else) at its name.
std::optional<std::string> orphaned_backup(const fs::path& install_root, std::string& version) {
    auto active = read_active_version_marker(install_root);
    if (!active || !*active) return std::nullopt;
    version = **active;
    auto versions = open_versions_folder(install_root);
    if (!versions) return std::nullopt;
    if (platform::entry_present_in(versions->get(), version)) return std::nullopt;
    auto names = platform::list_folder(versions->get());
    if (!names) return std::nullopt;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
        if (name.starts_with(install_layout::kBackupPrefix) && leftover_folder_version(name) == std::string_view(version))
            return name;
    return std::nullopt;
}

}  // namespace

void restore_interrupted_activation(const fs::path& install_root) {
    std::string version;
    if (!orphaned_backup(install_root, version)) return;
    auto lock = lock_install_root_for_installation(install_root);
    if (!lock) return;
    // Asked again under the lock: an installation may have ended meanwhile.
    const auto backup = orphaned_backup(install_root, version);
    if (!backup) return;
    const fs::path versions = install_root / kVersionsFolderName;
    if (!move_folder(versions / *backup, versions / version)) sync_folder(versions);
}

void remove_installation_leftovers(const fs::path& install_root) {
    // Each leftover is removed through the folder that holds it, so a leftover that is a link, or
    // another mount put in its place, is never entered.
    auto remove_matching = [](const fs::path& folder, auto&& matches) {
        auto base = platform::open_folder(folder, /*follow_link=*/true);
        if (!base) return;
        auto names = platform::list_folder(base->get());
        if (!names) return;
        for (const std::string& name : *names)
            if (matches(name)) remove_install_tree(base->get(), name);
    };
    remove_matching(install_root / kVersionsFolderName,
                    [](std::string_view name) { return leftover_folder_version(name).has_value(); });
    remove_matching(install_root, [&](std::string_view name) {
        if (!is_marker_temporary_name(name)) return false;
        // A temporary marker is only ever a file; anything else under such a name is not ours.
        const auto info = platform::path_status(install_root / name, /*follow_last_link=*/false);
        return info && info->is_regular();
    });
}

}  // namespace torvane
