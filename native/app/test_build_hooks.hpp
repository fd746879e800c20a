#pragma once

namespace torvane {

// Installs the hooks only a test build has; does nothing in a delivered build. With
// TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=N, the process ends at once (no clean-up, status 86) right
// after the Nth file operation of an installation, as a crash or a power cut would stop it there.
void install_test_build_hooks();

}  // namespace torvane
