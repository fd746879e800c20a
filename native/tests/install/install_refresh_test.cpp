// An installation followed by refreshes, through the real torvane-cli against nginx: where the
// installation's hard links meet the record of digests. The refreshes after an installation or a
// repair take every file's digest from the record and open none of the files, and a damage that
// keeps a file's size and modification time is still found.
#include <sys/stat.h>

#include "cli_installation.hpp"
#include "support/file_opens.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class InstallThenRefresh : public CliInstallation {
protected:
    fs::path version_folder() const { return root() / "versions" / "2.0"; }

    // Installs the release from `start`; false when the installation did not complete.
    bool install_from(Start start) {
        lay_out(start);
        auto cli = start_cli();
        if (!download_and_apply(*cli)) return false;
        const bool completed = has_state(cli->lines, "install-state", {"completed"});
        cli->finish();
        return completed;
    }

    // The state a refresh answers, and the game files it opened meanwhile (the receipts under
    // ".release" are not game files).
    std::pair<std::string, std::vector<std::string>> refresh_watched(CliDriver& cli) {
        FileOpenWatch watch(version_folder());
        EXPECT_TRUE(watch.watching());
        const json::Value answer = cli.call("refresh_launcher_state");
        std::vector<std::string> opened;
        for (std::string& path : watch.opened())
            if (!path.starts_with(".release/")) opened.push_back(std::move(path));
        return {answer["value"].value("state", answer.dump()), opened};
    }
};

TEST_F(InstallThenRefresh, TheFirstAndSecondRefreshAfterAnInstallationOrARepairOpenNoGameFile) {
    for (const Start start : {Start::nothingInstalled, Start::olderVersionInstalled, Start::sameVersionDamaged}) {
        SCOPED_TRACE(start == Start::nothingInstalled ? "a fresh installation"
                     : start == Start::olderVersionInstalled ? "an update" : "a repair of one file");
        ASSERT_TRUE(install_from(start)) << cli_errors();
        // The first refresh in a new launcher, the second in the same one, the third in another.
        auto cli = start_cli();
        for (int refresh = 1; refresh <= 2; ++refresh) {
            SCOPED_TRACE("refresh " + std::to_string(refresh));
            const auto [state, opened] = refresh_watched(*cli);
            EXPECT_EQ(state, "ready");
            EXPECT_EQ(opened, std::vector<std::string>{});
        }
        cli->finish();
        auto again = start_cli();
        const auto [state, opened] = refresh_watched(*again);
        EXPECT_EQ(state, "ready");
        EXPECT_EQ(opened, std::vector<std::string>{});
        again->finish();
    }
}

TEST_F(InstallThenRefresh, ADamageThatKeepsTheSizeAndModificationTimeIsFoundByTheNextRefresh) {
    const fs::path file = version_folder() / "data" / "b.pak";
    auto stamps_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return std::array<timespec, 2>{info.st_atim, info.st_mtim};
    };
    auto set_stamps = [](const fs::path& path, const std::array<timespec, 2>& times) {
        return ::utimensat(AT_FDCWD, path.c_str(), times.data(), 0) == 0;
    };
    // Each damage gives "second, changed" other bytes of the same length, the old stamps put back.
    struct Case { std::string_view name; std::function<bool(const fs::path&, const std::array<timespec, 2>&)> damage; };
    const Case cases[] = {
        {"changed in place", [&](const fs::path& path, const auto& times) {
             write_text(path, "SECOND, CHANGED");
             return set_stamps(path, times);
         }},
        {"renamed over", [&](const fs::path& path, const auto& times) {
             const fs::path other = path.parent_path() / "other";
             write_text(other, "SECOND, CHANGED");
             if (!set_stamps(other, times)) return false;
             fs::rename(other, path);
             return true;
         }},
        {"made anew", [&](const fs::path& path, const auto& times) {
             fs::remove(path);
             write_text(path, "SECOND, CHANGED");
             return set_stamps(path, times);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(install_from(Start::nothingInstalled)) << cli_errors();
        auto cli = start_cli();
        ASSERT_EQ(refresh_watched(*cli).first, "ready");
        const auto before = stamps_of(file);
        ASSERT_TRUE(c.damage(file, before));
        const auto after = stamps_of(file);
        ASSERT_EQ(fs::file_size(file), std::string_view("second, changed").size());
        ASSERT_EQ(after[1].tv_sec, before[1].tv_sec);
        ASSERT_EQ(after[1].tv_nsec, before[1].tv_nsec);
        const auto [state, opened] = refresh_watched(*cli);
        EXPECT_EQ(state, "repairRequired");
        EXPECT_EQ(opened, std::vector<std::string>{"data/b.pak"}) << "only the damaged file is read";
        cli->finish();
    }
}

}  // namespace
}  // namespace torvane
