#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "http/http_client.hpp"

namespace torvane {

// Unsigned documents of the development channel are received whole, but never past this: a file
// list of 250,000 entries fits with room to spare.
inline constexpr std::size_t kMaxUnsignedDocumentBytes = 64 * 1024 * 1024;

// The address the channel's documents live under: the release host followed by the channel's
// release path ("/preview" on the development and preview channels, nothing on stable).
std::string channel_base_address(const BuildConfig& config);

// A location starting exactly with "https://" as it is; anything else joined under the base (its
// trailing "/" removed) with one "/".
std::string resolve_artifact_url(std::string_view base, std::string_view location);

// The release-service client of one fetch: HTTPS only, no redirects, no default header, 12 seconds
// for each request with its body. Shared by the requests of that fetch, one after the other.
class ReleaseClient {
public:
    static Result<ReleaseClient> create(const BuildConfig& config);

    // One GET; a body is kept only for a 2xx answer and only up to `max_body_bytes`.
    http::HttpExchange get(const std::string& url, std::size_t max_body_bytes);

private:
    explicit ReleaseClient(http::HttpClient client) : client_(std::move(client)) {}
    http::HttpClient client_;
};

// One signed document: a 2xx answer whose body is at most 8,388,608 bytes (a declared length over
// it is refused before the body is read).
Result<std::string> fetch_signed_document(ReleaseClient& client, const std::string& url);

// The text of one unsigned document of the development channel, received whole (never past 64 MiB),
// for its reader to read the record straight from it. No answer: kind "network" with `unavailable`;
// a status outside 2xx: kind "service", "<service> returned HTTP <status>."; a cut body: kind
// "invalidManifest" with `invalid`.
Result<SecretString> fetch_unsigned_document(ReleaseClient& client, const std::string& url, std::string_view service,
                                             std::string_view unavailable, std::string_view invalid);

}  // namespace torvane
