#include "settings/settings.hpp"


#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <optional>
#include <variant>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace torvane::settings {

namespace {

constexpr std::string_view kDataUnavailable = "Local application data is unavailable.";
constexpr std::string_view kCouldNotRead = "Launcher settings could not be read.";
constexpr std::string_view kInvalid = "Launcher settings are invalid.";
constexpr std::string_view kDirectoryNotCreated = "Launcher settings directory could not be created.";
constexpr std::string_view kCouldNotWrite = "Launcher settings could not be written.";
constexpr std::string_view kCouldNotActivate = "Launcher settings could not be activated.";

constexpr std::string_view kInstallRootRule = "Install location must be an absolute path.";
constexpr std::string_view kBandwidthRule = "Download limit is too high.";
constexpr std::string_view kLaunchBehaviorRule = "Launch behavior is invalid.";
constexpr std::string_view kLanguageRule = "Language is not supported.";
constexpr std::string_view kTextScaleRule = "Text scale is not supported.";
constexpr std::string_view kUpdateWindowRule = "Update window must use HH:MM-HH:MM.";

constexpr std::size_t kMaxInstallRootBytes = 240;
constexpr std::uint32_t kMaxBandwidthKbps = 10'000'000;

// A saved file is about 400 bytes, and its one free text is at most 240 bytes; a file past this
// is not one the launcher wrote, and is refused before more of it is read.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kTemporaryName = "settings.json.tmp";

Result<fs::path> torvane_folder() {
    auto home = platform::user_data_home();
    if (!home) return fail(ErrorKind::configuration, kDataUnavailable);
    return *home / "Torvane";
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (value == a) return true;
    return false;
}

bool is_update_window(std::string_view text) {
    if (text.size() != 11) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 2 || i == 8) {
            if (c != ':') return false;
        } else if (i == 5) {
            if (c != '-') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<fs::path> launcher_data_directory(ReleaseChannel channel) {
    auto base = torvane_folder();
    if (!base) return std::unexpected(base.error());
    return *base / std::string_view(channel_facts(channel).data_folder);
}

Result<fs::path> downloads_directory(ReleaseChannel channel) {
    auto data = launcher_data_directory(channel);
    if (!data) return std::unexpected(data.error());
    return *data / "downloads";
}

Result<LauncherSettings> default_settings(ReleaseChannel channel) {
    auto base = torvane_folder();
    if (!base) return std::unexpected(base.error());
    LauncherSettings defaults;
    defaults.installRoot = (*base / std::string_view(channel_facts(channel).install_folder)).string();
    return defaults;
}

namespace {

// The fourteen keys in record order with their members: the page's argument, the file and every
// reply are read and written from this one table.
using SettingsField = json::JsonField<LauncherSettings>;

const std::array<SettingsField, 14> kFields{{
    {"installRoot", &LauncherSettings::installRoot},
    {"bandwidthLimitKbps", &LauncherSettings::bandwidthLimitKbps},
    {"downloadWhilePlaying", &LauncherSettings::downloadWhilePlaying},
    {"automaticUpdates", &LauncherSettings::automaticUpdates},
    {"updateWindow", &LauncherSettings::updateWindow},
    {"startWithWindows", &LauncherSettings::startWithWindows},
    {"launchBehavior", &LauncherSettings::launchBehavior},
    {"notificationsEnabled", &LauncherSettings::notificationsEnabled},
    {"notifyUpdates", &LauncherSettings::notifyUpdates},
    {"notifyMaintenance", &LauncherSettings::notifyMaintenance},
    {"language", &LauncherSettings::language},
    {"reducedMotion", &LauncherSettings::reducedMotion},
    {"highContrast", &LauncherSettings::highContrast},
    {"textScale", &LauncherSettings::textScale},
}};

// What reading a settings object found: the record, which of the fourteen keys were there, and
// for each key whose value is not of its type, why not, in the words of the typed reads of a tree.
struct SettingsRead {
    LauncherSettings record;
    std::uint64_t found = 0;
    std::array<std::string_view, 14> faults{};
};

bool read_setting(json::StrictReader& reader, std::string& out, std::string_view& fault) {
    if (reader.peek() == '"') return reader.read_value(out);
    fault = "is not a string";
    return reader.skip_value();
}

bool read_setting(json::StrictReader& reader, bool& out, std::string_view& fault) {
    if (const char next = reader.peek(); next == 't' || next == 'f') return reader.read_value(out);
    fault = "is not a boolean";
    return reader.skip_value();
}

template <std::unsigned_integral T>
bool read_setting(json::StrictReader& reader, T& out, std::string_view& fault) {
    if (const char next = reader.peek(); next != '-' && (next < '0' || next > '9')) {
        fault = "is not an integer";
        return reader.skip_value();
    }
    using Kind = json::JsonCursor::Number::Kind;
    json::JsonCursor::Number number;
    if (!reader.read_number(number)) return false;
    if (number.kind == Kind::other) {
        fault = "is not an integer";
    } else if (number.kind == Kind::negative_integer && number.magnitude != 0) {
        fault = "is negative";
    } else if (number.magnitude > std::numeric_limits<T>::max()) {
        fault = "is out of range";
    } else {
        out = static_cast<T>(number.magnitude);
    }
    return true;
}

// Reads a settings object in one pass; keys it does not define are checked and passed over. A
// value of another type is noted, not refused, so that the first fault in record order can be
// named. Nothing when the text is not strict JSON or not an object.
std::optional<SettingsRead> read_settings_object(std::string_view text) {
    SettingsRead read;
    json::StrictReader reader(text);
    const bool object = reader.read_members(
        kFields.size(), [](std::size_t i) { return kFields[i].key; },
        [&](std::size_t i) {
            return std::visit([&](auto member) { return read_setting(reader, read.record.*member, read.faults[i]); },
                              kFields[i].member);
        },
        [&](std::string_view) { return reader.skip_value(); }, read.found);
    if (!object || !reader.at_end()) return std::nullopt;
    return read;
}

}  // namespace

// The tree's nodes would cost many times the file's size, so the file is read without one.
json::Read<LauncherSettings> read_settings_document(std::string_view text) {
    auto read = read_settings_object(text);
    if (!read || read->found != json::all_fields(kFields.size()) ||
        std::ranges::any_of(read->faults, [](std::string_view fault) { return !fault.empty(); })) {
        return std::unexpected(json::JsonFault{"not a settings document"});
    }
    return std::move(read->record);
}

// A tree is read as its compact text, by the file's reader.
json::Read<LauncherSettings> read_settings_record(const json::Value& object) {
    if (!object.is_object()) return std::unexpected(json::JsonFault{"not an object"});
    return read_settings_record_text(json::dump_compact(object));
}

// The first fault in record order is named as the typed reads of a tree name it.
json::Read<LauncherSettings> read_settings_record_text(std::string_view object) {
    auto read = read_settings_object(object);
    if (!read) return std::unexpected(json::JsonFault{"not an object"});
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const bool found = (read->found & (std::uint64_t{1} << i)) != 0;
        if (found && read->faults[i].empty()) continue;
        const std::string_view what = found ? read->faults[i] : "is missing";
        return std::unexpected(json::JsonFault{"\"" + std::string(kFields[i].key) + "\" " + std::string(what)});
    }
    return std::move(read->record);
}

json::Value settings_to_json(const LauncherSettings& s) {
    json::Value value = json::Value::object();
    for (const auto& field : kFields) {
        std::visit([&](auto member) { value[std::string(field.key)] = s.*member; }, field.member);
    }
    return value;
}

std::string encode_settings(const LauncherSettings& settings) {
    return settings_to_json(settings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> validate_settings(const LauncherSettings& s) {
    // The rule trims for the check, but the text is stored and used as given.
    if (!trim_unicode_whitespace(s.installRoot).starts_with('/') || s.installRoot.size() > kMaxInstallRootBytes)
        return fail(ErrorKind::validation, kInstallRootRule);
    if (s.bandwidthLimitKbps > kMaxBandwidthKbps) return fail(ErrorKind::validation, kBandwidthRule);
    if (!is_one_of(s.launchBehavior, {"close", "keepOpen", "minimize"}))
        return fail(ErrorKind::validation, kLaunchBehaviorRule);
    if (!is_one_of(s.language, {"English", "Svenska"})) return fail(ErrorKind::validation, kLanguageRule);
    if (s.textScale != 100 && s.textScale != 110 && s.textScale != 125)
        return fail(ErrorKind::validation, kTextScaleRule);
    if (!is_update_window(s.updateWindow)) return fail(ErrorKind::validation, kUpdateWindowRule);
    return {};
}

Result<LauncherSettings> load_settings(ReleaseChannel channel) {
    auto data = launcher_data_directory(channel);
    if (!data) return std::unexpected(data.error());
    const fs::path file = *data / kFileName;

    if (!platform::path_status(file, /*follow_last_link=*/true)) return default_settings(channel);

    auto bytes = platform::read_regular_file_at_most(file, kMaxFileBytes);
    if (!bytes) return fail(ErrorKind::settings, kCouldNotRead);
    if (bytes->size() > kMaxFileBytes) return fail(ErrorKind::settings, kInvalid);
    auto settings = read_settings_document(*bytes);
    if (!settings) return fail(ErrorKind::settings, kInvalid);
    if (auto valid = validate_settings(*settings); !valid) return std::unexpected(valid.error());
    return std::move(*settings);
}

Result<LauncherSettings> update_settings(ReleaseChannel channel, const LauncherSettings& settings,
                                         const FileReplacer& replace) {
    if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
    auto data = launcher_data_directory(channel);
    if (!data) return std::unexpected(data.error());
    if (platform::create_directories(*data)) return fail(ErrorKind::settings, kDirectoryNotCreated);

    const fs::path temporary = *data / kTemporaryName;
    const fs::path target = *data / kFileName;
    // After a failed write or move the temporary file is only tidied away; a failure to remove it
    // changes nothing for the player, whose "settings.json" is untouched.
    if (platform::write_file_flushed(temporary, encode_settings(settings))) {
        static_cast<void>(platform::remove_file_if_present(temporary));
        return fail(ErrorKind::settings, kCouldNotWrite);
    }
    // rename(2) replaces "settings.json" in one step, so when it fails the old file is still
    // there, whole: it is never deleted to make room, and no saved setting is lost.
    const std::error_code moved = replace ? replace(temporary, target) : platform::replace_file(temporary, target);
    if (moved) {
        static_cast<void>(platform::remove_file_if_present(temporary));
        return fail(ErrorKind::settings, kCouldNotActivate);
    }
    return settings;
}

Result<fs::path> configured_install_root(ReleaseChannel channel) {
    auto settings = load_settings(channel);
    if (!settings) return std::unexpected(settings.error());
    return fs::path(settings->installRoot);
}

Result<std::uint32_t> load_download_settings(ReleaseChannel channel) {
    auto settings = load_settings(channel);
    if (!settings) return std::unexpected(settings.error());
    return settings->bandwidthLimitKbps;
}

}  // namespace torvane::settings
