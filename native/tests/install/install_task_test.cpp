// The install task on real folders: staging from the installed version and the downloads,
// verification, the receipt, activation, and every fault rolled back.
#include "install/install_task.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "install/file_operations.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "support/recording_app.hpp"
#include "support/small_volume.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::write_text;
using Files = std::vector<std::pair<std::string, std::string>>;  // manifest path, content

const Files kOld = {{"Torvane.x86_64", "game v1"}, {"data/a.pak", "first pack"}, {"data/b.pak", "second"}};
const Files kNew = {{"Torvane.x86_64", "game v1"}, {"data/a.pak", "first pack"}, {"data/b.pak", "second, changed"}};

std::string read(const fs::path& path) { return platform::read_regular_file(path, false).value_or("<unreadable>"); }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The install root's immutable attribute, set for the life of the value and always cleared after.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_ || ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags_) != 0) return;
        int immutable = flags_ | FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &immutable) == 0;
    }
    ~ImmutableFolder() {
        if (set_) ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags_);
    }
    bool set() const { return set_; }

private:
    platform::UniqueFd fd_;
    int flags_ = 0;
    bool set_ = false;
};

// A staged file that a case changes once the verification starts.
fs::path changed_staged_copy;

class InstallTask : public ::testing::Test {
public:
    InstallTask() : root(temp / "game"), downloads(temp / "downloads" / "1.1") {
        fs::create_directories(root);
        fs::create_directories(downloads);
        for (const auto& [path, content] : kOld) write_text(root / "versions" / "1.0" / path, content);
        write_text(root / ".current", "1.0\n");
    }

    static std::vector<PlannedClientFile> planned(const Files& files) {
        std::vector<PlannedClientFile> list;
        for (const auto& [path, content] : files) list.push_back({path, sha256_hex(content), content.size()});
        return list;
    }

    void ready(std::string_view content) { write_text(downloads / (sha256_hex(content) + ".ready"), content); }

    // The download of `content` whose bytes changed after the download task verified it, its size
    // kept: it is linked into the staging folder unread, so only the staging folder's check sees it.
    void changed_after_its_check(std::string content) {
        const std::string name = sha256_hex(content) + ".ready";
        content.back() ^= 0x20;
        write_text(downloads / name, content);
    }

    InstallTaskInputs inputs(std::string version, const Files& files) {
        InstallTaskInputs in;
        in.operation_id = "0123456789abcdef0123456789abcdef";
        in.install_root = root;
        in.version = std::move(version);
        in.download_folder = downloads;
        in.files = planned(files);
        for (const auto& file : in.files) in.total_size += file.size;
        in.executable = "Torvane.x86_64";
        in.local_version_dir = root / "versions" / "1.0";
        store->update([&](InstallSnapshot& r) {
            r = {in.operation_id, in.version, std::string(kInstallBuilding), 0, in.files.size(), InstallState::building};
        });
        return in;
    }

    // Runs the task to its end; its outcome, with the error's kind, is kept in `outcome`.
    InstallSnapshot run(InstallTaskInputs in) {
        platform::Runtime runtime(1, 2);
        outcome = asio::co_spawn(runtime.io(), run_install_task(runtime, store, app, std::move(in)), asio::use_future).get();
        return store->snapshot();
    }

    // Each "install-state" the task sent, as "<state> <completedFiles>/<totalFiles>".
    std::vector<std::string> phases() {
        std::vector<std::string> seen;
        for (const auto& [event, payload] : app.events()) {
            EXPECT_EQ(event, "install-state");
            seen.push_back(payload["state"].get<std::string>() + " " +
                           std::to_string(payload["completedFiles"].get<int>()) + "/" +
                           std::to_string(payload["totalFiles"].get<int>()));
        }
        return seen;
    }

    // The old version untouched and active, and no staging, backup or temporary marker left.
    void expect_old_version_kept() {
        for (const auto& [path, content] : kOld) EXPECT_EQ(read(root / "versions" / "1.0" / path), content) << path;
        EXPECT_EQ(read(root / ".current"), "1.0\n");
        EXPECT_EQ(names_in(root), (std::vector<std::string>{".current", "versions"}));
        EXPECT_EQ(names_in(root / "versions"), std::vector<std::string>{"1.0"});
    }

    testing::TempFolder temp;
    fs::path root;
    fs::path downloads;
    std::shared_ptr<InstallStore> store = std::make_shared<InstallStore>();
    testing::RecordingApp app;
    Result<void> outcome;
};

TEST_F(InstallTask, AnUpdateReusesUnchangedFilesAndTakesOnlyTheChangedOneFromTheDownloads) {
    ready("second, changed");  // the only download: the other files must come from version 1.0
    auto in = inputs("1.1", kNew);
    in.receipt = SignedReleaseReceipt{"{latest}", "latest-sig", "client-files-1.1.json", "{files}", "files-sig"};
    const InstallSnapshot done = run(std::move(in));

    EXPECT_EQ(done.state, InstallState::completed) << done.message;
    EXPECT_EQ(done.message, "The verified game version is now active.");
    EXPECT_EQ(phases(), (std::vector<std::string>{"building 1/3", "building 2/3", "building 3/3", "verifying 0/3",
                                              "verifying 1/3", "verifying 2/3", "verifying 3/3", "activating 3/3",
                                              "completed 3/3"}));

    const fs::path installed = root / "versions" / "1.1";
    for (const auto& [path, content] : kNew) EXPECT_EQ(read(installed / path), content) << path;
    EXPECT_EQ(fs::status(installed / "Torvane.x86_64").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(installed / "data/a.pak").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
    EXPECT_EQ(read(installed / ".release" / "latest.json"), "{latest}");
    EXPECT_EQ(read(installed / ".release" / "latest.json.sig"), "latest-sig");
    EXPECT_EQ(read(installed / ".release" / "client-files-1.1.json"), "{files}");
    EXPECT_EQ(read(installed / ".release" / "client-files-1.1.json.sig"), "files-sig");
    EXPECT_EQ(read(root / ".current"), "1.1\n");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{".current", "versions"}));
    EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0", "1.1"}));
}

TEST_F(InstallTask, TheVerificationsDigestsGoIntoTheRecordAndAFileThatFailedLosesItsEntry) {
    const DigestRecordPlace place = digest_record_place(temp / "data", root);
    fs::create_directories(temp / "data");
    auto facts_at = [](const fs::path& path) {
        const auto info = platform::path_status(path, /*follow_last_link=*/false);
        EXPECT_TRUE(info) << path;
        return facts_of(info.value_or(platform::FileStatus{}));
    };
    ready("second, changed");
    auto in = inputs("1.1", kNew);
    in.digest_record = place;
    ASSERT_EQ(run(std::move(in)).state, InstallState::completed);
    // Kept for the version folder the staging folder became, its files as they are there now.
    const auto recorded = load_folder_digests(place, root / "versions" / "1.1");
    ASSERT_EQ(recorded.size(), kNew.size());
    for (const auto& [path, content] : kNew) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(recorded.contains(path));
        EXPECT_EQ(recorded.at(path).sha256, sha256_hex(content));
        EXPECT_EQ(recorded.at(path).facts, facts_at(root / "versions" / "1.1" / path));
    }

    // A staged file that fails the verification takes its entry with it.
    const fs::path next = root / "versions" / "1.2";
    DigestChanges seeded;
    seeded.taken["data/a.pak"] = {{1, 2, 10, 3, 4}, 5, sha256_hex("first pack")};
    seeded.taken["data/b.pak"] = {{1, 3, 6, 3, 4}, 5, sha256_hex("second")};
    update_folder_digests(place, next, seeded);
    ASSERT_EQ(load_folder_digests(place, next).size(), 2u);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    changed_after_its_check("second, changed");
    auto failing = inputs("1.2", {{"data/a.pak", "second, changed"}});
    failing.digest_record = place;
    EXPECT_EQ(run(std::move(failing)).message, "A required verified download is missing.");
    const auto left = load_folder_digests(place, next);
    EXPECT_FALSE(left.contains("data/a.pak"));
    EXPECT_TRUE(left.contains("data/b.pak"));
}

TEST_F(InstallTask, EachFaultEndsFailedWithTheOldVersionBackAndNothingLeft) {
    struct Case {
        std::string_view name;
        std::string version;
        Files files;
        std::function<void(InstallTask&)> arrange;
        std::string message;
        ErrorKind kind = ErrorKind::installation;
    };
    const Case cases[] = {
        {"the changed file's download is missing", "1.1", kNew, [](InstallTask&) {},
         "A required verified download is missing."},
        {"an installed copy of the planned size differs and no download of it is there", "1.1",
         {{"Torvane.x86_64", "game v1"}, {"data/a.pak", "first pacK"}, {"data/b.pak", "second"}}, [](InstallTask&) {},
         "A required verified download is missing."},
        {"the download is a link to a file that verifies", "1.1", kNew,
         [](InstallTask& t) {
             write_text(t.temp / "elsewhere", "second, changed");
             fs::create_symlink(t.temp / "elsewhere", t.downloads / (sha256_hex("second, changed") + ".ready"));
         },
         "Symbolic links are not accepted as install sources."},
        {"a download changed after its check", "1.1", kNew,
         [](InstallTask& t) { t.changed_after_its_check("second, changed"); },
         "A required verified download is missing."},
        {"a staged copy of an installed file no longer verifies", "1.1", kNew,
         [](InstallTask& t) {
             t.ready("second, changed");
             // The installed copy is chosen and staged, then the staged copy changes before the check.
             changed_staged_copy = t.root / "versions" / ".staging-1.1-0123456789abcdef0123456789abcdef" / "data/a.pak";
             set_install_verification_observer([] { write_text(changed_staged_copy, "first pacK"); });
         },
         "The complete staged game version failed verification.", ErrorKind::checksum},
        {"the marker cannot be created in an immutable install root", "1.0", kOld, [](InstallTask&) {},
         "Active version marker could not be prepared."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        app.clear_events();
        c.arrange(*this);
        auto in = inputs(c.version, c.files);
        std::optional<ImmutableFolder> immutable;
        if (c.version == "1.0") {
            immutable.emplace(root);
            if (!immutable->set()) {
                std::cout << "skipped: the immutable attribute cannot be set here\n";
                continue;
            }
        }
        const InstallSnapshot failed = run(std::move(in));
        set_install_verification_observer(nullptr);
        immutable.reset();
        EXPECT_EQ(failed.state, InstallState::failed);
        EXPECT_EQ(failed.message, c.message);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, c.kind);
        ASSERT_FALSE(app.events().empty());
        EXPECT_EQ(app.events().back().second["state"], "failed");
        expect_old_version_kept();
    }
}

// An installed file that is not a regular file reached without a link is not a source: the file
// comes from its verified download instead.
TEST_F(InstallTask, ALinkFifoOrFolderInPlaceOfAnInstalledFileIsReplacedFromItsDownload) {
    const fs::path pack = root / "versions" / "1.0" / "data" / "a.pak";
    struct Case { std::string_view name; std::function<void()> replace; };
    const Case cases[] = {
        {"a link to a good copy",
         [&] { write_text(temp / "good.pak", "first pack"), fs::create_symlink(temp / "good.pak", pack); }},
        {"a link to the folder that holds it",
         [&] {
             fs::rename(root / "versions" / "1.0" / "data", temp / "data-elsewhere");
             fs::create_directory_symlink(temp / "data-elsewhere", root / "versions" / "1.0" / "data");
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pack.c_str(), 0644), 0); }},
        {"a folder", [&] { fs::create_directories(pack); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "versions");
        fs::remove_all(temp / "data-elsewhere");
        for (const auto& [path, content] : kOld) write_text(root / "versions" / "1.0" / path, content);
        fs::remove(pack);
        c.replace();
        fs::remove_all(downloads);
        ready("first pack");
        ready("second");  // reached through the linked folder too
        const InstallSnapshot done = run(inputs("1.0", kOld));
        EXPECT_EQ(done.state, InstallState::completed) << done.message;
        EXPECT_EQ(fs::symlink_status(pack).type(), fs::file_type::regular);
        EXPECT_EQ(read(pack), "first pack");
    }
}

// What interrupted runs left under the launcher's own names holds good copies: each one is taken
// when it has the planned size and digest, and once the new version is active every leftover of
// the launcher's is gone while everything else stays.
TEST_F(InstallTask, LeftoversOfInterruptedRunsAreReusedThenRemoved) {
    const std::string id = "00112233445566778899aabbccddeeff";
    const fs::path versions = root / "versions";
    write_text(versions / (".backup-1.1-" + id) / "Torvane.x86_64", "game v1");
    write_text(versions / (".backup-1.1-" + id) / "data/b.pak", "second, damaged");  // same size, other bytes
    write_text(versions / (".staging-1.1-" + id) / "data/b.pak", "second, changed");
    write_text(versions / (".staging-1.0-" + id) / "data/a.pak", "first pack");  // another version's
    write_text(root / ".tmpAb3dE9", "1.1\n");
    const std::vector<std::string> not_ours = {".staging-1.1-unfinished", ".tmpAb3", ".tmpAb3dE9x", "notes.txt"};
    for (const auto& name : not_ours) write_text((name == ".staging-1.1-unfinished" ? versions : root) / name, "x");
    ready("first pack");  // the only download: the rest must come from the leftovers

    auto in = inputs("1.1", kNew);
    in.local_version_dir.reset();
    const InstallSnapshot done = run(std::move(in));

    EXPECT_EQ(done.state, InstallState::completed) << done.message;
    for (const auto& [path, content] : kNew) EXPECT_EQ(read(versions / "1.1" / path), content) << path;
    EXPECT_EQ(names_in(versions), (std::vector<std::string>{".staging-1.1-unfinished", "1.0", "1.1"}));
    EXPECT_EQ(names_in(root), (std::vector<std::string>{".current", ".tmpAb3", ".tmpAb3dE9x", "notes.txt", "versions"}));
}

// A retry after a stop, or after a failure that kept the staging folder, on a volume with room for
// one copy of the game: the copies the leftover holds need no room of their own, and they stay in
// the leftover until the new version is active.
TEST_F(InstallTask, ALeftoverThatHoldsTheGameNeedsNoRoomForASecondCopy) {
    const fs::path small = temp / "small";
    testing::SmallVolume volume(small, "size=512k");
    if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    root = small / "game";
    for (const auto& [path, content] : kOld) write_text(root / "versions" / "1.0" / path, content);
    write_text(root / ".current", "1.0\n");
    const Files big = {{"Torvane.x86_64", "game v1"}, {"data/big.pak", std::string(300 * 1024, 'b')}};
    const fs::path leftover = root / "versions" / ".staging-1.1-00112233445566778899aabbccddeeff";
    for (const auto& [path, content] : big) write_text(leftover / path, content);

    auto in = inputs("1.1", big);
    ASSERT_LT(*platform::available_bytes(root / "versions"), in.total_size);
    const InstallSnapshot done = run(std::move(in));

    EXPECT_EQ(done.state, InstallState::completed) << done.message;
    for (const auto& [path, content] : big) EXPECT_EQ(read(root / "versions" / "1.1" / path), content) << path;
    EXPECT_EQ(fs::status(root / "versions" / "1.1" / "Torvane.x86_64").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0", "1.1"}));
}

// What the system tells of the file at `path`, the last link not followed.
platform::FileStatus status_of(const fs::path& path) {
    auto info = platform::path_status(path, /*follow_last_link=*/false);
    EXPECT_TRUE(info) << path;
    return info.value_or(platform::FileStatus{});
}

bool same_file(const fs::path& first, const fs::path& second) {
    const auto a = status_of(first), b = status_of(second);
    return a.same_file(b);
}

mode_t mode_of(const fs::path& path) { return status_of(path).mode; }

// A fresh installation from downloads on the install root's file system writes no game file: each
// staged file is its download under a second name, with the installed file's mode. Once the
// downloads are removed, as the activation's caller removes them, every installed file has one
// name. A second file of the same digest is a copy, so no two installed names share a file.
TEST_F(InstallTask, AFreshInstallationLinksItsDownloadsAndEachInstalledFileEndsWithOneName) {
    const Files files = {{"Torvane.x86_64", "game v1"}, {"data/a.pak", "first pack"}, {"data/copy.pak", "first pack"},
                         {"data/b.pak", "second, changed"}};
    for (const auto& [path, content] : files) ready(content);
    fs::permissions(downloads / (sha256_hex("game v1") + ".ready"), static_cast<fs::perms>(0600));
    auto in = inputs("1.1", files);
    in.local_version_dir.reset();
    const InstallSnapshot done = run(std::move(in));

    ASSERT_EQ(done.state, InstallState::completed) << done.message;
    const fs::path installed = root / "versions" / "1.1";
    for (const auto& [path, content] : files) EXPECT_EQ(read(installed / path), content) << path;
    for (const auto& [path, content] : files) {
        if (path != "data/copy.pak") {
            EXPECT_TRUE(same_file(installed / path, downloads / (sha256_hex(content) + ".ready"))) << path << " was written";
        }
    }
    EXPECT_FALSE(same_file(installed / "data/copy.pak", installed / "data/a.pak"));
    EXPECT_EQ(mode_of(installed / "Torvane.x86_64"), 0755u);
    EXPECT_EQ(mode_of(installed / "data/a.pak"), 0644u);
    EXPECT_EQ(mode_of(installed / "data/copy.pak"), 0644u);

    fs::remove_all(downloads);
    for (const auto& entry : fs::recursive_directory_iterator(installed))
        if (entry.is_regular_file()) { EXPECT_EQ(status_of(entry.path()).links, 1u) << entry.path(); }
}

// Downloads on another file system (their own tmpfs) cannot be linked: each is copied, the
// installation verifies and completes, and the downloads keep their one name and their mode.
TEST_F(InstallTask, DownloadsOnAnotherFileSystemAreCopied) {
    testing::SmallVolume volume(temp / "elsewhere", "size=1m");
    if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    downloads = temp / "elsewhere" / "1.1";
    for (const auto& [path, content] : kNew) ready(content);
    const fs::path executable_download = downloads / (sha256_hex("game v1") + ".ready");
    fs::permissions(executable_download, static_cast<fs::perms>(0600));
    auto in = inputs("1.1", kNew);
    in.local_version_dir.reset();
    const InstallSnapshot done = run(std::move(in));

    ASSERT_EQ(done.state, InstallState::completed) << done.message;
    const fs::path installed = root / "versions" / "1.1";
    for (const auto& [path, content] : kNew) {
        EXPECT_EQ(read(installed / path), content) << path;
        EXPECT_EQ(status_of(installed / path).links, 1u) << path;
        EXPECT_EQ(status_of(downloads / (sha256_hex(content) + ".ready")).links, 1u) << path;
    }
    EXPECT_EQ(mode_of(installed / "Torvane.x86_64"), 0755u);
    EXPECT_EQ(mode_of(executable_download), 0600u);
}

// A file is linked only when it is the launcher's own with no name outside the launcher's folders
// (and no other user may write it); otherwise it is copied, and the outside name keeps its file,
// its bytes and its mode whatever the game later does with the installed one.
TEST_F(InstallTask, AFileWithANameOutsideOrOpenToOthersIsCopiedNeverLinked) {
    const std::string id = "00112233445566778899aabbccddeeff";
    const fs::path leftover = root / "versions" / (".staging-1.1-" + id);
    const fs::path outside = temp / "backup" / "b.pak";
    struct Case {
        std::string_view name;
        std::function<fs::path(InstallTask&)> arrange;  // gives the file that must not be linked
        mode_t mode_kept;
    };
    const Case cases[] = {
        {"a download with a second name outside",
         [&](InstallTask& t) {
             t.ready("second, changed");
             const fs::path ready = t.downloads / (sha256_hex("second, changed") + ".ready");
             fs::create_directories(outside.parent_path());
             fs::create_hard_link(ready, outside);
             return ready;
         },
         0600},
        {"a leftover's good copy with a second name outside",
         [&](InstallTask&) {
             write_text(outside, "second, changed");
             fs::create_directories(leftover / "data");
             fs::create_hard_link(outside, leftover / "data" / "b.pak");
             return outside;
         },
         0600},
        {"a download that other users may write",
         [&](InstallTask& t) {
             t.ready("second, changed");
             return t.downloads / (sha256_hex("second, changed") + ".ready");
         },
         0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads), fs::remove_all(temp / "backup"), fs::remove_all(leftover);
        fs::remove_all(root / "versions" / "1.1");
        write_text(root / ".current", "1.0\n");
        fs::create_directories(downloads);
        const fs::path kept = c.arrange(*this);
        fs::permissions(kept, static_cast<fs::perms>(c.mode_kept));
        const InstallSnapshot done = run(inputs("1.1", kNew));

        ASSERT_EQ(done.state, InstallState::completed) << done.message;
        const fs::path installed = root / "versions" / "1.1" / "data" / "b.pak";
        EXPECT_EQ(read(installed), "second, changed");
        EXPECT_FALSE(same_file(installed, kept));
        EXPECT_EQ(status_of(installed).links, 1u);
        EXPECT_EQ(mode_of(kept), c.mode_kept);
        EXPECT_EQ(read(kept), "second, changed");
    }
}

// A stop after a download was linked into the staging folder and before the activation leaves
// the download with a second name, in a leftover of the launcher's own: the next run still links
// it, and once that leftover and the downloads are gone the installed file has one name.
TEST_F(InstallTask, ADownloadLinkedByAStoppedRunIsLinkedAgain) {
    const fs::path leftover = root / "versions" / ".staging-1.1-00112233445566778899aabbccddeeff";
    ready("second, changed");
    const fs::path ready_file = downloads / (sha256_hex("second, changed") + ".ready");
    fs::create_directories(leftover / "data");
    fs::create_hard_link(ready_file, leftover / "data" / "b.pak");
    const InstallSnapshot done = run(inputs("1.1", kNew));

    ASSERT_EQ(done.state, InstallState::completed) << done.message;
    const fs::path installed = root / "versions" / "1.1" / "data" / "b.pak";
    EXPECT_TRUE(same_file(installed, ready_file));
    EXPECT_FALSE(fs::exists(leftover));
    fs::remove(ready_file);
    EXPECT_EQ(status_of(installed).links, 1u);
}

// The space check counts as reused only what will really be linked: a download or a leftover on
// the install root's file system that is linked needs no room, a leftover's good copy with a name
// outside does, and a short disk then fails before anything is staged. A kept staging folder from
// which nothing is taken holds nothing the installation needs: it goes before the space is counted.
TEST_F(InstallTask, TheSpaceCheckCountsOnlyWhatIsReallyLinked) {
    const Files big = {{"Torvane.x86_64", "game v1"}, {"data/big.pak", std::string(300 * 1024, 'b')}};
    const std::string bad(300 * 1024, 'x');
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& small)> arrange;
        bool completes;
        bool downloads_on_the_volume = false;
    };
    auto leftover_of = [](const fs::path& small) {
        return small / "game" / "versions" / ".staging-1.1-00112233445566778899aabbccddeeff";
    };
    const Case cases[] = {
        {"the downloads on the same file system",
         [&](const fs::path& small) {
             for (const auto& [path, content] : big) write_text(small / "downloads" / (sha256_hex(content) + ".ready"), content);
         },
         true, true},
        {"a kept staging folder whose copy has other bytes goes before the count",
         [&](const fs::path& small) {
             write_text(leftover_of(small) / "data" / "big.pak", bad);
             write_text(temp / "other-downloads" / (sha256_hex(big[1].second) + ".ready"), big[1].second);
         },
         true},
        {"a leftover's good copy with a second name outside",
         [&](const fs::path& small) {
             write_text(small / "outside.pak", big[1].second);
             fs::create_directories(leftover_of(small) / "data");
             fs::create_hard_link(small / "outside.pak", leftover_of(small) / "data" / "big.pak");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path small = temp / ("small-" + std::to_string(&c - cases));
        testing::SmallVolume volume(small, "size=512k");
        if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
        root = small / "game";
        downloads = c.downloads_on_the_volume ? small / "downloads" : temp / "other-downloads";
        fs::remove_all(temp / "other-downloads");
        for (const auto& [path, content] : kOld) write_text(root / "versions" / "1.0" / path, content);
        write_text(root / ".current", "1.0\n");
        write_text(temp / "other-downloads" / (sha256_hex("game v1") + ".ready"), "game v1");
        c.arrange(small);
        auto in = inputs("1.1", big);
        ASSERT_LT(*platform::available_bytes(root / "versions"), in.total_size);
        const InstallSnapshot done = run(std::move(in));
        if (c.completes) {
            EXPECT_EQ(done.state, InstallState::completed) << done.message;
            for (const auto& [path, content] : big) EXPECT_EQ(read(root / "versions" / "1.1" / path), content) << path;
            EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0", "1.1"}));
        } else {
            EXPECT_EQ(done.state, InstallState::failed);
            EXPECT_EQ(done.message, "There is not enough space to build the staged game version.");
            EXPECT_FALSE(fs::exists(root / "versions" / "1.1"));
        }
    }
}

// Each file's source is chosen once, in order: the installed version's copy while it still has the
// planned size and SHA-256, else the verified download. A download whose bytes changed after its
// check, its size kept, is therefore passed over when the installed copy is good, and otherwise
// fails as the missing download it is wherever its bytes are first read: linked unread on the
// install root's file system, by the staging folder's check; copied from another file system (a
// tmpfs, where neither a clone nor the kernel's copy crosses), as they pass.
TEST_F(InstallTask, AGoodInstalledCopyIsTakenAndAChangedDownloadFailsAsAMissingOne) {
    testing::SmallVolume elsewhere(temp / "elsewhere", "size=1m");
    if (!elsewhere.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    struct Case {
        std::string_view name;
        bool installed_copy_good;
        bool downloads_elsewhere;
    };
    const Case cases[] = {
        {"a good installed copy, the changed download beside the install root", true, false},
        {"a good installed copy, the changed download on another file system", true, true},
        {"a damaged installed copy, the changed download linked", false, false},
        {"a damaged installed copy, the changed download copied", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "versions");
        for (const auto& [path, content] : kOld) write_text(root / "versions" / "1.0" / path, content);
        if (!c.installed_copy_good) write_text(root / "versions" / "1.0" / "data" / "a.pak", "first pacK");
        write_text(root / ".current", "1.0\n");
        downloads = c.downloads_elsewhere ? temp / "elsewhere" / "1.1" : temp / "downloads" / "1.1";
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        ready("second, changed");
        changed_after_its_check("first pack");
        const fs::path changed = downloads / (sha256_hex("first pack") + ".ready");
        app.clear_events();
        const InstallSnapshot done = run(inputs("1.1", kNew));

        if (c.installed_copy_good) {
            ASSERT_EQ(done.state, InstallState::completed) << done.message;
            EXPECT_TRUE(outcome);
            EXPECT_EQ(phases(), (std::vector<std::string>{"building 1/3", "building 2/3", "building 3/3",
                                                          "verifying 0/3", "verifying 1/3", "verifying 2/3",
                                                          "verifying 3/3", "activating 3/3", "completed 3/3"}));
            for (const auto& [path, content] : kNew) EXPECT_EQ(read(root / "versions" / "1.1" / path), content) << path;
            EXPECT_FALSE(same_file(root / "versions" / "1.1" / "data" / "a.pak", changed));
            EXPECT_EQ(read(root / ".current"), "1.1\n");
            EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0", "1.1"}));
        } else {
            EXPECT_EQ(done.state, InstallState::failed);
            EXPECT_EQ(done.message, "A required verified download is missing.");
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, ErrorKind::installation);
            // It is the second file: its bytes are read by the check of the staging folder when it
            // was linked, and while it is copied otherwise.
            if (c.downloads_elsewhere) {
                EXPECT_EQ(phases(), (std::vector<std::string>{"building 1/3", "failed 1/3"}));
            } else {
                EXPECT_EQ(phases(), (std::vector<std::string>{"building 1/3", "building 2/3", "building 3/3",
                                                              "verifying 0/3", "verifying 1/3", "failed 1/3"}));
            }
            EXPECT_EQ(read(root / "versions" / "1.0" / "data" / "a.pak"), "first pacK");
            EXPECT_EQ(read(root / ".current"), "1.0\n");
            EXPECT_EQ(names_in(root), (std::vector<std::string>{".current", "versions"}));
            EXPECT_EQ(names_in(root / "versions"), std::vector<std::string>{"1.0"});
        }
        EXPECT_TRUE(fs::exists(changed));
    }
}

// An install root counted out in pages: a tmpfs of its own, with the downloads on another tmpfs so
// that nothing is linked, and a release of whole pages ("kPageFiles") that takes exactly its size.
constexpr std::size_t kPage = 4096;
const Files kPageFiles = {{"Torvane.x86_64", std::string(kPage, 'g')}, {"data/a.pak", std::string(2 * kPage, 'a')}};

class PagedVolumes {
public:
    explicit PagedVolumes(const fs::path& temp)
        : small_(temp / "small", "size=256k"), elsewhere_(temp / "elsewhere", "size=256k"), filler_(temp / "small" / "filler") {}
    bool mounted() const { return small_.mounted() && elsewhere_.mounted(); }
    // Fills the install root's tmpfs until exactly `bytes` are free for `folder`.
    void leave_free(const fs::path& folder, std::uint64_t bytes) const {
        fs::remove(filler_);
        const std::uint64_t free = platform::available_bytes(folder).value();
        ASSERT_GE(free, bytes);
        write_text(filler_, std::string(free - bytes, 'f'));
        ASSERT_EQ(platform::available_bytes(folder).value(), bytes);
    }
    void free_all() const { fs::remove(filler_); }

private:
    testing::SmallVolume small_;
    testing::SmallVolume elsewhere_;
    fs::path filler_;
};

// On an install root counted out in pages, free space one page short of the release's size fails before anything is staged; free
// space exactly equal passes. A repair with room for its staging copy and none for the receipt then
// fails as the receipt's write does and keeps the staging folder; a second try on the same full disk
// takes that folder up again, so it gets past the space check and fails the same way; once room is
// made, a third completes, with nothing left behind and the downloads as they were.
TEST_F(InstallTask, OnAFullDiskEqualSpaceIsEnoughAndAKeptStagingFolderNeverBlocksTheNextTry) {
    const PagedVolumes volumes(temp.path());
    if (!volumes.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const Files& files = kPageFiles;
    root = temp / "small" / "game";
    downloads = temp / "elsewhere" / "1.0";
    write_text(root / "versions" / "1.0" / "Torvane.x86_64", files[0].second);
    write_text(root / "versions" / "1.0" / "data" / "a.pak", std::string(2 * kPage, 'x'));  // damaged
    write_text(root / ".current", "1.0\n");
    ready(files[1].second);
    const fs::path download = downloads / (sha256_hex(files[1].second) + ".ready");
    const std::uint64_t size = 3 * kPage;
    auto leave_free = [&](std::uint64_t bytes) { volumes.leave_free(root / "versions", bytes); };
    char attempt = '0';
    auto try_repair = [&] {
        auto in = inputs("1.0", files);
        in.operation_id = std::string(31, 'a') + attempt++;
        store->update([&](InstallSnapshot& r) { r.operation_id = in.operation_id; });
        in.receipt = SignedReleaseReceipt{"{latest}", "latest-sig", "client-files-1.0.json", "{files}", "files-sig"};
        app.clear_events();
        return run(std::move(in));
    };
    auto staging_folders = [&] {
        std::vector<std::string> found;
        for (const std::string& name : names_in(root / "versions"))
            if (name.starts_with(".staging-1.0-")) found.push_back(name);
        return found;
    };
    const std::vector<std::string> staged_and_failed = {"building 1/2",  "building 2/2",  "verifying 0/2",
                                                        "verifying 1/2", "verifying 2/2", "failed 2/2"};
    auto expect_damaged_version_kept = [&] {
        EXPECT_EQ(read(root / "versions" / "1.0" / "data" / "a.pak"), std::string(2 * kPage, 'x'));
        EXPECT_EQ(read(root / ".current"), "1.0\n");
    };

    leave_free(size - kPage);
    EXPECT_EQ(try_repair().message, "There is not enough space to build the staged game version.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::diskFull);
    EXPECT_EQ(phases(), std::vector<std::string>{"failed 0/2"});
    EXPECT_TRUE(staging_folders().empty());
    expect_damaged_version_kept();

    leave_free(size);
    EXPECT_EQ(try_repair().message, "Signed release receipt could not be written.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::installation);
    EXPECT_EQ(phases(), staged_and_failed);
    ASSERT_EQ(staging_folders().size(), 1u);
    const fs::path kept = root / "versions" / staging_folders().front();
    for (const auto& [path, content] : files) EXPECT_EQ(read(kept / path), content) << path;
    expect_damaged_version_kept();

    EXPECT_EQ(platform::available_bytes(root / "versions").value(), 0u);
    EXPECT_EQ(try_repair().message, "Signed release receipt could not be written.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::installation);
    EXPECT_EQ(phases(), staged_and_failed);
    EXPECT_EQ(staging_folders().size(), 2u);
    expect_damaged_version_kept();

    volumes.free_all();
    const InstallSnapshot done = try_repair();
    ASSERT_EQ(done.state, InstallState::completed) << done.message;
    for (const auto& [path, content] : files) {
        EXPECT_EQ(read(root / "versions" / "1.0" / path), content) << path;
        EXPECT_EQ(status_of(root / "versions" / "1.0" / path).links, 1u) << path;
    }
    EXPECT_EQ(names_in(root / "versions" / "1.0" / ".release").size(), 4u);
    EXPECT_EQ(read(root / ".current"), "1.0\n");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{".current", "versions"}));
    EXPECT_EQ(names_in(root / "versions"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(read(download), files[1].second);
}

// Without a receipt (an unsigned release), free space exactly equal to the release's size on an
// install root counted out in pages passes the space check, and the version is staged and verified in it;
// the activation then needs one page more, for the active-version marker, and fails as the
// marker's write does, leaving nothing behind. With that page free, the next try completes from
// the same downloads.
TEST_F(InstallTask, WithoutAReceiptExactlyTheReleasesSizeIsEnoughToStage) {
    const PagedVolumes volumes(temp.path());
    if (!volumes.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const Files& files = kPageFiles;
    root = temp / "small" / "game";
    downloads = temp / "elsewhere" / "1.0";
    fs::create_directories(root / "versions");
    for (const auto& file : files) ready(file.second);
    auto leave_free = [&](std::uint64_t bytes) { volumes.leave_free(root / "versions", bytes); };
    auto try_install = [&] {
        auto in = inputs("1.0", files);
        in.local_version_dir.reset();
        app.clear_events();
        return run(std::move(in));
    };

    leave_free(3 * kPage);
    EXPECT_EQ(try_install().message, "Active version marker could not be written.");
    EXPECT_EQ(phases(), (std::vector<std::string>{"building 1/2", "building 2/2", "verifying 0/2", "verifying 1/2",
                                                  "verifying 2/2", "activating 2/2", "failed 2/2"}));
    EXPECT_EQ(names_in(root), std::vector<std::string>{"versions"});
    EXPECT_TRUE(names_in(root / "versions").empty());

    leave_free(4 * kPage);
    const InstallSnapshot done = try_install();
    ASSERT_EQ(done.state, InstallState::completed) << done.message;
    EXPECT_EQ(platform::available_bytes(root / "versions").value(), 0u);
    for (const auto& [path, content] : files) EXPECT_EQ(read(root / "versions" / "1.0" / path), content) << path;
    EXPECT_EQ(read(root / ".current"), "1.0\n");
    EXPECT_EQ(names_in(root / "versions"), std::vector<std::string>{"1.0"});
    for (const auto& [path, content] : files) EXPECT_EQ(read(downloads / (sha256_hex(content) + ".ready")), content);
}

TEST_F(InstallTask, TooLittleSpaceFailsBeforeAnythingIsStaged) {
    auto in = inputs("1.1", kNew);
    in.total_size = std::numeric_limits<std::uint64_t>::max();
    const InstallSnapshot failed = run(std::move(in));
    EXPECT_EQ(failed.message, "There is not enough space to build the staged game version.");
    expect_old_version_kept();
}

TEST_F(InstallTask, AFailureAfterANewerOperationTookTheRecordLeavesItAlone) {
    auto in = inputs("1.1", {{"data/b.pak", "second, changed"}});  // fails at its first file
    store->update([](InstallSnapshot& r) { r.operation_id = "ffffffffffffffffffffffffffffffff"; });
    const InstallSnapshot before = store->snapshot();
    EXPECT_EQ(run(std::move(in)), before);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(InstallTask, AReceiptNameThatHoldsAFolderIsRefused) {
    auto in = inputs("1.0", kOld);
    in.receipt = SignedReleaseReceipt{"{}", "s", "releases\\client.json", "{}", "s"};
    const InstallSnapshot failed = run(std::move(in));
    EXPECT_EQ(failed.message, "Signed client receipt name is not one safe basename.");
    EXPECT_EQ(read(root / ".current"), "1.0\n");
}

TEST(InstallPaths, JoinAndVerify) {
    EXPECT_EQ(join_staging_path("/r/s", "data\\a.pak").value(), fs::path("/r/s/data/a.pak"));
    EXPECT_FALSE(join_staging_path("/r/s", "../a"));
    testing::TempFolder temp;
    write_text(temp / "f", "abc");
    const PlannedClientFile file{"f", sha256_hex("abc"), 3};
    PlannedClientFile upper = file;
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify_staged_file(temp / "f", file).value(), StagedFileCheck::matches);
    EXPECT_EQ(verify_staged_file(temp / "f", upper).value(), StagedFileCheck::matches);
    EXPECT_EQ(verify_staged_file(temp / "f", {"f", sha256_hex("abd"), 3}).value(), StagedFileCheck::differs);
    EXPECT_EQ(verify_staged_file(temp / "f", {"f", sha256_hex("abc"), 4}).value(), StagedFileCheck::differs);
    EXPECT_EQ(verify_staged_file(temp / "missing", file).value(), StagedFileCheck::differs);
    EXPECT_EQ(verify_staged_file(temp.path(), file).value(), StagedFileCheck::differs);
}

}  // namespace
}  // namespace torvane
