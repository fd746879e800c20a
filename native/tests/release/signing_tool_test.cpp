// The release signing tool against the verifier, with a key made for the test.
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "release/canonical_document.hpp"
#include "release/document_limits.hpp"
#include "support/child_process.hpp"
#include "support/run_binary.hpp"
#include "test_signer.hpp"

namespace torvane::release {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

// Each test gets a fresh fixture, so signer_ is a newly generated key per test, and the tool only
// ever sees that key's PEM under the id "test-key".
class SigningTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id so concurrent test processes do not share files;
        // remove_all first clears anything an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("torvane-sign-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_text(dir_ / "key.pem", signer_.private_pem());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the record, runs the tool with fixed key id and the output paths doc and doc.sig
    // inside dir_, and returns the exit status run_child reports; each call overwrites the same
    // three files.
    int sign(std::string_view record, std::string_view signed_file, std::string_view context) {
        write_text(dir_ / "record.json", record);
        const std::string tool = testing::binary_dir() + "/tools/torvane-release-sign";
        return testing::run_child(
            {tool, "--record", (dir_ / "record.json").string(), "--key", (dir_ / "key.pem").string(), "--key-id",
             "test-key", "--context", std::string(context), "--signed-file", std::string(signed_file), "--document",
             (dir_ / "doc").string(), "--signature", (dir_ / "doc.sig").string()},
            testing::only_environment({}));
    }

    const testing::TestSigner signer_ = testing::TestSigner::generate();
    fs::path dir_;
};

TEST_F(SigningTool, WritesCanonicalDocumentsThatVerify) {
    // Indented, with a raw "+", an escaped slash and an upper-case escape: the tool writes them canonically.
    ASSERT_EQ(sign("{\n  \"schemaVersion\": 1,\n  \"note\": \"a+b\\/c\\u001F\",\n  \"size\": 12\n}", "client-files-7.json",
                   "client-files"),
              0);
    const std::string document = read_text(dir_ / "doc");
    EXPECT_EQ(document, R"({"schemaVersion":1,"note":"a\u002Bb/c\u001f","size":12})");
    auto envelope = parse_signature_envelope(read_text(dir_ / "doc.sig"));
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->keyId, "test-key");
    EXPECT_EQ(envelope->documentContext, "client-files");
    EXPECT_EQ(envelope->signedFile, "client-files-7.json");
    const auto key = signer_.signing_key("test-key");
    EXPECT_TRUE(verify_detached_signature(document, *envelope, "client-files-7.json", "client-files", key));
    // The same document and envelope checked under "latest" instead of "client-files" fails with
    // kEnvelopeInvalid, so the context given at verification must match the one the tool signed
    // with.
    auto wrong = verify_detached_signature(document, *envelope, "client-files-7.json", "latest", key);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, kEnvelopeInvalid);
}

TEST_F(SigningTool, RefusesARecordThatIsNotStrictJson) {
    // The duplicate key "a" makes the record not strict JSON; the tool exits with 1 and leaves no
    // document.
    EXPECT_EQ(sign(R"({"a":1,"a":2})", "latest.json", "latest"), 1);
    EXPECT_FALSE(fs::exists(dir_ / "doc"));
}

// The launcher reads a signed document of at most 8,388,608 bytes: one byte more is refused with
// both sizes, and neither file is written (nor is an earlier pair left half replaced).
TEST_F(SigningTool, RefusesADocumentOverTheLaunchersBoundAndWritesNothing) {
    // {"note":"..."} is 11 bytes around the text.
    const auto record_of = [](std::size_t bytes) { return R"({"note":")" + std::string(bytes - 11, 'x') + R"("})"; };
    // record_of(n) is n bytes and already compact, so its canonical form keeps that size: the
    // document is exactly kMaxSignedDocumentBytes long, and this pair is what the refused run
    // below must leave alone.
    ASSERT_EQ(sign(record_of(kMaxSignedDocumentBytes), "client-files-7.json", "client-files"), 0);
    EXPECT_EQ(fs::file_size(dir_ / "doc"), kMaxSignedDocumentBytes);
    const std::string earlier = read_text(dir_ / "doc.sig");

    write_text(dir_ / "record.json", record_of(kMaxSignedDocumentBytes + 1));
    const std::string tool = testing::binary_dir() + "/tools/torvane-release-sign";
    // The tool is run directly rather than through sign() so that its error output can be captured
    // in errors.txt through options.errors.
    testing::ChildOptions options = testing::only_environment({});
    options.errors = dir_ / "errors.txt";
    EXPECT_EQ(testing::run_child({tool, "--record", (dir_ / "record.json").string(), "--key", (dir_ / "key.pem").string(),
                                  "--key-id", "test-key", "--context", "client-files", "--signed-file",
                                  "client-files-7.json", "--document", (dir_ / "doc").string(), "--signature",
                                  (dir_ / "doc.sig").string()},
                                 options),
              1);
    EXPECT_EQ(read_text(dir_ / "errors.txt"),
              "torvane-release-sign: the signed document would be 8,388,609 bytes, over the launcher's bound of "
              "8,388,608 bytes for a signed release document; nothing was written\n");
    // Both files still hold the earlier pair: the document at the bound's size and the signature
    // text unchanged byte for byte.
    EXPECT_EQ(fs::file_size(dir_ / "doc"), kMaxSignedDocumentBytes);
    EXPECT_EQ(read_text(dir_ / "doc.sig"), earlier);
}

}  // namespace
}  // namespace torvane::release
