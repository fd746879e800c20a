/*
 * Checks that spawn_game gives the game a clean signal state whatever the launcher's thread has
 * set up. The test gives SIGUSR1 a handler, ignores SIGPIPE and blocks SIGUSR2 on its own thread.
 * It then runs /bin/sh through spawn_game, and the shell copies /proc/self/status into a temporary
 * folder. Once the game has ended, the test reads its own mask back and restores each disposition
 * it changed. Last, it checks the game's SigBlk and SigIgn sets, which signal_line pulls out of
 * the copied status.
 */
#include "platform/game_process.hpp"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/unique_fd.hpp"
#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

// An empty handler, installed only so that SIGUSR1 is handled rather than at its default while the
// game is started.
void count_signal(int) {}

// The hexadecimal signal set of one "Sig...:" line of /proc/<pid>/status as the game wrote it.
std::string signal_line(const std::string& status, std::string_view name) {
    const auto at = status.find(std::string(name) + ":");
    if (at == std::string::npos) return "missing";
    const auto end = status.find('\n', at);
    // Skips the name and its colon: for "SigBlk:\t0000…\n" the start is 7 past the match, and the
    // length stops just before the newline; with no newline after it, the overlong length makes
    // substr take the rest of the text.
    std::string value = status.substr(at + name.size() + 1, end - at - name.size() - 1);
    // Drops the tab or spaces before the value; a value of only blanks becomes empty.
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

// The game starts with no signal blocked and SIGPIPE at its default, whatever the launcher's thread
// blocked, ignored or handled, and the launcher's thread gets its own mask back.
TEST(GameStart, TheGameStartsWithTheDefaultSignalsAndTheLauncherKeepsItsOwn) {
    testing::TempFolder folder;
    struct sigaction handler {};
    handler.sa_handler = count_signal;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction before_usr1 {};
    struct sigaction before_pipe {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before_usr1), 0);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignored, &before_pipe), 0);
    sigset_t blocked;
    sigset_t previous;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

    UniqueFd shell(::open("/bin/sh", O_RDONLY | O_CLOEXEC));
    UniqueFd working(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(shell && working);
    // The working folder is the temporary one, so the relative "status" that cat writes is read
    // back below as folder / "status".
    GameLaunch launch{shell.get(), working.get(), "sh", {"-c", "cat /proc/self/status > status"}};
    auto game = spawn_game(launch);
    ASSERT_TRUE(game) << game.error().message();
    auto end = game->wait();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0);

    sigset_t now;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    // SIGUSR2 still blocked and SIGUSR1 not blocked show that the thread ends with the mask it had
    // before spawn_game.
    EXPECT_EQ(::sigismember(&now, SIGUSR2), 1);
    EXPECT_EQ(::sigismember(&now, SIGUSR1), 0);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGUSR1, &before_usr1, nullptr);
    ::sigaction(SIGPIPE, &before_pipe, nullptr);

    const std::string status = testing::read_text(folder / "status");
    EXPECT_EQ(signal_line(status, "SigBlk"), "0000000000000000");
    const unsigned long long ignored_set = std::stoull(signal_line(status, "SigIgn"), nullptr, 16);
    // Signal n is bit n - 1 of the set, so SIGPIPE, signal 13 on Linux, is bit 12, mask 0x1000.
    EXPECT_EQ(ignored_set & (1ull << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace torvane::platform
