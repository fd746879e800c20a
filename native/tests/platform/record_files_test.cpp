#include "platform/record_files.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

// Set by the refused-call runs where no lock of either form is granted.
bool no_lock() { return std::getenv("TORVANE_TEST_MACHINE_LOCK_REFUSED") != nullptr; }

// A record is replaced whole through its draft, the user's own file of mode 0600: a link at the
// record's name is replaced itself, and no draft is left.
TEST(RecordDraft, TheWriterReplacesTheRecordWholeAndLeavesNoDraft) {
    TempFolder temp;
    write_text(temp / "elsewhere", "kept");
    fs::create_symlink(temp / "elsewhere", temp / "record");
    int steps = 0;
    ASSERT_FALSE(replace_own_record(temp / "record", ".draft", R"({"a":1})", [&] {
        ++steps;
        EXPECT_EQ(read_text(temp / ".draft"), R"({"a":1})");
    }));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(read_text(temp / "record"), R"({"a":1})");
    EXPECT_EQ(read_text(temp / "elsewhere"), "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / ".draft")));
    const auto info = path_status(temp / "record", false);
    ASSERT_TRUE(info);
    EXPECT_TRUE(is_own_file(*info));
    EXPECT_EQ(info->mode, 0600u);
    EXPECT_EQ(read_own_record(temp / "record", 100), R"({"a":1})");
}

// A writer stopped between its draft and the rename: while its process lives the draft is its
// writer's and stays; once it has been killed, the draft is removed, and the record never appears.
TEST(RecordDraft, ADraftGoesOnlyOnceItsWritersProcessHasEnded) {
    TempFolder temp;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(ready[0]);
        static_cast<void>(replace_own_record(temp / "record", ".draft", "draft", [&] {
            [[maybe_unused]] auto told = ::write(ready[1], "y", 1);
            for (;;) ::pause();
        }));
        ::_exit(1);
    }
    ::close(ready[1]);
    char told = 'n';
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(remove_abandoned_draft(folder->get(), ".draft"));
    EXPECT_EQ(read_text(temp / ".draft"), "draft");

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Without any lock the writer cannot be told from a gone one: the draft stays.
    EXPECT_EQ(remove_abandoned_draft(folder->get(), ".draft"), !no_lock());
    EXPECT_EQ(fs::exists(temp / ".draft"), no_lock());
    EXPECT_FALSE(fs::exists(temp / "record"));
}

// What is not the user's own draft is left where it is: a link, a file with a second name, a file
// that others may write, a folder.
TEST(RecordDraft, WhatIsNotTheUsersOwnDraftStays) {
    TempFolder temp;
    write_text(temp / "target", "kept");
    fs::create_symlink(temp / "target", temp / ".link");
    fs::create_hard_link(temp / "target", temp / ".second-name");
    write_text(temp / ".open", "open");
    fs::permissions(temp / ".open", fs::perms(0666));
    fs::create_directory(temp / ".folder");
    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);
    for (const char* name : {".link", ".second-name", ".open", ".folder"}) {
        EXPECT_FALSE(remove_abandoned_draft(folder->get(), name)) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp / name))) << name;
    }
    EXPECT_EQ(read_text(temp / "target"), "kept");
}

}  // namespace
}  // namespace torvane::platform
