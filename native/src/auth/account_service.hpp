#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth_stores.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/secret.hpp"
#include "core/strict_json.hpp"
#include "http/http_client.hpp"

namespace torvane::auth {

// The names the account service's messages are built from.
inline constexpr std::string_view kAuthenticationService = "Authentication service";
inline constexpr std::string_view kAccountService = "Account service";
inline constexpr std::string_view kUsernameCheck = "Username check";
inline constexpr std::string_view kEmailVerificationService = "Email verification service";
inline constexpr std::string_view kPasswordResetService = "Password reset service";
inline constexpr std::string_view kLaunchTicketService = "Launch ticket service";

inline constexpr std::string_view kSessionExpired = "Your session expired. Sign in again.";

// How an answer's status is examined before its body.
enum class StatusHandling : std::uint8_t {
    status_first,  // an unsuccessful status ends the request with `service_status_error`
    plain_status,  // an unsuccessful status ends it with "service" and the status, never "rateLimited"
    session_status,  // as plain_status, except that 401 ends it with "authenticationExpired"
    body_first,    // the body is read whatever the status; the command examines the status
};

struct AccountEndpoint {
    std::string_view path;
    std::string_view service;
    StatusHandling handling;
    bool array_answer = false;  // the answer record may also come as a JSON array of its values
};

// The service's base address, read anew on every call: a development override in the environment
// is refused (kind "configuration"); its value is never used.
Result<std::string> account_service_base_url(const BuildConfig& config);

// A new HTTPS client for one request, with the build's time limit and trust; kind "configuration"
// when it cannot start.
Result<http::HttpClient> account_service_client(const BuildConfig& config);

// The base address immediately followed by `path`.
Result<std::string> account_service_url(const BuildConfig& config, std::string_view path);

// The POST request to `url` carrying the session's account id and token as its two session headers,
// values exactly as held.
http::HttpRequest session_headers(std::string url, const AccountSession& session);

// The whole seconds of the first Retry-After header, when its value is a plain decimal number
// (one leading "+" allowed) that fits 64 bits; otherwise none.
std::optional<std::uint64_t> retry_after_seconds(const std::vector<http::HttpHeader>& headers);

// 429 gives "rateLimited", any other status "service" with the status in the message; both carry
// the given retry-after time.
LauncherError service_status_error(std::string_view service, std::uint16_t status,
                                   std::optional<std::uint64_t> retry_after);

// A body-first endpoint's 429: "rateLimited" with the service's own message and the Retry-After time.
LauncherError rate_limited_by_service(std::string_view message, std::optional<std::uint64_t> retry_after);

// N " is unavailable." and N " returned invalid data.", as errors.
LauncherError service_unavailable(std::string_view service);
LauncherError service_invalid_data(std::string_view service);

// A read answer: its status, its Retry-After time and its body as a JSON object. The record's text
// values are wiped when it goes, since some carry reset tokens.
struct AccountAnswer {
    AccountAnswer() = default;
    AccountAnswer(AccountAnswer&&) = default;
    AccountAnswer& operator=(AccountAnswer&&) = default;
    ~AccountAnswer();

    std::uint16_t status = 0;
    std::optional<std::uint64_t> retry_after;
    json::Value record;
};

// The account request: builds the client, then the address, posts `body` as JSON (with the two
// session headers of `session`, when given) and reads the answer under the endpoint's status
// handling. Blocking; run it on the blocking pool.
Result<AccountAnswer> send_account_request(const BuildConfig& config, const AccountEndpoint& endpoint,
                                           const SecretString& body, const AccountSession* session = nullptr);

// Overwrites every text inside a JSON value with zeros.
void wipe_json_texts(json::Value& value) noexcept;

// Clears the session only while it is still `used`: a refusal of one session must not sign out a
// newer one that arrived meanwhile.
void clear_session_if_current(AuthStore& store, const AccountSession& used);

}  // namespace torvane::auth
