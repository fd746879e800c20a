/*
 * Signing in to and out of the authentication service. authenticate checks the username and
 * password lengths and sends them with a fresh session id. It reads the answer strictly and, on
 * success, puts the account session in the store. logout takes the session out of the store first,
 * then tells the service and ignores its answer. Both reply with the session record built by
 * auth_session.
 */
#include "auth/account_requests.hpp"
#include "core/text.hpp"
#include "platform/uuid.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kUsernameTooShort = "Username must be at least 3 characters.";
constexpr std::string_view kPasswordTooShort = "Password must be at least 6 characters.";
constexpr std::string_view kIncompleteData = "Authentication service returned incomplete data.";
constexpr std::string_view kSignedOut = "Signed out.";
constexpr std::string_view kEmailVerificationRequiredCode = "email_verification_required";

constexpr AccountEndpoint kLogin{"/auth/login", kAuthenticationService, StatusHandling::plain_status};
constexpr std::string_view kLogoutPath = "/auth/logout";

// Filled by read_auth_response; an absent token or code is kept as empty text.
struct BackendAuthResponse {
    bool success = false;
    std::optional<std::string> account_id;  // none when "account" is absent or null
    std::string session_token;
    std::string message;
    std::string code;
};

std::optional<BackendAuthResponse> read_auth_response(const json::Value& record) {
    BackendAuthResponse read;
    auto success = json::read_bool(record, "success");
    if (!success) return std::nullopt;
    read.success = *success;
    // An account that is present must be an object with a readable accountId, or the whole answer
    // is unreadable.
    if (auto account = record.find("account"); account != record.end() && !account->is_null()) {
        if (!account->is_object()) return std::nullopt;
        auto id = json::read_text(*account, "accountId");
        if (!id) return std::nullopt;
        read.account_id = std::move(*id);
    }
    auto token = read_optional_text(record, "sessionToken", false);
    auto message = json::read_text(record, "message");
    auto code = read_optional_text(record, "code", false);
    // A failed read of the token or code, or an unreadable message, makes the answer unreadable; a
    // token or code that is merely absent becomes empty text below.
    if (!token || !message || !code) return std::nullopt;
    read.session_token = token->value_or("");
    read.message = std::move(*message);
    read.code = code->value_or("");
    return read;
}

json::Value auth_session(bool authenticated, std::string_view account_id, std::string_view username,
                         std::string_view message) {
    json::Value reply = json::Value::object();
    reply["authenticated"] = authenticated;
    reply["accountId"] = account_id;
    reply["username"] = username;
    reply["message"] = message;
    return reply;
}

}  // namespace

Result<json::Value> authenticate(const BuildConfig& config, AuthStore& store, std::string_view username,
                                 const SecretString& password) {
    const std::string_view trimmed = trim_unicode_whitespace(username);
    // Lengths count the bytes of the trimmed text: "  ab " fails at 2, while two letters of two
    // bytes each count 4 and pass.
    if (trimmed.size() < 3) return fail(ErrorKind::validation, kUsernameTooShort);
    if (password.size() < 6) return fail(ErrorKind::validation, kPasswordTooShort);

    // Each sign-in sends a new session id.
    const std::string session_id = new_identifier();
    const SecretString body =
        RequestBody().add("username", trimmed).add("password", password.view()).add("sessionId", session_id).finish();
    auto answer = send_account_request(config, kLogin, body);
    if (!answer) return std::unexpected(answer.error());

    auto read = read_auth_response(answer->record);
    if (!read) return std::unexpected(service_invalid_data(kAuthenticationService));
    if (!read->success) {
        // Only the code email_verification_required is told apart; any other refusal, with or
        // without a code, is invalid credentials carrying the service's message.
        const ErrorKind kind = read->code == kEmailVerificationRequiredCode ? ErrorKind::emailVerificationRequired
                                                                            : ErrorKind::invalidCredentials;
        return fail(kind, read->message);
    }
    // A success still needs an account id and a session token that is not blank after trimming.
    if (!read->account_id || trim_unicode_whitespace(read->session_token).empty())
        return fail(ErrorKind::invalidResponse, kIncompleteData);

    store.put(AccountSession{*read->account_id, read->session_token});
    // The username in the reply is the trimmed input, not a value from the service.
    return auth_session(true, *read->account_id, trimmed, read->message);
}

Result<json::Value> logout(const BuildConfig& config, AuthStore& store) {
    // The player is signed out from here on, whatever the service says or whether it is reached.
    std::optional<AccountSession> session;
    // The session is swapped out inside the store's update, so a second logout finds none and
    // returns signed out at once, with no request.
    store.update([&](std::optional<AccountSession>& held) { session = std::exchange(held, std::nullopt); });
    if (!session) return auth_session(false, "", "", kSignedOut);

    auto client = account_service_client(config);
    // A failure here is reported even though the session is already gone from the store.
    if (!client) return std::unexpected(client.error());
    auto url = account_service_url(config, kLogoutPath);
    if (!url) return std::unexpected(url.error());

    http::HttpRequest request = session_headers(std::move(*url), *session);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = RequestBody()
                       .add("accountId", session->account_id)
                       .add("sessionToken", session->session_token)
                       .finish();
    // The answer is never examined: the transfer ends as soon as its headers are in.
    http::HttpResponseRules rules;
    rules.wanted = [](std::uint16_t) { return false; };
    (void)client->perform(request, rules);
    return auth_session(false, "", "", kSignedOut);
}

}  // namespace torvane::auth
