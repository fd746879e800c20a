#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/local_content.hpp"
#include "platform/files.hpp"

// The record of digests: the SHA-256 that the launcher itself took of each file of a version
// folder, with what the file system told of the file at the time, so that a refresh can skip
// hashing a file that has not changed since. Only the launcher's own passes over the files put
// digests in (the local inventory, the installation's verification of its staging folder, the
// verification at a game start); no digest from a manifest or a download ever goes in. The record
// only ever saves work: one that cannot be read, or that is not the launcher's own for the install
// root at hand, is taken as empty and replaced, never an error.
namespace torvane {

// Who a file is and when it last changed, as the file system tells it.
struct FileFacts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
    std::uint64_t ctime_ns = 0;  // change time, nanoseconds since 1970

    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The facts of a file; nothing for one stamped before 1970, which the record never holds.
[[nodiscard]] std::optional<FileFacts> facts_of(const platform::FileStatus& status);

// One digest the launcher took, with the file's facts then and the moment the pass that took it
// began (`digest_moment`).
struct DigestEntry {
    FileFacts facts;
    std::uint64_t taken_ns = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    friend bool operator==(const DigestEntry&, const DigestEntry&) = default;
};

// The digest that `entry` vouches for a file whose facts are now `now`: its own when the facts are
// the same and the file had last changed before the digest was taken. A file whose modification or
// change time is not older than that moment may have changed again within the same stamp of the
// clock after its bytes were read ("racy", as git calls such an index entry), so it is hashed
// again; any change after the moment gives the file a new change time, which no one can set back.
[[nodiscard]] std::optional<std::string_view> vouched_digest(const DigestEntry& entry, const FileFacts& now);

// The moment a pass that takes digests begins: the clock that stamps file changes, rounded down to
// two seconds, the coarsest stamp a Linux file system keeps (FAT's), so that a change made after it
// never carries an earlier stamp.
[[nodiscard]] std::uint64_t digest_moment();

// The record as it is stored: the install root it serves, the one version folder its entries were
// taken in, and the entries by the file's normalised path in that folder.
struct DigestRecord {
    std::string install_root;
    std::string folder;
    std::map<std::string, DigestEntry> files;

    friend bool operator==(const DigestRecord&, const DigestRecord&) = default;
};

// The record's text, one compact JSON object, and the strict reading of it: a text that breaks a
// rule (not the writer's members, a value of the wrong type, a digest that is not 64 lower-case
// hexadecimal digits, an empty path, a path twice) is no record.
[[nodiscard]] std::string serialize_digest_record(const DigestRecord& record);
[[nodiscard]] std::optional<DigestRecord> parse_digest_record(std::string_view text);

// The longest record that is read; a longer one is no record. Room for the entries of the largest
// client file manifest a release can sign.
inline constexpr std::size_t kMaxDigestRecordBytes = 32 * 1024 * 1024;

// Where the record is kept and the install root it serves.
struct DigestRecordPlace {
    std::filesystem::path file;
    std::filesystem::path install_root;
};

// The record "file-digests.json" in the launcher data folder, for `install_root`.
[[nodiscard]] DigestRecordPlace digest_record_place(const std::filesystem::path& data_folder,
                                                    const std::filesystem::path& install_root);

// The entries of `folder` in the record at `place`: none unless the record is the launcher's own
// (see `read_own_record`), reads as a record, and names this install root and this folder.
[[nodiscard]] std::map<std::string, DigestEntry> load_folder_digests(const DigestRecordPlace& place,
                                                                     const std::filesystem::path& folder);

// What one pass over `folder` learnt, for `update_folder_digests`.
struct DigestChanges {
    std::map<std::string, DigestEntry> taken;  // digests the pass took itself
    std::vector<std::string> relied_on;        // entries the pass used instead of hashing
    std::vector<std::string> failed;           // files that failed a verification: their entries go
    bool whole_folder = false;                 // the pass saw every file: all other entries go
};

// Applies the changes to the record at `place` and writes it whole when it changed; a digest taken
// again of a file whose entry still vouches for it leaves the entry as it was. The record is
// read again first, so an entry that another pass has dropped meanwhile stays dropped even when
// this pass relied on it; the passes of this process take turns. A record of another folder or
// install root, or none, starts empty. Best effort: a record that cannot be written stays as it
// was (or missing), which costs the next refresh its hashing and nothing else.
void update_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const DigestChanges& changes);

// Writes the record at `place` whole with `entries` as all there is of `folder`, without reading
// what was there: for the check at a game start, which takes nothing from the record.
void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::map<std::string, DigestEntry> entries);

// Puts what an installation's verification of `files` under the staging folder `staged` found into
// the record for `folder`, the version folder that the staging folder becomes: when every file
// matched (`complete`), one entry per file with its facts as they are now and the moment the
// verification began, replacing the folder's others; otherwise only the entries of the files that
// failed (`failed`) go. Blocking.
void record_verified_folder(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            const std::filesystem::path& staged, const std::vector<PlannedClientFile>& files,
                            std::uint64_t moment, const std::vector<std::string>& failed, bool complete);

}  // namespace torvane
