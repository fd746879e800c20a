#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/account_service.hpp"
#include "auth/auth_stores.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/strict_json.hpp"

namespace torvane::auth {

// The account operations behind the commands. Each checks its inputs in its fixed order (nothing is
// sent when one is refused), sends at most one request and answers the command's reply record.
// They block while the service answers: the commands run them on the blocking pool.

// Signs in; a success replaces the held session. Reply: `AuthSession`.
Result<json::Value> authenticate(const BuildConfig& config, AuthStore& store, std::string_view username,
                                 const SecretString& password);

// Signs out at once, then tells the service, ignoring its answer. Reply: `AuthSession`.
Result<json::Value> logout(const BuildConfig& config, AuthStore& store);

// Reply: `AccountRegistrationSnapshot`.
Result<json::Value> register_account(const BuildConfig& config, std::string_view username, std::string_view email,
                                     const SecretString& password);

// Reply: `UsernameAvailabilitySnapshot`, whatever it says.
Result<json::Value> check_username_availability(const BuildConfig& config, std::string_view username);

// Asks the service to mail a code. Reply: `PasswordResetRequestSnapshot`.
Result<json::Value> request_verification_code(const BuildConfig& config, std::string_view email,
                                              std::string_view path, std::string_view service, ErrorKind refusal);

// A successful answer of a verify-code endpoint.
struct CodeVerification {
    std::string code;
    std::string message;
    std::optional<std::string> token_id;
    std::optional<SecretString> token;
};

Result<CodeVerification> verify_code_request(const BuildConfig& config, std::string_view email, const SecretString& code,
                                             std::string_view path, std::string_view service, ErrorKind refusal);

// `CodeVerificationSnapshot`: true, the answer's code and message.
json::Value code_verification_snapshot(const CodeVerification& verified);

Result<json::Value> request_email_verification(const BuildConfig& config, std::string_view email);
Result<json::Value> verify_email_code(const BuildConfig& config, std::string_view email, const SecretString& code);

Result<json::Value> request_password_reset(const BuildConfig& config, std::string_view email);

// Keeps the verified reset pair in `store`. Reply: `CodeVerificationSnapshot`.
Result<json::Value> verify_password_reset_code(const BuildConfig& config, RecoveryStore& store, std::string_view email,
                                               const SecretString& code);

// Sets the new password with the pair the service sent. Reply: `PasswordResetCompletionSnapshot`.
Result<json::Value> complete_password_reset_request(const BuildConfig& config, std::string_view token_id,
                                                    const SecretString& token, const SecretString& new_password);

// Sets the new password with the kept pair and forgets the pair once that succeeded.
Result<json::Value> complete_password_reset_with_code(const BuildConfig& config, RecoveryStore& store,
                                                      const SecretString& new_password);

// Typed reads for answer records: absent gives none; a null gives none only when `null_is_none`,
// otherwise it is refused like any other value that is not text.
json::Read<std::optional<std::string>> read_optional_text(const json::Value& object, std::string_view key,
                                                          bool null_is_none);

}  // namespace torvane::auth
