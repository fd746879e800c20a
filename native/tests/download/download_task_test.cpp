/*
 * Runs the download task end to end against a real nginx that serves files from a temporary site
 * folder, with certificates from a test PKI. Each test publishes content into the site, builds
 * items with item_for, and runs the task through a TaskHarness, either to the end or started in
 * the background. It then checks the final record, the events sent, the files left in the download
 * folder under each item's digest (.ready, .part and .json), and nginx's access log. The log shows
 * how many requests were made and, for each one, its status and the body bytes sent, which tells
 * whole fetches from ranged resumes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>
#include <utility>

#include "download/download_folder.hpp"
#include "download/download_task.hpp"
#include "platform/folder_lock.hpp"
#include "support/child_process.hpp"
#include "support/nginx_host.hpp"
#include "support/poll.hpp"
#include "task_harness.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::file_bytes;
using testing::item_for;
using testing::read_text;
using testing::status_of;
using testing::write_text;

// One line of nginx's access log: the request line, the status and the body bytes sent.
struct LoggedRequest {
    // The quoted request line, for example "GET /a.bin HTTP/1.1".
    std::string request;
    int status = 0;
    std::uint64_t bytes = 0;
};

// Members are built in declaration order, so temp exists before the paths, the PKI and nginx that
// use it, and the harness gets the CA file of an already built PKI.
class DownloadTaskTest : public ::testing::Test {
protected:
    // nginx logs every request in combined format to work/access.log, which logged() parses.
    DownloadTaskTest()
        : nginx(work / "nginx", site, pki, "access_log " + (work / "access.log").string() + " combined;") {}

    // Returns the path relative to the site root so it can serve directly as an item's source.
    std::string publish_file(const std::string& path, const std::string& content) {
        write_text(site / path, content);
        return path;
    }

    // The requests nginx has answered so far, in order ("combined" format: ... "GET /a HTTP/1.1"
    // 206 4000 ...).
    std::vector<LoggedRequest> logged() {
        // Reads the log text up to now; each line is one answered request, in order.
        const std::string text = nginx.access_log_through_now(work / "access.log");
        std::vector<LoggedRequest> requests;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The first quoted field is the request line; the status and the byte count follow its
            // closing quote, separated by spaces. For example, … "GET /a HTTP/1.1" 206 4000 …
            // gives status 206 and 4000 bytes.
            const auto open = line.find('"');
            const auto close = line.find('"', open + 1);
            LoggedRequest request{line.substr(open + 1, close - open - 1)};
            std::istringstream rest(line.substr(close + 1));
            rest >> request.status >> request.bytes;
            requests.push_back(request);
        }
        return requests;
    }

    testing::TempFolder temp;
    std::filesystem::path work = temp / "host";
    std::filesystem::path site = temp / "site";
    testing::TestPki pki{temp / "pki"};
    testing::NginxHost nginx;
    testing::TaskHarness task{pki.ca_file()};
};

TEST_F(DownloadTaskTest, FetchesVerifiesAndReportsEveryFileInOrder) {
    std::vector<std::string> contents;
    std::vector<DownloadItem> items;
    for (char seed = 'a'; seed < 'e'; ++seed) {
        // Sizes 200,097 to 200,100 (seed 'a' is 97), so every file and its digest differ.
        contents.push_back(file_bytes(200'000 + static_cast<std::size_t>(seed), seed));
        items.push_back(item_for(contents.back(), {publish_file(std::string("client/") + seed + ".bin", contents.back())}));
    }
    const auto record = task.run(items, nginx.base_url() + "/");

    // A finished record reports speed and ETA as 0 and downloaded bytes equal to the total.
    EXPECT_EQ(record.state, DownloadState::completed);
    EXPECT_EQ(record.message, "Download completed and every file passed SHA-256 verification.");
    EXPECT_EQ(record.current_file, 4u);
    EXPECT_EQ(record.downloaded_bytes, record.total_bytes);
    EXPECT_EQ(record.speed_bytes_per_second, 0u);
    EXPECT_EQ(record.eta_seconds, 0u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each file ends as its .ready under its digest, and neither its .part nor its .json
        // sidecar is left behind.
        EXPECT_EQ(read_text(task.folder / (items[i].sha256 + ".ready")), contents[i]);
        EXPECT_FALSE(task.has(items[i].sha256 + ".part"));
        EXPECT_FALSE(task.has(items[i].sha256 + ".json"));
    }

    // Progress only grows, the "Verified" sentences count up one by one, and the last event is the
    // completed record.
    const auto events = task.events();
    ASSERT_FALSE(events.empty());
    std::uint64_t verified = 0;
    std::uint64_t bytes = 0;
    std::string previous;
    for (const auto& event : events) {
        EXPECT_GE(event["downloadedBytes"].get<std::uint64_t>(), bytes);
        bytes = event["downloadedBytes"].get<std::uint64_t>();
        const auto message = event["message"].get<std::string>();
        // std::exchange stores the new message and returns the old one, so a Verified sentence
        // repeated in later progress events is counted only once.
        if (message != std::exchange(previous, message) && message.starts_with("Verified ")) {
            ++verified;
            EXPECT_EQ(message, "Verified " + std::to_string(verified) + " of 4 files.");
            EXPECT_EQ(event["currentFile"], verified);
        }
    }
    EXPECT_EQ(verified, 4u);
    EXPECT_EQ(events.back(), serialize_download_snapshot(record));
    // One request per file: nothing was retried or fetched twice.
    EXPECT_EQ(logged().size(), 4u);
}

TEST_F(DownloadTaskTest, AResumeAfterPauseFetchesOnlyTheMissingBytes) {
    const std::string content = file_bytes(600'000, 'r');
    const auto item = item_for(content, {publish_file("client/big.bin", content)});
    // The third argument caps the rate so the pause arrives mid-transfer.
    auto running = task.start({item}, nginx.base_url(), 200);  // 200 KiB/s: about three seconds
    ASSERT_TRUE(eventually([&] { return task.store->snapshot().downloaded_bytes >= 100'000; }));
    ASSERT_TRUE(signal_download_operation(*task.store, task.app, DownloadControlValue::pause));
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(task.store->snapshot().state, DownloadState::paused);
    // The pause keeps a .part strictly between empty and full, and keeps the .json sidecar that
    // holds the response's validators.
    const auto kept = std::filesystem::file_size(task.folder / (item.sha256 + ".part"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, content.size());
    EXPECT_TRUE(task.has(item.sha256 + ".json"));

    // A new operation id is published before the resume, which the harness needs for a second run.
    task.publish("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(task.run({item}, nginx.base_url()).state, DownloadState::completed);
    EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);

    const auto requests = logged();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 206);  // a ranged request, its validator still matching
    // The resume asks only for what is missing: 600,000 − kept bytes.
    EXPECT_EQ(requests[1].bytes, content.size() - kept);
}

TEST_F(DownloadTaskTest, TheMirrorIsUsedAfterTheAddressFailsThreeTimes) {
    const std::string content = file_bytes(10'000, 'm');
    // Sources are tried in the order given: the missing address first, then the mirror.
    const auto item = item_for(content, {"client/missing.bin", publish_file("mirror/file.bin", content)});
    EXPECT_EQ(task.run({item}, nginx.base_url()).state, DownloadState::completed);
    const auto requests = logged();
    ASSERT_EQ(requests.size(), 4u);
    // Three 404s from the first source before the mirror is asked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].request, "GET /client/missing.bin HTTP/1.1");
        EXPECT_EQ(requests[i].status, 404);
    }
    EXPECT_EQ(requests[3].request, "GET /mirror/file.bin HTTP/1.1");
}

TEST_F(DownloadTaskTest, EverySourceFailingGivesTheLastAttemptsError) {
    const auto item = item_for("x", {"client/missing.bin", "mirror/missing.bin"});
    const auto record = task.run({item}, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::failed);
    EXPECT_EQ(record.message, "Download source returned HTTP 404.");
    // Three attempts per source and two sources give 6 requests, and the record's message comes
    // from the last 404.
    EXPECT_EQ(logged().size(), 6u);
}

TEST_F(DownloadTaskTest, AWrongChecksumFailsEveryAttemptAndKeepsNoPartialFile) {
    const std::string content = file_bytes(5'000, 'w');
    auto item = item_for(content, {publish_file("client/file.bin", content)});
    // The digest no longer matches the bytes served, so every complete download fails
    // verification.
    item.sha256 = sha256_hex("something else of the same size");
    const auto record = task.run({item}, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::failed);
    EXPECT_EQ(record.message, "Downloaded file failed SHA-256 verification.");
    // Only one source, so 3 requests, and the failed bytes are not kept as a .part or .ready.
    EXPECT_EQ(logged().size(), 3u);
    EXPECT_FALSE(task.has(item.sha256 + ".part"));
    EXPECT_FALSE(task.has(item.sha256 + ".ready"));
}

TEST_F(DownloadTaskTest, AChangedFileIsSentWholeAndRestartsThePartialFile) {
    const std::string content = file_bytes(5'000, 'c');
    const auto item = item_for(content, {publish_file("client/file.bin", content)});
    // A 1,000-byte .part of wrong bytes with a sidecar whose etag the server will not send.
    write_text(task.folder / (item.sha256 + ".part"), file_bytes(1'000, 'z'));
    write_text(task.folder / (item.sha256 + ".json"), R"({"etag":"\"an-older-version\"","lastModified":null})");
    EXPECT_EQ(task.run({item}, nginx.base_url()).state, DownloadState::completed);
    EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);
    const auto requests = logged();
    ASSERT_EQ(requests.size(), 1u);
    // The request was answered in full, and the .ready verifies, so the stale 1,000 bytes were
    // dropped rather than appended to.
    EXPECT_EQ(requests[0].status, 200);  // If-Range did not match: the whole file
    EXPECT_EQ(requests[0].bytes, content.size());
}

TEST_F(DownloadTaskTest, FilesAlreadyInPlaceNeedNoRequestAndBrokenOnesStartAgain) {
    const std::string ready = file_bytes(3'000, '1');
    const std::string complete_part = file_bytes(3'000, '2');
    const std::string long_part = file_bytes(3'000, '3');
    const std::string wrong_full_part = file_bytes(3'000, '4');
    const std::vector<DownloadItem> items = {
        item_for(ready, {publish_file("a.bin", ready)}),
        item_for(complete_part, {publish_file("b.bin", complete_part)}),
        item_for(long_part, {publish_file("c.bin", long_part)}),
        item_for(wrong_full_part, {publish_file("d.bin", wrong_full_part)}),
    };
    // The four items' folders start as: a finished .ready, a .part that is complete and correct, a
    // .part longer than the file, and a full-size .part of wrong bytes.
    write_text(task.folder / (items[0].sha256 + ".ready"), ready);
    write_text(task.folder / (items[1].sha256 + ".part"), complete_part);
    write_text(task.folder / (items[2].sha256 + ".part"), long_part + "extra");
    write_text(task.folder / (items[3].sha256 + ".part"), file_bytes(3'000, '9'));  // full size, wrong bytes

    const auto record = task.run(items, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::completed);
    EXPECT_EQ(record.current_file, 4u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(std::filesystem::file_size(task.folder / (items[i].sha256 + ".ready")), 3'000u);
    const auto requests = logged();
    // The .ready and the correct full .part need no request: the .part is finished in place.
    ASSERT_EQ(requests.size(), 2u);  // only the two broken partial files, each fetched whole
    for (const auto& request : requests) EXPECT_EQ(request.status, 200);
}

TEST_F(DownloadTaskTest, ALinkInTheDownloadFolderIsNeverFollowed) {
    const std::string content = file_bytes(3'000, 'l');
    const auto item = item_for(content, {publish_file("a.bin", content)});
    write_text(temp / "elsewhere.bin", content);
    // The .ready is a link to a file outside the folder with the right bytes, and the .part is a
    // link to a path that does not exist.
    std::filesystem::create_symlink(temp / "elsewhere.bin", task.folder / (item.sha256 + ".ready"));
    std::filesystem::create_symlink(temp / "elsewhere-part", task.folder / (item.sha256 + ".part"));
    EXPECT_EQ(task.run({item}, nginx.base_url()).state, DownloadState::completed);
    // The linked .ready was not taken as done: one request was made and a regular file replaced
    // the link.
    EXPECT_FALSE(std::filesystem::is_symlink(task.folder / (item.sha256 + ".ready")));
    EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);
    // Writing the .part never created the link's target outside the folder.
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere-part"));
    EXPECT_EQ(logged().size(), 1u);
}

TEST_F(DownloadTaskTest, PauseAndCancelStopThreeTransfersInFlight) {
    for (auto value : {DownloadControlValue::pause, DownloadControlValue::cancel}) {
        SCOPED_TRACE(value == DownloadControlValue::pause ? "pause" : "cancel");
        std::vector<DownloadItem> items;
        for (char seed = 'p'; seed < 't'; ++seed) {
            // The contents of 2,000,000 bytes each are shifted by the signal's underlying value,
            // so each round gets its own content and digests and finds no .ready from the round
            // before.
            const std::string content = file_bytes(2'000'000, static_cast<char>(seed + static_cast<int>(value)));
            items.push_back(item_for(content, {publish_file(std::string(1, seed) + ".bin", content)}));
        }
        task.publish();
        auto running = task.start(items, nginx.base_url(), 300);
        // All three .part files existing means three transfers are in flight at once before the
        // signal.
        ASSERT_TRUE(eventually([&] {
            return task.has(items[0].sha256 + ".part") && task.has(items[1].sha256 + ".part") &&
                   task.has(items[2].sha256 + ".part");
        }));
        const auto signalled = signal_download_operation(*task.store, task.app, value);
        ASSERT_TRUE(signalled);
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
        const auto record = task.store->snapshot();
        // The record the task leaves when it stops is exactly what the signal returned; the
        // stopping task wrote nothing over it.
        EXPECT_EQ(record.state, signalled->state);
        EXPECT_EQ(record.message, signalled->message);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(task.has(items[i].sha256 + ".part"));
        // The fourth item waits for a free transfer, so it has no .part when the task stops.
        EXPECT_FALSE(task.has(items[3].sha256 + ".part"));  // the fourth never started
    }
}

TEST_F(DownloadTaskTest, ItemsWithOneDigestShareTheirFilesOneAfterTheOther) {
    const std::string content = file_bytes(50'000, 'd');
    // The same content gives both items one digest, and so one .ready and .part name.
    const auto first = item_for(content, {publish_file("one.bin", content)});
    const auto second = item_for(content, {publish_file("two.bin", content)});
    const auto record = task.run({first, second}, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::completed);
    EXPECT_EQ(record.current_file, 2u);
    // The second item found the first's .ready.
    EXPECT_EQ(logged().size(), 1u);  // the second found the first's ".ready"
}

TEST_F(DownloadTaskTest, ANewTaskWaitsForThePreviousOneAndTheOldTaskLeavesTheNewRecordAlone) {
    const std::string content = file_bytes(1'000'000, 'n');
    const auto item = item_for(content, {publish_file("n.bin", content)});
    const std::string old_id = task.operation_id;
    // The old task runs throttled to 100, so it is still transferring when paused.
    auto old_task = task.start({item}, nginx.base_url(), 100);
    ASSERT_TRUE(eventually([&] { return task.store->snapshot().downloaded_bytes > 0; }));
    ASSERT_TRUE(signal_download_operation(*task.store, task.app, DownloadControlValue::pause));
    task.publish("fedcba9876543210fedcba9876543210");
    const auto record = task.run({item}, nginx.base_url());
    // run for the new operation returned only after the old task had ended, so the new task waited
    // for it.
    ASSERT_EQ(old_task.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(record.state, DownloadState::completed);
    EXPECT_EQ(record.operation_id, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);
    const auto events = task.events();
    bool new_record = false;
    for (const auto& event : events) {
        // Once an event carries the new id, no later event may carry the old id.
        new_record = new_record || event["operationId"] != old_id;
        if (new_record) {
            EXPECT_NE(event["operationId"], old_id);
        }
    }
}

TEST_F(DownloadTaskTest, TheBandwidthLimitHoldsTheAverageRate) {
    // 256 KiB/s over 1.5 MB in three files: about six seconds. The limiter makes the task at least
    // that slow; the upper bound on the time is generous, for a loaded machine.
    std::vector<DownloadItem> items;
    for (char seed = 'x'; seed <= 'z'; ++seed) {
        const std::string content = file_bytes(500'000, seed);
        items.push_back(item_for(content, {publish_file(std::string(1, seed) + ".bin", content)}));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(task.run(items, nginx.base_url(), 256).state, DownloadState::completed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The bounds are 110% and 50% of 262,144 B/s: about 288,358 and 131,072 bytes per second.
    const double rate = 1'500'000.0 / seconds;
    EXPECT_LE(rate, 256 * 1024 * 1.10);
    EXPECT_GE(rate, 256 * 1024 * 0.5);
}

TEST_F(DownloadTaskTest, AFullDiskFailsTheWriteOfThePartialFile) {
    const std::filesystem::path small = temp / "small";
    std::filesystem::create_directories(small);
    // Mounting needs privileges, so the test is skipped where the mount fails.
    if (testing::run_child({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small.string()}) != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    // The destructor unmounts at scope exit, including when an assertion ends the test early.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { testing::run_child({"umount", path.string()}); }
    } unmount{small};
    task.folder = small;
    const std::string content = file_bytes(200'000, 'f');
    // A 200,000-byte file cannot fit in a 64 KiB filesystem, so writing the .part fails.
    const auto record = task.run({item_for(content, {publish_file("f.bin", content)})}, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::failed);
    EXPECT_EQ(record.message, "Partial download could not be written.");
}

TEST_F(DownloadTaskTest, AHardLinkedPartialFileIsStartedAnewAndTheOtherFileStaysAsItWas) {
    // Each ".part" is another name of a file outside the folder: resuming it would append the game
    // file to that file, a complete one would become the ".ready" and share its bytes with it.
    struct Case {
        std::string_view name;
        std::size_t kept_bytes;  // of the right content; the rest of the outside file differs
        std::size_t size;
    };
    const Case cases[] = {
        {"a first part that would be resumed", 1'000, 1'000},
        {"the whole file, which would be finalized", 3'000, 3'000},
        {"a full-size file of other bytes", 0, 3'000},
    };
    std::vector<DownloadItem> items;
    std::vector<std::string> outside;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string content = file_bytes(3'000, static_cast<char>('h' + i));
        const std::string name = "hard-" + std::to_string(i) + ".bin";
        items.push_back(item_for(content, {publish_file(name, content)}));
        // The outside file holds the first kept_bytes of the right content and is padded to size
        // with 'o'. Case 1 gives 1,000 right bytes; case 3 gives 3,000 bytes of 'o'.
        outside.push_back(content.substr(0, cases[i].kept_bytes) + file_bytes(cases[i].size - cases[i].kept_bytes, 'o'));
        write_text(temp / ("outside-" + std::to_string(i)), outside.back());
        // The .part becomes a second name of the outside file, which then has a link count of 2.
        std::filesystem::create_hard_link(temp / ("outside-" + std::to_string(i)), task.folder / (items[i].sha256 + ".part"));
    }

    EXPECT_EQ(task.run(items, nginx.base_url()).state, DownloadState::completed);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto outside_file = temp / ("outside-" + std::to_string(i));
        const auto ready = task.folder / (items[i].sha256 + ".ready");
        EXPECT_EQ(read_text(outside_file), outside[i]);
        // The outside file kept its bytes and is back to one link, so the .part name was dropped
        // rather than written through.
        EXPECT_EQ(status_of(outside_file).links, 1u);
        EXPECT_EQ(read_text(ready), file_bytes(3'000, static_cast<char>('h' + i)));
        // The .ready is a file of its own, sharing no bytes with the outside file.
        EXPECT_EQ(status_of(ready).links, 1u);
    }
    const auto requests = logged();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) {
        EXPECT_EQ(request.status, 200) << request.request;  // fetched whole, from byte 0
        EXPECT_EQ(request.bytes, 3'000u) << request.request;
    }
}

TEST_F(DownloadTaskTest, AFolderAnotherLauncherHoldsIsLeftAloneAndTheTaskFailsAtOnce) {
    const std::string content = file_bytes(3'000, 'k');
    const auto item = item_for(content, {publish_file("k.bin", content)});
    write_text(task.folder / (item.sha256 + ".part"), content.substr(0, 1'000));
    // other holds the folder lock until the test ends, so the task sees the folder as taken.
    auto other = platform::FolderLock::try_exclusive(task.folder);  // as another process holds it
    ASSERT_TRUE(other);

    const auto record = task.run({item}, nginx.base_url());
    EXPECT_EQ(record.state, DownloadState::failed);
    EXPECT_EQ(record.message, kOtherLauncherDownloading);
    // The task failed before touching the folder: the .part is unchanged, no .ready exists and no
    // request was made.
    EXPECT_EQ(read_text(task.folder / (item.sha256 + ".part")), content.substr(0, 1'000));
    EXPECT_FALSE(std::filesystem::exists(task.folder / (item.sha256 + ".ready")));
    EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace torvane
