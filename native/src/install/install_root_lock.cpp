/*
 * Takes the install root's folder lock, exclusive for an installation or shared for a game,
 * without waiting, and turns a refusal into an error kind that says who holds it. When an
 * exclusive attempt fails because the lock is held elsewhere, a shared attempt tells the two
 * holders apart: it passes while only games hold the lock and fails while an installation does.
 */
#include "install/install_root_lock.hpp"

namespace torvane {

namespace {

constexpr std::string_view kRootNotLocked = "Install location could not be locked.";
constexpr std::string_view kNotInstalled = "No active game version is installed.";

using platform::FolderLink;
using platform::FolderLock;

// Whether the lock is held shared only: a shared attempt passes while games hold it and fails while
// an installation does.
bool held_by_games(const std::filesystem::path& install_root) {
    return FolderLock::try_shared(install_root, FolderLink::follow).has_value();
}

}  // namespace

Result<FolderLock> lock_install_root_for_installation(const std::filesystem::path& install_root) {
    auto lock = FolderLock::try_exclusive(install_root, FolderLink::follow);
    if (lock) return std::move(*lock);
    // A failure that is not another holder's is reported plainly as a lock that could not be
    // taken.
    if (!platform::is_held_elsewhere(lock.error())) return fail(ErrorKind::installation, kRootNotLocked);
    if (held_by_games(install_root)) return fail(ErrorKind::gameRunning, kGameRunningFromRoot);
    return fail(ErrorKind::operationActive, kAnotherInstaller);
}

Result<void> refuse_while_game_holds(const std::filesystem::path& install_root) {
    auto lock = lock_install_root_for_installation(install_root);
    // Only a running game refuses; another installer or any other failure passes, and a lock taken
    // here is released when `lock` goes out of scope on return.
    if (!lock && lock.error().kind == ErrorKind::gameRunning) return std::unexpected(lock.error());
    return {};
}

Result<FolderLock> hold_install_root_for_game(const std::filesystem::path& install_root) {
    auto hold = FolderLock::try_shared(install_root, FolderLink::follow);
    if (hold) return std::move(*hold);
    if (platform::is_held_elsewhere(hold.error())) return fail(ErrorKind::operationActive, kInstallationBeforePlay);
    // A missing install root means no version is installed.
    if (hold.error() == std::errc::no_such_file_or_directory) return fail(ErrorKind::notInstalled, kNotInstalled);
    return fail(ErrorKind::installation, kRootNotLocked);
}

}  // namespace torvane
