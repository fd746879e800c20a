/*
 * Asks the account service for a launch ticket for one launch session and returns it as a secret
 * string. The request carries the session's headers and a JSON body of the account id, session
 * token and launch session id. The answer must arrive whole, parse strictly and hold four typed
 * fields, given either as an object or as an array. A 401 drops the stored session if it is still
 * the current one. Other failures become service, invalid-data or ticket errors.
 */
#include "play/launch_ticket.hpp"

#include "auth/account_service.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

constexpr std::string_view kTicketRejected = "Launch ticket was rejected.";
// A ticket longer than this is treated as a refusal rather than returned.
constexpr std::size_t kMaxTicketBytes = 1024;
// This is 1 MiB, passed to the exchange as its body limit.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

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
        // If any of the four keys is missing, the whole answer is invalid; each value that is
        // found is stored through its slot pointer.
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
    // Types are checked after the values are located, so both forms share one test; a success
    // given as the string "true" fails here.
    if (!success->is_boolean() || !message->is_string() || !ticket->is_string() || !expires->is_string())
        return std::nullopt;
    TicketAnswer answer;
    answer.success = success->get<bool>();
    answer.message = message->get<std::string>();
    // The ticket is read by reference, not through get<std::string>().
    answer.ticket = SecretString(ticket->get_ref<const std::string&>());
    answer.expires = expires->get<std::string>();
    return answer;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

Result<SecretString> request_launch_ticket(const BuildConfig& config, AuthStore& store, const AccountSession& session,
                                           std::string_view launch_session_id) {
    auto client = auth::account_service_client(config);
    if (!client) return std::unexpected(client.error());
    auto url = auth::account_service_url(config, "/auth/launch-ticket");
    if (!url) return std::unexpected(url.error());

    http::HttpRequest request = auth::session_headers(std::move(*url), session);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = RequestBody()
                       .add("accountId", session.account_id)
                       .add("sessionToken", session.session_token)
                       .add("launchSessionId", launch_session_id)
                       .finish();
    http::HttpResponseRules rules;
    rules.max_body_bytes = kMaxAnswerBytes;
    rules.wanted = auth::is_success_status;
    http::HttpExchange exchange = client->perform(request, rules);
    // Without headers there is no status to judge, so the service is reported as unavailable.
    if (!exchange.headers_received) return std::unexpected(auth::service_unavailable(kLaunchTicketService));

    // The 401 check comes before the success test, and the session is cleared only if it is still
    // the current one.
    if (exchange.status == 401) {
        auth::clear_session_if_current(store, session);
        return fail(ErrorKind::authenticationExpired, kSessionExpired);
    }
    if (!auth::is_success_status(exchange.status))
        return fail(ErrorKind::service,
                    std::string(kLaunchTicketService) + " returned HTTP " + std::to_string(exchange.status) + ".");
    // A success status with a body that did not arrive whole is invalid data.
    if (exchange.end != http::TransferEnd::complete)
        return std::unexpected(auth::service_invalid_data(kLaunchTicketService));

    auto parsed = json::parse_strict(exchange.body.view());
    std::optional<TicketAnswer> answer;
    if (parsed) {
        answer = read_ticket_answer(*parsed);
        // The parsed texts are wiped once the fields are copied out, whether or not the answer
        // turned out valid.
        auth::wipe_json_texts(*parsed);
    }
    if (!answer) return std::unexpected(auth::service_invalid_data(kLaunchTicketService));
    // A valid answer still counts as a rejection when success is false, the ticket is empty or
    // over 1024 bytes, or the expiry is blank; the server's message is used unless it is blank.
    if (!answer->success || answer->ticket.empty() || answer->ticket.size() > kMaxTicketBytes || is_blank(answer->expires))
        return fail(ErrorKind::launchTicket, is_blank(answer->message) ? kTicketRejected : std::string_view(answer->message));
    return std::move(answer->ticket);
}

}  // namespace torvane
