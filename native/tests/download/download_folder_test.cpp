#include "download/download_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::write_text;

// A download folder of version 2.0 holding one file's ready copy and resume record, an install root
// whose active version is 2.0, and the record an installation leaves before its activation.
class InstalledDownloadsRecord : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(root / ".current", "2.0\n");
        write_text(folder / download_ready_name(digest), "bytes");
        write_text(folder / download_record_name(digest), R"({"etag":null,"lastModified":null})");
    }

    // Carries out the folder's records as its next holder does.
    void remove_as_next_holder() {
        auto lock = lock_download_folder(folder);
        ASSERT_TRUE(lock);
        remove_activated_downloads(lock->folder(), root, nullptr, [] {});
    }

    bool downloads_kept() const {
        return std::filesystem::exists(folder / download_ready_name(digest)) &&
               std::filesystem::exists(folder / download_record_name(digest));
    }

    // A record's text with `members` after the three paths, for records written by hand.
    std::string record_text(std::string_view members) const {
        return R"({"installRoot":")" + root.string() + R"(","version":"2.0","staging":")" + staging.string() + "\"" +
               std::string(members) + "}";
    }

    testing::TempFolder temp;
    std::filesystem::path root = temp / "game";
    std::filesystem::path staging = root / "versions" / ".staging-op";
    std::filesystem::path folder = temp / "downloads" / "2.0";
    std::string digest = std::string(64, 'a');
    std::filesystem::path record = folder / ".installed-op";
};

TEST_F(InstalledDownloadsRecord, ItsDownloadsGoOnlyOnceItsVersionIsActive) {
    enum class Root { active, otherVersionActive, stagingLeft };
    struct Case {
        std::string_view name;
        Root root;
        bool removed;
    };
    const Case cases[] = {
        {"the version is active and its staging folder gone", Root::active, true},
        {"another version is active", Root::otherVersionActive, false},
        {"the staging folder is still there", Root::stagingLeft, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::filesystem::remove_all(staging);
        if (c.root == Root::otherVersionActive) write_text(root / ".current", "1.0\n");
        if (c.root == Root::stagingLeft) std::filesystem::create_directories(staging);
        ASSERT_TRUE(record_installed_downloads(folder, "op", root, "2.0", staging, {digest}, [] {}));
        remove_as_next_holder();
        EXPECT_EQ(!downloads_kept(), c.removed);
        EXPECT_EQ(!std::filesystem::exists(record), c.removed);
    }
}

TEST_F(InstalledDownloadsRecord, ARecordWithAnyFaultRemovesNothing) {
    struct Case {
        std::string_view name;
        std::string text;
        bool removed;
    };
    const std::string digests = R"(,"digests":[")" + digest + R"("])";
    const Case cases[] = {
        {"a whole record", record_text(digests), true},
        {"members it does not know, nested, are passed over", record_text(digests + R"(,"later":{"a":[1,{"b":null}]})"),
         true},
        {"no digests", record_text(""), false},
        {"digests that are not a list", record_text(R"(,"digests":")" + digest + "\""), false},
        {"a digest too short", record_text(R"(,"digests":[")" + digest.substr(1) + R"("])"), false},
        {"a digest in capitals", record_text(R"(,"digests":[")" + std::string(64, 'A') + R"("])"), false},
        {"a digest that is a number", record_text(R"(,"digests":[1])"), false},
        {"a key twice", record_text(digests + R"(,"version":"2.0")"), false},
        {"digests twice", record_text(digests + digests), false},
        {"a version that is a number",
         R"({"installRoot":")" + root.string() + R"(","version":2,"staging":")" + staging.string() + "\"" + digests +
             "}",
         false},
        {"no install root", R"({"version":"2.0","staging":")" + staging.string() + "\"" + digests + "}", false},
        {"cut short", record_text(digests).substr(0, 40), false},
        {"something after the record", record_text(digests) + "{}", false},
        {"a list, not a record", "[" + record_text(digests) + "]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        write_text(record, c.text);
        remove_as_next_holder();
        EXPECT_EQ(!downloads_kept(), c.removed);
        EXPECT_EQ(!std::filesystem::exists(record), c.removed);
    }
}

// Only a record that is this user's own file and names the install root the caller works on is
// carried out; any other is left where it is, with the files it names.
TEST_F(InstalledDownloadsRecord, OnlyARecordOfThisUserForThisInstallRootRemovesAnything) {
    enum class Make { own, writableByOthers, writableByGroup, anotherUser, secondName, anotherRoot };
    struct Case {
        std::string_view name;
        Make make;
        bool removed;
    };
    const Case cases[] = {
        {"this user's record of this root", Make::own, true},
        {"a record others may write", Make::writableByOthers, false},
        {"a record its group may write", Make::writableByGroup, false},
        {"another user's record", Make::anotherUser, false},
        {"a record with a second name outside", Make::secondName, false},
        {"a record of another install root, whose active version is 2.0 too", Make::anotherRoot, false},
    };
    const std::filesystem::path other_root = temp / "other-game";
    write_text(other_root / ".current", "2.0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make == Make::anotherUser && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        SetUp();
        std::filesystem::remove(temp / "second-name");
        const std::filesystem::path named_root = c.make == Make::anotherRoot ? other_root : root;
        ASSERT_TRUE(record_installed_downloads(folder, "op", named_root, "2.0", staging, {digest}, [] {}));
        if (c.make == Make::writableByOthers) std::filesystem::permissions(record, std::filesystem::perms(0646));
        if (c.make == Make::writableByGroup) std::filesystem::permissions(record, std::filesystem::perms(0664));
        if (c.make == Make::anotherUser) { ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0); }
        if (c.make == Make::secondName) std::filesystem::create_hard_link(record, temp / "second-name");
        remove_as_next_holder();
        EXPECT_EQ(!downloads_kept(), c.removed);
        EXPECT_EQ(!std::filesystem::exists(record), c.removed);
    }
}

// What a stop left in any version's folder goes at the next look, except in the folders of the
// versions still being fetched or installed.
TEST_F(InstalledDownloadsRecord, LeftDownloadsGoFromEveryFolderButThoseOfVersionsInUse) {
    for (const bool in_use : {false, true}) {
        SCOPED_TRACE(in_use ? "2.0 is in use" : "2.0 is not in use");
        SetUp();
        ASSERT_TRUE(record_installed_downloads(folder, "op", root, "2.0", staging, {digest}, [] {}));
        const std::filesystem::path other = folder.parent_path() / "3.0";
        write_text(other / download_ready_name(digest), "bytes");
        const std::vector<std::string> kept = in_use ? std::vector<std::string>{"2.0"} : std::vector<std::string>{};
        remove_left_installed_downloads(folder.parent_path(), root, kept, [] {});
        EXPECT_EQ(downloads_kept(), in_use);
        EXPECT_EQ(std::filesystem::exists(record), in_use);
        // A folder without a record is not touched.
        EXPECT_TRUE(std::filesystem::exists(other / download_ready_name(digest)));
    }
}

// Drafts of either record that a stop left (no writer holds them) go with the next holder of the
// folder alone, or with the next look for what stops left in a version's folder nobody uses;
// the records and downloads beside them stay.
TEST_F(InstalledDownloadsRecord, AbandonedDraftsOfEitherRecordGoWithTheFoldersNextHolder) {
    const std::string drafts[] = {download_record_draft_name(digest), ".installing-op"};
    for (const bool by_left_look : {false, true}) {
        SCOPED_TRACE(by_left_look ? "the look for what stops left" : "the folder's next holder");
        std::filesystem::remove_all(folder);
        SetUp();
        for (const auto& draft : drafts) write_text(folder / draft, "a draft whose writer stopped");
        if (by_left_look) remove_left_installed_downloads(folder.parent_path(), root, {}, [] {});
        else remove_as_next_holder();
        for (const auto& draft : drafts) EXPECT_FALSE(std::filesystem::exists(folder / draft)) << draft;
        EXPECT_TRUE(downloads_kept());
    }
}

}  // namespace
}  // namespace torvane
