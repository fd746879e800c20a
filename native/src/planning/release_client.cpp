/*
 * Builds the addresses of a channel's release documents and fetches them over one HTTP client made
 * from the configuration's release time limit and test CA file. ReleaseClient::get sends a plain
 * GET whose body is kept only for a success status and only up to the given cap. The two fetch
 * helpers then turn the exchange into a result by checking, in this order, for no answer, for a
 * status outside 2xx, and for how the transfer ended.
 */
#include "planning/release_client.hpp"

#include "release/document_limits.hpp"

namespace torvane {

namespace {

constexpr std::string_view kClientNotStarted = "Patch client could not start.";
constexpr std::string_view kSignedUnavailable = "Signed release service is unavailable.";
constexpr std::string_view kSignedTooLarge = "Signed release document exceeds its size limit.";
constexpr std::string_view kSignedIncomplete = "Signed release document was incomplete.";

LauncherError http_status_error(ErrorKind kind, std::string_view service, std::uint16_t status) {
    return launcher_error(kind, http::status_message(service, status));
}

// An answer that never came: the request could not be sent, or no status line arrived.
bool unanswered(const http::HttpExchange& exchange) {
    // Both fetches test this first, so a request that never reached a status line gives the
    // caller's network error, never an HTTP status message.
    return exchange.end == http::TransferEnd::not_sent || !exchange.headers_received;
}

}  // namespace

std::string channel_base_address(const BuildConfig& config) {
    return config.release_host + std::string(channel_facts(config.channel).release_path);
}

std::string resolve_artifact_url(std::string_view base, std::string_view location) {
    if (location.starts_with("https://")) return std::string(location);
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + "/" + std::string(location);
}

Result<ReleaseClient> ReleaseClient::create(const BuildConfig& config) {
    auto client = http::HttpClient::create(
        http::client_options(config.release_time_limit, config.release_time_limit, config.test_ca_file));
    // A client that cannot be made is a configuration failure, not a network one.
    if (!client) return fail(ErrorKind::configuration, kClientNotStarted);
    return ReleaseClient(std::move(*client));
}

http::HttpExchange ReleaseClient::get(const std::string& url, std::size_t max_body_bytes) {
    http::HttpRequest request;
    request.url = url;
    http::HttpResponseRules rules;
    rules.wanted = http::is_success_status;
    rules.max_body_bytes = max_body_bytes;
    return client_.perform(request, rules);
}

Result<std::string> fetch_signed_document(ReleaseClient& client, const std::string& url) {
    auto exchange = client.get(url, kMaxSignedDocumentBytes);
    if (unanswered(exchange)) return fail(ErrorKind::network, kSignedUnavailable);
    if (!http::is_success_status(exchange.status))
        return std::unexpected(http_status_error(ErrorKind::service, "Signed release service", exchange.status));
    // An oversized signed body is a release-trust failure, while any other unfinished transfer is
    // a network failure.
    if (exchange.end == http::TransferEnd::body_too_large) return fail(ErrorKind::releaseTrust, kSignedTooLarge);
    if (exchange.end != http::TransferEnd::complete) return fail(ErrorKind::network, kSignedIncomplete);
    return std::string(exchange.body.view());
}

Result<SecretString> fetch_unsigned_document(ReleaseClient& client, const std::string& url, std::string_view service,
                                             std::string_view unavailable, std::string_view invalid) {
    auto exchange = client.get(url, kMaxUnsignedDocumentBytes);
    if (unanswered(exchange)) return fail(ErrorKind::network, unavailable);
    if (!http::is_success_status(exchange.status)) return std::unexpected(http_status_error(ErrorKind::service, service, exchange.status));
    // Here every unfinished end, an oversized body included, is the caller's invalid-data refusal.
    if (exchange.end != http::TransferEnd::complete) return fail(ErrorKind::invalidManifest, invalid);
    return std::move(exchange.body);
}

}  // namespace torvane
