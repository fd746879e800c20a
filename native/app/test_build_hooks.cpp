#include "test_build_hooks.hpp"

#ifdef TORVANE_TEST_BUILD
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "install/file_operations.hpp"
#endif

namespace torvane {

#ifdef TORVANE_TEST_BUILD
namespace {

constexpr int kStoppedStatus = 86;
std::atomic<unsigned long> operations_left{0};

void count_down_to_exit() {
    if (operations_left.fetch_sub(1) == 1) ::_exit(kStoppedStatus);
}

}  // namespace

void install_test_build_hooks() {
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
