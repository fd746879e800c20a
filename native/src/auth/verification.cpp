/*
 * E-mail verification codes: requesting one and checking one. The two generic helpers take the
 * endpoint path, service name and refusal kind from their caller, so the e-mail wrappers below
 * only supply those. The check returns a CodeVerification that may carry a token pair, which the
 * e-mail snapshot leaves out.
 */
#include "auth/account_requests.hpp"
#include "auth/account_rules.hpp"
#include "core/text.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kEmailVerificationRequest = "/auth/email-verification/request";
constexpr std::string_view kEmailVerificationVerify = "/auth/email-verification/verify";

}  // namespace

Result<json::Value> request_verification_code(const BuildConfig& config, std::string_view email,
                                              std::string_view path, std::string_view service, ErrorKind refusal) {
    const std::string_view trimmed = trim_unicode_whitespace(email);
    if (auto valid = validate_email(trimmed); !valid) return std::unexpected(valid.error());

    const SecretString body = RequestBody().add("email", trimmed).finish();
    auto answer = send_account_request(config, {path, service, StatusHandling::status_first}, body);
    if (!answer) return std::unexpected(answer.error());

    auto success = json::read_bool(answer->record, "success");
    auto message = json::read_text(answer->record, "message");
    if (!success || !message) return std::unexpected(service_invalid_data(service));
    // Both fields must be readable first; a false success then refuses with the caller's kind and
    // the service's message.
    if (!*success) return fail(refusal, *message);

    json::Value reply = json::Value::object();
    reply["success"] = true;
    reply["message"] = std::move(*message);
    return reply;
}

Result<CodeVerification> verify_code_request(const BuildConfig& config, std::string_view email, const SecretString& code,
                                             std::string_view path, std::string_view service, ErrorKind refusal) {
    const std::string_view trimmed = trim_unicode_whitespace(email);
    if (auto valid = validate_email(trimmed); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_code(code.view()); !valid) return std::unexpected(valid.error());

    const SecretString body = RequestBody().add("email", trimmed).add("code", code.view()).finish();
    // With body_first the record is read whatever the status, which the 429 and refusal branches
    // below rely on for their message.
    auto answer = send_account_request(config, {path, service, StatusHandling::body_first}, body);
    if (!answer) return std::unexpected(answer.error());

    const json::Value& record = answer->record;
    auto success = json::read_bool(record, "success");
    auto answer_code = json::read_text(record, "code");
    auto message = json::read_text(record, "message");
    auto token_id = read_optional_text(record, "tokenId", true);
    auto token = read_optional_text(record, "token", true);
    CodeVerification verified;
    // The token is moved into a secret and its plain copy wiped before the other fields are
    // checked, so it is wiped on every path.
    if (token && *token) {
        verified.token = SecretString(**token);
        wipe_string(**token);
    }
    if (!success || !answer_code || !message || !token_id || !token)
        return std::unexpected(service_invalid_data(service));

    // Order matters: unreadable fields come first, then 429 with the answer's retry_after, then
    // any other non-success status or a false success as the caller's refusal.
    if (answer->status == 429) return std::unexpected(rate_limited_by_service(*message, answer->retry_after));
    if (!http::is_success_status(answer->status) || !*success) return fail(refusal, *message);

    verified.code = std::move(*answer_code);
    verified.message = std::move(*message);
    verified.token_id = std::move(*token_id);
    return verified;
}

// The reply never carries the token id or the token.
json::Value code_verification_snapshot(const CodeVerification& verified) {
    json::Value reply = json::Value::object();
    reply["success"] = true;
    reply["code"] = verified.code;
    reply["message"] = verified.message;
    return reply;
}

Result<json::Value> request_email_verification(const BuildConfig& config, std::string_view email) {
    // Refusals from this endpoint are reported as verificationRejected.
    return request_verification_code(config, email, kEmailVerificationRequest, kEmailVerificationService,
                                     ErrorKind::verificationRejected);
}

Result<json::Value> verify_email_code(const BuildConfig& config, std::string_view email, const SecretString& code) {
    auto verified = verify_code_request(config, email, code, kEmailVerificationVerify, kEmailVerificationService,
                                        ErrorKind::verificationInvalidOrExpired);
    if (!verified) return std::unexpected(verified.error());
    // A token pair in this answer has no use here and goes with `verified`.
    return code_verification_snapshot(*verified);
}

}  // namespace torvane::auth
