// The real launcher binary started with the readiness switch.
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "built_config.hpp"
#include "support/child_process.hpp"
#include "support/run_binary.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

class ReadinessBinary : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("torvane-readiness-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    // Runs the launcher with `arguments` after its program path, or in place of it when asked.
    int run(std::vector<std::string> arguments, bool replace_program_path = false) const {
        const std::string launcher = testing::binary_dir() + "/app/torvane-launcher";
        if (!replace_program_path) arguments.insert(arguments.begin(), launcher);
        testing::ChildOptions options;
        options.program = launcher;
        options.environment = {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string()};
        return testing::run_child(std::move(arguments), options);
    }

    bool home_is_empty() const { return fs::is_empty(home_); }

    fs::path home_;
};

int expected_ready_code() { return built_config().channel == ReleaseChannel::development ? 23 : 0; }

TEST_F(ReadinessBinary, SwitchInAnyPositionSelectsReadinessAndTouchesNothing) {
    const std::vector<std::vector<std::string>> placements = {
        {"--release-readiness"},
        {"--release-readiness", "--other", "x"},
        {"--other", "--release-readiness", "x"},
        {"--other", "x", "--release-readiness"},
    };
    for (const auto& arguments : placements) {
        SCOPED_TRACE(arguments.size());
        EXPECT_EQ(run(arguments), expected_ready_code());
        EXPECT_TRUE(home_is_empty()) << "readiness mode created a file or folder";
    }
}

TEST_F(ReadinessBinary, ProgramPathEqualToTheSwitchSelectsReadiness) {
    EXPECT_EQ(run({"--release-readiness", "x"}, true), expected_ready_code());
    EXPECT_TRUE(home_is_empty());
}

TEST_F(ReadinessBinary, OtherSpellingsStartTheLauncherNormally) {
    // The environment has no display, so a normal start stops at once with "failed to run Torvane
    // launcher" and a failure status; what matters is that it is not a readiness code.
    const std::vector<std::string> spellings = {"--release-readiness=1", "--Release-Readiness", "release-readiness",
                                                "--release-readiness "};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const int code = run({spelling});
        EXPECT_NE(code, -1) << "did not exit normally";
        EXPECT_NE(code, 0);
        EXPECT_NE(code, 23);
    }
}

}  // namespace
}  // namespace torvane
