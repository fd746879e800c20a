// Files through the operating-system layer: the one way a file is created, whole-file writers, the
// piecewise reader and the small calls the modules use instead of their own system calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back. Copying is deleted so that
    // the mask is restored only once.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// 0 when no error is set, so the result compares directly with errno constants.
int error_of(const std::error_code& error) { return error.value(); }

// Reads the mode of the entry itself, not of a link's target. On failure it records a test failure
// and returns 0.
mode_t mode_of(const fs::path& path) {
    const auto info = path_status(path, /*follow_last_link=*/false);
    EXPECT_TRUE(info);
    return info ? info->mode : 0;
}

// What is at the name before a file is created there.
enum class Before { nothing, file, linkToFile, danglingLink };

// One pairing of what already exists at the name with the NewFile way of treating it, plus the
// expected errno and the content after writing.
struct Creation {
    Before before;
    NewFile existing;
    int expected_error;          // 0: created
    std::string_view expected;   // the name's content after "new" was written, when created
};

// The arrays are indexed by enumerator value, so their order must follow the declaration order of
// Before and NewFile. For example, {linkToFile, replaceContent} gives "LinkToFile_ReplaceContent".
std::string describe(const Creation& c) {
    constexpr std::string_view kBefore[] = {"Nothing", "File", "LinkToFile", "DanglingLink"};
    constexpr std::string_view kExisting[] = {"Exclusive", "ReplaceContent", "ReplaceEntry"};
    return std::string(kBefore[static_cast<int>(c.before)]) + "_" + std::string(kExisting[static_cast<int>(c.existing)]);
}

// Gives each instantiated case a readable name, such as Nothing_Exclusive.
std::string creation_name(const ::testing::TestParamInfo<Creation>& info) { return describe(info.param); }

void PrintTo(const Creation& c, std::ostream* out) { *out << describe(c); }

class CreateFile : public ::testing::TestWithParam<Creation> {};

// Every kind of file already at the name against every way of treating it: a link is never followed
// or written through, and the file a link points to keeps its bytes.
TEST_P(CreateFile, TreatsWhatIsAtTheNameAsAsked) {
    // The layout is made once in temp and copied afresh for each pass. copy_symlinks keeps links
    // as links, so the dangling link survives the copy.
    const Creation& c = GetParam();
    TempFolder temp;
    write_text(temp / "target.txt", "target");
    const fs::path name = temp / "name";
    if (c.before == Before::file) write_text(name, "old content");
    if (c.before == Before::linkToFile) fs::create_symlink("target.txt", name);
    if (c.before == Before::danglingLink) fs::create_symlink("missing.txt", name);

    for (const bool in_folder : {false, true}) {
        SCOPED_TRACE(in_folder ? "in an open folder" : "by path");
        TempFolder copy;
        fs::copy(temp.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                                                fs::copy_options::overwrite_existing);
        auto folder = open_folder_nofollow(copy.path());
        ASSERT_TRUE(folder);
        // The same case is run both by full path and by name inside an open folder descriptor; the
        // two must behave alike.
        auto created = in_folder ? create_file_in(folder->get(), "name", 0640, c.existing)
                                 : create_file(copy / "name", 0640, c.existing);
        EXPECT_EQ(created ? 0 : created.error().value(), c.expected_error);
        if (created) {
            // Writing the three bytes "new" over "old content" must leave exactly "new", so
            // replaceContent must truncate the old bytes.
            ASSERT_FALSE(write_all(created->get(), "new"));
            EXPECT_EQ(read_text(copy / "name"), c.expected);
            // The mode is the exact requested 0640 whatever the umask, which is the default
            // behaviour that CreateFileMode also checks.
            EXPECT_EQ(mode_of(copy / "name"), 0640u);
        }
        // Every case must leave the link's target unchanged and must not create the target of the
        // dangling link.
        EXPECT_EQ(read_text(copy / "target.txt"), "target");
        EXPECT_FALSE(fs::exists(copy / "missing.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFile,
    ::testing::Values(Creation{Before::nothing, NewFile::exclusive, 0, "new"},
                      Creation{Before::nothing, NewFile::replaceContent, 0, "new"},
                      Creation{Before::nothing, NewFile::replaceEntry, 0, "new"},
                      Creation{Before::file, NewFile::exclusive, EEXIST, ""},
                      Creation{Before::file, NewFile::replaceContent, 0, "new"},
                      Creation{Before::file, NewFile::replaceEntry, 0, "new"},
                      Creation{Before::linkToFile, NewFile::exclusive, EEXIST, ""},
                      Creation{Before::linkToFile, NewFile::replaceContent, ELOOP, ""},
                      Creation{Before::linkToFile, NewFile::replaceEntry, 0, "new"},
                      Creation{Before::danglingLink, NewFile::exclusive, EEXIST, ""},
                      Creation{Before::danglingLink, NewFile::replaceContent, ELOOP, ""},
                      Creation{Before::danglingLink, NewFile::replaceEntry, 0, "new"}),
    creation_name);

// With umask 077, the exact mode keeps 0755. lessUmask takes 0644 and clears the masked bits,
// giving 0644 & ~077 = 0600.
TEST(CreateFileMode, IsExactOrLessTheUmaskAsAsked) {
    TempFolder temp;
    const ScopedUmask mask(077);
    ASSERT_TRUE(create_file(temp / "exact", 0755, NewFile::exclusive));
    ASSERT_TRUE(create_file(temp / "masked", 0644, NewFile::exclusive, NewMode::lessUmask));
    EXPECT_EQ(mode_of(temp / "exact"), 0755u);
    EXPECT_EQ(mode_of(temp / "masked"), 0600u);
}

TEST(WriteFileFlushed, WritesAWholeFileAndKeepsTheUmask) {
    TempFolder temp;
    const ScopedUmask mask(027);
    write_text(temp / "file.txt", "an older and longer content");
    ASSERT_FALSE(write_file_flushed(temp / "file.txt", "new"));
    ASSERT_FALSE(write_file_flushed(temp / "fresh.txt", "fresh"));
    EXPECT_EQ(read_text(temp / "file.txt"), "new");
    EXPECT_EQ(read_text(temp / "fresh.txt"), "fresh");
    EXPECT_EQ(mode_of(temp / "fresh.txt"), 0640u);
}

// No caller writes through a link: one in the file's place is refused and what it points to keeps
// its bytes, as `create_file` refuses it.
TEST(WriteFileFlushed, RefusesALinkInTheFilesPlace) {
    // Both a link to an existing file and a dangling link are refused with ELOOP. The target keeps
    // its bytes, and the missing file is never created.
    TempFolder temp;
    write_text(temp / "target.txt", "target");
    fs::create_symlink(temp / "target.txt", temp / "link.txt");
    fs::create_symlink(temp / "missing.txt", temp / "dangling.txt");
    EXPECT_EQ(error_of(write_file_flushed(temp / "link.txt", "new")), ELOOP);
    EXPECT_EQ(error_of(write_file_flushed(temp / "dangling.txt", "new")), ELOOP);
    EXPECT_EQ(read_text(temp / "target.txt"), "target");
    EXPECT_FALSE(fs::exists(temp / "missing.txt"));
}

// The content goes to the temporary file, which then takes the target's place; the temporary must
// not remain afterwards.
TEST(WriteFileReplacing, PutsTheWholeFileInPlaceThroughTheTemporary) {
    TempFolder temp;
    write_text(temp / "report.json", "old");
    ASSERT_FALSE(write_file_replacing(temp / "report.json", temp / "report.json.tmp", "new"));
    EXPECT_EQ(read_text(temp / "report.json"), "new");
    EXPECT_FALSE(fs::exists(temp / "report.json.tmp"));
}

TEST(WriteFileReplacing, LeavesTheTargetAndNoTemporaryWhenAStepFails) {
    TempFolder temp;
    // The move fails: a folder with something in it cannot be replaced by a file.
    write_text(temp / "target" / "kept.txt", "kept");
    // A non-zero error code means the call failed. The folder and its content survive, and the
    // temporary is cleaned up.
    EXPECT_TRUE(write_file_replacing(temp / "target", temp / "target.tmp", "new"));
    EXPECT_EQ(read_text(temp / "target" / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(temp / "target.tmp"));
    // The write fails: a link in the temporary's place is refused and removed, never followed.
    write_text(temp / "report.json", "old");
    write_text(temp / "elsewhere.txt", "elsewhere");
    // The temporary's name is taken by a link. The write must refuse it, leave report.json and
    // elsewhere.txt unchanged, and remove the link.
    fs::create_symlink(temp / "elsewhere.txt", temp / "report.json.tmp");
    EXPECT_EQ(error_of(write_file_replacing(temp / "report.json", temp / "report.json.tmp", "new")), ELOOP);
    EXPECT_EQ(read_text(temp / "report.json"), "old");
    EXPECT_EQ(read_text(temp / "elsewhere.txt"), "elsewhere");
    EXPECT_FALSE(fs::is_symlink(temp / "report.json.tmp"));
}

TEST(ReadPieces, HandsEveryPieceInOrderAndStopsWhenAsked) {
    TempFolder temp;
    std::string content;
    // "0,1,...,999," takes 10×2 + 90×3 + 900×4 = 3890 bytes.
    for (int i = 0; i < 1000; ++i) content += std::to_string(i) + ",";
    write_text(temp / "file.txt", content);

    // Sizes of 1 and 7 force many short reads. 4096 and twice the file size each read the whole
    // file in a single piece.
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, content.size() * 2}) {
        SCOPED_TRACE(piece_bytes);
        auto fd = open_regular_file(temp / "file.txt", /*follow_last_link=*/false);
        ASSERT_TRUE(fd);
        std::string seen;
        std::size_t largest = 0;
        ASSERT_FALSE(read_pieces(fd->get(), piece_bytes, [&](std::string_view piece) {
            seen.append(piece);
            largest = std::max(largest, piece.size());
            return true;
        }));
        EXPECT_EQ(seen, content);
        EXPECT_LE(largest, piece_bytes);
    }

    auto fd = open_regular_file(temp / "file.txt", /*follow_last_link=*/false);
    ASSERT_TRUE(fd);
    int calls = 0;
    // The callback returns true on calls 1 and 2 and false on call 3. The 3890-byte file needs far
    // more than three 16-byte pieces, so the stop comes from the callback, which is reported as
    // operation_canceled.
    const std::error_code stopped = read_pieces(fd->get(), 16, [&](std::string_view) { return ++calls < 3; });
    EXPECT_EQ(stopped, std::errc::operation_canceled);
    EXPECT_EQ(calls, 3);

    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);
    // A folder's descriptor is refused with EISDIR.
    EXPECT_EQ(error_of(read_pieces(folder->get(), 16, [](std::string_view) { return true; })), EISDIR);
}

TEST(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempFolder temp;
    write_text(temp / "file.txt", "file");
    fs::create_symlink(temp / "file.txt", temp / "link.txt");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    // The second argument decides whether a final link is followed: with true the link opens its
    // target, with false it gives ELOOP.
    EXPECT_TRUE(open_regular_file(temp / "file.txt", false));
    EXPECT_TRUE(open_regular_file(temp / "link.txt", true));
    EXPECT_EQ(open_regular_file(temp / "link.txt", false).error().value(), ELOOP);
    // A plain read-only open of a fifo with no writer would block. Here the fifo is refused with
    // EINVAL instead.
    EXPECT_EQ(open_regular_file(temp / "fifo", true).error().value(), EINVAL);
    EXPECT_EQ(open_regular_file(temp.path(), true).error().value(), EINVAL);
    EXPECT_EQ(open_regular_file(temp / "missing", true).error().value(), ENOENT);
}

// Each fact of the status is the system's own for the file: its kind, its mode bits without the
// kind, its owner, names, size, file system, inode and its two stamps to the nanosecond.
TEST(Status, CarriesTheSystemsFactsOfEachKindOfFile) {
    TempFolder temp;
    write_text(temp / "file.txt", "12345");
    ASSERT_EQ(::chmod((temp / "file.txt").c_str(), 04640), 0);
    // A hard link gives the file a second name, so its link count becomes 2 and the two statuses
    // name the same file.
    ASSERT_EQ(::link((temp / "file.txt").c_str(), (temp / "second.txt").c_str()), 0);
    fs::create_directory(temp / "folder");
    ASSERT_EQ(::chmod((temp / "folder").c_str(), 01750), 0);
    fs::create_symlink("file.txt", temp / "link.txt");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    struct Case { const char* name; FileKind kind; };
    const Case cases[] = {{"file.txt", FileKind::regular}, {"folder", FileKind::folder},
                          {"link.txt", FileKind::link}, {"fifo", FileKind::other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat system {};
        ASSERT_EQ(::lstat((temp / c.name).c_str(), &system), 0);
        const auto status = path_status(temp / c.name, /*follow_last_link=*/false);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, c.kind);
        EXPECT_EQ(status->mode, system.st_mode & 07777);
        EXPECT_EQ(status->owner, system.st_uid);
        EXPECT_EQ(status->links, system.st_nlink);
        EXPECT_EQ(status->size, static_cast<std::uint64_t>(system.st_size));
        EXPECT_EQ(status->device, system.st_dev);
        EXPECT_EQ(status->inode, system.st_ino);
        // Each stamp is in nanoseconds: tv_sec × 1'000'000'000 + tv_nsec.
        EXPECT_EQ(status->modified_ns, system.st_mtim.tv_sec * 1'000'000'000LL + system.st_mtim.tv_nsec);
        EXPECT_EQ(status->changed_ns, system.st_ctim.tv_sec * 1'000'000'000LL + system.st_ctim.tv_nsec);
    }
    const auto file = path_status(temp / "file.txt", false);
    EXPECT_EQ(file->mode, 04640u);
    EXPECT_EQ(file->links, 2u);
    EXPECT_EQ(file->owner, user_id());
    EXPECT_TRUE(file->same_file(*path_status(temp / "second.txt", false)));
    EXPECT_FALSE(file->same_file(*path_status(temp / "link.txt", false)));
    EXPECT_EQ(path_status(temp / "folder", false)->mode, 01750u);
}

// base/file.txt   base/link.txt -> file.txt   base/dangling -> missing
TEST(Status, TellsOfALinkOrWhatItPointsToAsAsked) {
    TempFolder temp;
    write_text(temp / "file.txt", "12345");
    fs::create_symlink("file.txt", temp / "link.txt");
    fs::create_symlink("missing", temp / "dangling");
    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);

    // entry_status never follows a link. path_status follows one only when asked, and then reports
    // the 5-byte target.
    EXPECT_TRUE(entry_status(folder->get(), "link.txt")->is_link());
    EXPECT_TRUE(path_status(temp / "link.txt", false)->is_link());
    EXPECT_TRUE(path_status(temp / "link.txt", true)->is_regular());
    EXPECT_EQ(path_status(temp / "link.txt", true)->size, 5u);
    // Following a dangling link gives ENOENT.
    EXPECT_EQ(path_status(temp / "dangling", true).error().value(), ENOENT);
    EXPECT_EQ(entry_status(folder->get(), "missing").error().value(), ENOENT);

    auto fd = open_regular_file(temp / "file.txt", false);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(file_status(fd->get())->same_file(*path_status(temp / "file.txt", false)));

    // The presence checks count the dangling link itself as present; only a name with nothing at
    // all behind it is absent.
    EXPECT_TRUE(entry_present_in(folder->get(), "dangling"));
    EXPECT_TRUE(entry_present(temp / "dangling"));
    EXPECT_FALSE(entry_present_in(folder->get(), "missing"));
    EXPECT_FALSE(entry_present(temp / "missing"));
}

TEST(Descriptors, DuplicateRewindModeAndFlushWorkOnTheOpenFile) {
    TempFolder temp;
    write_text(temp / "file.txt", "abcdef");
    auto fd = open_regular_file(temp / "file.txt", false);
    ASSERT_TRUE(fd);
    // A duplicate is a distinct descriptor, but it shares the open file, including the read
    // position.
    auto second = duplicate(fd->get());
    ASSERT_TRUE(second);
    EXPECT_NE(second->get(), fd->get());

    auto first_read = read_at_most(fd->get(), 100);
    ASSERT_TRUE(first_read);
    EXPECT_EQ(*first_read, "abcdef");
    // The duplicate shares the position: it is at the end too until the file is rewound.
    EXPECT_EQ(*read_at_most(second->get(), 10), "");
    // Rewinding through the duplicate also rewinds fd, so the next read through fd sees the whole
    // content again.
    ASSERT_FALSE(rewind_file(second->get()));
    EXPECT_EQ(*read_at_most(fd->get(), 10), "abcdef");

    ASSERT_FALSE(set_mode(fd->get(), 0751));
    EXPECT_EQ(mode_of(temp / "file.txt"), 0751u);
    EXPECT_FALSE(flush_file(fd->get()));
    EXPECT_FALSE(flush_file_system(fd->get()));
    // The invalid descriptor -1 is reported as EBADF, not handled in some other way.
    EXPECT_EQ(error_of(rewind_file(-1)), EBADF);
    EXPECT_EQ(duplicate(-1).error().value(), EBADF);
}

TEST(LinkAndRemove, NameTheSameFileAndRemoveOnlyTheName) {
    TempFolder temp;
    write_text(temp / "file.txt", "file");
    fs::create_symlink("file.txt", temp / "link.txt");
    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);

    // The source is named relative to the folder descriptor and the new name is a full path. A
    // second link to the same name gives EEXIST.
    ASSERT_FALSE(link_file(folder->get(), "file.txt", temp / "second.txt"));
    EXPECT_TRUE(path_status(temp / "second.txt", false)->same_file(*path_status(temp / "file.txt", false)));
    EXPECT_EQ(error_of(link_file(folder->get(), "file.txt", temp / "second.txt")), EEXIST);
    // A link is linked itself, never followed.
    ASSERT_FALSE(link_file(folder->get(), "link.txt", temp / "second-link.txt"));
    EXPECT_TRUE(fs::is_symlink(temp / "second-link.txt"));

    // Removing a name twice gives ENOENT the second time. remove_file_if_present reports no error
    // for a name that is already gone.
    ASSERT_FALSE(remove_file(temp / "second.txt"));
    EXPECT_EQ(error_of(remove_file(temp / "second.txt")), ENOENT);
    ASSERT_FALSE(remove_file_in(folder->get(), "link.txt"));
    EXPECT_EQ(error_of(remove_file_in(folder->get(), "link.txt")), ENOENT);
    EXPECT_FALSE(remove_file_if_present(temp / "link.txt"));
    EXPECT_EQ(read_text(temp / "file.txt"), "file");
}

// A clone either shares the bytes or is refused as a way the file system lacks, leaving the target
// empty; the kernel's copy moves the rest of the source from its position, in pieces past its
// largest call when asked again, and a refusal is one that another way may follow.
TEST(CloneAndKernelCopy, GiveTheTargetTheSourcesBytesOrSayTheWayIsMissing) {
    TempFolder temp;
    // 3 << 20 is 3 MiB of 'a', followed by "end", for 3145731 bytes in all.
    const std::string bytes = std::string(3 << 20, 'a') + "end";
    write_text(temp / "source", bytes);
    auto source = open_regular_file(temp / "source", false);
    ASSERT_TRUE(source);

    auto clone = create_file(temp / "clone", 0644, NewFile::exclusive);
    ASSERT_TRUE(clone);
    const std::error_code cloned = clone_file(source->get(), clone->get());
    // A failed clone must be one that copy_way_unsupported accepts, and it must leave the clone
    // file empty.
    if (cloned) { EXPECT_TRUE(copy_way_unsupported(cloned)) << cloned.message(); }
    EXPECT_EQ(read_text(temp / "clone"), cloned ? "" : bytes);

    auto copy = create_file(temp / "copy", 0644, NewFile::exclusive);
    ASSERT_TRUE(copy);
    // The copy begins at the source's current position, which is still the start, and leaves the
    // source at its end.
    ASSERT_FALSE(kernel_copy(source->get(), copy->get()));
    EXPECT_EQ(read_text(temp / "copy"), bytes);
    EXPECT_EQ(*read_at_most(source->get(), 10), "") << "the source is read to its end";

    // A bad target descriptor counts as an unsupported way, so another way may follow. A full disk
    // does not count as one.
    EXPECT_TRUE(copy_way_unsupported(kernel_copy(source->get(), -1)));
    EXPECT_FALSE(copy_way_unsupported(std::make_error_code(std::errc::no_space_on_device)));
    // user_id must give the effective user ID.
    EXPECT_EQ(user_id(), ::geteuid());
}

}  // namespace
}  // namespace torvane::platform
