#pragma once

#include "core/error.hpp"

namespace torvane {

// Fails with kind "configuration" when TORVANE_DEVELOPMENT_GAME_DIRECTORY is set to valid Unicode text
// (an empty value included): this launcher has no local game build. A value that is not valid UTF-8
// counts as unset.
Result<void> development_game_directory();

}  // namespace torvane
