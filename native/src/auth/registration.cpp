/*
 * Account registration and the username check. Each trims its inputs and checks them with the
 * shared account rules before any request is made. It then sends a JSON body to the account
 * service and builds a small reply from the fields it reads back. An answer missing a required
 * field becomes the service's invalid-data error.
 */
#include "auth/account_requests.hpp"
#include "auth/account_rules.hpp"
#include "core/text.hpp"

namespace torvane::auth {

namespace {

constexpr AccountEndpoint kRegister{"/auth/register", kAccountService, StatusHandling::status_first};
constexpr AccountEndpoint kUsernameAvailability{"/auth/username-availability", kUsernameCheck,
                                                StatusHandling::status_first};

}  // namespace

Result<json::Value> register_account(const BuildConfig& config, std::string_view username, std::string_view email,
                                     const SecretString& password) {
    const std::string_view trimmed_username = trim_unicode_whitespace(username);
    const std::string_view trimmed_email = trim_unicode_whitespace(email);
    // The checks run username, then email, then password; the first failure is returned and no
    // request is sent.
    if (auto valid = validate_username(trimmed_username); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_email(trimmed_email); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_new_password(password.view()); !valid) return std::unexpected(valid.error());

    // The body is held as a secret because it carries the password.
    const SecretString body = RequestBody()
                                  .add("username", trimmed_username)
                                  .add("email", trimmed_email)
                                  .add("password", password.view())
                                  .finish();
    auto answer = send_account_request(config, kRegister, body);
    if (!answer) return std::unexpected(answer.error());

    auto success = json::read_bool(answer->record, "success");
    auto message = json::read_text(answer->record, "message");
    // Both fields must be readable before success is looked at, so a refusal without a message
    // counts as invalid data rather than as a rejection.
    if (!success || !message) return std::unexpected(service_invalid_data(kAccountService));
    if (!*success) return fail(ErrorKind::registrationRejected, *message);

    // Only success and message are passed on; any other field of the service's record is dropped.
    json::Value reply = json::Value::object();
    reply["success"] = true;
    reply["message"] = std::move(*message);
    return reply;
}

Result<json::Value> check_username_availability(const BuildConfig& config, std::string_view username) {
    const std::string_view trimmed = trim_unicode_whitespace(username);
    if (auto valid = validate_username(trimmed); !valid) return std::unexpected(valid.error());

    const SecretString body = RequestBody().add("username", trimmed).finish();
    auto answer = send_account_request(config, kUsernameAvailability, body);
    if (!answer) return std::unexpected(answer.error());

    auto valid = json::read_bool(answer->record, "valid");
    auto available = json::read_bool(answer->record, "available");
    auto message = json::read_text(answer->record, "message");
    // A false valid or available is not an error: it is returned as data, together with the
    // service's message.
    if (!valid || !available || !message) return std::unexpected(service_invalid_data(kUsernameCheck));

    json::Value reply = json::Value::object();
    reply["valid"] = *valid;
    reply["available"] = *available;
    reply["message"] = std::move(*message);
    return reply;
}

}  // namespace torvane::auth
