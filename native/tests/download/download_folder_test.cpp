#include "download/download_folder.hpp"

#include <gtest/gtest.h>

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
        remove_activated_downloads(lock->folder(), nullptr, [] {});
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

}  // namespace
}  // namespace torvane
