/*
 * Wraps the folder moves and tree removals made in the install root so that each one that succeeds
 * reports itself to a process-wide observer, and sends every flagged rename through a switch that
 * test builds can set to refuse the flags or drop them. move_folder asks for RENAME_NOREPLACE and,
 * when that is refused with EINVAL, renames plainly only where nothing stands at the target;
 * exchange_folders asks for RENAME_EXCHANGE and leaves any check of the result to its caller. The
 * observers and the switch are atomics read on each call.
 */
#include "install/file_operations.hpp"

#include <stdio.h>

#include <atomic>
#include <cerrno>

#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

std::atomic<InstallFileOperationObserver> operation_observer{nullptr};
std::atomic<InstallVerificationObserver> verification_observer{nullptr};
std::atomic<FlaggedRenames> flagged_renames{FlaggedRenames::kernel};

// Under refused every flagged move answers EINVAL, as a file system without the flags does; under
// flags_dropped the flags are ignored and the plain rename's own answer comes back.
std::error_code flagged_rename(const std::filesystem::path& from, const std::filesystem::path& to, unsigned int flags) {
    switch (flagged_renames.load()) {
        case FlaggedRenames::refused: return std::make_error_code(std::errc::invalid_argument);
        case FlaggedRenames::flags_dropped: return platform::rename_path(from, to, 0);
        case FlaggedRenames::kernel: break;
    }
    return platform::rename_path(from, to, flags);
}

}  // namespace

void set_install_file_operation_observer(InstallFileOperationObserver next) { operation_observer.store(next); }

void install_file_operation_done() {
    if (const InstallFileOperationObserver current = operation_observer.load()) current();
}

void set_install_verification_observer(InstallVerificationObserver next) { verification_observer.store(next); }

void install_verification_starting() {
    if (const InstallVerificationObserver current = verification_observer.load()) current();
}

void set_flagged_renames(FlaggedRenames answer) { flagged_renames.store(answer); }

bool exists_following_links(const std::filesystem::path& path) {
    return platform::path_status(path, /*follow_last_link=*/true).has_value();
}

std::error_code move_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code moved = flagged_rename(from, to, RENAME_NOREPLACE);
    if (moved == std::errc::invalid_argument) {
        // A plain rename would replace an empty folder at `to`: it runs only where nothing is.
        if (platform::entry_present(to)) return std::make_error_code(std::errc::file_exists);
        moved = platform::rename_path(from, to, 0);
    }
    // Only a move that succeeded is reported to the observer as a done file operation.
    if (!moved) install_file_operation_done();
    return moved;
}

std::error_code exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second) {
    const std::error_code exchanged = flagged_rename(first, second, RENAME_EXCHANGE);
    if (!exchanged) install_file_operation_done();
    return exchanged;
}

bool remove_install_tree(int base, std::string_view name) {
    return platform::remove_tree_beneath(base, name, install_file_operation_done);
}

bool remove_install_tree(const std::filesystem::path& folder) {
    auto parent = platform::open_folder(folder.parent_path(), /*follow_link=*/true);
    // A parent that does not exist means there is nothing to remove, so true; any other failure to
    // open it leaves the tree and answers false.
    if (!parent) return parent.error() == std::errc::no_such_file_or_directory;
    return remove_install_tree(parent->get(), folder.filename().string());
}

}  // namespace torvane
