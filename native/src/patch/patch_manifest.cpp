#include "patch/patch_manifest.hpp"

#include <unordered_set>

#include "core/text.hpp"
#include "patch/manifest_paths.hpp"

namespace torvane {

namespace {

constexpr std::string_view kMissingVersion = "Patch manifest is missing version.";
constexpr std::string_view kNoFileManifest = "Patch manifest has no client file manifest.";
constexpr std::string_view kBadArchiveChecksum = "Patch manifest checksum is invalid.";
constexpr std::string_view kUnsafePath = "Patch manifest contains an unsafe path.";
constexpr std::string_view kBackendNotApproved = "Patch manifest backend is not approved.";
constexpr std::string_view kRealtimeNotApproved = "Patch manifest realtime endpoint is not approved.";
constexpr std::string_view kVersionMismatch = "Client file manifest version does not match the patch manifest.";
constexpr std::string_view kBadFileCount = "Client file manifest contains an invalid file count.";
constexpr std::string_view kDuplicatePath = "Client file manifest contains a duplicate path.";
constexpr std::string_view kBadChecksum = "Client file manifest contains an invalid checksum.";
constexpr std::string_view kSizeOverflow = "Client file manifest size overflowed.";
constexpr std::string_view kTotalInconsistent = "Client file manifest total size is inconsistent.";
constexpr std::string_view kNoExecutable = "Client file manifest does not contain the game executable.";
constexpr std::string_view kUnsafeVersionFolder = "Patch version is not a safe directory name.";

constexpr std::uint16_t kApprovedRealtimePort = 7770;
constexpr std::size_t kMaxEntries = 250'000;
constexpr std::size_t kMaxVersionBytes = 100;

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Reads each field in turn and keeps the first fault.
class FieldReader {
public:
    explicit FieldReader(const json::Value& object) : object_(object) {
        if (!object.is_object()) fault_ = json::JsonFault{"not an object"};
    }
    template <class Read, class Field>
    void take(Read read, Field& field) {
        if (fault_) return;
        auto value = read(object_);
        if (!value) fault_ = value.error();
        else field = std::move(*value);
    }
    bool has(std::string_view key) const { return object_.is_object() && object_.contains(key); }
    const std::optional<json::JsonFault>& fault() const { return fault_; }

private:
    const json::Value& object_;
    std::optional<json::JsonFault> fault_;
};

auto text(std::string_view key) {
    return [key](const json::Value& o) { return json::read_text(o, key); };
}

json::Read<std::vector<std::string>> text_list(const json::Value& object, std::string_view key) {
    auto array = json::read_array(object, key);
    if (!array) return std::unexpected(array.error());
    std::vector<std::string> texts;
    for (const auto& item : **array) {
        if (!item.is_string()) return std::unexpected(json::JsonFault{"\"" + std::string(key) + "\" holds a non-text"});
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

json::Read<ClientFileEntry> read_entry(const json::Value& object) {
    ClientFileEntry entry;
    FieldReader fields(object);
    fields.take(text("path"), entry.path);
    fields.take(text("url"), entry.url);
    fields.take([](const json::Value& o) { return json::read_unsigned<std::uint64_t>(o, "size"); }, entry.size);
    fields.take(text("sha256"), entry.sha256);
    if (fields.has("mirrors")) fields.take([](const json::Value& o) { return text_list(o, "mirrors"); }, entry.mirrors);
    if (fields.fault()) return std::unexpected(*fields.fault());
    return entry;
}

}  // namespace

json::Read<PatchManifest> read_patch_manifest(const json::Value& object) {
    PatchManifest m;
    FieldReader fields(object);
    if (fields.has("arguments")) fields.take(text("arguments"), m.arguments);
    fields.take(text("version"), m.version);
    fields.take(text("clientArchive"), m.clientArchive);
    fields.take(text("clientSha256"), m.clientSha256);
    fields.take(text("fileManifest"), m.fileManifest);
    fields.take(text("executable"), m.executable);
    fields.take(text("backendUrl"), m.backendUrl);
    fields.take(text("fishnetAddress"), m.fishnetAddress);
    fields.take([](const json::Value& o) { return json::read_unsigned<std::uint16_t>(o, "fishnetPort"); }, m.fishnetPort);
    if (fields.fault()) return std::unexpected(*fields.fault());
    return m;
}

json::Read<ClientFileManifest> read_client_file_manifest(const json::Value& object) {
    ClientFileManifest m;
    FieldReader fields(object);
    fields.take(text("version"), m.version);
    fields.take(text("basePath"), m.basePath);
    fields.take([](const json::Value& o) { return json::read_unsigned<std::uint64_t>(o, "totalSize"); }, m.totalSize);
    fields.take(
        [](const json::Value& o) -> json::Read<std::vector<ClientFileEntry>> {
            auto array = json::read_array(o, "files");
            if (!array) return std::unexpected(array.error());
            std::vector<ClientFileEntry> entries;
            entries.reserve((*array)->size());
            for (const auto& item : **array) {
                auto entry = read_entry(item);
                if (!entry) return std::unexpected(entry.error());
                entries.push_back(std::move(*entry));
            }
            return entries;
        },
        m.files);
    if (fields.fault()) return std::unexpected(*fields.fault());
    return m;
}

Result<void> validate_patch_manifest(const PatchManifest& m, const BuildConfig& config) {
    if (is_blank(m.version)) return fail(ErrorKind::invalidManifest, kMissingVersion);
    if (is_blank(m.fileManifest)) return fail(ErrorKind::invalidManifest, kNoFileManifest);
    if (!is_blank(m.clientArchive) && !is_hex_digest(m.clientSha256))
        return fail(ErrorKind::invalidManifest, kBadArchiveChecksum);
    if (!is_safe_relative_path(m.executable) || !is_safe_relative_path(m.fileManifest))
        return fail(ErrorKind::invalidManifest, kUnsafePath);
    if (m.backendUrl != config.account_service) return fail(ErrorKind::invalidManifest, kBackendNotApproved);
    if (m.fishnetAddress != config.realtime_host || m.fishnetPort != kApprovedRealtimePort)
        return fail(ErrorKind::invalidManifest, kRealtimeNotApproved);
    return {};
}

Result<void> validate_client_file_manifest(const ClientFileManifest& m, std::string_view version,
                                           std::string_view executable) {
    if (!equals_ignoring_ascii_case(m.version, version)) return fail(ErrorKind::invalidManifest, kVersionMismatch);
    if (m.files.empty() || m.files.size() > kMaxEntries) return fail(ErrorKind::invalidManifest, kBadFileCount);
    if (auto base = normalize_manifest_path(m.basePath); !base) return std::unexpected(base.error());
    auto executable_path = normalize_manifest_path(executable);
    if (!executable_path) return std::unexpected(executable_path.error());
    const std::string executable_key = ascii_lower(*executable_path);

    std::unordered_set<std::string> keys;
    keys.reserve(m.files.size());
    std::uint64_t total = 0;
    bool executable_listed = false;
    for (const ClientFileEntry& entry : m.files) {
        auto path = normalize_manifest_path(entry.path);
        if (!path) return std::unexpected(path.error());
        std::string key = ascii_lower(*path);
        if (!keys.insert(key).second) return fail(ErrorKind::invalidManifest, kDuplicatePath);
        if (!is_hex_digest(entry.sha256)) return fail(ErrorKind::invalidManifest, kBadChecksum);
        if (auto url = normalize_manifest_path(entry.url); !url) return std::unexpected(url.error());
        for (const auto& mirror : entry.mirrors)
            if (auto checked = normalize_manifest_path(mirror); !checked) return std::unexpected(checked.error());
        if (total > UINT64_MAX - entry.size) return fail(ErrorKind::invalidManifest, kSizeOverflow);
        total += entry.size;
        executable_listed = executable_listed || key == executable_key;
    }
    if (total != m.totalSize) return fail(ErrorKind::invalidManifest, kTotalInconsistent);
    if (!executable_listed) return fail(ErrorKind::invalidManifest, kNoExecutable);
    return {};
}

Result<void> check_release_version_folder(std::string_view version) {
    if (trim_unicode_whitespace(version) != version || version.size() > kMaxVersionBytes ||
        !is_safe_relative_path(version) || version.find_first_of("/\\") != std::string_view::npos)
        return fail(ErrorKind::invalidManifest, kUnsafeVersionFolder);
    return {};
}

}  // namespace torvane
