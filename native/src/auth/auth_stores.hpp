#pragma once

#include <optional>
#include <string>

#include "core/record_store.hpp"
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

using AuthStore = OptionalStore<AccountSession>;
using RecoveryStore = OptionalStore<RecoveryToken>;

}  // namespace torvane
