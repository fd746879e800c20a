/*
 * Refuses any local game build. If the named environment variable holds valid UTF-8, even an empty
 * value, the result is a configuration error; otherwise it succeeds.
 */
#include "planning/development_overrides.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace torvane {

namespace {

constexpr std::string_view kLocalGameBuild = "A local game build is allowed only in a Development debug launcher.";

}  // namespace

Result<void> development_game_directory() {
    const char* value = std::getenv("TORVANE_DEVELOPMENT_GAME_DIRECTORY");
    if (value != nullptr && is_valid_utf8(value)) return fail(ErrorKind::configuration, kLocalGameBuild);
    return {};
}

}  // namespace torvane
