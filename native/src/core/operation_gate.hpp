#pragma once

#include <mutex>
#include <utility>

namespace torvane {

// The one lock under which an operation of one kind (download, installation, play) checks the
// records of the others and claims its own record, so that two operations that must not overlap
// cannot both pass when their commands arrive together. It is taken before a store's lock, never
// while one is held, and never across file or network work or an await.
class OperationGate {
public:
    template <class Work>
    decltype(auto) hold(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)();
    }

private:
    std::mutex mutex_;
};

}  // namespace torvane
