#include "shell/context_thread.hpp"

#include <pthread.h>

namespace torvane::shell {

namespace {

void* run_work(void* argument) {
    const auto& work = *static_cast<const std::function<void()>*>(argument);
    try {
        work();
    } catch (...) {
        // The context is built from constants; nothing in it throws short of running out of memory.
    }
    return nullptr;
}

}  // namespace

bool run_on_context_thread(const std::function<void()>& work) noexcept {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace torvane::shell
