#pragma once

namespace torvane {

// Installs the hooks only a test build has; does nothing in a delivered build. With
// TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=N, the process ends at once (no clean-up, status 86) right
// after the Nth file operation of an installation, as a crash or a power cut would stop it there.
// With TORVANE_TEST_HOLD_VERIFICATION_AT=FIFO an installation waits at its verification, and with
// TORVANE_TEST_HOLD_DOWNLOAD_REMOVAL_AT=FIFO the first removal of installed downloads waits while it holds
// its folder, each until a writer has opened the FIFO and closed it; a lock of the download folder
// that waits for the held removal creates the file FIFO + ".waiting".
void install_test_build_hooks();

}  // namespace torvane
