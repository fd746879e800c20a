#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "patch/local_content.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// Where one file of the release is staged from. Chosen once per file, before the space check, so
// that the check counts exactly what will take no room; the staging then only carries the choice
// out (a second name, a clone, the kernel's copy or a byte copy of that one source).
//
// | source    | taken when                                                        | its bytes read       |
// |-----------|-------------------------------------------------------------------|----------------------|
// | leftover  | a staging folder an earlier try of this version kept holds a copy | here, once           |
// |           | of the planned size and SHA-256 (that try already made the copy)  |                      |
// | installed | the installed version's copy has the planned size and SHA-256     | here, once           |
// |           | (with no download of the file: the planned size only, see below)  | (by the full check)  |
// | download  | otherwise: the verified "<sha256>.ready" download                 | by the full check    |
//
// A download is linked unread: it was verified when it was downloaded, and the staging folder's full
// check reads every staged file anyway. A download that then does not verify is reported as the
// source it is, a required verified download that is missing, never as a fault of the staging.
// An installed copy is hashed here only when a download of the file is there too, since only then
// does the choice depend on its bytes. Without one, it is the file's one possible source and is
// staged unread like a download: the full check reads its staged copy, and when that does not
// verify, a second read of the installed copy tells whether the copy changed after it was made
// (the staging's fault) or the installed copy was not the planned file (a source that does not
// verify, reported as the download that would have been needed).
struct FileSource {
    enum class Kind : std::uint8_t { leftover, installed, download };
    Kind kind = Kind::download;
    // An installed copy staged unread (no download of the file is there): its bytes are first read
    // by the full check.
    bool unread = false;
    std::size_t leftover = 0;  // which of SourceFolders::leftovers, for Kind::leftover
    // Planned as a second name of the source on the staging folder's file system: it takes no room.
    bool linked = false;
    // The linked source's status when it was chosen: the staging links it only while its name is
    // still that file.
    platform::FileStatus status;
    // How many names the source has now, each one the launcher's own (what `may_link` is asked),
    // and the leftovers that hold some of them: those stay until the staged file has its name.
    std::uint64_t names = 1;
    std::vector<std::size_t> holders;
};

// The folders a source may come from, open: the installed version's folder (none when nothing is
// installed), the staging folders that earlier tries of this version kept, each opened without
// following a link or entering another mount, and the version's download folder (none when missing).
struct SourceFolders {
    std::optional<platform::UniqueFd> installed;
    std::vector<platform::UniqueFd> leftovers;
    std::optional<platform::UniqueFd> downloads;
    // The staging folder's file system: only a file on it can take a second name there.
    std::optional<std::uint64_t> staging_device;
};

// The source of the file at the normalised path `relative`. `first_of_its_digest` is false for a
// second file of the release with the same SHA-256: the download gives its one file to the first,
// so two installed names with one mode for both never share a file, and the second is a copy.
// Fails only when the installed version's copy cannot be read ("Install file metadata could not
// be read.", "Install file could not be verified."), which fails that file's staging. Blocking.
[[nodiscard]] Result<FileSource> choose_file_source(const SourceFolders& folders, std::string_view relative,
                                                    const PlannedClientFile& file, bool first_of_its_digest);

}  // namespace torvane
