#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace torvane::demo {

// 32 bytes from getrandom(2) as 64 lowercase hexadecimal digits: session tokens and tickets.
std::string random_token();

// A signed-in session of the demo account.
struct DemoSession {
    std::string account_id;
    std::string session_token;
};

// The one account of the demo service: a user name and a password given at start, an account id made
// at start, and the live sessions. Safe to use from the server's worker threads.
class DemoAccount {
public:
    DemoAccount(std::string username, SecretString password);

    // A new live session when the user name matches byte for byte and the password matches; none
    // otherwise. The password is compared in constant time.
    std::optional<DemoSession> sign_in(std::string_view username, std::string_view password);

    // Whether the pair names a live session.
    bool is_live(std::string_view account_id, std::string_view session_token) const;

    // Ends the session the pair names; a pair that names none changes nothing.
    void end_session(std::string_view account_id, std::string_view session_token);

    const std::string& account_id() const noexcept { return account_id_; }

private:
    // Sign-ins past this many drop the oldest session, so a long demo cannot grow the list forever.
    static constexpr std::size_t kMaxSessions = 64;

    std::vector<std::string>::const_iterator find_session(std::string_view account_id,
                                                          std::string_view session_token) const;

    const std::string username_;
    const SecretString password_;
    const std::string account_id_;
    mutable std::mutex mutex_;
    std::vector<std::string> session_tokens_;
};

}  // namespace torvane::demo
