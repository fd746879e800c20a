/*
 * Builds, sends and reads each POST to the account service. send_account_request is the one path:
 * it makes a fresh client and resolves the base address, refused when the development override
 * holds valid UTF-8. It adds the session headers when a session is given, then reads status,
 * Retry-After and body under the endpoint's StatusHandling before parsing the body strictly as the
 * record. The error helpers turn statuses and failures into LauncherErrors named after the
 * service. wipe_json_texts zeroes record texts, which both AccountAnswer's destructor and the
 * failure path use.
 */
#include "auth/account_service.hpp"

#include <cstdlib>
#include <limits>

#include "core/text.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kDevelopmentOverride = "TORVANE_DEVELOPMENT_BACKEND_URL";
constexpr std::string_view kOverrideRefused = "A local account service is allowed only in a Development debug build.";
constexpr std::string_view kClientCannotStart = "Authentication client could not start.";
constexpr std::string_view kTooManyAttempts = "Too many attempts. Try again when the timer ends.";

// Answers are small records; a body past this size is not one of them, and reading stops there
// rather than letting a faulty or hostile service fill memory.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;


}  // namespace

Result<std::string> account_service_base_url(const BuildConfig& config) {
    // getenv needs a terminated name, hence the temporary string; the value is only tested, never
    // used as the address.
    const char* override_value = std::getenv(std::string(kDevelopmentOverride).c_str());
    // A value that is not valid Unicode counts as unset.
    if (override_value != nullptr && is_valid_utf8(override_value))
        return fail(ErrorKind::configuration, kOverrideRefused);
    return config.account_service;
}

Result<http::HttpClient> account_service_client(const BuildConfig& config) {
    auto client = http::HttpClient::create(
        http::client_options(config.account_time_limit, config.account_time_limit, config.test_ca_file));
    // The client's own failure detail is dropped; every start failure becomes the same
    // configuration error.
    if (!client) return fail(ErrorKind::configuration, kClientCannotStart);
    return std::move(*client);
}

Result<std::string> account_service_url(const BuildConfig& config, std::string_view path) {
    auto base = account_service_base_url(config);
    if (!base) return std::unexpected(base.error());
    // The path is appended as it is, so endpoint paths carry their own leading "/".
    return *base + std::string(path);
}

http::HttpRequest session_headers(std::string url, const AccountSession& session) {
    http::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"X-Torvane-Account-Id", session.account_id});
    request.headers.push_back({"X-Torvane-Session-Token", session.session_token});
    return request;
}

std::optional<std::uint64_t> retry_after_seconds(const std::vector<http::HttpHeader>& headers) {
    auto value = http::find_first_header(headers, "Retry-After");
    if (!value) return std::nullopt;
    for (char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        // Any control byte other than tab, or any byte past 0x7E, makes the whole header unusable
        // rather than being skipped.
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;  // also a second sign, a blank or an HTTP date
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This guards against overflow before multiplying: with digit 5, seconds may be at most
        // (max−5)/10. Example: "+120" gives 120; "1e3", "-5" and "++1" give none.
        if (seconds > (kMax - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

LauncherError service_status_error(std::string_view service, std::uint16_t status,
                                   std::optional<std::uint64_t> retry_after) {
    LauncherError error = status == 429 ? launcher_error(ErrorKind::rateLimited, kTooManyAttempts)
                                        : launcher_error(ErrorKind::service, http::status_message(service, status));
    error.retry_after_seconds = retry_after;
    return error;
}

LauncherError rate_limited_by_service(std::string_view message, std::optional<std::uint64_t> retry_after) {
    LauncherError error = launcher_error(ErrorKind::rateLimited, message);
    error.retry_after_seconds = retry_after;
    return error;
}

LauncherError service_unavailable(std::string_view service) {
    return launcher_error(ErrorKind::network, std::string(service) + " is unavailable.");
}

LauncherError service_invalid_data(std::string_view service) {
    return launcher_error(ErrorKind::invalidResponse, std::string(service) + " returned invalid data.");
}

void wipe_json_texts(json::Value& value) noexcept {
    if (value.is_string()) {
        wipe_string(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        // Arrays are walked by element and objects by member value, so texts are wiped at any
        // depth.
        for (auto& member : value) wipe_json_texts(member);
    }
}

// Wipes on every destruction, so a record holding reset tokens never outlives its answer with
// readable text.
AccountAnswer::~AccountAnswer() { wipe_json_texts(record); }

Result<AccountAnswer> send_account_request(const BuildConfig& config, const AccountEndpoint& endpoint,
                                           const SecretString& body, const AccountSession* session) {
    // The client comes first: one that cannot start is reported even when the override is set.
    auto client = account_service_client(config);
    if (!client) return std::unexpected(client.error());
    auto url = account_service_url(config, endpoint.path);
    if (!url) return std::unexpected(url.error());

    http::HttpRequest request;
    // The session variant already sets POST and the URL, so both branches give the same method and
    // address.
    if (session != nullptr) {
        request = session_headers(std::move(*url), *session);
    } else {
        request.method = "POST";
        request.url = std::move(*url);
    }
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;

    http::HttpResponseRules rules;
    rules.max_body_bytes = kMaxAnswerBytes;
    // Every handling but body_first gives the client is_success_status as its wanted test.
    // body_first needs the body of unsuccessful answers too, since its command reads their code
    // and message.
    if (endpoint.handling != StatusHandling::body_first) rules.wanted = http::is_success_status;

    http::HttpExchange exchange = client->perform(request, rules);
    // No status line and headers: the service was never heard from, whatever broke.
    if (!exchange.headers_received) return std::unexpected(service_unavailable(endpoint.service));

    AccountAnswer answer;
    answer.status = exchange.status;
    const bool plain = endpoint.handling == StatusHandling::plain_status ||
                       endpoint.handling == StatusHandling::session_status;
    // Retry-After is read only for status_first and body_first endpoints; plain and session
    // answers leave it none, since their errors are never rateLimited.
    if (!plain) answer.retry_after = retry_after_seconds(exchange.headers);

    if (!http::is_success_status(exchange.status)) {
        // The order matters here. status_first refuses before the body is looked at, and
        // session_status turns 401 into an expired session first. Then both plain kinds refuse,
        // while body_first falls through to body parsing with any status.
        if (endpoint.handling == StatusHandling::status_first)
            return std::unexpected(service_status_error(endpoint.service, exchange.status, answer.retry_after));
        if (endpoint.handling == StatusHandling::session_status && exchange.status == 401)
            return fail(ErrorKind::authenticationExpired, kSessionExpired);
        if (plain)
            return std::unexpected(launcher_error(ErrorKind::service, http::status_message(endpoint.service, exchange.status)));
    }

    // A body that did not end completely is never parsed, whatever the status.
    if (exchange.end != http::TransferEnd::complete) return std::unexpected(service_invalid_data(endpoint.service));
    auto record = json::parse_strict(exchange.body.view());
    // Example: with array_answer false, a valid JSON array or number still gives invalid data. The
    // parsed value's texts are wiped before it is dropped.
    if (!record || !(record->is_object() || (endpoint.array_answer && record->is_array()))) {
        if (record) wipe_json_texts(*record);
        return std::unexpected(service_invalid_data(endpoint.service));
    }
    answer.record = std::move(*record);
    return answer;
}

void clear_session_if_current(AuthStore& store, const AccountSession& used) {
    // The comparison and reset run inside the store's update callback, so they see the session as
    // currently held rather than a copy read earlier.
    store.update([&](std::optional<AccountSession>& held) {
        if (held && *held == used) held.reset();
    });
}

}  // namespace torvane::auth
