/*
 * Holds the demo service's single account and its live sessions. sign_in checks both the name and
 * the password and, on a match, appends a fresh random token to a list bounded by kMaxSessions.
 * is_live and end_session look a pair up through find_session. mutex_ guards the list and each
 * public method takes it, so find_session must only be called with the lock held.
 */
#include "accounts/demo_account.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>

#include "platform/random.hpp"
#include "platform/uuid.hpp"

namespace torvane::demo {

namespace {

// Equal texts, compared without an early exit on the first differing byte.
bool same_secret(std::string_view a, std::string_view b) noexcept {
    // Different lengths return false at once, so only the length of a secret can show in the
    // timing.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string random_token() {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::array<std::uint8_t, 32> bytes{};
    platform::fill_random(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High nibble first: a byte 0xA7 becomes "a7".
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

DemoAccount::DemoAccount(std::string username, SecretString password)
    : username_(std::move(username)), password_(std::move(password)), account_id_(new_identifier()) {}

std::optional<DemoSession> DemoAccount::sign_in(std::string_view username, std::string_view password) {
    // Both are compared whatever the first gives, so the answer time does not tell which was wrong.
    const bool name_matches = username == username_;
    const bool password_matches = same_secret(password, password_.view());
    if (!name_matches || !password_matches) return std::nullopt;

    DemoSession session{account_id_, random_token()};
    std::lock_guard lock(mutex_);
    // At kMaxSessions (64), the first entry, the oldest sign-in, is dropped before the new token
    // is added.
    if (session_tokens_.size() >= kMaxSessions) session_tokens_.erase(session_tokens_.begin());
    session_tokens_.push_back(session.session_token);
    return session;
}

std::vector<std::string>::const_iterator DemoAccount::find_session(std::string_view account_id,
                                                                   std::string_view session_token) const {
    // A wrong account id is refused before any token is compared.
    if (account_id != account_id_) return session_tokens_.end();
    auto found = session_tokens_.end();
    // No break on a match: every token is compared, and the last match wins if a token appears
    // twice.
    for (auto it = session_tokens_.begin(); it != session_tokens_.end(); ++it)
        if (same_secret(*it, session_token)) found = it;
    return found;
}

bool DemoAccount::is_live(std::string_view account_id, std::string_view session_token) const {
    std::lock_guard lock(mutex_);
    return find_session(account_id, session_token) != session_tokens_.end();
}

void DemoAccount::end_session(std::string_view account_id, std::string_view session_token) {
    std::lock_guard lock(mutex_);
    auto found = find_session(account_id, session_token);
    if (found != session_tokens_.end()) session_tokens_.erase(found);
}

}  // namespace torvane::demo
