#pragma once

#include <chrono>
#include <thread>

namespace torvane::testing {

// Whether `holds()` became true within `bound`, asked again every few milliseconds: for a test
// that waits for a state another thread or process brings about. The bound is generous, so that
// only a state that never comes fails the test, however loaded the machine.
template <typename Condition>
[[nodiscard]] bool eventually(Condition holds, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace torvane::testing
