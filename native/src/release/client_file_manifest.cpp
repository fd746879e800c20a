#include "release/client_file_manifest.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/sha256.hpp"
#include "patch/manifest_paths.hpp"
#include "release/canonical_document.hpp"
#include "release/record_fields.hpp"
#include "release/release_rules.hpp"
#include "release/signature.hpp"

namespace torvane::release {

namespace {

using M = SignedClientFileManifest;
using E = SignedClientFileEntry;

// Every field but "files", which follows them.
constexpr RecordField<M> kFields[] = {
    {"schemaVersion", &M::schemaVersion},
    {"manifestType", &M::manifestType},
    {"keyId", &M::keyId},
    {"channel", &M::channel},
    {"environment", &M::environment},
    {"version", &M::version},
    {"releaseSequence", &M::releaseSequence},
    {"createdAtUtc", &M::createdAtUtc},
    {"expiresAtUtc", &M::expiresAtUtc},
    {"protocolVersion", &M::protocolVersion},
    {"contentVersion", &M::contentVersion},
    {"basePath", &M::basePath},
    {"totalSize", &M::totalSize},
};
constexpr std::string_view kFilesKey = "files";

constexpr RecordField<E> kEntryFields[] = {
    {"path", &E::path},
    {"sha256", &E::sha256},
    {"size", &E::size},
    {"url", &E::url},
};

std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

// The shortest text an entry can have in a list: `["","",0,""]` and its comma.
constexpr std::size_t kShortestEntryBytes = 13;

// The list of entries, each an object of its four keys (or an array of the four values). Entries
// past the most a manifest may hold are read and checked like the others, but only the first of
// them is kept: the count rule then refuses the manifest as it would with all of them, and an
// 8 MiB list of tiny entries cannot make the record many times the size of the document.
bool read_entries(json::JsonCursor& cursor, SignedClientFileManifest& manifest) {
    if (!cursor.consume('[')) return false;
    if (cursor.consume(']')) return true;
    manifest.files.reserve(std::min(kMaxClientFiles + 1, cursor.remaining() / kShortestEntryBytes + 1));
    SignedClientFileEntry past_limit;
    do {
        const bool kept = manifest.files.size() <= kMaxClientFiles;
        SignedClientFileEntry& entry = kept ? manifest.files.emplace_back() : past_limit;
        if (!read_record_from<E>(cursor, kEntryFields, entry)) return false;
    } while (cursor.consume(','));
    return cursor.consume(']');
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The first "/"-separated segment.
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

bool identity_matches(const ReleaseTrustPolicy& policy, const SignedClientFileManifest& manifest,
                      const LatestReleaseManifest& latest) {
    return manifest.schemaVersion == 1 && manifest.manifestType == kClientFilesManifestType &&
           is_release_identifier(manifest.keyId) && manifest.channel == policy.channel &&
           manifest.environment == policy.environment && manifest.keyId == latest.keyId &&
           manifest.channel == latest.channel && manifest.environment == latest.environment &&
           manifest.version == latest.version && manifest.releaseSequence == latest.releaseSequence &&
           manifest.createdAtUtc == latest.createdAtUtc && manifest.expiresAtUtc == latest.expiresAtUtc &&
           manifest.protocolVersion == latest.protocolVersion && manifest.contentVersion == latest.contentVersion;
}

}  // namespace

json::Read<SignedClientFileManifest> read_signed_client_manifest_record(json::JsonCursor& cursor) {
    SignedClientFileManifest manifest;
    if (!read_record_from<M>(cursor, kFields, kFilesKey, manifest, read_entries)) {
        return std::unexpected(json::JsonFault{"not an object of the record's keys with values of their types"});
    }
    return manifest;
}

json::Value signed_client_manifest_record(const SignedClientFileManifest& manifest) {
    json::Value record = json::Value::object();
    write_record_fields<M>(manifest, kFields, record);
    json::Value files = json::Value::array();
    files.get_ref<json::Value::array_t&>().reserve(manifest.files.size());
    for (const auto& entry : manifest.files) {
        json::Value object = json::Value::object();
        write_record_fields<E>(entry, kEntryFields, object);
        files.push_back(std::move(object));
    }
    record[std::string(kFilesKey)] = std::move(files);
    return record;
}

std::string canonical_client_manifest_text(const SignedClientFileManifest& manifest) {
    std::string out;
    // Most of a manifest is its entries; a digest alone is 64 bytes of each.
    out.reserve(std::min<std::size_t>(256 + manifest.files.size() * 128, kMaxSignedDocumentBytes));
    out += '{';
    append_record_fields<M>(out, manifest, kFields);
    out += ',';
    json::append_canonical_text(out, kFilesKey);
    out += ":[";
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (i > 0) out += ',';
        out += '{';
        append_record_fields<E>(out, manifest.files[i], kEntryFields);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string serialize_signed_client_manifest(const SignedClientFileManifest& manifest) {
    return json::dump_compact(signed_client_manifest_record(manifest));
}

std::string_view client_manifest_file_name(std::string_view file_manifest) {
    const auto slash = file_manifest.rfind('/');
    return slash == std::string_view::npos ? file_manifest : file_manifest.substr(slash + 1);
}

std::string path_collision_key(std::string_view path) {
    // NFC leaves ASCII text as it is, and its full lower-case mapping is the ASCII one.
    if (is_ascii(path)) return ascii_lower(path);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(path);
    const icu::UnicodeString composed =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size()))),
                       status);
    if (U_FAILURE(status)) return std::string(path);
    // One code point at a time, so no mapping depends on its neighbours (a final sigma stays sigma).
    icu::UnicodeString lowered;
    for (int32_t at = 0; at < composed.length(); at = composed.moveIndex32(at, 1)) {
        lowered += icu::UnicodeString(composed.char32At(at)).toLower(icu::Locale::getRoot());
    }
    std::string key;
    lowered.toUTF8String(key);
    return key;
}

Result<SignedClientFileManifest> verify_client_file_manifest(const ReleaseVerifier& verifier,
                                                             const VerifiedLatestManifest& latest,
                                                             std::string_view document,
                                                             std::string_view signature_document,
                                                             std::string_view signed_file, UtcInstant now,
                                                             KeyAuthorizationMode mode) {
    if (document.size() != latest.manifest.fileManifestSize) return refuse(kNotAuthorizedByLatest);
    // The envelope is read first so that the Ed25519 step can run beside the hashing, reading and
    // entry rules of the document; the failures are still reported in the order of the checks.
    auto envelope = parse_signature_envelope(signature_document);
    std::optional<SignatureCheckAhead> ahead;
    if (envelope) {
        if (auto key = authorize_release_key(verifier, envelope->keyId, now, mode); key) {
            ahead.emplace(document, *envelope, signed_file, kClientFilesContext, *key);
        }
    }
    const std::string digest = sha256_hex(document);
    if (digest != latest.manifest.fileManifestSha256) return refuse(kNotAuthorizedByLatest);
    auto manifest = read_canonical_document(document, kClientFileManifestName, read_signed_client_manifest_record,
                                            canonical_client_manifest_text);
    if (!manifest) return std::unexpected(manifest.error());
    if (!envelope) return std::unexpected(envelope.error());
    if (manifest->keyId != envelope->keyId) return refuse(kClientKeyIdsDiffer);
    auto key = authorize_release_key(verifier, manifest->keyId, now, mode);
    if (!key) return std::unexpected(key.error());
    auto created = parse_canonical_utc_timestamp(manifest->createdAtUtc);
    if (!created) return std::unexpected(created.error());
    if (*created < key->activatedAtUtc) return refuse(kClientPredatesKey);
    const auto valid = validate_signed_client_manifest(*verifier.policy, *manifest, latest.manifest);
    auto signature = verify_detached_signature(document, digest, *envelope, signed_file, kClientFilesContext, *key,
                                               ahead ? &*ahead : nullptr);
    if (!signature) return std::unexpected(signature.error());
    if (!valid) return std::unexpected(valid.error());
    return std::move(*manifest);
}

Result<void> validate_signed_client_manifest(const ReleaseTrustPolicy& policy, const SignedClientFileManifest& manifest,
                                             const LatestReleaseManifest& latest) {
    if (!identity_matches(policy, manifest, latest)) return refuse(kClientIdentityMismatch);
    if (auto base = check_artifact_location(manifest.basePath); !base) return base;
    if (manifest.files.empty() || manifest.files.size() > kMaxClientFiles) return refuse(kClientFileCountInvalid);

    std::unordered_set<std::string> collision_keys;
    collision_keys.reserve(manifest.files.size());
    std::uint64_t total = 0;
    bool executable_listed = false;
    const std::string* previous = nullptr;
    for (const auto& entry : manifest.files) {
        if (auto path = check_release_path(entry.path); !path) return path;
        if (is_receipt_namespace(first_segment(entry.path))) return refuse(kClaimsReceiptNamespace);
        // std::string compares as unsigned bytes, the shorter first where one is a prefix.
        if (previous && !(*previous < entry.path)) return refuse(kPathsNotSorted);
        previous = &entry.path;
        if (!collision_keys.insert(path_collision_key(entry.path)).second) return refuse(kPathCollision);
        if (!is_lowercase_sha256_hex(entry.sha256)) return refuse(kClientFileDigestInvalid);
        if (auto url = check_artifact_location(entry.url); !url) return url;
        if (__builtin_add_overflow(total, entry.size, &total)) return refuse(kClientTotalOverflowed);
        executable_listed = executable_listed || equals_ignoring_ascii_case(entry.path, latest.executable);
    }
    if (total != manifest.totalSize || !executable_listed || total != latest.clientFilesTotalSize) {
        return refuse(kTotalOrExecutableInvalid);
    }
    return {};
}

}  // namespace torvane::release
