#include "install/activation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "install/file_operations.hpp"
#include "install/version_folders.hpp"
#include "patch/patch_manifest.hpp"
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
constexpr std::string_view kMarkerPrefix = ".tmp";
constexpr std::size_t kMarkerRandomLetters = 6;
constexpr std::string_view kLeftoverPrefixes[] = {".staging-", ".backup-"};
constexpr std::size_t kIdentifierDigits = 32;

std::error_code rename_folder(const fs::path& from, const fs::path& to, unsigned int flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
        return {errno, std::generic_category()};
    install_file_operation_done();
    return {};
}

std::error_code move_folder(const fs::path& from, const fs::path& to) {
    return rename_folder(from, to, RENAME_NOREPLACE);
}

std::error_code exchange_folders(const fs::path& first, const fs::path& second) {
    return rename_folder(first, second, RENAME_EXCHANGE);
}

bool sync_folder(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return false;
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
        file = platform::UniqueFd(
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file && errno != EEXIST) break;
    }
    if (!file) return fail(ErrorKind::installation, kMarkerNotPrepared);
    install_file_operation_done();

    auto give_up = [&](std::string_view message) {
        if (::unlink(temporary.c_str()) == 0) install_file_operation_done();
        return fail(ErrorKind::installation, message);
    };
    const std::string text = std::string(version) + "\n";
    if (platform::write_all(file.get(), text)) return give_up(kMarkerNotWritten);
    install_file_operation_done();
    if (::fsync(file.get()) != 0) return give_up(kMarkerNotFlushed);
    install_file_operation_done();
    if (::rename(temporary.c_str(), (install_root / kActiveMarkerName).c_str()) != 0)
        return give_up(kMarkerNotReplaced);
    install_file_operation_done();
    // The marker is live: a failed flush of its folder can no longer be undone and is not reported.
    sync_folder(install_root);
    return {};
}

// The staging folder moved in where no folder of the version exists, made durable before the marker
// may name it.
std::error_code move_into_place(const fs::path& versions, const fs::path& staging, const fs::path& target) {
    std::error_code moved = move_folder(staging, target);
    if (!moved && !sync_folder(versions)) {
        move_folder(target, staging);
        return std::make_error_code(std::errc::io_error);
    }
    return moved;
}

// The older way for a file system without RENAME_EXCHANGE: the existing folder moves to a backup
// first, so for a moment the version has no folder.
Result<void> activate_through_backup(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;
    const fs::path backup = versions / (".backup-" + std::string(version) + "-" + new_identifier());
    if (move_folder(target, backup)) return fail(ErrorKind::installation, kBackupFailed);
    if (const std::error_code moved = move_into_place(versions, staging, target)) {
        move_folder(backup, target);
        return fail(ErrorKind::installation, std::string(kNotActivated) + moved.message());
    }
    if (auto marker = replace_marker(install_root, version); !marker) {
        remove_install_tree(target);
        move_folder(backup, target);
        return marker;
    }
    remove_install_tree(backup);
    return {};
}

}  // namespace

Result<void> activate_staged_version(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    if (auto safe = check_release_version_folder(version); !safe) return safe;
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;

    if (!exists_following_links(target)) {
        if (const std::error_code moved = move_into_place(versions, staging, target))
            return fail(ErrorKind::installation, std::string(kNotActivated) + moved.message());
        if (auto marker = replace_marker(install_root, version); !marker) {
            remove_install_tree(target);
            return marker;
        }
        return {};
    }

    // The staging folder and the version's folder trade places: the new version is in place and the
    // old one waits under the staging name until the marker names the new one.
    if (const std::error_code exchanged = exchange_folders(staging, target)) {
        if (exchanged == std::errc::invalid_argument || exchanged == std::errc::function_not_supported)
            return activate_through_backup(install_root, version, staging);
        return fail(ErrorKind::installation, std::string(kNotActivated) + exchanged.message());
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

void remove_installation_leftovers(const fs::path& install_root) {
    auto each_entry = [](const fs::path& folder, fs::file_type type, auto&& matches) {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code unread;
            if (it->symlink_status(unread).type() == type && matches(it->path().filename().string()))
                found.push_back(it->path());
        }
        return found;
    };
    for (const fs::path& folder : each_entry(install_root / kVersionsFolderName, fs::file_type::directory,
                                             [](std::string_view name) { return leftover_folder_version(name).has_value(); }))
        remove_install_tree(folder);
    for (const fs::path& marker : each_entry(install_root, fs::file_type::regular, is_marker_temporary_name))
        if (::unlink(marker.c_str()) == 0) install_file_operation_done();
}

}  // namespace torvane
