#pragma once

#include <mutex>
#include <utility>

namespace torvane {

// One record shared between the commands and a running task, behind one plain mutex that is held
// only to copy the record out or to change a few fields, never across I/O or a wait.
template <class Record>
class RecordStore {
public:
    Record snapshot() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

    // Runs `change` on the record under the lock and returns the record after it.
    template <class Change>
    Record update(Change&& change) {
        std::lock_guard lock(mutex_);
        std::forward<Change>(change)(record_);
        return record_;
    }

private:
    mutable std::mutex mutex_;
    Record record_{};
};

}  // namespace torvane
