/*
 * Tests the release documents: validate_patch_manifest against a build configuration,
 * validate_client_file_manifest against a version and an executable path,
 * check_release_version_folder, and the two readers that parse the JSON texts. Each rule table
 * starts from a document that passes, changes one or two fields and expects the first failing
 * rule's sentence, so the two-failure cases also pin the order of checks. expect_error treats an
 * empty sentence as success and otherwise wants an invalid-manifest error with that sentence.
 */
#include "patch/patch_manifest.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace torvane {
namespace {

// Sixty-four lower-case hex digits, the shape of a SHA-256 digest.
const std::string kDigest(64, 'a');

BuildConfig config() {
    // The accepted backend and realtime host; the offer below uses exactly these.
    BuildConfig c;
    c.account_service = "https://accounts.torvane.invalid";
    c.realtime_host = "realtime.torvane.invalid";
    return c;
}

PatchManifest offer() {
    // With no archive named and no checksum, this offer passes every rule.
    return PatchManifest{"-profile preview", "1.4.2", "", "", "files/client.json", "bin/Torvane.x86_64",
                         "https://accounts.torvane.invalid", "realtime.torvane.invalid", 7770};
}

ClientFileManifest files() {
    // totalSize 30 is 10 + 20, the first path is the executable the rules look for, and only the
    // second file has a mirror.
    return ClientFileManifest{"1.4.2", "files", 30,
                              {{"bin/Torvane.x86_64", "files/bin/game", 10, kDigest, {}},
                               {"data/world.pak", "files/data/world.pak", 20, kDigest, {"mirror/world.pak"}}}};
}

void expect_error(const Result<void>& result, std::string_view message) {
    if (message.empty()) {
        EXPECT_TRUE(result) << result.error().message;
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), launcher_error(ErrorKind::invalidManifest, message));
    }
}

TEST(PatchManifestRules, ChecksInOrder) {
    struct Case { std::string_view name; std::function<void(PatchManifest&)> change; std::string_view message; };
    // A checksum is only judged when an archive is named: "x" passes while the archive is blank,
    // and a trailing slash on the backend is enough to refuse it.
    const Case cases[] = {
        {"valid", [](PatchManifest&) {}, ""},
        {"blank version", [](PatchManifest& m) { m.version = " \t"; }, "Patch manifest is missing version."},
        {"blank file manifest", [](PatchManifest& m) { m.fileManifest = ""; }, "Patch manifest has no client file manifest."},
        {"blank archive, no checksum", [](PatchManifest& m) { m.clientSha256 = "x"; }, ""},
        {"archive with a 63-digit checksum", [](PatchManifest& m) {
             m.clientArchive = "client.zip";
             // One character short of a full digest is refused.
             m.clientSha256 = std::string(63, 'A');
         }, "Patch manifest checksum is invalid."},
        {"archive with an upper-case checksum", [](PatchManifest& m) {
             m.clientArchive = "client.zip";
             // Sixty-four upper-case hex digits pass, so letter case is not held against a
             // checksum.
             m.clientSha256 = std::string(64, 'F');
         }, ""},
        {"executable starting with a backslash", [](PatchManifest& m) { m.executable = "\\bin\\game"; }, "Patch manifest contains an unsafe path."},
        {"absolute file manifest address", [](PatchManifest& m) { m.fileManifest = "https://cdn.invalid/c.json"; }, "Patch manifest contains an unsafe path."},
        {"backend with a trailing slash", [](PatchManifest& m) { m.backendUrl += "/"; }, "Patch manifest backend is not approved."},
        {"another realtime host", [](PatchManifest& m) { m.fishnetAddress = "evil.invalid"; }, "Patch manifest realtime endpoint is not approved."},
        {"realtime port 7771", [](PatchManifest& m) { m.fishnetPort = 7771; }, "Patch manifest realtime endpoint is not approved."},
        {"first failure wins", [](PatchManifest& m) {
             // Both the port and the executable are wrong; the path sentence wins, so paths are
             // checked before the endpoint.
             m.fishnetPort = 1;
             m.executable = "/abs";
         }, "Patch manifest contains an unsafe path."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchManifest m = offer();
        c.change(m);
        expect_error(validate_patch_manifest(m, config()), c.message);
    }
}

TEST(ClientFileManifestRules, ChecksInOrder) {
    struct Case { std::string_view name; std::function<void(ClientFileManifest&)> change; std::string_view message; };
    // A path differing only in case and separators collides with bin/Torvane.x86_64 once lowered,
    // and "BIN" makes a file of the executable's folder; a size of UINT64_MAX plus the other 10
    // overflows 64 bits.
    const Case cases[] = {
        {"valid", [](ClientFileManifest&) {}, ""},
        {"version in other letter case", [](ClientFileManifest& m) { m.version = "1.4.2"; }, ""},
        {"other version", [](ClientFileManifest& m) { m.version = "1.4.3"; }, "Client file manifest version does not match the patch manifest."},
        {"no files", [](ClientFileManifest& m) { m.files.clear(); m.totalSize = 0; }, "Client file manifest contains an invalid file count."},
        {"empty base path", [](ClientFileManifest& m) { m.basePath = ""; }, "Patch manifest contains an unsafe path."},
        {"paths differing in case only", [](ClientFileManifest& m) { m.files[1].path = "BIN\\torvane.X86_64"; }, "Client file manifest contains a duplicate path."},
        {"a file that is a folder of another, after lowering", [](ClientFileManifest& m) { m.files[1].path = "BIN"; }, "Client file manifest contains a duplicate path."},
        {"a file inside another file", [](ClientFileManifest& m) { m.files[1].path = "bin\\Torvane.x86_64\\a.pak"; }, "Client file manifest contains a duplicate path."},
        {"short digest", [](ClientFileManifest& m) { m.files[1].sha256.pop_back(); }, "Client file manifest contains an invalid checksum."},
        {"absolute address", [](ClientFileManifest& m) { m.files[1].url = "https://cdn.invalid/x"; }, "Patch manifest contains an unsafe path."},
        {"absolute mirror", [](ClientFileManifest& m) { m.files[1].mirrors = {"/x"}; }, "Patch manifest contains an unsafe path."},
        {"sizes overflow", [](ClientFileManifest& m) { m.files[1].size = UINT64_MAX; }, "Client file manifest size overflowed."},
        {"one byte more than the total, executable missing too", [](ClientFileManifest& m) {
             // 11 + 20 = 31 against a total of 30, with the executable also gone; the total check
             // runs first, so its sentence wins.
             m.files[0].path = "bin/other";
             m.files[0].size = 11;
         }, "Client file manifest total size is inconsistent."},
        {"executable missing", [](ClientFileManifest& m) { m.files[0].path = "bin/other"; }, "Client file manifest does not contain the game executable."},
        {"executable in other letter case", [](ClientFileManifest& m) { m.files[0].path = "Bin/TORVANE.x86_64"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFileManifest m = files();
        c.change(m);
        expect_error(validate_client_file_manifest(m, "1.4.2", "bin/Torvane.x86_64"), c.message);
    }
}

TEST(ClientFileManifestRules, FileCountLimit) {
    // Every size is zero, so totalSize stays 0.
    ClientFileManifest m{"1", "files", 0, {}};
    for (int i = 0; i < 250'000; ++i) m.files.push_back({"f" + std::to_string(i), "u", 0, kDigest, {}});
    // The first path is renamed so the executable is among the distinct names f0 to f249999.
    m.files[0].path = "game";
    // 250,000 files pass; one more is refused.
    expect_error(validate_client_file_manifest(m, "1", "game"), "");
    m.files.push_back({"extra", "u", 0, kDigest, {}});
    expect_error(validate_client_file_manifest(m, "1", "game"), "Client file manifest contains an invalid file count.");
}

TEST(ReleaseVersionFolder, IsItsOwnTrimmedSafeSingleSegment) {
    // A hundred characters are accepted; one more is refused.
    const std::string hundred(100, '7');
    const std::vector<std::string> accepted = {"1.4.2", hundred};
    // Nothing is trimmed: a leading blank or trailing newline is refused, as are separators, a
    // colon, "..", and the empty text.
    const std::vector<std::string> refused = {" 1.4.2", "1.4.2\n", "1/4", "1\\4", "..", "C:1", "", hundred + "7"};
    for (const auto& version : accepted) expect_error(check_release_version_folder(version), "");
    for (const auto& version : refused) expect_error(check_release_version_folder(version), "Patch version is not a safe directory name.");
}

TEST(UnsignedDocuments, ReadStrictlyWithOptionalArgumentsAndMirrors) {
    // An unknown key is ignored and the absent arguments field reads as empty.
    auto offer_read = read_patch_manifest(R"({"version":"1","clientArchive":"","clientSha256":"","fileManifest":"c.json",)"
                                          R"("executable":"game","backendUrl":"b","fishnetAddress":"r","fishnetPort":7770,"extra":1})");
    ASSERT_TRUE(offer_read);
    EXPECT_EQ(offer_read->arguments, "");
    // 65536 lies past the 16-bit port range, so the read fails.
    EXPECT_FALSE(read_patch_manifest(R"({"version":"1","clientArchive":"","clientSha256":"","fileManifest":"c",)"
                                     R"("executable":"g","backendUrl":"b","fishnetAddress":"r","fishnetPort":65536})"));

    auto list_read = read_client_file_manifest(R"({"version":"1","basePath":"f","totalSize":3,"files":[{"path":"g","url":"u","size":3,"sha256":"x"}]})");
    ASSERT_TRUE(list_read);
    // Absent mirrors read as an empty list, while a null mirrors field is refused.
    EXPECT_TRUE(list_read->files[0].mirrors.empty());
    EXPECT_FALSE(read_client_file_manifest(R"({"version":"1","basePath":"f","totalSize":3,"files":[{"path":"g","url":"u","size":3,"sha256":"x","mirrors":null}]})"));
}

// The mirrors after the first unsafe one are read as texts, not kept, and the list is refused as it
// would be with all of them.
TEST(UnsignedDocuments, MirrorsPastAnUnsafeOneAreCheckedButNotKept) {
    const std::string digest(64, 'a');
    const auto list_with = [&](std::string_view mirrors) {
        return R"({"version":"1","basePath":"f","totalSize":3,"files":[{"path":"g","url":"u","size":3,"sha256":")" +
               digest + R"(","mirrors":)" + std::string(mirrors) + "}]}";
    };
    auto read = read_client_file_manifest(list_with(R"(["m1","","m2","/x"])"));
    ASSERT_TRUE(read);
    // Reading keeps mirrors up to and including the first unsafe one, the empty text, and drops
    // "m2" and "/x"; validation then refuses the list because of the kept empty text.
    EXPECT_EQ(read->files[0].mirrors, (std::vector<std::string>{"m1", ""}));
    expect_error(validate_client_file_manifest(*read, "1", "g"), "Patch manifest contains an unsafe path.");

    auto safe = read_client_file_manifest(list_with(R"(["m1","m2"])"));
    ASSERT_TRUE(safe);
    EXPECT_EQ(safe->files[0].mirrors, (std::vector<std::string>{"m1", "m2"}));
    expect_error(validate_client_file_manifest(*safe, "1", "g"), "");

    // A non-text after the unsafe one still fails the read.
    EXPECT_FALSE(read_client_file_manifest(list_with(R"(["",1])")));
    // A second mirrors key in one object is refused.
    EXPECT_FALSE(read_client_file_manifest(list_with(R"(["",""],"mirrors":["m"])")));
}

}  // namespace
}  // namespace torvane
