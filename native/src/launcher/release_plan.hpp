#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/utc_timestamp.hpp"
#include "patch/client_manifest.hpp"
#include "patch/patch_manifest.hpp"
#include "platform/http_client.hpp"
#include "release/trust_policy.hpp"

namespace torvane {

// The signed documents exactly as received, kept for the installed version's receipt.
struct SignedReleaseReceipt {
    std::string latest_document;
    std::string latest_signature;
    std::string manifest_file_name;
    std::string manifest_document;
    std::string manifest_signature;
};

// The current release, fetched afresh from the release host and never cached.
struct ReleasePlan {
    PatchManifest patch_manifest;
    ClientFileManifest client_manifest;
    std::optional<SignedReleaseReceipt> receipt;  // present on the signed channels
};

// The largest signed document the launcher reads, in bytes.
inline constexpr std::size_t kMaxSignedDocumentBytes = 8'388'608;

// Fails with kind "configuration" when TORVANE_DEVELOPMENT_GAME_DIRECTORY is set to valid Unicode text
// (an empty value included): this launcher has no local game build. A value that is not valid UTF-8
// counts as unset.
Result<void> development_game_directory();

// The address the channel's documents live under: the release host, followed by "/preview" on the
// development and preview channels.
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
    platform::HttpExchange get(const std::string& url, std::size_t max_body_bytes);

private:
    explicit ReleaseClient(platform::HttpClient client) : client_(std::move(client)) {}
    platform::HttpClient client_;
};

// One signed document: a 2xx answer whose body is at most 8,388,608 bytes (a declared length over
// it is refused before the body is read).
Result<std::string> fetch_signed_document(ReleaseClient& client, const std::string& url);

// The development channel's plan: the unsigned patch manifest and client file manifest, validated.
// Blocking: run it on the blocking pool.
Result<ReleasePlan> fetch_unsigned_release_plan(const BuildConfig& config);

// A signed channel's plan, trusted only after every check against `policy` at the instant `now`
// (read once for the whole fetch) and the trusted history of the install root; it keeps the exact
// bytes of the four signed documents for the receipt. Blocking.
Result<ReleasePlan> fetch_signed_release_plan(const BuildConfig& config, const release::ReleaseTrustPolicy& policy,
                                              const std::filesystem::path& install_root, UtcInstant now);

// Where a fetch gets the trust policy of the build's channel: the built-in one, or in tests one of
// test keys. Made afresh for every fetch; nothing of the release trust is cached.
using TrustPolicySource = std::function<Result<release::ReleaseTrustPolicy>()>;
TrustPolicySource built_in_trust_policy(ReleaseChannel channel);
// The channel's policy with the key material of the trust file at `file`, read on every call; an
// unreadable or malformed file is a release-trust failure that says why. Only test builds use it.
TrustPolicySource trust_file_policy(ReleaseChannel channel, std::filesystem::path file);
// The context's source: the trust file's when the configuration names one, else the built-in one.
TrustPolicySource configured_trust_policy(const BuildConfig& config);

// The current plan of the build's channel, checked on the signed channels against the policy and
// the system clock. Blocking.
Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root,
                                       const TrustPolicySource& trust_policy);
Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root);

// The prepared release of download and installation: the plan's version, file list and receipt,
// the local version folder, and the channel's base address.
struct PreparedRelease {
    std::string version;
    ClientFileManifest client_manifest;
    std::optional<std::filesystem::path> local_version_dir;
    std::optional<SignedReleaseReceipt> receipt;
    std::string base_address;
    std::string executable;  // the release's executable, normalised
};

// The install root from the settings, the plan, the active version and its folder. Blocking.
Result<PreparedRelease> prepare_release_plan(const BuildConfig& config, const TrustPolicySource& trust_policy);
Result<PreparedRelease> prepare_release_plan(const BuildConfig& config);

}  // namespace torvane
