/*
 * Chooses where one release file is staged from, in a fixed order: a good copy in a kept leftover
 * staging folder, then the installed version's copy, then the ".ready" download. The download's
 * status is read first, so a leftover name that is the download itself is not taken as a separate
 * copy. leftovers_holding finds the leftover names a file has, so that may_link can compare its
 * link count with names the launcher knows. Only a leftover or download on the staging device can
 * be planned as a link.
 */
#include "install/source_choice.hpp"

#include "install/staged_copy.hpp"
#include "patch/download_item.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

// The leftovers that hold the file `info` at `relative`: the names earlier tries gave it.
std::vector<std::size_t> leftovers_holding(const SourceFolders& folders, std::string_view relative,
                                           const PlannedClientFile& file, const platform::FileStatus& info) {
    std::vector<std::size_t> holders;
    // Leftovers are opened with permission errors as absent, so an unreadable leftover only means
    // no copy; the indexes of those holding the same file are returned.
    for (std::size_t r = 0; r < folders.leftovers.size(); ++r) {
        auto copy = open_candidate(folders.leftovers[r].get(), relative, file, Unreadable::isAbsent);
        if (copy && *copy && (*copy)->status.same_file(info)) holders.push_back(r);
    }
    return holders;
}

// A leftover's good copy that is not the download itself (a download linked by an earlier try
// is the download, and is taken as one).
std::optional<FileSource> leftover_source(const SourceFolders& folders, std::string_view relative,
                                          const PlannedClientFile& file,
                                          const std::optional<platform::FileStatus>& download) {
    for (std::size_t r = 0; r < folders.leftovers.size(); ++r) {
        auto copy = open_candidate(folders.leftovers[r].get(), relative, file, Unreadable::isAbsent);
        if (!copy || !*copy) continue;
        const platform::FileStatus& info = (*copy)->status;
        // A leftover that is the download falls through to the download branch, whose name count
        // adds the download's own name.
        if (download && info.same_file(*download)) continue;
        auto good = candidate_matches((*copy)->fd.get(), file);
        if (!good || !*good) continue;
        FileSource source;
        source.kind = FileSource::Kind::leftover;
        source.leftover = r;
        source.holders = leftovers_holding(folders, relative, file, info);
        source.names = source.holders.size();
        // The holders include this leftover itself, so a copy kept in two leftovers with two links
        // gives names 2 and may be linked.
        source.linked = folders.staging_device == info.device && may_link(info, source.names);
        source.status = info;
        return source;
    }
    return std::nullopt;
}

}  // namespace

Result<FileSource> choose_file_source(const SourceFolders& folders, std::string_view relative,
                                      const PlannedClientFile& file, bool first_of_its_digest) {
    std::optional<platform::FileStatus> download;
    if (folders.downloads) {
        auto ready = open_candidate(folders.downloads->get(), download_ready_name(file.sha256), file, Unreadable::isAbsent);
        if (ready && *ready) download = (*ready)->status;
    }
    if (auto leftover = leftover_source(folders, relative, file, download)) return *leftover;

    if (folders.installed) {
        // The installed folder is needed, so a permission error fails the file instead of hiding
        // its copy.
        auto installed = open_candidate(folders.installed->get(), relative, file, Unreadable::fails);
        if (!installed) return std::unexpected(installed.error());
        if (*installed) {
            FileSource source;
            source.kind = FileSource::Kind::installed;
            // With no download, the installed copy is the only source and is left unread here;
            // with one, a mismatch falls through to the download.
            source.unread = !download;
            if (source.unread) return source;
            auto good = candidate_matches((*installed)->fd.get(), file);
            if (!good) return std::unexpected(good.error());
            if (*good) return source;
        }
    }

    FileSource source;  // the download
    // A download that is not first of its digest, or is on another device, keeps linked false and
    // is copied. For example, one download also linked in one leftover has two links, and names is
    // 1 + 1 = 2, so it may be linked.
    if (download && first_of_its_digest && folders.staging_device == download->device) {
        source.holders = leftovers_holding(folders, relative, file, *download);
        source.names = 1 + source.holders.size();
        source.linked = may_link(*download, source.names);
        source.status = *download;
    }
    return source;
}

}  // namespace torvane
