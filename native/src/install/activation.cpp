#include "install/activation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/uuid.hpp"
#include "install/version_folders.hpp"
#include "patch/patch_manifest.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"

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

bool exists_following_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::error_code move_folder(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return {errno, std::generic_category()};
    return {};
}

bool sync_folder(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

void remove_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::string random_marker_name() {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    // 62 letters: draw again for the few byte values past the last whole multiple, so each is as likely.
    for (int i = 0; i < 6; ++i) {
        std::uint8_t byte = 0;
        do platform::fill_random({&byte, 1});
        while (byte >= 248);
        name += kAlphabet[byte % kAlphabet.size()];
    }
    return name;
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

    auto give_up = [&](std::string_view message) {
        ::unlink(temporary.c_str());
        return fail(ErrorKind::installation, message);
    };
    const std::string text = std::string(version) + "\n";
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return give_up(kMarkerNotWritten);
    if (::fsync(file.get()) != 0) return give_up(kMarkerNotFlushed);
    if (::rename(temporary.c_str(), (install_root / kActiveMarkerName).c_str()) != 0)
        return give_up(kMarkerNotReplaced);
    // The marker is live: a failed flush of its folder can no longer be undone and is not reported.
    sync_folder(install_root);
    return {};
}

}  // namespace

Result<void> activate_staged_version(const fs::path& install_root, std::string_view version, const fs::path& staging) {
    if (auto safe = check_release_version_folder(version); !safe) return safe;
    const fs::path versions = install_root / kVersionsFolderName;
    const fs::path target = versions / version;
    const fs::path backup = versions / (".backup-" + std::string(version) + "-" + new_identifier());

    bool backed_up = false;
    if (exists_following_links(target)) {
        if (move_folder(target, backup)) return fail(ErrorKind::installation, kBackupFailed);
        backed_up = true;
    }
    auto restore_backup = [&] {
        if (backed_up) move_folder(backup, target);
    };
    std::error_code moved = move_folder(staging, target);
    if (!moved && !sync_folder(versions)) {
        // Not yet durable: undo the move so the marker is never written over a folder a power cut could lose.
        moved = std::make_error_code(std::errc::io_error);
        move_folder(target, staging);
    }
    if (moved) {
        restore_backup();
        return fail(ErrorKind::installation, std::string(kNotActivated) + moved.message());
    }
    if (auto marker = replace_marker(install_root, version); !marker) {
        remove_quietly(target);
        restore_backup();
        return marker;
    }
    if (backed_up) remove_quietly(backup);
    return {};
}

}  // namespace torvane
