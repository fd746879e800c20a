/*
 * Requests a launch ticket for the held session and checks the answer before handing the ticket
 * back. The request carries the session's account id and token both in the body and as session
 * headers, under session_status handling that also accepts an array answer. read_ticket_answer
 * accepts the record as an object or a four-element array and type-checks it.
 * request_launch_ticket then refuses unsuccessful, empty, oversize or unexpiring answers, using
 * the service's own message when it has one.
 */
#include "auth/launch_ticket.hpp"

#include "auth/account_service.hpp"
#include "core/text.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kTicketRejected = "Launch ticket was rejected.";
constexpr std::size_t kMaxTicketBytes = 1024;
constexpr AccountEndpoint kLaunchTicket{"/auth/launch-ticket", kLaunchTicketService, StatusHandling::session_status, true};

struct TicketAnswer {
    bool success = false;
    std::string message;
    SecretString ticket;
    std::string expires;
};

// The answer as an object of the four keys (others ignored) or as an array of the four values in
// their order; anything else is invalid. The strict reader has already refused a key given twice.
std::optional<TicketAnswer> read_ticket_answer(const json::Value& value) {
    const json::Value* success = nullptr;
    const json::Value* message = nullptr;
    const json::Value* ticket = nullptr;
    const json::Value* expires = nullptr;
    if (value.is_object()) {
        // The first missing key ends the read at once; extra keys are never looked at.
        for (auto [key, slot] : {std::pair{"success", &success}, std::pair{"message", &message},
                                 std::pair{"ticket", &ticket}, std::pair{"expiresUtc", &expires}}) {
            auto found = value.find(key);
            if (found == value.end()) return std::nullopt;
            *slot = &*found;
        }
    } else if (value.is_array() && value.size() == 4) {
        success = &value[0];
        message = &value[1];
        ticket = &value[2];
        expires = &value[3];
    } else {
        return std::nullopt;
    }
    if (!success->is_boolean() || !message->is_string() || !ticket->is_string() || !expires->is_string())
        return std::nullopt;
    TicketAnswer answer;
    answer.success = success->get<bool>();
    answer.message = message->get<std::string>();
    // The ticket is read by reference and placed straight into a SecretString; the record's own
    // copy is wiped when the answer goes.
    answer.ticket = SecretString(ticket->get_ref<const std::string&>());
    answer.expires = expires->get<std::string>();
    return answer;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

Result<SecretString> request_launch_ticket(const BuildConfig& config, AuthStore& store, const AccountSession& session,
                                           std::string_view launch_session_id) {
    const SecretString body = RequestBody()
                                  .add("accountId", session.account_id)
                                  .add("sessionToken", session.session_token)
                                  .add("launchSessionId", launch_session_id)
                                  .finish();
    auto answer = send_account_request(config, kLaunchTicket, body, &session);
    if (!answer) {
        // Only a 401 under session_status produces authenticationExpired here, and the session is
        // cleared only if the store still holds this one.
        if (answer.error().kind == ErrorKind::authenticationExpired) clear_session_if_current(store, session);
        return std::unexpected(answer.error());
    }
    auto read = read_ticket_answer(answer->record);
    if (!read) return std::unexpected(service_invalid_data(kLaunchTicketService));
    // Example: success true with a 1,025-byte ticket, or an expiresUtc of only spaces, is refused
    // as launchTicket even though the service reported success.
    if (!read->success || read->ticket.empty() || read->ticket.size() > kMaxTicketBytes || is_blank(read->expires))
        return fail(ErrorKind::launchTicket, is_blank(read->message) ? kTicketRejected : std::string_view(read->message));
    return std::move(read->ticket);
}

}  // namespace torvane::auth
