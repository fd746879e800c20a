#include "test_build_hooks.hpp"

#ifdef TORVANE_TEST_BUILD
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "install/file_operations.hpp"
#endif

namespace torvane {

#ifdef TORVANE_TEST_BUILD
namespace {

constexpr int kStoppedStatus = 86;
std::atomic<unsigned long> operations_left{0};

const char* verification_gate = nullptr;

void count_down_to_exit() {
    if (operations_left.fetch_sub(1) == 1) ::_exit(kStoppedStatus);
}

// Holds the installation until the test has opened the gate FIFO for writing and closed it again:
// the open waits for the writer, the reads for its end.
void wait_at_verification_gate() {
    const int gate = ::open(verification_gate, O_RDONLY | O_CLOEXEC);
    if (gate < 0) return;
    char byte = 0;
    while (::read(gate, &byte, 1) > 0) {
    }
    ::close(gate);
}

}  // namespace

void install_test_build_hooks() {
    if (const char* refused = std::getenv("TORVANE_TEST_REFUSE_FLAGGED_RENAMES"); refused && std::string_view(refused) == "1")
        set_flagged_renames_refused(true);
    if ((verification_gate = std::getenv("TORVANE_TEST_HOLD_VERIFICATION_AT")) != nullptr)
        set_install_verification_observer(wait_at_verification_gate);
    const char* after = std::getenv("TORVANE_TEST_EXIT_AFTER_FILE_OPERATION");
    if (after == nullptr) return;
    const unsigned long count = std::strtoul(after, nullptr, 10);
    if (count == 0) return;
    operations_left.store(count);
    set_install_file_operation_observer(count_down_to_exit);
}
#else
void install_test_build_hooks() {}
#endif

}  // namespace torvane
