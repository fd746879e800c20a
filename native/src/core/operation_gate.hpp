#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "core/error.hpp"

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

// The check of the other kinds of operation that a command hands to its store's
// `begin_<kind>_operation`, run under the gate right before the claim: nothing when none of them
// stands in the way, the refusal otherwise. It only reads the other stores' records.
using OperationCheck = std::function<Result<void>()>;

}  // namespace torvane
