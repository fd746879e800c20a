/*
 * Builds the current release's plan in one of two ways, chosen by whether the channel is signed.
 * The unsigned path GETs latest.json, then the file list it names, reads each record, and
 * validates the offer against the configuration and the file list against the offer. The signed
 * path first needs a provisioned policy, its verifier and the install root's trusted history. It
 * then fetches latest.json and the file list, each with its ".sig", verifies each pair, runs the
 * same validations and keeps the four documents' bytes as the receipt. fetch_release_plan picks
 * the path and checks the version on both.
 */
#include "planning/release_plan.hpp"

#include "install/version_folders.hpp"
#include "patch/manifest_paths.hpp"
#include "planning/release_client.hpp"
#include "release/client_file_manifest.hpp"
#include "release/release_history.hpp"
#include "release/release_receipts.hpp"

namespace torvane {

namespace {

// The unavailable texts go with a missing answer, and the invalid ones with a cut body or with an
// unreadable or rule-breaking record.
constexpr std::string_view kPatchUnavailable = "Patch service is unavailable.";
constexpr std::string_view kPatchInvalid = "Patch service returned invalid data.";
constexpr std::string_view kClientManifestUnavailable = "Client manifest is unavailable.";
constexpr std::string_view kClientManifestInvalid = "Patch service returned an invalid client manifest.";

// GETs an unsigned document of the development channel and reads its record from the text with
// `read`: unreadable JSON and a record that breaks its rules are one refusal, `invalid`.
template <class Record, class Read>
Result<Record> fetch_unsigned(ReleaseClient& client, const std::string& url, std::string_view service,
                              std::string_view unavailable, std::string_view invalid, Read read) {
    auto document = fetch_unsigned_document(client, url, service, unavailable, invalid);
    if (!document) return std::unexpected(document.error());
    auto record = read(document->view());
    // Whatever `read` reports is dropped: every failure to read becomes the same invalidManifest
    // refusal with the caller's `invalid` text.
    if (!record) return fail(ErrorKind::invalidManifest, invalid);
    return std::move(*record);
}

}  // namespace

Result<ReleasePlan> fetch_unsigned_release_plan(const BuildConfig& config) {
    // The client is made before any request, so a client that cannot start fails the fetch with
    // nothing sent.
    auto client = ReleaseClient::create(config);
    if (!client) return std::unexpected(client.error());
    const std::string base = channel_base_address(config);

    auto patch = fetch_unsigned<PatchManifest>(*client, base + "/latest.json", "Patch service", kPatchUnavailable,
                                               kPatchInvalid, read_patch_manifest);
    if (!patch) return std::unexpected(patch.error());
    // The offer is validated before its fileManifest is used, so a refused offer never leads to
    // the second request.
    if (auto valid = validate_patch_manifest(*patch, config); !valid) return std::unexpected(valid.error());

    auto location = normalize_manifest_path(patch->fileManifest);
    if (!location) return std::unexpected(location.error());
    std::string_view trimmed_base = base;
    while (trimmed_base.ends_with('/')) trimmed_base.remove_suffix(1);
    auto files = fetch_unsigned<ClientFileManifest>(*client, std::string(trimmed_base) + "/" + *location,
                                                    "Client manifest", kClientManifestUnavailable,
                                                    kClientManifestInvalid, read_client_file_manifest);
    if (!files) return std::unexpected(files.error());
    // The file list must agree with the offer's version and executable.
    if (auto valid = validate_client_file_manifest(*files, patch->version, patch->executable); !valid)
        return std::unexpected(valid.error());
    return ReleasePlan{std::move(*patch), std::move(*files), std::nullopt, std::nullopt};
}

namespace {

// The offer of the accepted latest-release document, field for field.
PatchManifest offer_of(const release::LatestReleaseManifest& latest) {
    // This is positional aggregate initialisation, so the order here must follow PatchManifest's
    // member order, or fields of the same type would be swapped silently.
    return PatchManifest{latest.arguments,  latest.version,    latest.clientArchive,
                         latest.clientSha256, latest.fileManifest, latest.executable,
                         latest.backendUrl,  latest.fishnetAddress, latest.fishnetPort};
}

// The planning form of a verified signed file list: its entries with no mirrors, their texts moved
// over from the list, which is not needed after.
ClientFileManifest planning_form_of(release::SignedClientFileManifest&& signed_manifest) {
    ClientFileManifest files{signed_manifest.version, signed_manifest.basePath, signed_manifest.totalSize, {}};
    files.files.reserve(signed_manifest.files.size());
    // The moves leave the signed list's entries emptied, which is fine because the list is taken
    // by rvalue and not read after.
    for (auto& entry : signed_manifest.files)
        files.files.push_back({std::move(entry.path), std::move(entry.url), entry.size, std::move(entry.sha256), {}});
    return files;
}

}  // namespace

Result<ReleasePlan> fetch_signed_release_plan(const BuildConfig& config, const release::ReleaseTrustPolicy& policy,
                                              const std::filesystem::path& install_root, UtcInstant now) {
    auto client = ReleaseClient::create(config);
    if (!client) return std::unexpected(client.error());
    // The order of refusals is fixed: client, unprovisioned policy, verifier, then history, all
    // before any request is sent.
    if (auto provisioned = release::check_release_policy_provisioned(policy); !provisioned)
        return std::unexpected(provisioned.error());
    auto verifier = release::build_release_verifier(policy);
    if (!verifier) return std::unexpected(verifier.error());
    // The install root's trusted history is read before the network, and accept_latest_manifest
    // weighs the new latest document against it.
    auto history = release::load_trusted_release_history(install_root, *verifier);
    if (!history) return std::unexpected(history.error());

    const std::string base = channel_base_address(config);
    SignedReleaseReceipt receipt;
    auto latest = fetch_signed_document(*client, base + "/latest.json");
    if (!latest) return std::unexpected(latest.error());
    auto latest_signature = fetch_signed_document(*client, base + "/latest.json.sig");
    if (!latest_signature) return std::unexpected(latest_signature.error());
    auto accepted = release::accept_latest_manifest(*verifier, *latest, *latest_signature, now, *history);
    if (!accepted) return std::unexpected(accepted.error());

    // The address is taken from the accepted document only, and a location that is a full https
    // address is used as it is.
    const std::string manifest_address = resolve_artifact_url(base, accepted->manifest.fileManifest);
    auto manifest = fetch_signed_document(*client, manifest_address);
    if (!manifest) return std::unexpected(manifest.error());
    auto manifest_signature = fetch_signed_document(*client, manifest_address + ".sig");
    if (!manifest_signature) return std::unexpected(manifest_signature.error());
    // The file name comes from the accepted fileManifest, is passed to the verification below, and
    // becomes the receipt's manifest_file_name.
    const std::string file_name(release::client_manifest_file_name(accepted->manifest.fileManifest));
    auto files = release::verify_client_file_manifest(*verifier, *accepted, *manifest, *manifest_signature, file_name,
                                                      now, release::KeyAuthorizationMode::networkRelease);
    if (!files) return std::unexpected(files.error());

    // The offer is validated only after both signatures have been verified, with the same rules as
    // the unsigned path.
    PatchManifest offer = offer_of(accepted->manifest);
    if (auto valid = validate_patch_manifest(offer, config); !valid) return std::unexpected(valid.error());
    // The file list's name becomes a receipt file beside "latest.json": it must be kept as it is.
    if (auto keepable = release::check_client_manifest_receipt_name(file_name); !keepable)
        return std::unexpected(keepable.error());
    ClientFileManifest planning = planning_form_of(std::move(*files));
    if (auto valid = validate_client_file_manifest(planning, offer.version, offer.executable); !valid)
        return std::unexpected(valid.error());

    receipt.latest_document = std::move(*latest);
    receipt.latest_signature = std::move(*latest_signature);
    receipt.manifest_file_name = file_name;
    receipt.manifest_document = std::move(*manifest);
    receipt.manifest_signature = std::move(*manifest_signature);
    return ReleasePlan{std::move(offer), std::move(planning), std::move(receipt), policy};
}

Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root) {
    return fetch_release_plan(config, install_root, built_in_trust_policy(config.channel));
}

Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root,
                                       const TrustPolicySource& trust_policy) {
    // An immediately invoked lambda lets both paths end at the one version check below.
    Result<ReleasePlan> plan = [&]() -> Result<ReleasePlan> {
        if (!channel_is_signed(config.channel)) return fetch_unsigned_release_plan(config);
        // The trust source is called only on signed channels, and once per fetch.
        auto policy = trust_policy();
        if (!policy) return std::unexpected(policy.error());
        // The clock is read once and floored to whole seconds, and that one instant is used for
        // every check of the fetch.
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return fetch_signed_release_plan(config, *policy, install_root, now);
    }();
    if (!plan) return plan;
    // The version names a folder on every channel: it must be one safe name as it stands.
    if (auto folder = check_release_version_folder(plan->patch_manifest.version); !folder)
        return std::unexpected(folder.error());
    return plan;
}

}  // namespace torvane
