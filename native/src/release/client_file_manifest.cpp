#include "release/client_file_manifest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
constexpr json::JsonField<M> kFields[] = {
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

constexpr json::JsonField<E> kEntryFields[] = {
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
bool read_entries(json::StrictReader& reader, SignedClientFileManifest& manifest) {
    SignedClientFileEntry past_limit;
    return reader.peek() == '[' && reader.read_array([&] {
        if (manifest.files.empty()) {
            manifest.files.reserve(std::min(kMaxClientFiles + 1, reader.remaining() / kShortestEntryBytes + 1));
        }
        const bool kept = manifest.files.size() <= kMaxClientFiles;
        SignedClientFileEntry& entry = kept ? manifest.files.emplace_back() : past_limit;
        return read_record_from<E>(reader, kEntryFields, entry);
    });
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool has_ascii_capital(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The collision keys of the entries seen so far, in an open-addressed table sized for them all, so
// that a manifest of 100,000 entries costs no allocation an entry. A key that is its path as written
// (ASCII without capitals: most paths) refers to the entry's path instead of a copy.
class CollisionKeys {
public:
    explicit CollisionKeys(std::size_t count) : slots_(std::bit_ceil(count * 2 + 2), kEmpty) { keys_.reserve(count); }

    // Whether no earlier path had the key of this one.
    bool insert_key_of(const std::string& path) {
        const std::string_view key =
            is_ascii(path) && !has_ascii_capital(path) ? std::string_view(path) : owned_.emplace_back(path_collision_key(path));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots_[at];
            if (slot == kEmpty) {
                slots_[at] = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back(key);
                return true;
            }
            if (keys_[slot] == key) return false;
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    std::vector<std::uint32_t> slots_;
    std::vector<std::string_view> keys_;
    std::deque<std::string> owned_;  // keys that differ from their paths; a deque never moves them
};

// The first "/"-separated segment.
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

// The first entry that breaks a rule of its own, one that needs no other entry: its path rule or
// the receipt namespace (stage `path`, checked before the order of the paths), or its digest or
// address (stage `content`, checked after the order and the collision key).
struct EntryFault {
    enum class Stage { path, content };
    std::size_t index = 0;
    Stage stage = Stage::path;
    LauncherError error;
};

std::optional<EntryFault> first_fault_in(std::span<const SignedClientFileEntry> entries, std::size_t first_index) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::size_t index = first_index + i;
        if (auto path = check_release_path(entry.path); !path) return EntryFault{index, EntryFault::Stage::path, path.error()};
        if (is_receipt_namespace(first_segment(entry.path))) {
            return EntryFault{index, EntryFault::Stage::path, launcher_error(ErrorKind::releaseTrust, kClaimsReceiptNamespace)};
        }
        if (!is_lowercase_sha256_hex(entry.sha256)) {
            return EntryFault{index, EntryFault::Stage::content,
                              launcher_error(ErrorKind::releaseTrust, kClientFileDigestInvalid)};
        }
        if (auto url = check_artifact_location(entry.url); !url) {
            return EntryFault{index, EntryFault::Stage::content, url.error()};
        }
    }
    return std::nullopt;
}

// Entries per share of the rules of their own: a large manifest spreads them over a few threads.
constexpr std::size_t kEntriesPerShare = 8192;
constexpr std::size_t kMostShares = 4;

std::optional<EntryFault> first_entry_fault(std::span<const SignedClientFileEntry> entries) {
    const std::size_t shares = std::clamp<std::size_t>(entries.size() / kEntriesPerShare, 1, kMostShares);
    const std::size_t per_share = (entries.size() + shares - 1) / shares;
    std::vector<std::future<std::optional<EntryFault>>> others;
    for (std::size_t share = 1; share < shares; ++share) {
        const std::size_t from = share * per_share;
        const auto part = entries.subspan(from, std::min(per_share, entries.size() - from));
        try {
            others.push_back(std::async(std::launch::async, [part, from] { return first_fault_in(part, from); }));
        } catch (const std::exception&) {
            others.push_back(std::async(std::launch::deferred, [part, from] { return first_fault_in(part, from); }));
        }
    }
    // The shares are in entry order, so the first fault found is the first of the manifest.
    std::optional<EntryFault> fault = first_fault_in(entries.first(std::min(per_share, entries.size())), 0);
    for (auto& other : others) {
        auto found = other.get();
        if (!fault) fault = std::move(found);
    }
    return fault;
}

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

json::Read<SignedClientFileManifest> read_signed_client_manifest_record(json::StrictReader& reader) {
    SignedClientFileManifest manifest;
    if (!read_record_from<M>(reader, kFields, kFilesKey, manifest, read_entries)) {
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

Result<ReleaseSigningKey> authorize_client_manifest_key(const ReleaseVerifier& verifier, std::string_view key_id,
                                                        std::string_view created_at_utc, UtcInstant now,
                                                        KeyAuthorizationMode mode) {
    auto key = authorize_release_key(verifier, key_id, now, mode);
    if (!key) return std::unexpected(key.error());
    auto created = parse_canonical_utc_timestamp(created_at_utc);
    if (!created) return std::unexpected(created.error());
    if (*created < key->activatedAtUtc) return refuse(kClientPredatesKey);
    return key;
}

Result<SignedClientFileManifest> verify_client_file_manifest(const ReleaseVerifier& verifier,
                                                             const VerifiedLatestManifest& latest,
                                                             std::string_view document,
                                                             std::string_view signature_document,
                                                             std::string_view signed_file, UtcInstant now,
                                                             KeyAuthorizationMode mode) {
    if (document.size() != latest.manifest.fileManifestSize) return refuse(kNotAuthorizedByLatest);
    // The envelope is read first so that the Ed25519 step can run beside the hashing, the reading and
    // the entry rules of the document; the failures are still reported in the order of the checks.
    auto envelope = parse_signature_envelope(signature_document);
    std::optional<SignatureCheckAhead> ahead;
    if (envelope) {
        if (auto key = authorize_release_key(verifier, envelope->keyId, now, mode); key) {
            ahead.emplace(document, *envelope, signed_file, kClientFilesContext, *key);
        }
    }
    // The document is read while its digest is computed beside it; what the reading found counts only
    // once the digest is the one the latest-release document authorised, so a document it did not
    // authorise is refused as such, whatever it holds.
    auto manifest = read_canonical_document(document, kClientFileManifestName, read_signed_client_manifest_record,
                                            canonical_client_manifest_text);
    const std::string digest = ahead ? ahead->document_sha256() : sha256_hex(document);
    if (digest != latest.manifest.fileManifestSha256) return refuse(kNotAuthorizedByLatest);
    if (!manifest) return std::unexpected(manifest.error());
    if (!envelope) return std::unexpected(envelope.error());
    if (manifest->keyId != envelope->keyId) return refuse(kClientKeyIdsDiffer);
    auto key = authorize_client_manifest_key(verifier, manifest->keyId, manifest->createdAtUtc, now, mode);
    if (!key) return std::unexpected(key.error());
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

    const std::optional<EntryFault> fault = first_entry_fault(manifest.files);
    CollisionKeys collision_keys(manifest.files.size());
    std::uint64_t total = 0;
    bool executable_listed = false;
    const std::string* previous = nullptr;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const auto& entry = manifest.files[i];
        const bool faulty = fault && fault->index == i;
        if (faulty && fault->stage == EntryFault::Stage::path) return std::unexpected(fault->error);
        // std::string compares as unsigned bytes, the shorter first where one is a prefix.
        if (previous && !(*previous < entry.path)) return refuse(kPathsNotSorted);
        previous = &entry.path;
        if (!collision_keys.insert_key_of(entry.path)) return refuse(kPathCollision);
        if (faulty) return std::unexpected(fault->error);
        if (__builtin_add_overflow(total, entry.size, &total)) return refuse(kClientTotalOverflowed);
        executable_listed = executable_listed || equals_ignoring_ascii_case(entry.path, latest.executable);
    }
    if (total != manifest.totalSize || !executable_listed || total != latest.clientFilesTotalSize) {
        return refuse(kTotalOrExecutableInvalid);
    }
    return {};
}

}  // namespace torvane::release
