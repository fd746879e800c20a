#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "platform/folder_lock.hpp"

namespace torvane {

// The install root's one lock, shared by every launcher on it: an installation holds it exclusively
// from its start until its clean-up is done (and so does the repair of an interrupted activation
// while it moves a backup back), and a game holds it shared from the moment its play
// start has found an installed version until it has exited. So no launcher ever moves or removes a
// version folder while any launcher's game is checked, started or running from it, and no game is
// started from a version that another launcher is replacing. A hold ends with its holder, however
// the holder's process ends; a game's hold is shared with the game itself (it inherits the held
// descriptor), so it lasts until the game has ended, whatever becomes of its launcher.

inline constexpr std::string_view kGameRunningFromRoot = "Close Torvane before applying an update or repair.";
inline constexpr std::string_view kAnotherInstaller = "Another launcher is installing the game in this location.";
inline constexpr std::string_view kInstallationBeforePlay =
    "Wait for the active download or installation operation before Play.";

// The hold of an installation. Kind "gameRunning" while a game of any launcher holds the root,
// "operationActive" while another installation does, "installation" when the root cannot be locked.
Result<platform::FolderLock> lock_install_root_for_installation(const std::filesystem::path& install_root);

// The refusal of an installation while a game of any launcher holds the root; nothing otherwise, nor
// when the root does not exist yet. Whatever else would stop the installation is left to its task.
Result<void> refuse_while_game_holds(const std::filesystem::path& install_root);

// The hold of a game. Kind "operationActive" while an installation holds the root, kind
// "notInstalled" when the root is gone, "installation" when it cannot be locked.
Result<platform::FolderLock> hold_install_root_for_game(const std::filesystem::path& install_root);

}  // namespace torvane
