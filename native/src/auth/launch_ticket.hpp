#pragma once

#include <string_view>

#include "auth/auth_stores.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"

namespace torvane::auth {

// Asks the account service for a one-time launch ticket for `session`. The ticket is 1 to 1,024
// bytes. A 401 clears the session in `store`, but only while it is still the one that was used.
// Blocking: run it on the blocking pool.
Result<SecretString> request_launch_ticket(const BuildConfig& config, AuthStore& store, const AccountSession& session,
                                           std::string_view launch_session_id);

}  // namespace torvane::auth
