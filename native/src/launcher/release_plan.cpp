/*
 * Builds the plan of the release to download and install: a patch manifest and the file list of
 * one release, fetched afresh from the release host. On the development channel two unsigned JSON
 * documents are fetched, parsed and validated. On the signed channels "latest.json" and the file
 * list are each fetched with a detached ".sig", then checked against a trust policy, the install
 * root's trusted history and one clock reading, and their exact bytes are kept as a receipt.
 * `fetch_release_plan` picks the path by channel and checks the version is a safe folder name.
 * `prepare_release_plan` adds the install root, the active version and its local folder.
 */
#include "launcher/release_plan.hpp"

#include <cstdlib>

#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "install/version_folders.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/files.hpp"
#include "release/client_file_manifest.hpp"
#include "release/release_history.hpp"
#include "release/release_receipts.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

constexpr std::string_view kLocalGameBuild = "A local game build is allowed only in a Development debug launcher.";
constexpr std::string_view kClientNotStarted = "Patch client could not start.";
constexpr std::string_view kSignedUnavailable = "Signed release service is unavailable.";
constexpr std::string_view kSignedTooLarge = "Signed release document exceeds its size limit.";
constexpr std::string_view kSignedIncomplete = "Signed release document was incomplete.";
constexpr std::string_view kPatchUnavailable = "Patch service is unavailable.";
constexpr std::string_view kPatchInvalid = "Patch service returned invalid data.";
constexpr std::string_view kClientManifestUnavailable = "Client manifest is unavailable.";
constexpr std::string_view kClientManifestInvalid = "Patch service returned an invalid client manifest.";

// Unsigned documents of the development channel are read whole, but never past this: a file list
// of 250,000 entries fits with room to spare.
constexpr std::size_t kMaxUnsignedDocumentBytes = 64 * 1024 * 1024;

// Also the `wanted` rule of every GET, so only an answer from 200 to 299 has its body kept.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

LauncherError http_status_error(ErrorKind kind, std::string_view service, std::uint16_t status) {
    // For example, service "Patch service" and status 503 give "Patch service returned HTTP 503.".
    return launcher_error(kind, std::string(service) + " returned HTTP " + std::to_string(status) + ".");
}

// An answer that never came: the request could not be sent, or no status line arrived.
bool unanswered(const platform::HttpExchange& exchange) {
    // Checked before the status, because a status only means something once headers arrived; these
    // cases are reported as network failures.
    return exchange.end == platform::TransferEnd::not_sent || !exchange.headers_received;
}

// GETs an unsigned document of the development channel and reads it with `read`.
template <class Record, class Read>
Result<Record> fetch_unsigned(ReleaseClient& client, const std::string& url, std::string_view service,
                              std::string_view unavailable, std::string_view invalid, Read read) {
    auto exchange = client.get(url, kMaxUnsignedDocumentBytes);
    if (unanswered(exchange)) return fail(ErrorKind::network, unavailable);
    if (!is_success(exchange.status)) return std::unexpected(http_status_error(ErrorKind::service, service, exchange.status));
    // A body cut short or over the 64 MiB bound counts as invalid data here, not as a network
    // failure.
    if (exchange.end != platform::TransferEnd::complete) return fail(ErrorKind::invalidManifest, invalid);
    auto document = json::parse_strict(exchange.body.view());
    if (!document) return fail(ErrorKind::invalidManifest, invalid);
    auto record = read(*document);
    if (!record) return fail(ErrorKind::invalidManifest, invalid);
    return std::move(*record);
}

}  // namespace

Result<void> development_game_directory() {
    const char* value = std::getenv("TORVANE_DEVELOPMENT_GAME_DIRECTORY");
    // Only the UTF-8 check looks at the value; its text is otherwise unused.
    if (value != nullptr && is_valid_utf8(value)) return fail(ErrorKind::configuration, kLocalGameBuild);
    return {};
}

std::string channel_base_address(const BuildConfig& config) {
    return config.channel == ReleaseChannel::stable ? config.release_host : config.release_host + "/preview";
}

std::string resolve_artifact_url(std::string_view base, std::string_view location) {
    if (location.starts_with("https://")) return std::string(location);
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + "/" + std::string(location);
}

Result<ReleaseClient> ReleaseClient::create(const BuildConfig& config) {
    platform::HttpClientOptions options;
    options.total_timeout = config.release_time_limit;
    // Connect and total limit are the same value, so connecting alone may use the whole budget of
    // a request.
    options.connect_timeout = config.release_time_limit;
    options.ca_file = config.test_ca_file;
    auto client = platform::HttpClient::create(options);
    // The underlying reason is dropped; every creation failure gives this one configuration
    // message.
    if (!client) return fail(ErrorKind::configuration, kClientNotStarted);
    return ReleaseClient(std::move(*client));
}

platform::HttpExchange ReleaseClient::get(const std::string& url, std::size_t max_body_bytes) {
    platform::HttpRequest request;
    request.url = url;
    platform::HttpResponseRules rules;
    rules.wanted = is_success;
    rules.max_body_bytes = max_body_bytes;
    // The client is shared by the requests of one fetch, which call `get` one after another.
    return client_.perform(request, rules);
}

Result<std::string> fetch_signed_document(ReleaseClient& client, const std::string& url) {
    auto exchange = client.get(url, kMaxSignedDocumentBytes);
    if (unanswered(exchange)) return fail(ErrorKind::network, kSignedUnavailable);
    if (!is_success(exchange.status))
        return std::unexpected(http_status_error(ErrorKind::service, "Signed release service", exchange.status));
    // Must come before the completeness check, since an oversized body is also incomplete: only
    // this case is a release-trust failure, and any other unfinished transfer is a network
    // failure.
    if (exchange.end == platform::TransferEnd::body_too_large) return fail(ErrorKind::releaseTrust, kSignedTooLarge);
    if (exchange.end != platform::TransferEnd::complete) return fail(ErrorKind::network, kSignedIncomplete);
    // The exact bytes received; these same bytes are verified and later kept in the receipt.
    return std::string(exchange.body.view());
}

Result<ReleasePlan> fetch_unsigned_release_plan(const BuildConfig& config) {
    auto client = ReleaseClient::create(config);
    if (!client) return std::unexpected(client.error());
    const std::string base = channel_base_address(config);

    auto patch = fetch_unsigned<PatchManifest>(*client, base + "/latest.json", "Patch service", kPatchUnavailable,
                                               kPatchInvalid, read_patch_manifest);
    if (!patch) return std::unexpected(patch.error());
    // Validated before the file list is requested, so a bad manifest stops the fetch after one
    // request.
    if (auto valid = validate_patch_manifest(*patch, config); !valid) return std::unexpected(valid.error());

    auto location = normalize_manifest_path(patch->fileManifest);
    if (!location) return std::unexpected(location.error());
    std::string_view trimmed_base = base;
    while (trimmed_base.ends_with('/')) trimmed_base.remove_suffix(1);
    auto files = fetch_unsigned<ClientFileManifest>(*client, std::string(trimmed_base) + "/" + *location,
                                                    "Client manifest", kClientManifestUnavailable,
                                                    kClientManifestInvalid, read_client_file_manifest);
    if (!files) return std::unexpected(files.error());
    // Ties the file list to the manifest: the list must agree with the manifest's version and
    // executable.
    if (auto valid = validate_client_file_manifest(*files, patch->version, patch->executable); !valid)
        return std::unexpected(valid.error());
    // No receipt: nothing on this channel is signed.
    return ReleasePlan{std::move(*patch), std::move(*files), std::nullopt};
}

namespace {

// The offer of the accepted latest-release document, field for field.
PatchManifest offer_of(const release::LatestReleaseManifest& latest) {
    // Braced initialisation binds by position, so this order must follow the declaration order of
    // `PatchManifest`'s fields.
    return PatchManifest{latest.arguments,  latest.version,    latest.clientArchive,
                         latest.clientSha256, latest.fileManifest, latest.executable,
                         latest.backendUrl,  latest.fishnetAddress, latest.fishnetPort};
}

// The planning form of a verified signed file list: its entries with no mirrors.
ClientFileManifest planning_form_of(const release::SignedClientFileManifest& signed_manifest) {
    // The outer braces leave the file list empty; it is filled below.
    ClientFileManifest files{signed_manifest.version, signed_manifest.basePath, signed_manifest.totalSize, {}};
    files.files.reserve(signed_manifest.files.size());
    // Each entry gets an empty mirror list, so no entry of the signed channels has mirrors.
    for (const auto& entry : signed_manifest.files) files.files.push_back({entry.path, entry.url, entry.size, entry.sha256, {}});
    return files;
}

}  // namespace

Result<ReleasePlan> fetch_signed_release_plan(const BuildConfig& config, const release::ReleaseTrustPolicy& policy,
                                              const std::filesystem::path& install_root, UtcInstant now) {
    auto client = ReleaseClient::create(config);
    if (!client) return std::unexpected(client.error());
    // The policy must be provisioned before a verifier is built from it.
    if (auto provisioned = release::check_release_policy_provisioned(policy); !provisioned)
        return std::unexpected(provisioned.error());
    auto verifier = release::build_release_verifier(policy);
    if (!verifier) return std::unexpected(verifier.error());
    // The history is loaded through the verifier, so only history the verifier accepts is used
    // when the latest document is accepted.
    auto history = release::load_trusted_release_history(install_root, *verifier);
    if (!history) return std::unexpected(history.error());

    const std::string base = channel_base_address(config);
    SignedReleaseReceipt receipt;
    auto latest = fetch_signed_document(*client, base + "/latest.json");
    if (!latest) return std::unexpected(latest.error());
    auto latest_signature = fetch_signed_document(*client, base + "/latest.json.sig");
    if (!latest_signature) return std::unexpected(latest_signature.error());
    // The document and its signature are accepted together, judged at `now` against the history;
    // nothing after this reads an unaccepted document.
    auto accepted = release::accept_latest_manifest(*verifier, *latest, *latest_signature, now, *history);
    if (!accepted) return std::unexpected(accepted.error());

    // The address comes from the accepted, verified document, never from unchecked text.
    const std::string manifest_address = resolve_artifact_url(base, accepted->manifest.fileManifest);
    auto manifest = fetch_signed_document(*client, manifest_address);
    if (!manifest) return std::unexpected(manifest.error());
    // The signature always lives at the document's address with ".sig" appended.
    auto manifest_signature = fetch_signed_document(*client, manifest_address + ".sig");
    if (!manifest_signature) return std::unexpected(manifest_signature.error());
    // This name is passed to verification and then becomes the receipt's file name, so both uses
    // see the same text.
    const std::string file_name(release::client_manifest_file_name(accepted->manifest.fileManifest));
    auto files = release::verify_client_file_manifest(*verifier, *accepted, *manifest, *manifest_signature, file_name,
                                                      now, release::KeyAuthorizationMode::networkRelease);
    if (!files) return std::unexpected(files.error());

    PatchManifest offer = offer_of(accepted->manifest);
    // The signed offer passes the same validation as the unsigned manifest, but only after its
    // signature checks.
    if (auto valid = validate_patch_manifest(offer, config); !valid) return std::unexpected(valid.error());
    // The file list's name becomes a receipt file beside "latest.json": it must be kept as it is.
    if (auto keepable = release::check_client_manifest_receipt_name(file_name); !keepable)
        return std::unexpected(keepable.error());
    ClientFileManifest planning = planning_form_of(*files);
    // Run on the planning form, the same check the development channel applies.
    if (auto valid = validate_client_file_manifest(planning, offer.version, offer.executable); !valid)
        return std::unexpected(valid.error());

    // The receipt is filled only once every check above has passed, so a failed fetch keeps none
    // of its bytes.
    receipt.latest_document = std::move(*latest);
    receipt.latest_signature = std::move(*latest_signature);
    receipt.manifest_file_name = file_name;
    receipt.manifest_document = std::move(*manifest);
    receipt.manifest_signature = std::move(*manifest_signature);
    return ReleasePlan{std::move(offer), std::move(planning), std::move(receipt)};
}

TrustPolicySource built_in_trust_policy(ReleaseChannel channel) {
    return [channel] { return release::build_release_trust_policy(channel); };
}

TrustPolicySource trust_file_policy(ReleaseChannel channel, std::filesystem::path file) {
    // The path is captured by value; each call rereads and reparses the file, so nothing is cached
    // between fetches.
    return [channel, file = std::move(file)]() -> Result<release::ReleaseTrustPolicy> {
        const auto text = platform::read_regular_file(file);
        if (!text) return fail(ErrorKind::releaseTrust, "The trust file " + file.string() + " cannot be read.");
        const auto material = release::read_trust_file(*text);
        // The message carries both the file's path and the reader's own reason.
        if (!material) return fail(ErrorKind::releaseTrust, "The trust file " + file.string() + " is unusable: " + material.error());
        return release::trust_policy_from_file(channel, *material);
    };
}

TrustPolicySource configured_trust_policy(const BuildConfig& config) {
    // An empty trust file setting selects the built-in policy.
    if (config.test_trust_file.empty()) return built_in_trust_policy(config.channel);
    return trust_file_policy(config.channel, config.test_trust_file);
}

Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root) {
    // This overload always uses the built-in policy, even when the configuration names a trust
    // file.
    return fetch_release_plan(config, install_root, built_in_trust_policy(config.channel));
}

Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root,
                                       const TrustPolicySource& trust_policy) {
    Result<ReleasePlan> plan = [&]() -> Result<ReleasePlan> {
        // The development channel never calls the trust source.
        if (config.channel == ReleaseChannel::development) return fetch_unsigned_release_plan(config);
        auto policy = trust_policy();
        if (!policy) return std::unexpected(policy.error());
        // Floored to whole seconds and read once, so every check in this fetch judges the same
        // instant.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return fetch_signed_release_plan(config, *policy, install_root, now);
    }();
    // A failure is returned as it is, before the version is looked at.
    if (!plan) return plan;
    // The version names a folder on every channel: it must be one safe name as it stands.
    if (auto folder = check_release_version_folder(plan->patch_manifest.version); !folder)
        return std::unexpected(folder.error());
    return plan;
}

Result<PreparedRelease> prepare_release_plan(const BuildConfig& config) {
    return prepare_release_plan(config, built_in_trust_policy(config.channel));
}

Result<PreparedRelease> prepare_release_plan(const BuildConfig& config, const TrustPolicySource& trust_policy) {
    // The install root comes from the settings of the build's channel, not from the caller.
    auto install_root = settings::configured_install_root(config.channel);
    if (!install_root) return std::unexpected(install_root.error());
    auto plan = fetch_release_plan(config, *install_root, trust_policy);
    if (!plan) return std::unexpected(plan.error());
    // Read after the plan, so a network failure comes before any marker error; an invalid marker
    // fails the whole preparation.
    auto active = read_active_version_marker(*install_root);
    if (!active) return std::unexpected(active.error());
    // Normalised again here because `installed_version_dir` needs the normalised form to find a
    // flat installation.
    auto executable = normalize_manifest_path(plan->patch_manifest.executable);
    if (!executable) return std::unexpected(executable.error());
    // The local folder is that of the active version from the marker, which may differ from the
    // plan's version; with no marker only a flat installation is found.
    return PreparedRelease{plan->patch_manifest.version, std::move(plan->client_manifest),
                           installed_version_dir(*install_root, *active, *executable), std::move(plan->receipt),
                           channel_base_address(config), *executable};
}

}  // namespace torvane
