/*
 * Routes one POST of the demo account service to an answer in the launcher's wire format. Sign-in
 * checks the body's credentials against the DemoAccount and returns a session token, sign-out ends
 * the session the headers name, and a launch ticket is issued only when the headers and the body
 * name the same live session. Endpoints the demo lacks answer through kRefusals with status 200
 * and a failure in each one's own shape, and unknown paths get 404. Every answer is compact JSON
 * built by reply, and passwords and session tokens read from a body are wiped once used.
 */
#include "accounts/account_routes.hpp"

#include <array>
#include <chrono>

#include "auth/account_service.hpp"
#include "core/strict_json.hpp"

namespace torvane::demo {

namespace {

constexpr std::string_view kSignedIn = "Signed in to the demo account.";
constexpr std::string_view kBadCredentials = "Incorrect username or password.";
constexpr std::string_view kBadCredentialsCode = "invalid_credentials";
constexpr std::string_view kSignedOut = "Signed out.";
constexpr std::string_view kTicketIssued = "Launch ticket issued.";
constexpr std::string_view kNotSignedIn = "The session is not signed in.";
constexpr std::string_view kUnreadableRequest = "The request could not be read.";
constexpr std::string_view kNotFound = "Not found.";
constexpr std::string_view kNotInDemoCode = "not_available_in_demo";

// A ticket is only shown by the demo game; the expiry only has to be a real time for the launcher.
constexpr std::chrono::minutes kTicketLifetime{5};

// How each endpoint the demo does not offer answers: the shape its launcher reader expects, with
// "success" (or "valid" and "available") false, so the launcher shows the message.
enum class RefusalShape { success_message, availability, code_verification, reset_completion };

// One row of kRefusals: the exact request path it answers, the answer shape, and the message
// placed in that shape.
struct Refusal {
    std::string_view path;
    RefusalShape shape;
    std::string_view message;
};

// Looked up by exact path only after the three working routes, so a path listed both there and
// here would never reach its refusal.
constexpr std::array kRefusals = {
    Refusal{"/auth/register", RefusalShape::success_message, "Registration is not available in the demo."},
    Refusal{"/auth/username-availability", RefusalShape::availability,
            "Username checks are not available in the demo."},
    Refusal{"/auth/email-verification/request", RefusalShape::success_message,
            "Email verification is not available in the demo."},
    Refusal{"/auth/email-verification/verify", RefusalShape::code_verification,
            "Email verification is not available in the demo."},
    Refusal{"/auth/password-reset/request", RefusalShape::success_message,
            "Password reset is not available in the demo."},
    Refusal{"/auth/password-reset/code/verify", RefusalShape::code_verification,
            "Password reset is not available in the demo."},
    Refusal{"/auth/password-reset/complete", RefusalShape::reset_completion,
            "Password reset is not available in the demo."},
};

// Every answer body is the record as compact JSON; the status travels beside it.
AccountReply reply(int status, const json::Value& record) { return {status, json::dump_compact(record)}; }

// The generic failure body, success false with a message, used for unreadable requests (400), a
// missing session (401) and unknown paths (404).
AccountReply failure(int status, std::string_view message) {
    json::Value record = json::Value::object();
    record["success"] = false;
    record["message"] = message;
    return reply(status, record);
}

// The request body as an object, or none.
std::optional<json::Value> read_body(std::string_view body) {
    // A parse failure and valid JSON that is not an object (an array, a number) both give none, so
    // callers answer 400 either way.
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

AccountReply sign_in(DemoAccount& account, std::string_view body) {
    auto record = read_body(body);
    if (!record) return failure(400, kUnreadableRequest);
    auto username = json::read_text(*record, "username");
    auto password = json::read_text(*record, "password");
    std::optional<DemoSession> session;
    // The account is checked only when the body has both texts; a missing one skips the check.
    if (username && password) session = account.sign_in(*username, *password);
    // The password copy is wiped and the record's texts are wiped before any answer is built,
    // including the 400 for a missing field.
    if (password) wipe_string(*password);
    auth::wipe_json_texts(*record);
    if (!username || !password) return failure(400, kUnreadableRequest);

    json::Value answer = json::Value::object();
    // A wrong name or password is a 200 answer with success false and the invalid_credentials
    // code, not an HTTP error status.
    if (!session) {
        answer["success"] = false;
        answer["message"] = kBadCredentials;
        answer["code"] = kBadCredentialsCode;
        return reply(200, answer);
    }
    answer["success"] = true;
    answer["account"] = json::Value::object({{"accountId", session->account_id}});
    answer["sessionToken"] = session->session_token;
    answer["message"] = kSignedIn;
    return reply(200, answer);
}

// Always answers success: without both headers, or with a pair that names no session, nothing is
// ended but the reply is the same.
AccountReply sign_out(DemoAccount& account, const AccountCall& call) {
    if (call.account_id_header && call.session_token_header)
        account.end_session(*call.account_id_header, *call.session_token_header);
    json::Value answer = json::Value::object();
    answer["success"] = true;
    answer["message"] = kSignedOut;
    return reply(200, answer);
}

AccountReply launch_ticket(const DemoAccount& account, const AccountCall& call, UtcInstant now) {
    // The headers must name a live session, or the answer is 401 before the body is even parsed.
    if (!call.account_id_header || !call.session_token_header ||
        !account.is_live(*call.account_id_header, *call.session_token_header))
        return failure(401, kNotSignedIn);

    auto record = read_body(call.body);
    if (!record) return failure(400, kUnreadableRequest);
    auto account_id = json::read_text(*record, "accountId");
    auto session_token = json::read_text(*record, "sessionToken");
    auto launch_session_id = json::read_text(*record, "launchSessionId");
    // The body names the session again; it must be the one the headers name.
    const bool same_session = account_id && session_token && *account_id == *call.account_id_header &&
                              *session_token == *call.session_token_header;
    if (session_token) wipe_string(*session_token);
    auth::wipe_json_texts(*record);
    // A body that names another session, lacks launchSessionId or gives an empty one is a 400. The
    // launch session id is only checked, never put in the answer.
    if (!same_session || !launch_session_id || launch_session_id->empty()) return failure(400, kUnreadableRequest);

    json::Value answer = json::Value::object();
    answer["success"] = true;
    answer["message"] = kTicketIssued;
    // A fresh random token that is recorded nowhere. It expires kTicketLifetime after now, for
    // example five minutes later, written as a canonical UTC timestamp.
    answer["ticket"] = random_token();
    answer["expiresUtc"] = format_canonical_utc_timestamp(now + kTicketLifetime);
    return reply(200, answer);
}

AccountReply refuse(const Refusal& refusal) {
    json::Value answer = json::Value::object();
    // All four shapes carry message. code_verification also sends tokenId and token as JSON null,
    // and availability uses valid and available in place of success.
    switch (refusal.shape) {
        case RefusalShape::success_message:
            answer["success"] = false;
            answer["message"] = refusal.message;
            break;
        case RefusalShape::availability:
            answer["valid"] = false;
            answer["available"] = false;
            answer["message"] = refusal.message;
            break;
        case RefusalShape::code_verification:
            answer["success"] = false;
            answer["code"] = kNotInDemoCode;
            answer["message"] = refusal.message;
            answer["tokenId"] = nullptr;
            answer["token"] = nullptr;
            break;
        case RefusalShape::reset_completion:
            answer["success"] = false;
            answer["code"] = kNotInDemoCode;
            answer["message"] = refusal.message;
            break;
    }
    return reply(200, answer);
}

}  // namespace

AccountReply answer_account_call(DemoAccount& account, const AccountCall& call, UtcInstant now) {
    // Paths are compared exactly, so "/auth/login/" falls through to the 404.
    if (call.path == "/auth/login") return sign_in(account, call.body);
    if (call.path == "/auth/logout") return sign_out(account, call);
    if (call.path == "/auth/launch-ticket") return launch_ticket(account, call, now);
    for (const Refusal& refusal : kRefusals)
        if (call.path == refusal.path) return refuse(refusal);
    return failure(404, kNotFound);
}

}  // namespace torvane::demo
