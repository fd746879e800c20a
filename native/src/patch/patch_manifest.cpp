/*
 * Reads the release offer and its client file list from JSON into plain structs through tables of
 * named fields, then checks them. json::read_fields marks each table key it finds in a bit mask,
 * and a callback takes the keys outside the table: the list's "files" array and each entry's
 * "mirrors". Reading refuses only malformed or incomplete text. validate_patch_manifest and
 * validate_client_file_manifest then apply the rules on values, the latter fed the offer's version
 * and executable. check_release_version_folder is separate and applies to version names used as
 * folder names.
 */
#include "patch/patch_manifest.hpp"

#include <array>
#include <span>

#include "core/json_reader.hpp"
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

// The one realtime port the offer may name; any other port is refused as not approved.
constexpr std::uint16_t kApprovedRealtimePort = 7770;
// The largest number of entries a file list may have. The reader keeps one more, so the count
// check still sees the list as too long.
constexpr std::size_t kMaxEntries = 250'000;
// The longest version name in bytes, measured on the raw text, so each multibyte character counts
// by its bytes.
constexpr std::size_t kMaxVersionBytes = 100;

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Accepts exactly 64 hexadecimal characters in either case; a text of 63 or 65 characters, or one
// holding a "g", fails.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

using PatchField = json::JsonField<PatchManifest>;
using ListField = json::JsonField<ClientFileManifest>;
using EntryField = json::JsonField<ClientFileEntry>;

// "arguments" comes first and is the one the offer may leave out.
const std::array<PatchField, 9> kPatchFields{{
    {"arguments", &PatchManifest::arguments},
    {"version", &PatchManifest::version},
    {"clientArchive", &PatchManifest::clientArchive},
    {"clientSha256", &PatchManifest::clientSha256},
    {"fileManifest", &PatchManifest::fileManifest},
    {"executable", &PatchManifest::executable},
    {"backendUrl", &PatchManifest::backendUrl},
    {"fishnetAddress", &PatchManifest::fishnetAddress},
    {"fishnetPort", &PatchManifest::fishnetPort},
}};

const std::array<ListField, 3> kListFields{{
    {"version", &ClientFileManifest::version},
    {"basePath", &ClientFileManifest::basePath},
    {"totalSize", &ClientFileManifest::totalSize},
}};

const std::array<EntryField, 4> kEntryFields{{
    {"path", &ClientFileEntry::path},
    {"url", &ClientFileEntry::url},
    {"size", &ClientFileEntry::size},
    {"sha256", &ClientFileEntry::sha256},
}};

json::JsonFault refused(std::string_view what) { return json::JsonFault{std::string(what)}; }

// An entry of "files": its four fields, and "mirrors" when it is there, an array of texts. The
// mirrors after the first one that is no safe path are read as texts but not kept: the check of the
// entry's mirrors stops at that one, so the list is refused as it would be with all of them, and a
// list of nothing but empty mirrors costs no more than its text.
bool read_entry(json::StrictReader& reader, ClientFileEntry& entry) {
    std::uint64_t found = 0;
    // Called for each key outside kEntryFields. Every key but "mirrors" is read and thrown away,
    // so an unknown key must still hold valid JSON.
    const auto read_mirrors = [&](json::StrictReader&, std::string_view key) {
        if (key != "mirrors") return reader.skip_value();
        entry.mirrors.clear();
        bool refused = false;
        std::string unkept;
        return reader.read_array([&] {
            // Past the first unsafe mirror, each text is read into the same scratch string, so
            // memory stays that of one text however many follow.
            if (refused) return reader.read_value(unkept);
            if (!reader.read_value(entry.mirrors.emplace_back())) return false;
            // Only whether the path normalises matters here; the normalised text is dropped and
            // the raw text stays in the entry.
            refused = !normalize_manifest_path(entry.mirrors.back());
            return true;
        });
    };
    // Mirrors are not in the table, so the mask must hold every table field, and an entry without
    // "mirrors" still passes.
    return json::read_fields(reader, entry, std::span<const EntryField>(kEntryFields), found, read_mirrors) &&
           found == json::all_fields(kEntryFields.size());
}

}  // namespace

json::Read<PatchManifest> read_patch_manifest(std::string_view text) {
    PatchManifest m;
    std::uint64_t found = 0;
    if (!json::read_document_fields(text, m, std::span<const PatchField>(kPatchFields), found, json::skip_member))
        return std::unexpected(refused("not a patch manifest"));
    // OR-ing bit 0 lets "arguments", the table's first field, be absent while every other key must
    // be found. A mask missing only "version" still differs and is refused.
    if ((found | 1) != json::all_fields(kPatchFields.size())) return std::unexpected(refused("a key is missing"));
    return m;
}

json::Read<ClientFileManifest> read_client_file_manifest(std::string_view text) {
    ClientFileManifest m;
    std::uint64_t found = 0;
    // "files" is outside the table and so outside the mask; this flag is what makes it required.
    bool files_found = false;
    const auto read_files = [&](json::StrictReader& reader, std::string_view key) {
        if (key != "files") return reader.skip_value();
        files_found = true;
        m.files.clear();
        ClientFileEntry unkept;
        return reader.read_array([&] {
            // Entries are kept while the list holds at most kMaxEntries, so the 250,001st is still
            // stored and validation refuses the count. With 250,003 entries, 250,001 are kept and
            // the last two are read into the scratch entry.
            if (m.files.size() <= kMaxEntries) return read_entry(reader, m.files.emplace_back());
            // Reset before each reuse so that fields or mirrors of the previous unkept entry
            // cannot carry over.
            unkept = {};
            return read_entry(reader, unkept);
        });
    };
    if (!json::read_document_fields(text, m, std::span<const ListField>(kListFields), found, read_files))
        return std::unexpected(refused("not a client file manifest"));
    if (found != json::all_fields(kListFields.size()) || !files_found) return std::unexpected(refused("a key is missing"));
    return m;
}

Result<void> validate_patch_manifest(const PatchManifest& m, const BuildConfig& config) {
    if (is_blank(m.version)) return fail(ErrorKind::invalidManifest, kMissingVersion);
    if (is_blank(m.fileManifest)) return fail(ErrorKind::invalidManifest, kNoFileManifest);
    // The digest is demanded only when a whole-client archive is named; with a blank archive, any
    // checksum text passes.
    if (!is_blank(m.clientArchive) && !is_hex_digest(m.clientSha256))
        return fail(ErrorKind::invalidManifest, kBadArchiveChecksum);
    // Checked as given, not normalised, so a "\" separator is allowed, but a leading separator or
    // a ".." segment is refused.
    if (!is_safe_relative_path(m.executable) || !is_safe_relative_path(m.fileManifest))
        return fail(ErrorKind::invalidManifest, kUnsafePath);
    // An exact text comparison, so a trailing slash or a change of case makes a different backend
    // and is refused.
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
    // Lowered once so it compares with the lowered entry keys below, which makes "Game.EXE" and
    // "game.exe" the same entry.
    const std::string executable_key = ascii_lower(*executable_path);

    ManifestPathKeys keys(m.files.size());
    std::uint64_t total = 0;
    bool executable_listed = false;
    for (const ClientFileEntry& entry : m.files) {
        // A path the rule gives back unchanged (as every path a release lays out) is its own
        // normal form, and needs no copy to be checked.
        std::string_view path = entry.path;
        // Holds the rewritten copy, if there is one, for as long as `path` views it, through the
        // key built below.
        Result<std::string> rewritten;
        if (!is_normalized_manifest_path(path)) {
            rewritten = normalize_manifest_path(entry.path);
            if (!rewritten) return std::unexpected(rewritten.error());
            path = *rewritten;
        }
        std::string key = ascii_lower(path);
        // Taken before the key is moved into the set.
        const bool executable = key == executable_key;
        if (!keys.insert(std::move(key))) return fail(ErrorKind::invalidManifest, kDuplicatePath);
        if (!is_hex_digest(entry.sha256)) return fail(ErrorKind::invalidManifest, kBadChecksum);
        // A URL already in normal form is accepted without the copy that normalising makes.
        if (!is_normalized_manifest_path(entry.url))
            if (auto url = normalize_manifest_path(entry.url); !url) return std::unexpected(url.error());
        for (const auto& mirror : entry.mirrors)
            if (auto checked = normalize_manifest_path(mirror); !checked) return std::unexpected(checked.error());
        // Refuses before adding when the sum would pass UINT64_MAX. With total at UINT64_MAX - 5,
        // an entry of size 10 is refused while one of size 5 fits.
        if (total > UINT64_MAX - entry.size) return fail(ErrorKind::invalidManifest, kSizeOverflow);
        total += entry.size;
        executable_listed = executable_listed || executable;
    }
    // Compared only once the whole sum is known, so the sum must match exactly, neither more nor
    // less.
    if (total != m.totalSize) return fail(ErrorKind::invalidManifest, kTotalInconsistent);
    if (!executable_listed) return fail(ErrorKind::invalidManifest, kNoExecutable);
    return {};
}

Result<void> check_release_version_folder(std::string_view version) {
    // The version must be trimmed, at most 100 bytes, safe and free of both separators, so it is
    // one segment. "1.4.2" passes; " 1.4.2", "1.4/2" and ".." fail.
    if (trim_unicode_whitespace(version) != version || version.size() > kMaxVersionBytes ||
        !is_safe_relative_path(version) || version.find_first_of("/\\") != std::string_view::npos)
        return fail(ErrorKind::invalidManifest, kUnsafeVersionFolder);
    return {};
}

}  // namespace torvane
