#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/operation_gate.hpp"
#include "support/poll.hpp"

namespace torvane::testing {

// Whether thread `tid` of this process is asleep (state S or D in its stat line): a thread that
// waits for a mutex held by another is.
inline bool thread_asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= line.size()) return false;
    const char state = line[end_of_name + 2];
    return state == 'S' || state == 'D';
}

// What two begins racing under one gate did: each one's result, and how many checks ran at once at
// most (1 while the gate keeps them apart).
template <class Outcome>
struct GateRace {
    std::optional<Outcome> first;
    std::optional<Outcome> second;
    int most_checks_at_once = 0;
};

// Runs `begin(check)` on two threads. The first thread's check is held until the second thread has
// entered its begin and is asleep (waiting for the gate) or has returned; only then is the held
// check let go. So the second begin always overlaps the first one's check, and a check that ran
// outside the gate would be seen running beside the held one. Every check passes.
template <class Begin>
auto race_two_begins(Begin begin) {
    using Outcome = decltype(begin(OperationCheck{}));
    GateRace<Outcome> race;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::latch first_checking(1);
    std::latch let_go(1);
    auto check = [&](bool held) -> OperationCheck {
        return [&, held]() -> Result<void> {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            if (held) {
                first_checking.count_down();
                let_go.wait();
            }
            --inside;
            return {};
        };
    };
    std::thread first([&] { race.first.emplace(begin(check(true))); });
    first_checking.wait();
    std::atomic<pid_t> second_tid{0};
    std::atomic<bool> second_returned{false};
    std::thread second([&] {
        second_tid = ::gettid();
        race.second.emplace(begin(check(false)));
        second_returned = true;
    });
    EXPECT_TRUE(eventually([&] {
        return second_returned.load() || (second_tid.load() != 0 && thread_asleep(second_tid.load()));
    }));
    let_go.count_down();
    first.join();
    second.join();
    race.most_checks_at_once = most.load();
    return race;
}

}  // namespace torvane::testing
