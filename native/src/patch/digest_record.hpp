#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patch/local_content.hpp"
#include "patch/path_index.hpp"
#include "platform/files.hpp"
#include "platform/lanes.hpp"

// The record of digests: the SHA-256 that the launcher itself took of each file of a version
// folder, with what the file system told of the file at the time, so that a refresh can skip
// hashing a file that has not changed since. Only the launcher's own passes over the files put
// digests in (the local inventory, the installation's verification of its staging folder, the
// verification at a game start); no digest from a manifest or a download ever goes in. The record
// only ever saves work: one that is missing, of another form, or not the launcher's own for the
// install root at hand is taken as empty and replaced, never an error. One that is there but could
// not be read (its open refused for want of descriptors, a read that failed) is taken as empty by
// the pass at hand and left as it is: no pass writes a record from one it could not read, so no
// entry is lost to a refusal that tells nothing of the record.
//
// Where the record meets the installation's hard links. An installed file that was linked from its
// verified download shares its inode with the download's ".ready" name until that name goes, and
// the removal of a name moves the file's change time, so an entry taken before it no longer
// matches the file. Who keeps the record true at each step:
//
// | step                                   | what it does to the files     | what the record gets               |
// |----------------------------------------|-------------------------------|------------------------------------|
// | staging (links, clones, copies, modes) | new names, new change times   | nothing yet                        |
// | verification of the staging folder     | reads every file, taking its  | nothing when all match (the facts  |
// |                                        | facts as it opens it, after   | wait in memory); when one fails,   |
// |                                        | the clock passed the staging's| the failed files' entries go       |
// |                                        | last stamp                    | (`forget_failed_digests`)          |
// | activation (folder moves)              | no file's status changes      | nothing                            |
// | removal of the ".ready" names          | moves each linked file's      | nothing                            |
// |                                        | change time                   |                                    |
// | `record_installed_folder`              | opens every file once; reads  | one entry per file: the verified   |
// |                                        | again each whose facts moved  | facts where they still hold, else  |
// |                                        | (the linked ones), once the   | the facts and digest of the second |
// |                                        | clock passed the removal      | read, when the bytes still match   |
// | refresh, game start                    | reads only what no entry      | the entries of what they read      |
// |                                        | vouches for                   |                                    |
//
// A stop anywhere before `record_installed_folder` has written leaves the record as it was, whose
// entries never vouch for a staged file: every staged file got a new name, which moved its change
// time, or is a new file.
// No entry is ever carried over a change of a file's facts on the launcher's word alone: every
// entry holds a digest of bytes read after the file's last change, so a change by anyone else,
// however its stamps are set back, is found as before.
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

// Whether an entry with `recorded` facts, taken at `taken_ns`, vouches for a file whose facts are
// now `now`: the facts are the same and the file had last changed before the digest was taken. A
// file whose modification or change time is not older than that moment may have changed again
// within the same stamp after its bytes were read ("racy", as git calls such an index entry), so
// it is hashed again; any change after the moment gives the file a new change time, which no one
// can set back. A file system keeps its stamps in steps of at most two seconds (FAT's) that divide
// two seconds, and every stamp is a whole number of its steps: the moment is compared rounded down
// to the largest step the stamp can be in, so a later change never carries the same stamp.
[[nodiscard]] bool vouches(const FileFacts& recorded, std::uint64_t taken_ns, const FileFacts& now);

// The digest that `entry` vouches for, by `vouches`.
[[nodiscard]] std::optional<std::string_view> vouched_digest(const DigestEntry& entry, const FileFacts& now);

// The moment a pass that takes digests begins: the clock that stamps file changes.
[[nodiscard]] std::uint64_t digest_moment();

// The same once the clock has moved on from its reading at the call (a tick of the kernel's coarse
// clock, a few milliseconds at most), so that every change made before the call is stamped earlier
// than the moment and the digests the pass takes vouch at once: for a pass right after the
// launcher's own changes to the files. Blocking.
[[nodiscard]] std::uint64_t digest_moment_after_changes();

// One entry as the record's text holds it; the texts are views into whatever holds them (the
// record's text when read, the pass's own strings when written).
struct DigestRow {
    std::string_view path;  // normalised, in the version folder
    FileFacts facts;
    std::uint64_t taken_ns = 0;
    std::string_view sha256;  // 64 lower-case hexadecimal digits

    friend bool operator==(const DigestRow&, const DigestRow&) = default;
};

// A record as read from its text: the install root it serves, the one version folder its entries
// were taken in, and its rows in the order they were written, found by path.
class DigestRecord {
public:
    [[nodiscard]] std::string_view install_root() const { return install_root_; }
    [[nodiscard]] std::string_view folder() const { return folder_; }
    [[nodiscard]] std::span<const DigestRow> rows() const { return rows_; }
    // The row of `path`; looked for first at `position`, where a pass over the same list as the
    // one that wrote the record finds it.
    [[nodiscard]] const DigestRow* find(std::string_view path, std::size_t position = 0) const;

    friend bool operator==(const DigestRecord& a, const DigestRecord& b) {
        return a.install_root_ == b.install_root_ && a.folder_ == b.folder_ &&
               std::ranges::equal(a.rows_, b.rows_);
    }

private:
    friend std::optional<DigestRecord> parse_digest_record(std::string text);
    std::unique_ptr<std::string> text_;  // never moves, so the views stay valid
    std::string_view install_root_;
    std::string_view folder_;
    std::vector<DigestRow> rows_;
    PathIndex index_;
};

// The record's text and the strict reading of it, both in one pass over the text: a first line
// naming the form, the install root and the folder each as its length in bytes, a space and its
// bytes, then one line a row: the path the same way, the digest, the device, inode, size,
// modification and change times and the moment, in decimal. A text that breaks a rule (another
// form, a number that is not plain decimal, a digest that is not 64 lower-case hexadecimal digits,
// an empty path, a path twice, anything after the last row) is no record; so is a record of the
// JSON form that came before.
[[nodiscard]] std::string serialize_digest_record(std::string_view install_root, std::string_view folder,
                                                  std::span<const DigestRow> rows);
[[nodiscard]] std::optional<DigestRecord> parse_digest_record(std::string text);

// The longest record that is read; a longer one is no record. Room for the entries of the largest
// client file manifest a release can sign.
inline constexpr std::size_t kMaxDigestRecordBytes = 32 * 1024 * 1024;

// Where the record is kept and the install root it serves.
struct DigestRecordPlace {
    std::filesystem::path file;
    std::filesystem::path install_root;
};

// The record "file-digests.json" in the launcher data folder, for `install_root`. The name is kept
// from the record's JSON form, so a record of that form is replaced where it is.
[[nodiscard]] DigestRecordPlace digest_record_place(const std::filesystem::path& data_folder,
                                                    const std::filesystem::path& install_root);

// The record at `place` as one pass over `folder` read it: its entries of the folder (none unless
// the record is the launcher's own, see `read_own_record`, reads as a record, and names this
// install root and this folder), and which file it was, so that the pass's write can tell whether
// another pass has replaced it since. A record that is there but could not be read has no entries
// and is `unread`.
class FolderDigests {
public:
    FolderDigests() = default;
    [[nodiscard]] static FolderDigests load(const DigestRecordPlace& place, const std::filesystem::path& folder);

    // Whether a record was there that could not be read: no missing file, link, file of another
    // owner or text of another form, but an open or read that failed (EMFILE, ENFILE, EIO).
    [[nodiscard]] bool unread() const { return unread_; }

    [[nodiscard]] const DigestRow* find(std::string_view path, std::size_t position = 0) const {
        return record_ ? record_->find(path, position) : nullptr;
    }
    [[nodiscard]] std::span<const DigestRow> rows() const {
        return record_ ? record_->rows() : std::span<const DigestRow>();
    }

private:
    friend void write_folder_digests(const DigestRecordPlace&, const std::filesystem::path&, std::span<const DigestRow>,
                                     const FolderDigests&);
    std::optional<DigestRecord> record_;
    std::optional<FileFacts> file_;  // the record file's own facts when it was read
    bool unread_ = false;
};

// Writes `rows` as all there is of `folder` in the record at `place`, unless they are exactly the
// rows `read` holds, in order: a pass that found nothing new writes nothing. When the record was
// replaced since `read` was taken, it is read again first, and a row this pass kept from `read`
// unchanged stays only if the record still holds it, so an entry that another pass has dropped
// meanwhile stays dropped. A record that was `unread` by the pass, or is on that second reading,
// is left as it is. The passes of this process take turns. Best effort: a record that cannot be
// written stays as it was (or missing), which costs the next refresh its hashing and nothing else.
void write_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                          std::span<const DigestRow> rows, const FolderDigests& read);

// The entries of `folder` in the record at `place`, by path, as `FolderDigests::load` finds them.
[[nodiscard]] std::map<std::string, DigestEntry> load_folder_digests(const DigestRecordPlace& place,
                                                                     const std::filesystem::path& folder);

// What one pass over `folder` learnt, for `update_folder_digests`.
struct DigestChanges {
    std::map<std::string, DigestEntry> taken;  // digests the pass took itself
    std::vector<std::string> relied_on;        // entries the pass used instead of hashing
    std::vector<std::string> failed;           // files that failed a verification: their entries go
    bool whole_folder = false;                 // the pass saw every file: all other entries go
};

// Applies the changes to the record at `place`, read once, and writes it whole when it changed; a
// digest taken again of a file whose entry still vouches for it leaves the entry as it was. A
// record of another folder or install root, or none, starts empty. Written by
// `write_folder_digests`.
void update_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const DigestChanges& changes);

// Puts `taken`, the digests a pass took itself of every file it read, as all there is of `folder`
// in the record at `place`: for the check at a game start, which reads every file and believes no
// entry. An entry that already vouches for the same digest of the same file stays as it was, and
// the record is written only when what it holds of the folder changed (so a check that found
// nothing new writes nothing), as `write_folder_digests` writes it.
void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::vector<DigestRow> taken);
// The same with the record as `read` was loaded by this pass, at any time before: a record replaced
// since is read again before it is written (see `write_folder_digests`).
void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::vector<DigestRow> taken, const FolderDigests& read);

// Takes the entries of the files an installation's verification of the staging folder that would
// have become `folder` found wrong (`failed`) out of the record; the folder's other entries stay.
// Blocking.
void forget_failed_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const std::vector<std::string>& failed);

// Puts the record for the version folder `folder` that an installation has just activated, once the
// launcher has also taken the ".ready" names of its linked downloads away (see the table above). The
// installation's verification found every file of `files` to match and gives `verified`: each
// file's facts as the verification opened it to read its bytes (none where it could not tell them),
// and `verified_moment`, the moment the verification began (`digest_moment_after_changes`). Each
// such file is opened once, on the lanes, after `digest_moment_after_changes`: when its facts are
// still the verified ones, the verification's digest is its entry; otherwise its bytes are read
// through that descriptor, and only when they still hash to the planned SHA-256 does it get an
// entry, with the facts it had as it was opened. These entries are then all there is of the folder,
// written as `replace_folder_digests` writes them. Blocking.
void record_installed_folder(const DigestRecordPlace& place, const std::filesystem::path& folder,
                             const std::vector<PlannedClientFile>& files,
                             std::span<const std::optional<FileFacts>> verified, std::uint64_t verified_moment,
                             platform::Lanes lanes = {});

}  // namespace torvane
