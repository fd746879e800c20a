#include "patch/digest_record.hpp"


#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "platform/record_files.hpp"

namespace torvane {

namespace {

constexpr std::string_view kRecordName = "file-digests.json";
constexpr std::string_view kTemporaryName = "file-digests.json.tmp";
constexpr std::uint64_t kMomentStepNs = 2'000'000'000;

// One entry as the record writes it.
struct Row {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t mtimeNs = 0;
    std::uint64_t ctimeNs = 0;
    std::uint64_t takenNs = 0;
    std::string sha256;
};

// The one table of an entry's members, for the reader and the writer.
constexpr std::array<json::JsonField<Row>, 8> kRowFields{{
    {"path", &Row::path},
    {"device", &Row::device},
    {"inode", &Row::inode},
    {"size", &Row::size},
    {"mtimeNs", &Row::mtimeNs},
    {"ctimeNs", &Row::ctimeNs},
    {"takenNs", &Row::takenNs},
    {"sha256", &Row::sha256},
}};

constexpr std::array<std::string_view, 3> kRecordKeys{"installRoot", "folder", "files"};

bool is_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}


// A path the record can name: the record is JSON, so only valid UTF-8 is kept; a folder or root
// whose name is not has no record.
std::optional<std::string> record_name_of(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<DigestRecord> read_record(const DigestRecordPlace& place) {
    auto text = platform::read_own_record(place.file, kMaxDigestRecordBytes);
    if (!text) return std::nullopt;
    return parse_digest_record(*text);
}

// Best effort: a record that cannot be written costs the next refresh its hashing, nothing more.
void write_record(const DigestRecordPlace& place, const DigestRecord& record) {
    const std::filesystem::path temporary = place.file.parent_path() / kTemporaryName;
    static_cast<void>(platform::replace_own_record(place.file, temporary, serialize_digest_record(record)));
}

// Whether the record serves this root and folder.
bool serves(const DigestRecord& record, const std::string& root, const std::string& folder) {
    return record.install_root == root && record.folder == folder;
}

// The passes of this process read, change and write the record one at a time.
std::mutex& record_turns() {
    static std::mutex turns;
    return turns;
}

}  // namespace

std::optional<FileFacts> facts_of(const platform::FileStatus& status) {
    if (status.modified_ns < 0 || status.changed_ns < 0) return std::nullopt;
    return FileFacts{status.device, status.inode, status.size, static_cast<std::uint64_t>(status.modified_ns),
                     static_cast<std::uint64_t>(status.changed_ns)};
}

std::optional<std::string_view> vouched_digest(const DigestEntry& entry, const FileFacts& now) {
    if (entry.facts != now || entry.facts.mtime_ns >= entry.taken_ns || entry.facts.ctime_ns >= entry.taken_ns)
        return std::nullopt;
    return std::string_view(entry.sha256);
}

std::uint64_t digest_moment() {
    const std::int64_t now = platform::file_clock_now_ns();
    if (now <= 0) return 0;
    return static_cast<std::uint64_t>(now) / kMomentStepNs * kMomentStepNs;
}

std::string serialize_digest_record(const DigestRecord& record) {
    json::Value files = json::Value::array();
    for (const auto& [path, entry] : record.files) {
        const Row row{path, entry.facts.device, entry.facts.inode, entry.facts.size, entry.facts.mtime_ns,
                      entry.facts.ctime_ns, entry.taken_ns, entry.sha256};
        json::Value value;
        for (const auto& field : kRowFields)
            std::visit([&](auto member) { value[std::string(field.key)] = row.*member; }, field.member);
        files.push_back(std::move(value));
    }
    json::Value value;
    value["installRoot"] = record.install_root;
    value["folder"] = record.folder;
    value["files"] = std::move(files);
    return json::dump_compact(value);
}

std::optional<DigestRecord> parse_digest_record(std::string_view text) {
    DigestRecord record;
    json::StrictReader reader(text);
    auto read_files = [&] {
        return reader.read_array([&] {
            Row row;
            std::uint64_t found = 0;
            if (!json::read_fields<Row>(reader, row, kRowFields, found, [](json::StrictReader&, std::string_view) { return false; }))
                return false;
            if (found != json::all_fields(kRowFields.size()) || row.path.empty() || !is_digest(row.sha256)) return false;
            const FileFacts facts{row.device, row.inode, row.size, row.mtimeNs, row.ctimeNs};
            return record.files.emplace(std::move(row.path), DigestEntry{facts, row.takenNs, std::move(row.sha256)}).second;
        });
    };
    std::uint64_t found = 0;
    const bool read = reader.read_members(
        kRecordKeys.size(), [](std::size_t i) { return kRecordKeys[i]; },
        [&](std::size_t i) {
            if (i == 0) return reader.read_value(record.install_root);
            if (i == 1) return reader.read_value(record.folder);
            return read_files();
        },
        [](std::string_view) { return false; }, found);
    if (!read || found != json::all_fields(kRecordKeys.size()) || !reader.at_end()) return std::nullopt;
    return record;
}

DigestRecordPlace digest_record_place(const std::filesystem::path& data_folder, const std::filesystem::path& install_root) {
    return {data_folder / kRecordName, install_root};
}

std::map<std::string, DigestEntry> load_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder) {
    const auto root = record_name_of(place.install_root);
    const auto name = record_name_of(folder);
    if (!root || !name) return {};
    auto record = read_record(place);
    if (!record || !serves(*record, *root, *name)) return {};
    return std::move(record->files);
}

void update_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const DigestChanges& changes) {
    const auto root = record_name_of(place.install_root);
    const auto name = record_name_of(folder);
    if (!root || !name) return;
    std::lock_guard turn(record_turns());
    std::optional<DigestRecord> current = read_record(place);
    if (current && !serves(*current, *root, *name)) current.reset();

    DigestRecord next{*root, *name, {}};
    if (current) {
        if (changes.whole_folder) {
            for (const std::string& path : changes.relied_on)
                if (auto kept = current->files.find(path); kept != current->files.end()) next.files.insert(*kept);
        } else {
            next.files = current->files;
        }
    }
    // An entry that already vouches for the same digest of the same file stays as it is, so a pass
    // that found nothing new writes nothing.
    for (const auto& [path, entry] : changes.taken) {
        const DigestEntry* held = nullptr;
        if (current)
            if (auto found = current->files.find(path); found != current->files.end()) held = &found->second;
        const bool same = held && held->sha256 == entry.sha256 && vouched_digest(*held, entry.facts);
        next.files.insert_or_assign(path, same ? *held : entry);
    }
    for (const std::string& path : changes.failed) next.files.erase(path);
    if (current && next == *current) return;
    write_record(place, next);
}

void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::map<std::string, DigestEntry> entries) {
    const auto root = record_name_of(place.install_root);
    const auto name = record_name_of(folder);
    if (!root || !name) return;
    std::lock_guard turn(record_turns());
    write_record(place, DigestRecord{*root, *name, std::move(entries)});
}

void record_verified_folder(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            const std::filesystem::path& staged, const std::vector<PlannedClientFile>& files,
                            std::uint64_t moment, const std::vector<std::string>& failed, bool complete) {
    DigestChanges changes;
    changes.failed = failed;
    changes.whole_folder = complete;
    if (complete) {
        // Each file was read after `moment`: one that changed since carries a later change time
        // than its entry, or than the moment, and is read again.
        for (const PlannedClientFile& file : files) {
            const auto status = platform::path_status(staged / file.path, /*follow_last_link=*/false);
            if (!status || !status->is_regular()) continue;
            if (auto facts = facts_of(*status)) changes.taken.insert_or_assign(file.path, DigestEntry{*facts, moment, file.sha256});
        }
    }
    update_folder_digests(place, folder, changes);
}

}  // namespace torvane
