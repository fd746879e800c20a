#include "patch/digest_record.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <numeric>
#include <utility>

#include "patch/file_hash.hpp"
#include "platform/beneath.hpp"
#include "platform/record_files.hpp"

namespace torvane {

namespace {

constexpr std::string_view kRecordName = "file-digests.json";
constexpr std::string_view kTemporaryName = "file-digests.json.tmp";
constexpr std::string_view kFormLine = "torvane file digests 2\n";
// The coarsest step a Linux file system keeps its stamps in (FAT's modification time); every
// finer step divides it.
constexpr std::uint64_t kCoarsestStampNs = 2'000'000'000;
// The longest digits of a 64-bit number, and of a row's fixed part after its path.
constexpr std::size_t kNumberDigits = 20;
constexpr std::size_t kRowTailBytes = 1 + 64 + 6 * (1 + kNumberDigits) + 1;

bool is_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path as the record names it.
std::string record_name_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

// Whether `stamp` is older than `moment` by `vouches`' rule.
bool older_than(std::uint64_t stamp, std::uint64_t moment) {
    const std::uint64_t step = std::gcd(stamp, kCoarsestStampNs);
    return stamp < moment / step * step;
}

// Reads the record's text one field at a time; every read refuses anything but the writer's form.
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        if (!text_.substr(at_).starts_with(expected)) return false;
        at_ += expected.size();
        return true;
    }
    // A number in plain decimal: digits only, no leading zero but for 0 itself.
    bool number(std::uint64_t& out) {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const std::size_t digits = at_ - start;
        if (digits == 0 || digits > kNumberDigits || (digits > 1 && text_[start] == '0')) return false;
        return std::from_chars(text_.data() + start, text_.data() + at_, out).ec == std::errc{};
    }
    // Its length, a space and its bytes.
    bool sized(std::string_view& out) {
        std::uint64_t length = 0;
        if (!number(length) || !literal(" ") || length > text_.size() - at_) return false;
        out = text_.substr(at_, length);
        at_ += length;
        return true;
    }
    bool digest(std::string_view& out) {
        out = text_.substr(at_, 64);
        if (!is_digest(out)) return false;
        at_ += 64;
        return true;
    }
    [[nodiscard]] bool at_end() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool read_row(RecordReader& reader, DigestRow& row) {
    FileFacts& f = row.facts;
    return reader.sized(row.path) && !row.path.empty() && reader.literal(" ") && reader.digest(row.sha256) &&
           reader.literal(" ") && reader.number(f.device) && reader.literal(" ") && reader.number(f.inode) &&
           reader.literal(" ") && reader.number(f.size) && reader.literal(" ") && reader.number(f.mtime_ns) &&
           reader.literal(" ") && reader.number(f.ctime_ns) && reader.literal(" ") && reader.number(row.taken_ns) &&
           reader.literal("\n");
}

void append_number(std::string& out, std::uint64_t value) {
    char digits[kNumberDigits];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_sized(std::string& out, std::string_view text) {
    append_number(out, text.size());
    out += ' ';
    out += text;
}

// Whether an open of the record that failed with `error` shows that no record of the launcher's own
// is there: nothing is, or a link, something other than a regular file, or a file this user may not
// read. Any other refusal (for want of descriptors, memory, or an I/O error) tells nothing of it.
bool tells_of_no_record(std::error_code error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::too_many_symbolic_link_levels ||
           error == std::errc::not_a_directory || error == std::errc::invalid_argument ||
           error == std::errc::permission_denied;
}

// The record file's own facts, to tell whether another pass has replaced it.
std::optional<FileFacts> record_file_facts(const DigestRecordPlace& place) {
    const auto status = platform::path_status(place.file, /*follow_last_link=*/false);
    if (!status) return std::nullopt;
    return facts_of(*status);
}

// Best effort: a record that cannot be written costs the next refresh its hashing, nothing more.
void write_record(const DigestRecordPlace& place, std::string_view root, std::string_view folder,
                  std::span<const DigestRow> rows) {
    static_cast<void>(platform::replace_own_record(place.file, kTemporaryName, serialize_digest_record(root, folder, rows)));
}

// The passes of this process read, change and write the record one at a time.
std::mutex& record_turns() {
    static std::mutex turns;
    return turns;
}

DigestRow row_of(const std::string& path, const DigestEntry& entry) {
    return DigestRow{path, entry.facts, entry.taken_ns, entry.sha256};
}

DigestEntry entry_of(const DigestRow& row) { return DigestEntry{row.facts, row.taken_ns, std::string(row.sha256)}; }

// The rows of a map of entries, in its order; views into the map.
std::vector<DigestRow> rows_of(const std::map<std::string, DigestEntry>& entries) {
    std::vector<DigestRow> rows;
    rows.reserve(entries.size());
    for (const auto& [path, entry] : entries) rows.push_back(row_of(path, entry));
    return rows;
}

}  // namespace

std::optional<FileFacts> facts_of(const platform::FileStatus& status) {
    if (status.modified_ns < 0 || status.changed_ns < 0) return std::nullopt;
    return FileFacts{status.device, status.inode, status.size, static_cast<std::uint64_t>(status.modified_ns),
                     static_cast<std::uint64_t>(status.changed_ns)};
}

bool vouches(const FileFacts& recorded, std::uint64_t taken_ns, const FileFacts& now) {
    return recorded == now && older_than(recorded.mtime_ns, taken_ns) && older_than(recorded.ctime_ns, taken_ns);
}

std::optional<std::string_view> vouched_digest(const DigestEntry& entry, const FileFacts& now) {
    if (!vouches(entry.facts, entry.taken_ns, now)) return std::nullopt;
    return std::string_view(entry.sha256);
}

std::uint64_t digest_moment() {
    const std::int64_t now = platform::file_clock_now_ns();
    return now <= 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::uint64_t digest_moment_after_changes() {
    // A change made before this call is stamped no later than the fine clock now (a file system
    // with fine-grained stamps takes them from it), and the coarse clock passes that reading within
    // a tick or two, a few milliseconds. A clock that does not get there within a second leaves the
    // moment where it is, which only makes the pass's digests vouch later.
    timespec fine{};
    ::clock_gettime(CLOCK_REALTIME, &fine);
    const std::uint64_t before = static_cast<std::uint64_t>(fine.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(fine.tv_nsec);
    for (int wait = 0; wait < 1000; ++wait) {
        const std::uint64_t now = digest_moment();
        if (now > before) return now;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return digest_moment();
}

const DigestRow* DigestRecord::find(std::string_view path, std::size_t position) const {
    if (position < rows_.size() && rows_[position].path == path) return &rows_[position];
    const auto found = index_.find(path);
    return found ? &rows_[*found] : nullptr;
}

std::string serialize_digest_record(std::string_view install_root, std::string_view folder,
                                    std::span<const DigestRow> rows) {
    std::size_t bytes = kFormLine.size() + install_root.size() + folder.size() + 2 * (kNumberDigits + 2);
    for (const DigestRow& row : rows) bytes += kNumberDigits + 1 + row.path.size() + kRowTailBytes;
    std::string text;
    text.reserve(bytes);
    text += kFormLine;
    append_sized(text, install_root);
    text += '\n';
    append_sized(text, folder);
    text += '\n';
    for (const DigestRow& row : rows) {
        append_sized(text, row.path);
        text += ' ';
        text += row.sha256;
        for (const std::uint64_t value : {row.facts.device, row.facts.inode, row.facts.size, row.facts.mtime_ns,
                                          row.facts.ctime_ns, row.taken_ns}) {
            text += ' ';
            append_number(text, value);
        }
        text += '\n';
    }
    return text;
}

std::optional<DigestRecord> parse_digest_record(std::string text) {
    DigestRecord record;
    record.text_ = std::make_unique<std::string>(std::move(text));
    RecordReader reader(*record.text_);
    if (!reader.literal(kFormLine) || !reader.sized(record.install_root_) || !reader.literal("\n") ||
        !reader.sized(record.folder_) || !reader.literal("\n"))
        return std::nullopt;
    // No row is shorter than its fixed part: a bound on the rows before any is read.
    record.rows_.reserve(std::min<std::size_t>(record.text_->size() / kRowTailBytes + 1, 1 << 20));
    while (!reader.at_end()) {
        DigestRow row;
        if (!read_row(reader, row)) return std::nullopt;
        record.rows_.push_back(row);
    }
    record.index_ = PathIndex(record.rows_.size());
    for (std::size_t n = 0; n < record.rows_.size(); ++n)
        if (record.index_.put(record.rows_[n].path, static_cast<std::uint32_t>(n))) return std::nullopt;
    return record;
}

DigestRecordPlace digest_record_place(const std::filesystem::path& data_folder, const std::filesystem::path& install_root) {
    return {data_folder / kRecordName, install_root};
}

FolderDigests FolderDigests::load(const DigestRecordPlace& place, const std::filesystem::path& folder) {
    FolderDigests read;
    auto fd = platform::open_regular_file(place.file, /*follow_last_link=*/false);
    if (!fd) {
        read.unread_ = !tells_of_no_record(fd.error());
        return read;
    }
    const auto status = platform::file_status(fd->get());
    if (!status) {
        read.unread_ = true;
        return read;
    }
    read.file_ = facts_of(*status);
    auto text = platform::read_own_record(fd->get(), kMaxDigestRecordBytes);
    if (!text) {
        // A file of the launcher's own, within the bound, whose bytes could not be read.
        read.unread_ = platform::is_own_file(*status) && status->size <= kMaxDigestRecordBytes;
        return read;
    }
    auto record = parse_digest_record(std::move(*text));
    if (record && record->install_root() == record_name_of(place.install_root) &&
        record->folder() == record_name_of(folder))
        read.record_ = std::move(record);
    return read;
}

void write_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                          std::span<const DigestRow> rows, const FolderDigests& read) {
    const std::string root = record_name_of(place.install_root);
    const std::string name = record_name_of(folder);
    if (read.unread_) return;
    std::lock_guard turn(record_turns());
    const std::optional<FileFacts> now = record_file_facts(place);
    if (read.file_ && now == read.file_) {
        if (std::ranges::equal(rows, read.rows())) return;
        write_record(place, root, name, rows);
        return;
    }
    // Replaced since this pass read it (or never read): a row this pass kept unchanged from what
    // it read stays only while the record now there still holds it.
    const FolderDigests current = FolderDigests::load(place, folder);
    if (current.unread_) return;
    std::vector<DigestRow> kept;
    kept.reserve(rows.size());
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const DigestRow* before = read.find(rows[n].path, n);
        if (before && *before == rows[n]) {
            const DigestRow* still = current.find(rows[n].path, n);
            if (!still || !(*still == rows[n])) continue;
        }
        kept.push_back(rows[n]);
    }
    if (current.record_ && std::ranges::equal(kept, current.rows())) return;
    write_record(place, root, name, kept);
}

std::map<std::string, DigestEntry> load_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder) {
    std::map<std::string, DigestEntry> entries;
    // Named, so that it outlives the loop over its rows: g++ before 15 destroys a temporary of a
    // range-for's initializer before the loop runs, and the rows would be read from freed memory.
    const FolderDigests digests = FolderDigests::load(place, folder);
    for (const DigestRow& row : digests.rows()) entries.emplace(std::string(row.path), entry_of(row));
    return entries;
}

void update_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const DigestChanges& changes) {
    const FolderDigests read = FolderDigests::load(place, folder);
    std::map<std::string, DigestEntry> next;
    if (changes.whole_folder) {
        for (const std::string& path : changes.relied_on)
            if (const DigestRow* kept = read.find(path)) next.emplace(path, entry_of(*kept));
    } else {
        for (const DigestRow& row : read.rows()) next.emplace(std::string(row.path), entry_of(row));
    }
    // An entry that already vouches for the same digest of the same file stays as it is, so a pass
    // that found nothing new writes nothing.
    for (const auto& [path, entry] : changes.taken) {
        const DigestRow* held = read.find(path);
        const bool same = held && held->sha256 == entry.sha256 && vouches(held->facts, held->taken_ns, entry.facts);
        next.insert_or_assign(path, same ? entry_of(*held) : entry);
    }
    for (const std::string& path : changes.failed) next.erase(path);
    // The rows in the order they were read, then the new ones, so an unchanged record compares equal.
    std::vector<DigestRow> rows;
    rows.reserve(next.size());
    for (const DigestRow& row : read.rows())
        if (auto found = next.find(std::string(row.path)); found != next.end()) rows.push_back(row_of(found->first, found->second));
    if (rows.size() != next.size()) {
        rows.clear();
        rows = rows_of(next);
    }
    write_folder_digests(place, folder, rows, read);
}

void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::vector<DigestRow> taken) {
    replace_folder_digests(place, folder, std::move(taken), FolderDigests::load(place, folder));
}

void replace_folder_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                            std::vector<DigestRow> taken, const FolderDigests& read) {
    // Each path is in `taken` once, so the record holds exactly these rows when it holds as many
    // and each of them.
    bool unchanged = taken.size() == read.rows().size();
    for (std::size_t n = 0; n < taken.size(); ++n) {
        const DigestRow* held = read.find(taken[n].path, n);
        if (held && held->sha256 == taken[n].sha256 && vouches(held->facts, held->taken_ns, taken[n].facts))
            taken[n] = *held;
        else
            unchanged = false;
    }
    if (unchanged && !read.unread()) return;
    write_folder_digests(place, folder, taken, read);
}

void forget_failed_digests(const DigestRecordPlace& place, const std::filesystem::path& folder,
                           const std::vector<std::string>& failed) {
    DigestChanges changes;
    changes.failed = failed;
    update_folder_digests(place, folder, changes);
}

void record_installed_folder(const DigestRecordPlace& place, const std::filesystem::path& folder,
                             const std::vector<PlannedClientFile>& files,
                             std::span<const std::optional<FileFacts>> verified, std::uint64_t verified_moment,
                             platform::Lanes lanes) {
    auto base = platform::open_folder_nofollow(folder);
    if (!base) return;
    // Every change the launcher made before this call is stamped earlier than the moment, so a
    // digest taken from here on vouches at once.
    const std::uint64_t moment = digest_moment_after_changes();
    std::vector<DigestRow> rows(files.size());
    std::vector<char> kept(files.size());
    (void)platform::run_in_lanes(lanes, files.size(), [&](std::size_t n) -> Result<void> {
        if (n >= verified.size() || !verified[n]) return {};
        auto opened = platform::open_regular_beneath(base->get(), files[n].path);
        if (!opened) return {};
        const auto facts = facts_of(opened->status);
        if (!facts) return {};
        if (vouches(*verified[n], verified_moment, *facts)) {
            rows[n] = DigestRow{files[n].path, *facts, verified_moment, files[n].sha256};
        } else {
            const auto digest = hash_open_file(opened->fd.get());
            if (!digest || *digest != files[n].sha256) return {};
            rows[n] = DigestRow{files[n].path, *facts, moment, files[n].sha256};
        }
        kept[n] = 1;
        return {};
    });
    std::vector<DigestRow> taken;
    taken.reserve(files.size());
    for (std::size_t n = 0; n < files.size(); ++n)
        if (kept[n]) taken.push_back(rows[n]);
    replace_folder_digests(place, folder, std::move(taken));
}

}  // namespace torvane
