/*
 * Tests the launcher's settings store: where each release channel keeps its data, how strictly the
 * settings file is read, which values the rules accept, and the exact bytes a save writes. Most
 * tests use the SettingsFile fixture, whose DataHome gives each test its own data home. They
 * either write raw text at file() and read it back through load_settings, or save through
 * update_settings and compare what lands on disk. The helpers build valid or slightly broken
 * records from settings_to_json(valid_settings()), so the written form is the baseline every case
 * departs from. Refusals are compared as whole launcher_error values, so both the kind and the
 * message are fixed.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_folder.hpp"

namespace torvane::settings {
namespace {

using testing::DataHome;
using testing::read_text;
using testing::write_text;

// Every fixture test reads and writes the preview channel's files. The channel test below shows
// that development uses the same folders.
constexpr auto kPreview = ReleaseChannel::preview;

// The only field set is an absolute install root; the rest keep their LauncherSettings defaults.
// The "valid" rule case shows this record passes validate_settings, and loaded records are
// compared against it throughout.
LauncherSettings valid_settings() {
    LauncherSettings s;
    s.installRoot = "/srv/games/torvane";
    return s;
}

// Returns the compact written form with one key's value replaced by raw text, so the file can hold
// values no LauncherSettings could. An empty key returns the form unchanged. The old value is
// taken to end at the next comma or closing brace, so the key must be present and its value a
// scalar whose text holds neither. For example, key "textScale" with raw "1e2" turns
// "textScale":100 into "textScale":1e2.
std::string settings_text_with(std::string_view key, std::string_view raw_value) {
    auto doc = settings_to_json(valid_settings());
    auto text = json::dump_compact(doc);
    if (key.empty()) return text;
    const std::string needle = "\"" + std::string(key) + "\":";
    const auto at = text.find(needle) + needle.size();
    const auto end = text.find_first_of(",}", at);
    return text.substr(0, at) + std::string(raw_value) + text.substr(end);
}

// Writes the compact form with one key erased from the tree, for the missing-key cases.
std::string without_key(std::string_view key) {
    auto doc = settings_to_json(valid_settings());
    doc.erase(std::string(key));
    return json::dump_compact(doc);
}

// Fixture for tests that touch the settings file. file() is where load_settings and
// update_settings find the preview settings, and store() puts exact bytes there, so reads can be
// tested on text no save would produce.
class SettingsFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home.launcher_data() / "settings.json"; }
    void store(std::string_view bytes) const { write_text(file(), bytes); }
    DataHome home;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    // With no settings file, loading returns the channel defaults, and the default install root is
    // derived from the data home.
    auto loaded = load_settings(kPreview);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->installRoot, (home.path() / "Torvane" / "Game-Preview").string());
    EXPECT_EQ(loaded->bandwidthLimitKbps, 0u);
    EXPECT_EQ(loaded->updateWindow, "02:00-08:00");
    EXPECT_EQ(loaded->launchBehavior, "minimize");
    EXPECT_EQ(loaded->language, "English");
    EXPECT_EQ(loaded->textScale, 100);
    // Loading must not create the data folder or a default file; only a save creates the folder.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Torvane"));
}

// A player's data and game stay where earlier builds of the channel put them.
TEST_F(SettingsFile, EveryChannelUsesItsOwnFolders) {
    struct Case { ReleaseChannel channel; std::string_view data_folder; std::string_view install_folder; };
    // Development shares the preview folders, so only stable uses the plain folder names.
    // Downloads always sit inside the channel's data folder.
    constexpr Case kCases[] = {
        {ReleaseChannel::development, "Launcher-Preview", "Game-Preview"},
        {ReleaseChannel::preview, "Launcher-Preview", "Game-Preview"},
        {ReleaseChannel::stable, "Launcher", "Game"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(channel_name(c.channel));
        auto data = launcher_data_directory(c.channel);
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, home.path() / "Torvane" / c.data_folder);
        EXPECT_EQ(*downloads_directory(c.channel), *data / "downloads");
        EXPECT_EQ(default_settings(c.channel)->installRoot, (home.path() / "Torvane" / c.install_folder).string());
    }
}

TEST(SettingsDataFolder, WithoutAnAbsoluteDataHomeEveryPathFails) {
    struct Case { const char* name; std::optional<std::string> xdg; std::optional<std::string> home; bool available; };
    // An absolute XDG_DATA_HOME is used. A relative one is passed over in favour of an absolute
    // HOME. With no absolute candidate, or with bytes that are not valid UTF-8, no data home is
    // available.
    const Case cases[] = {
        {"XDG_DATA_HOME wins", "/data", "/home/p", true},
        {"relative XDG_DATA_HOME falls back to HOME", "data", "/home/p", true},
        {"neither set", std::nullopt, std::nullopt, false},
        {"relative HOME only", std::nullopt, "home", false},
        {"empty values", "", "", false},
        {"not valid UTF-8", "/d\xFF", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        testing::ScopedEnv home("HOME", c.home);
        auto loaded = load_settings(kPreview);
        EXPECT_EQ(loaded.has_value(), c.available);
        // Without a data home, loading fails with a configuration error, and saving and asking for
        // the install root fail too. Only the load's message is compared.
        if (!c.available) {
            EXPECT_EQ(loaded.error(), launcher_error(ErrorKind::configuration, "Local application data is unavailable."));
            EXPECT_FALSE(update_settings(kPreview, valid_settings()));
            EXPECT_FALSE(configured_install_root(kPreview));
        }
    }
}

TEST_F(SettingsFile, ReadingIsStrict) {
    struct Case { std::string_view name; std::string text; bool loads; };
    // good is the unmodified written form. Several cases drop its opening brace with substr(1) and
    // put a new first member in front.
    const std::string good = settings_text_with("", "");
    // Unknown keys are tolerated, but the whole document must still be strict JSON. That means no
    // byte-order mark, no duplicate key at any depth, only valid UTF-8, integers written as plain
    // digits within each field's type, and nothing but white space after the object. For nesting,
    // the outer object plus 255 arrays loads and one more level does not. "-0" is accepted for an
    // unsigned field while "-1" is not.
    const Case cases[] = {
        {"the written form", good, true},
        {"an extra key of another name", "{\"theme\":\"dark\"," + good.substr(1), true},
        {"byte-order mark", "\xEF\xBB\xBF" + good, false},
        {"a key twice", "{\"language\":\"English\"," + good.substr(1), false},
        {"a key missing", without_key("textScale"), false},
        {"a string for a number", settings_text_with("bandwidthLimitKbps", "\"5\""), false},
        {"a fraction", settings_text_with("bandwidthLimitKbps", "5.0"), false},
        {"an exponent", settings_text_with("textScale", "1e2"), false},
        {"negative", settings_text_with("bandwidthLimitKbps", "-1"), false},
        {"past 32 bits", settings_text_with("bandwidthLimitKbps", "4294967296"), false},
        {"text scale past 16 bits", settings_text_with("textScale", "65636"), false},
        {"a number for a boolean", settings_text_with("highContrast", "1"), false},
        {"something after the object", good + " {}", false},
        {"white space after the object", good + " \n", true},
        {"not an object", "[]", false},
        {"minus zero for a number", settings_text_with("bandwidthLimitKbps", "-0"), true},
        {"an extra key holding nested values", "{\"theme\":{\"a\":[1,{\"b\":null}]}," + good.substr(1), true},
        {"an extra key whose object has a key twice", "{\"theme\":{\"a\":1,\"a\":2}," + good.substr(1), false},
        {"an extra key whose text is not UTF-8", "{\"theme\":\"\xC0\xAF\"," + good.substr(1), false},
        {"an extra key nested to the limit",
         "{\"theme\":" + std::string(255, '[') + std::string(255, ']') + "," + good.substr(1), true},
        {"an extra key nested past the limit",
         "{\"theme\":" + std::string(256, '[') + std::string(256, ']') + "," + good.substr(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.text);
        auto loaded = load_settings(kPreview);
        EXPECT_EQ(loaded.has_value(), c.loads);
        // Every parse or type fault gives this same settings error, whatever its cause.
        if (!c.loads) {
            EXPECT_EQ(loaded.error(), launcher_error(ErrorKind::settings, "Launcher settings are invalid."));
        }
    }
}

// A settings file the launcher wrote is a few hundred bytes; 64 KiB is read, and no byte more.
TEST_F(SettingsFile, AFileIsReadUpToItsLimitAndRefusedPastIt) {
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string good = settings_text_with("", "");
    // padded(n) appends spaces until the file is exactly n bytes, so n must be at least
    // good.size().
    const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
    // 8*1024*1024/3 = 2,796,202 copies of "[]," between the outer brackets make 8,388,610 bytes
    // that nest only two deep, so this case is refused for its size, not its depth.
    const std::string nested = [] {
        std::string text = "[";
        for (int i = 0; i < 8 * 1024 * 1024 / 3; ++i) text += "[],";
        return text + "[]]";
    }();
    struct Case { std::string_view name; std::string text; bool loads; };
    // The limit is inclusive: 65,536 bytes load and 65,537 do not. This holds even when the extra
    // byte is trailing white space the parser would accept, and when leading blanks push the
    // record so that it ends on that last byte.
    const Case cases[] = {
        {"just under the limit", padded(kLimit - 1), true},
        {"at the limit", padded(kLimit), true},
        {"one byte over", padded(kLimit + 1), false},
        {"a record whose last byte is over", std::string(kLimit + 1 - good.size(), ' ') + good, false},
        {"8 MiB of nested empty arrays", nested, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.text);
        auto loaded = load_settings(kPreview);
        EXPECT_EQ(loaded.has_value(), c.loads);
        // A file within the limit loads to exactly valid_settings, so padding never changes the
        // record.
        if (c.loads) {
            EXPECT_EQ(*loaded, valid_settings());
        } else {
            EXPECT_EQ(loaded.error(), launcher_error(ErrorKind::settings, "Launcher settings are invalid."));
        }
    }
}

TEST_F(SettingsFile, ReorderedKeysLoad) {
    json::Value reordered = json::Value::object();
    const auto doc = settings_to_json(valid_settings());
    // Members are copied out, inserted in reverse, and written with four-space indentation, so the
    // file differs from the saved form in layout and in insertion order.
    std::vector<std::pair<std::string, json::Value>> members;
    for (const auto& item : doc.items()) members.emplace_back(item.key(), item.value());
    for (auto m = members.rbegin(); m != members.rend(); ++m) reordered[m->first] = m->second;
    store(reordered.dump(4));
    auto loaded = load_settings(kPreview);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, valid_settings());
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsReportedAsSuch) {
    std::filesystem::create_directories(file());  // a folder named settings.json
    // A path that exists but cannot be read as a file gets the "could not be read" message,
    // distinct from the one for invalid content.
    EXPECT_EQ(load_settings(kPreview).error(), launcher_error(ErrorKind::settings, "Launcher settings could not be read."));
}

TEST_F(SettingsFile, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
    std::filesystem::create_directories(home.launcher_data());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open or read. The refusal must come back promptly
    // with the unreadable message; a blocking loader would hang here instead of failing.
    EXPECT_EQ(load_settings(kPreview).error(), launcher_error(ErrorKind::settings, "Launcher settings could not be read."));
}

TEST_F(SettingsFile, AStoredValueThatBreaksARuleFailsEveryReader) {
    // The file parses because "english" is a string, but validation refuses it: language matches
    // by letter case. Each reader validates after parsing and returns the validation error itself,
    // not the invalid-settings one.
    store(settings_text_with("language", "\"english\""));
    const auto refused = launcher_error(ErrorKind::validation, "Language is not supported.");
    EXPECT_EQ(load_settings(kPreview).error(), refused);
    EXPECT_EQ(configured_install_root(kPreview).error(), refused);
    EXPECT_EQ(load_download_settings(kPreview).error(), refused);
}

// One validate_settings case: change turns valid_settings into the record under test.
struct RuleCase {
    std::string_view name;
    void (*change)(LauncherSettings&);
    std::string_view message;  // empty: accepted
};

// The page's record is read by the file's reader; a refusal names the first faulty key in record
// order in the words of the typed reads of a tree.
TEST(SettingsRecord, ARefusalNamesTheFirstFaultInRecordOrder) {
    // detail holds only the part of the error that names the key and the fault. An empty detail
    // means the record must read back as valid_settings.
    struct Case { std::string_view name; std::function<void(json::Value&)> change; std::string_view detail; };
    // In "the earlier of two faults", textScale is erased and updateWindow is given a number.
    // updateWindow comes earlier in the written order, so its fault is the one reported.
    const Case cases[] = {
        {"valid", [](json::Value&) {}, ""},
        {"one key missing", [](json::Value& v) { v.erase("language"); }, "\"language\" is missing"},
        {"the earlier of two faults", [](json::Value& v) { v.erase("textScale"); v["updateWindow"] = 1; },
         "\"updateWindow\" is not a string"},
        {"not a boolean", [](json::Value& v) { v["reducedMotion"] = "true"; }, "\"reducedMotion\" is not a boolean"},
        {"a fraction", [](json::Value& v) { v["textScale"] = 100.0; }, "\"textScale\" is not an integer"},
        {"a text for a number", [](json::Value& v) { v["textScale"] = "100"; }, "\"textScale\" is not an integer"},
        {"negative", [](json::Value& v) { v["bandwidthLimitKbps"] = -1; }, "\"bandwidthLimitKbps\" is negative"},
        {"past its type", [](json::Value& v) { v["textScale"] = 65536; }, "\"textScale\" is out of range"},
        {"an unknown key", [](json::Value& v) { v["other"] = json::Value::array({1, {{"a", nullptr}}}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value record = settings_to_json(valid_settings());
        c.change(record);
        auto read = read_settings_record(record);
        EXPECT_EQ(read.has_value(), c.detail.empty());
        if (read) {
            EXPECT_EQ(*read, valid_settings());
        } else {
            EXPECT_EQ(read.error().detail, c.detail);
        }
    }
    // A tree that is not an object is refused with its own detail.
    EXPECT_EQ(read_settings_record(json::Value::array()).error().detail, "not an object");
}

TEST(SettingsRules, EachRuleInItsOrder) {
    // Each case breaks one rule of valid_settings, except the last. The install root is trimmed of
    // blanks only for the absolute-path check, while its 240-byte limit counts the untrimmed text:
    // "/" plus 238 letters plus two spaces is 241 bytes and fails, although trimming would leave
    // 239. A Windows drive path does not count as absolute. Launch behaviour and language must
    // match in letter case. The update window is checked only for its HH:MM-HH:MM shape with ASCII
    // digits, not for real times.
    const RuleCase cases[] = {
        {"valid", [](LauncherSettings&) {}, ""},
        {"relative install root", [](LauncherSettings& s) { s.installRoot = "games/torvane"; }, "Install location must be an absolute path."},
        {"empty install root", [](LauncherSettings& s) { s.installRoot = ""; }, "Install location must be an absolute path."},
        {"Windows drive path", [](LauncherSettings& s) { s.installRoot = "C:\\Games"; }, "Install location must be an absolute path."},
        {"leading blank is trimmed for the check", [](LauncherSettings& s) { s.installRoot = " /games"; }, ""},
        {"240 bytes", [](LauncherSettings& s) { s.installRoot = "/" + std::string(239, 'a'); }, ""},
        {"241 bytes", [](LauncherSettings& s) { s.installRoot = "/" + std::string(240, 'a'); }, "Install location must be an absolute path."},
        {"240 bytes counted untrimmed", [](LauncherSettings& s) { s.installRoot = "/" + std::string(238, 'a') + "  "; }, "Install location must be an absolute path."},
        {"limit 10,000,000", [](LauncherSettings& s) { s.bandwidthLimitKbps = 10'000'000; }, ""},
        {"limit 10,000,001", [](LauncherSettings& s) { s.bandwidthLimitKbps = 10'000'001; }, "Download limit is too high."},
        {"launch behaviour keepOpen", [](LauncherSettings& s) { s.launchBehavior = "keepOpen"; }, ""},
        {"launch behaviour in other case", [](LauncherSettings& s) { s.launchBehavior = "KeepOpen"; }, "Launch behavior is invalid."},
        {"Svenska", [](LauncherSettings& s) { s.language = "Svenska"; }, ""},
        {"language in lower case", [](LauncherSettings& s) { s.language = "english"; }, "Language is not supported."},
        {"text scale 125", [](LauncherSettings& s) { s.textScale = 125; }, ""},
        {"text scale 105", [](LauncherSettings& s) { s.textScale = 105; }, "Text scale is not supported."},
        {"digits are not range-checked", [](LauncherSettings& s) { s.updateWindow = "24:99-99:99"; }, ""},
        {"one-digit hour", [](LauncherSettings& s) { s.updateWindow = "2:00-08:00"; }, "Update window must use HH:MM-HH:MM."},
        {"wrong separator", [](LauncherSettings& s) { s.updateWindow = "02:00~08:00"; }, "Update window must use HH:MM-HH:MM."},
        {"non-ASCII digit", [](LauncherSettings& s) { s.updateWindow = "02:00-08:0\xD9"; }, "Update window must use HH:MM-HH:MM."},
        {"only the first broken rule is reported", [](LauncherSettings& s) {
             // All four of these fields break a rule, yet the download-limit message is reported.
             // So the bandwidth limit is checked before the update window, language and text
             // scale.
             s.textScale = 1;
             s.language = "x";
             s.updateWindow = "";
             s.bandwidthLimitKbps = 20'000'000;
         }, "Download limit is too high."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherSettings s = valid_settings();
        c.change(s);
        auto result = validate_settings(s);
        // An empty message means accepted. Otherwise the error must be of the validation kind and
        // carry exactly that message.
        if (c.message.empty()) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), launcher_error(ErrorKind::validation, c.message));
        }
    }
}

TEST_F(SettingsFile, SavedFileIsByteExact) {
    LauncherSettings s = valid_settings();
    // The root has a leading blank, quotes, a backslash and two non-ASCII bytes. The quotes and
    // backslash are escaped, the other bytes are written as they are, and the blank is kept
    // because trimming applies only to the check.
    s.installRoot = " /games/with \"quotes\" and \\ and \xC3\xA9";
    s.textScale = 110;
    auto saved = update_settings(kPreview, s);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, s);
    // The written form uses a two-space indent, a space after each colon, keys in a fixed order,
    // and no newline after the closing brace.
    const std::string expected =
        "{\n"
        "  \"installRoot\": \" /games/with \\\"quotes\\\" and \\\\ and \xC3\xA9\",\n"
        "  \"bandwidthLimitKbps\": 0,\n"
        "  \"downloadWhilePlaying\": true,\n"
        "  \"automaticUpdates\": true,\n"
        "  \"updateWindow\": \"02:00-08:00\",\n"
        "  \"startWithWindows\": false,\n"
        "  \"launchBehavior\": \"minimize\",\n"
        "  \"notificationsEnabled\": true,\n"
        "  \"notifyUpdates\": true,\n"
        "  \"notifyMaintenance\": true,\n"
        "  \"language\": \"English\",\n"
        "  \"reducedMotion\": false,\n"
        "  \"highContrast\": false,\n"
        "  \"textScale\": 110\n"
        "}";
    EXPECT_EQ(read_text(file()), expected);
    // The temporary name that saving writes through is gone once the save succeeds.
    EXPECT_FALSE(std::filesystem::exists(home.launcher_data() / "settings.json.tmp"));

    // A second save of the same record rewrites identical bytes. Both readers return it unchanged,
    // with the install root still carrying its leading blank.
    ASSERT_TRUE(update_settings(kPreview, s));
    EXPECT_EQ(read_text(file()), expected);
    EXPECT_EQ(load_settings(kPreview).value(), s);
    EXPECT_EQ(configured_install_root(kPreview).value(), std::filesystem::path(s.installRoot));
}

TEST_F(SettingsFile, AnUnknownKeyIsDroppedAtTheNextSave) {
    // Unknown keys are accepted on load but have no field in LauncherSettings, so the next save
    // writes only the known keys.
    store("{\"theme\":\"dark\"," + settings_text_with("", "").substr(1));
    auto loaded = load_settings(kPreview);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(update_settings(kPreview, *loaded));
    EXPECT_EQ(read_text(file()).find("theme"), std::string::npos);
}

TEST_F(SettingsFile, AnInvalidRecordIsNotWritten) {
    LauncherSettings s = valid_settings();
    s.textScale = 105;
    EXPECT_EQ(update_settings(kPreview, s).error(), launcher_error(ErrorKind::validation, "Text scale is not supported."));
    // Validation runs before anything touches the disk: a refused record leaves even the data
    // folder uncreated.
    EXPECT_FALSE(std::filesystem::exists(home.launcher_data()));
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(update_settings(kPreview, valid_settings()));
    // The first save makes the file whose bytes must survive the failed one.
    const std::string before = read_text(file());
    std::filesystem::create_directories(home.launcher_data() / "settings.json.tmp");  // cannot be opened for writing
    LauncherSettings changed = valid_settings();
    changed.bandwidthLimitKbps = 512;
    EXPECT_EQ(update_settings(kPreview, changed).error(),
              launcher_error(ErrorKind::settings, "Launcher settings could not be written."));
    // The old file keeps its bytes, so settings.json is replaced only after the temporary file has
    // been written.
    EXPECT_EQ(read_text(file()), before);
}

// A link left at the temporary name is never written through: the save is refused, the file it
// points to and "settings.json" keep their bytes, and the link is tidied away so the next save works.
TEST_F(SettingsFile, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
    ASSERT_TRUE(update_settings(kPreview, valid_settings()));
    const std::string before = read_text(file());
    write_text(home.path() / "elsewhere.txt", "elsewhere");
    std::filesystem::create_symlink(home.path() / "elsewhere.txt", home.launcher_data() / "settings.json.tmp");
    LauncherSettings changed = valid_settings();
    changed.bandwidthLimitKbps = 512;
    EXPECT_EQ(update_settings(kPreview, changed).error(),
              launcher_error(ErrorKind::settings, "Launcher settings could not be written."));
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(read_text(home.path() / "elsewhere.txt"), "elsewhere");
    EXPECT_FALSE(std::filesystem::is_symlink(home.launcher_data() / "settings.json.tmp"));
    // The refused save removed the link, so this save succeeds and stores the changed record.
    ASSERT_TRUE(update_settings(kPreview, changed));
    EXPECT_EQ(load_settings(kPreview).value(), changed);
}

TEST_F(SettingsFile, DataFolderThatCannotBeCreated) {
    // A regular file where the Torvane folder belongs makes creating the data folder fail, and
    // that failure has its own message.
    write_text(home.path() / "Torvane", "a file where the folder belongs");
    EXPECT_EQ(update_settings(kPreview, valid_settings()).error(),
              launcher_error(ErrorKind::settings, "Launcher settings directory could not be created."));
}

TEST_F(SettingsFile, AFailedActivationKeepsEverySavedSetting) {
    LauncherSettings saved = valid_settings();
    saved.bandwidthLimitKbps = 2048;
    saved.language = "Svenska";
    ASSERT_TRUE(update_settings(kPreview, saved));
    const std::string before = read_text(file());

    LauncherSettings changed = saved;
    changed.bandwidthLimitKbps = 0;
    // update_settings accepts the move that puts the temporary file in place as a third argument.
    // This one refuses every move, so the save fails only at its last step.
    auto refuse_move = [](const std::filesystem::path&, const std::filesystem::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    EXPECT_EQ(update_settings(kPreview, changed, refuse_move).error(),
              launcher_error(ErrorKind::settings, "Launcher settings could not be activated."));
    // After the failed activation, the old file and saved record remain and no temporary file is
    // left behind.
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(load_settings(kPreview).value(), saved);
    EXPECT_FALSE(std::filesystem::exists(home.launcher_data() / "settings.json.tmp"));
}

// The same fault made by the file system itself: an immutable "settings.json" cannot be replaced,
// even by root. Needs a file system with attributes (ext4 here) and the right to set them.
TEST_F(SettingsFile, AnImmutableSettingsFileIsKeptWhenTheMoveFails) {
    LauncherSettings saved = valid_settings();
    saved.textScale = 125;
    ASSERT_TRUE(update_settings(kPreview, saved));
    // The file is opened read-only to get and set its attribute flags. The test skips where the
    // file system or the process cannot do this.
    platform::UniqueFd fd(::open(file().c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file attributes here";
    int immutable = flags | FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &immutable) != 0) GTEST_SKIP() << "cannot set the immutable attribute";

    LauncherSettings changed = saved;
    changed.textScale = 100;
    auto result = update_settings(kPreview, changed);
    ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);

    // The flags were restored before this assertion, so a failing assertion cannot leave the file
    // immutable.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), launcher_error(ErrorKind::settings, "Launcher settings could not be activated."));
    EXPECT_EQ(load_settings(kPreview).value(), saved);
}

}  // namespace
}  // namespace torvane::settings
