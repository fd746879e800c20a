#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/secret.hpp"

namespace torvane {

// The signed-in session, replaced whole, never edited; kept in memory only.
struct AccountSession {
    std::string account_id;
    std::string session_token;

    friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

// The verified password-recovery pair; the token's buffer is wiped whenever a copy is released.
struct RecoveryToken {
    std::string token_id;
    SecretString token;
};

// A store of one optional record behind one lock, held only to copy, put in or clear it.
template <class Record>
class OptionalStore {
public:
    std::optional<Record> get() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    void put(Record record) {
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        record_.reset();
    }
    // Runs `change` on the held record under the lock (for a compare-then-clear).
    template <class Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(record_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Record> record_;
};

using AuthStore = OptionalStore<AccountSession>;
using RecoveryStore = OptionalStore<RecoveryToken>;

}  // namespace torvane
