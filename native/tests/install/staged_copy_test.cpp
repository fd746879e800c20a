// A staged file that cannot be written says so in the one sentence the page shows, and keeps, for
// tests and a debugger, which platform call failed with which system error. The failures are real:
// the test runs its own case again under a seccomp filter that refuses the clone and the kernel's
// copy the way a full or failing disk does.
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "install/staged_copy.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

constexpr std::string_view kExpectedError = "TORVANE_TEST_EXPECTED_COPY_ERROR";

// The case the parent runs under the filter: the download's copy fails with the error the filter
// gives copy_file_range, and the error names the kernel's copy and that error.
TEST(StagedCopyRefused, KeepsTheCallAndTheSystemErrorOfTheFailedCopy) {
    const char* expected = std::getenv(std::string(kExpectedError).c_str());
    if (expected == nullptr) GTEST_SKIP() << "runs only under torvane-refuse-calls";
    testing::TempFolder temp;
    const std::string content = "game bytes";
    testing::write_text(temp / "download.ready", content);
    const PlannedClientFile file{"Game.bin", sha256_hex(content), content.size()};
    auto source = platform::open_regular_file(temp / "download.ready", /*follow_last_link=*/false);
    ASSERT_TRUE(source);

    auto copied = copy_download(source->get(), temp / "Game.bin", 0644, file);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, ErrorKind::installation);
    EXPECT_EQ(copied.error().message, "A staged game file could not be written.");
    ASSERT_TRUE(copied.error().cause);
    EXPECT_EQ(copied.error().cause->call, "kernel_copy");
    EXPECT_EQ(copied.error().cause->error.value(), std::atoi(expected));
    // The cause stays out of the record the page receives.
    EXPECT_EQ(serialize_command_error(copied.error()).dump(),
              R"({"kind":"installation","message":"A staged game file could not be written."})");
}

struct Refusal {
    std::string_view name;
    std::string rule;
    int error;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class StagedCopyCause : public ::testing::TestWithParam<Refusal> {};

TEST_P(StagedCopyCause, TellsAFullDiskFromAFailingOne) {
    const Refusal& refusal = GetParam();
    testing::TempFolder temp;
    std::vector<std::string> command{TORVANE_REFUSE_CALLS_PATH, "FICLONE=EOPNOTSUPP", refusal.rule, "--",
                                     std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=StagedCopyRefused.*"};
    testing::ChildOptions options;
    options.environment = testing::environment_with({std::string(kExpectedError) + "=" + std::to_string(refusal.error)});
    options.output = temp / "out.txt";
    options.errors = temp / "errors.txt";
    EXPECT_EQ(testing::run_child(command, options), 0) << testing::read_text(temp / "out.txt");
    const std::string out = testing::read_text(temp / "out.txt");
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Disks, StagedCopyCause,
                         ::testing::Values(Refusal{"full", "copy_file_range=ENOSPC", ENOSPC},
                                           Refusal{"failing", "copy_file_range=EIO", EIO}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

namespace fs = std::filesystem;

// What the link's observer does between the check and the link, for the case at hand.
fs::path extra_name;
void give_another_name() { fs::create_hard_link(extra_name.parent_path() / "source", extra_name); }

struct LinkCase {
    std::string_view name;
    bool another_name_meanwhile;  // a second process gives the file a name between check and link
    bool linked;
};

// A download is linked only when, once the link is made, it has exactly the names it was checked
// with and the new one: a name given to it between the check and the link (made to happen at the
// observer, where a second launcher's link would come) makes the new name go again.
TEST(LinkWhenUnchanged, KeepsTheLinkOnlyWithExactlyTheNamesItMade) {
    const LinkCase cases[] = {{"nothing meanwhile", false, true}, {"another name meanwhile", true, false}};
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder temp;
        testing::write_text(temp / "downloads" / "source", "bytes");
        fs::permissions(temp / "downloads" / "source", fs::perms(0644));
        fs::create_directories(temp / "staging");
        extra_name = temp / "downloads" / "other-root-copy";
        set_link_observer(c.another_name_meanwhile ? give_another_name : nullptr);
        auto folder = platform::open_folder(temp / "downloads", false);
        ASSERT_TRUE(folder);
        const auto chosen = platform::path_status(temp / "downloads" / "source", /*follow_last_link=*/false);
        ASSERT_TRUE(chosen);
        const bool linked = link_when_unchanged(folder->get(), "source", *chosen, temp / "staging" / "file", 0644, 1);
        set_link_observer(nullptr);
        EXPECT_EQ(linked, c.linked);
        EXPECT_EQ(fs::exists(temp / "staging" / "file"), c.linked);
        EXPECT_EQ(fs::hard_link_count(temp / "downloads" / "source"), 2u);
    }
}

}  // namespace
}  // namespace torvane
