#include "test_build_hooks.hpp"

#ifdef TORVANE_TEST_BUILD
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/download_folder.hpp"
#include "install/file_operations.hpp"
#include "install/staged_copy.hpp"
#include "platform/record_files.hpp"
#endif

namespace torvane {

#ifdef TORVANE_TEST_BUILD
namespace {

constexpr int kStoppedStatus = 86;
std::atomic<unsigned long> operations_left{0};

const char* verification_gate = nullptr;
const char* removal_gate = nullptr;
const char* link_gate = nullptr;
const char* downloads_hold_gate = nullptr;

void count_down_to_exit() {
    if (operations_left.fetch_sub(1) == 1) ::_exit(kStoppedStatus);
}

std::atomic<unsigned long> record_steps_left{0};
void count_record_steps_down_to_exit() {
    if (record_steps_left.fetch_sub(1) == 1) ::_exit(kStoppedStatus);
}

// A count from the environment variable `name`; 0 when it is not set.
unsigned long count_in(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? 0 : std::strtoul(text, nullptr, 10);
}

// Holds the caller until the test has opened the gate FIFO for writing and closed it again: the
// open waits for the writer, the reads for its end.
void wait_at_gate(const char* path) {
    const int gate = ::open(path, O_RDONLY | O_CLOEXEC);
    if (gate < 0) return;
    char byte = 0;
    while (::read(gate, &byte, 1) > 0) {
    }
    ::close(gate);
}

void wait_at_verification_gate() { wait_at_gate(verification_gate); }
// Only the first removal is held: the ones after it are what the test waits for.
std::atomic<bool> removal_held{false};
void wait_at_removal_gate() {
    if (!removal_held.exchange(true)) wait_at_gate(removal_gate);
}

// Tells the test that the process waits at `gate`: the file named by the gate and ".waiting" appears.
void announce_waiting(const char* gate) {
    const std::string announced = std::string(gate) + ".waiting";
    const int file = ::open(announced.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) ::close(file);
}

// A lock of a download folder waits for the held removal.
void announce_wait_for_removal() { announce_waiting(removal_gate); }

// Holds the caller at `gate` the first time only, once it has said so.
void wait_once_at_gate(std::atomic<bool>& held, const char* gate) {
    if (held.exchange(true)) return;
    announce_waiting(gate);
    wait_at_gate(gate);
}

// The first link, between its check and the link.
std::atomic<bool> link_held{false};
void wait_at_link_gate() { wait_once_at_gate(link_held, link_gate); }

// The first installation once it holds its downloads.
std::atomic<bool> downloads_hold_held{false};
void wait_at_downloads_hold_gate() { wait_once_at_gate(downloads_hold_held, downloads_hold_gate); }

}  // namespace

void install_test_build_hooks() {
    if (const char* refused = std::getenv("TORVANE_TEST_REFUSE_FLAGGED_RENAMES"); refused && std::string_view(refused) == "1")
        set_flagged_renames(FlaggedRenames::refused);
    if (const char* dropped = std::getenv("TORVANE_TEST_DROP_RENAME_FLAGS"); dropped && std::string_view(dropped) == "1")
        set_flagged_renames(FlaggedRenames::flags_dropped);
    if ((verification_gate = std::getenv("TORVANE_TEST_HOLD_VERIFICATION_AT")) != nullptr)
        set_install_verification_observer(wait_at_verification_gate);
    if ((removal_gate = std::getenv("TORVANE_TEST_HOLD_DOWNLOAD_REMOVAL_AT")) != nullptr)
        set_download_removal_observers(wait_at_removal_gate, announce_wait_for_removal);
    if ((link_gate = std::getenv("TORVANE_TEST_HOLD_LINK_AT")) != nullptr) set_link_observer(wait_at_link_gate);
    if ((downloads_hold_gate = std::getenv("TORVANE_TEST_HOLD_INSTALLATION_DOWNLOADS_AT")) != nullptr)
        set_installation_hold_observer(wait_at_downloads_hold_gate);
    if (const unsigned long steps = count_in("TORVANE_TEST_EXIT_AFTER_RECORD_STEP"); steps != 0) {
        record_steps_left.store(steps);
        platform::set_record_step_observer(count_record_steps_down_to_exit);
    }
    const unsigned long count = count_in("TORVANE_TEST_EXIT_AFTER_FILE_OPERATION");
    if (count == 0) return;
    operations_left.store(count);
    set_install_file_operation_observer(count_down_to_exit);
}
#else
void install_test_build_hooks() {}
#endif

}  // namespace torvane
