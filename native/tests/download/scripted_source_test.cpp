/*
 * Runs the download task against a ScriptedSource, a server using certificates from the test PKI.
 * It answers each request with the next scripted answer (status line, headers and body) and
 * records the raw requests. The fixture holds a 5,000-byte file whose item names one source path.
 * keep_partial seeds the task folder with a ".part" and ".json" pair, so the run starts as a
 * resume. The tests check the Range and If-Range headers sent on a resume, how 206, 416 and
 * malformed answers are handled, and that a completed file lands as "<digest>.ready".
 */
#include <gtest/gtest.h>

#include "support/scripted_source.hpp"
#include "task_harness.hpp"

namespace torvane {
namespace {

using testing::file_bytes;
using testing::item_for;
using testing::read_text;
using testing::ScriptedSource;
using testing::write_text;

class ScriptedSourceTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    // Members initialize in declaration order, and that order matters here: pki lives under temp,
    // and the task trusts pki's CA file.
    testing::TestPki pki{temp / "pki"};
    testing::TaskHarness task{pki.ca_file()};
    std::string content = file_bytes(5'000, 's');
    // The item's sha256 names the ".part", ".json" and ".ready" files below.
    DownloadItem item = item_for(content, {"client/data.bin"});

    void keep_partial(std::size_t bytes, std::string_view metadata) {
        // The ".part" holds the file's first bytes, and the ".json" holds the validators saved for
        // the resume.
        write_text(task.folder / (item.sha256 + ".part"), content.substr(0, bytes));
        write_text(task.folder / (item.sha256 + ".json"), metadata);
    }

    // The file completes whole from a second, fresh request after a first that asked for the rest
    // from byte 1,000.
    void expect_resumed_then_fetched_whole(const ScriptedSource& source) {
        EXPECT_EQ(task.run({item}, source.base_url()).state, DownloadState::completed);
        EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);
        const auto requests = source.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The first request asks for the rest from the kept 1,000 bytes.
        EXPECT_NE(requests[0].find("\r\nRange: bytes=1000-\r\n"), std::string::npos);
        EXPECT_EQ(requests[1].find("Range:"), std::string::npos);  // a fresh request
    }
};

TEST_F(ScriptedSourceTest, AResumeSendsRangeAndTheSavedValidatorAndAppends) {
    struct Case { std::string_view name, metadata, if_range; };
    // The saved ETag is preferred over the modification time. With neither saved, no If-Range
    // header is sent at all.
    const Case cases[] = {
        {"the etag first", R"({"etag":"\"v1\"","lastModified":"Tue, 15 Dec 2026 10:00:00 GMT"})", "If-Range: \"v1\"\r\n"},
        {"else the modification time", R"({"etag":null,"lastModified":"Tue, 15 Dec 2026 10:00:00 GMT"})",
         "If-Range: Tue, 15 Dec 2026 10:00:00 GMT\r\n"},
        {"else no validator", R"({"etag":null,"lastModified":null})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty folder, so nothing left by an earlier case changes the resume.
        std::filesystem::remove_all(task.folder);
        std::filesystem::create_directories(task.folder);
        keep_partial(1'000, c.metadata);
        // The 1,000 kept bytes plus the 4,000 sent make the 5,000-byte file.
        ScriptedSource source(pki, {{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
                                     "Content-Length: 4000\r\nETag: \"v1\"",
                                     content.substr(1'000)}});
        task.publish();
        // A base address with a trailing slash still gives a request path with one leading slash,
        // as the check below shows.
        EXPECT_EQ(task.run({item}, source.base_url() + "/").state, DownloadState::completed);
        EXPECT_EQ(read_text(task.folder / (item.sha256 + ".ready")), content);
        const auto requests = source.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].starts_with("GET /client/data.bin HTTP/1.1\r\n"));
        EXPECT_NE(requests[0].find("\r\nRange: bytes=1000-\r\n"), std::string::npos);
        if (c.if_range.empty()) {
            EXPECT_EQ(requests[0].find("If-Range"), std::string::npos);
        } else {
            EXPECT_NE(requests[0].find(c.if_range), std::string::npos);
        }
    }
}

TEST_F(ScriptedSourceTest, A416DropsThePartialFileSoTheNextAttemptStartsAgain) {
    keep_partial(1'000, R"({"etag":"\"v1\"","lastModified":null})");
    // After the 416 drops the partial file, the 200 answer serves a fresh request for the whole
    // file.
    ScriptedSource source(pki, {{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0", ""},
                                {"HTTP/1.1 200 OK\r\nContent-Length: 5000", content}});
    expect_resumed_then_fetched_whole(source);
}

// The kept bytes of a resumed file count in its digest: a ".part" that went wrong before the pause
// fails the check although the rest arrives intact, and the file then comes again whole.
TEST_F(ScriptedSourceTest, AResumedFileIsVerifiedWithItsKeptBytes) {
    // Bytes of 'q' differ from the file's first 1,000 bytes, so the digest fails even though the
    // appended 4,000 bytes are correct.
    write_text(task.folder / (item.sha256 + ".part"), file_bytes(1'000, 'q'));
    write_text(task.folder / (item.sha256 + ".json"), R"({"etag":"\"v1\"","lastModified":null})");
    ScriptedSource source(pki, {{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
                                 "Content-Length: 4000",
                                 content.substr(1'000)},
                                {"HTTP/1.1 200 OK\r\nContent-Length: 5000", content}});
    expect_resumed_then_fetched_whole(source);
}

TEST_F(ScriptedSourceTest, AnswersNginxNeverGivesFailTheFile) {
    struct Case {
        std::string_view name;
        std::size_t kept;  // bytes of the ".part" before the task
        ScriptedSource::Answer answer;
        std::string_view message;
    };
    // A range starting at 0 does not match the 1,000 kept bytes. A 206 needs Content-Range. The
    // 5,010-byte and 4,000-byte bodies miss the item's 5,000 bytes. A 302 is not followed. The
    // answer whose last field is true stops sending mid-body.
    const Case cases[] = {
        {"a Content-Range that does not start at the offset", 1'000,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\nContent-Length: 5000", content},
         "Download source returned an invalid resume range."},
        {"a 206 without Content-Range", 1'000, {"HTTP/1.1 206 Partial Content\r\nContent-Length: 4000", content.substr(1'000)},
         "Download source returned an invalid resume range."},
        {"a body longer than the file", 0, {"HTTP/1.1 200 OK\r\nContent-Length: 5010", content + "0123456789"},
         "Download source returned more data than declared."},
        {"a body shorter than the file", 0, {"HTTP/1.1 200 OK\r\nContent-Length: 4000", content.substr(0, 4'000)},
         "Download ended before the declared file size."},
        {"a redirect is an ordinary status", 0, {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0", ""},
         "Download source returned HTTP 302."},
        {"a source that stops sending", 0, {"HTTP/1.1 200 OK\r\nContent-Length: 5000", content, true},
         "Download stream failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(task.folder);
        std::filesystem::create_directories(task.folder);
        // Only the resume cases seed a partial file.
        if (c.kept != 0) keep_partial(c.kept, R"({"etag":"\"v1\"","lastModified":null})");
        ScriptedSource source(pki, {c.answer});
        task.publish();
        const auto record = task.run({item}, source.base_url());
        EXPECT_EQ(record.state, DownloadState::failed);
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(source.requests().size(), 3u);  // three attempts of the one source
        const auto part = task.folder / (item.sha256 + ".part");
        // A partial file left behind is never longer than the 5,000-byte file, even after the
        // over-long body.
        if (std::filesystem::exists(part)) {
            EXPECT_LE(std::filesystem::file_size(part), content.size());
        }
    }
}

}  // namespace
}  // namespace torvane
