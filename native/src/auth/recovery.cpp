/*
 * Runs the password-recovery flow: request a mailed code, verify it to obtain a reset token pair,
 * then complete the reset with a new password. Verification checks the pair's shape and keeps it
 * in the RecoveryStore, so a later completion can use it. Completion posts the pair and new
 * password to a body_first endpoint and maps its status and code to an error kind. The kept pair
 * is cleared only after a completion that succeeded.
 */
#include "auth/account_requests.hpp"
#include "auth/account_rules.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kPasswordResetRequest = "/auth/password-reset/request";
constexpr std::string_view kPasswordResetVerify = "/auth/password-reset/code/verify";
constexpr AccountEndpoint kPasswordResetComplete{"/auth/password-reset/complete", kPasswordResetService,
                                                 StatusHandling::body_first};
constexpr std::string_view kNoVerifiedCode = "Verify a new recovery code before choosing a password.";

// The kind of a refused completion, chosen by the answer's "code" byte for byte.
ErrorKind completion_refusal_kind(std::string_view code) noexcept {
    // Example: "token_already_consumed" gives resetUsed; an unknown or differently cased code
    // gives resetInvalid.
    if (code == "invalid_password") return ErrorKind::validation;
    if (code == "invalid_or_expired_token") return ErrorKind::resetInvalidOrExpired;
    if (code == "token_already_consumed") return ErrorKind::resetUsed;
    return ErrorKind::resetInvalid;
}

}  // namespace

Result<json::Value> request_password_reset(const BuildConfig& config, std::string_view email) {
    return request_verification_code(config, email, kPasswordResetRequest, kPasswordResetService,
                                     ErrorKind::resetRejected);
}

Result<json::Value> verify_password_reset_code(const BuildConfig& config, RecoveryStore& store, std::string_view email,
                                               const SecretString& code) {
    auto verified = verify_code_request(config, email, code, kPasswordResetVerify, kPasswordResetService,
                                        ErrorKind::resetInvalidOrExpired);
    if (!verified) return std::unexpected(verified.error());

    // Both halves of the pair are checked before anything is stored, so a malformed answer leaves
    // any earlier pair in place.
    if (!verified->token_id || !is_uuid_text(*verified->token_id)) 
        return std::unexpected(service_invalid_data(kPasswordResetService));
    const std::optional<std::string_view> token =
        verified->token ? parse_reset_token(verified->token->view()) : std::nullopt;
    if (!token) return std::unexpected(service_invalid_data(kPasswordResetService));

    // put replaces any previous pair; the token is copied out of the verified answer before that
    // answer's buffers go.
    store.put(RecoveryToken{*verified->token_id, SecretString(*token)});
    return code_verification_snapshot(*verified);
}

Result<json::Value> complete_password_reset_request(const BuildConfig& config, std::string_view token_id,
                                                    const SecretString& token, const SecretString& new_password) {
    // The password rule is checked before any request, so a password of fewer than 12 bytes sends
    // nothing.
    if (auto valid = validate_new_password(new_password.view()); !valid) return std::unexpected(valid.error());

    const SecretString body = RequestBody()
                                  .add("tokenId", token_id)
                                  .add("token", token.view())
                                  .add("newPassword", new_password.view())
                                  .finish();
    auto answer = send_account_request(config, kPasswordResetComplete, body);
    if (!answer) return std::unexpected(answer.error());

    auto success = json::read_bool(answer->record, "success");
    auto code = json::read_text(answer->record, "code");
    auto message = json::read_text(answer->record, "message");
    // All three members are needed before the status is looked at, so even a 429 without them is
    // invalid data.
    if (!success || !code || !message) return std::unexpected(service_invalid_data(kPasswordResetService));

    if (answer->status == 429) return std::unexpected(rate_limited_by_service(*message, answer->retry_after));
    // Example: status 400 with code "invalid_password" becomes a validation error carrying the
    // service's message. Status 200 with success false is refused the same way.
    if (!http::is_success_status(answer->status) || !*success) return fail(completion_refusal_kind(*code), *message);

    json::Value reply = json::Value::object();
    reply["success"] = true;
    reply["code"] = std::move(*code);
    reply["message"] = std::move(*message);
    return reply;
}

Result<json::Value> complete_password_reset_with_code(const BuildConfig& config, RecoveryStore& store,
                                                      const SecretString& new_password) {
    // The pair is looked for before the new password: without one there is nothing to complete.
    std::optional<RecoveryToken> pair = store.get();
    if (!pair) return fail(ErrorKind::resetInvalidOrExpired, kNoVerifiedCode);

    auto completed = complete_password_reset_request(config, pair->token_id, pair->token, new_password);
    // A failed completion, including a refused new password, keeps the pair, so the user can try
    // again without verifying a new code.
    if (completed) store.clear();
    return completed;
}

}  // namespace torvane::auth
