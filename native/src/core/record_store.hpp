#pragma once

#include <mutex>
#include <optional>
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

    // Runs `change` on the record under the lock, for a caller that needs no copy of it after.
    template <class Change>
    void apply(Change&& change) {
        std::lock_guard lock(mutex_);
        std::forward<Change>(change)(record_);
    }

private:
    mutable std::mutex mutex_;
    Record record_{};
};

// A store of one record that may be absent, with what its users do besides `update`: copy it out,
// put one in, clear it.
template <class Record>
class OptionalStore : public RecordStore<std::optional<Record>> {
public:
    std::optional<Record> get() const { return this->snapshot(); }
    void put(Record record) {
        this->apply([&](std::optional<Record>& held) { held = std::move(record); });
    }
    void clear() {
        this->apply([](std::optional<Record>& held) { held.reset(); });
    }
};

}  // namespace torvane
