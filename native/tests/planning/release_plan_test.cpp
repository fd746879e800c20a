/*
 * Tests the release-fetching layer on its own. It covers how channel and artifact addresses are
 * formed, the refusal of a local game build override, and fetching signed documents through
 * ReleaseClient with their size limit and HTTP failures. It also covers the unsigned
 * development-channel plan with its limits and failures, and reading release keys from a test
 * trust file. The ReleaseHost fixture serves files written under a temporary root through nginx
 * with a few extra locations. Most tests write their documents, start the host and then fetch.
 */
#include "planning/development_overrides.hpp"
#include "planning/release_client.hpp"
#include "planning/release_plan.hpp"
#include "planning/trust_source.hpp"
#include "release/document_limits.hpp"

#include <gtest/gtest.h>

#include "signed_release.hpp"
#include "support/nginx_host.hpp"
#include "support/ports.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

using testing::write_text;

TEST(ReleaseAddresses, ChannelBaseAndArtifactLocations) {
    BuildConfig config;
    config.release_host = "https://releases.example";
    // The default channel and development both use the preview path; only stable sits at the bare
    // host.
    EXPECT_EQ(channel_base_address(config), "https://releases.example/preview");
    config.channel = ReleaseChannel::development;
    EXPECT_EQ(channel_base_address(config), "https://releases.example/preview");
    config.channel = ReleaseChannel::stable;
    EXPECT_EQ(channel_base_address(config), "https://releases.example");

    struct Case { std::string_view base, location, address; };
    const Case cases[] = {
        {"https://h/preview", "files/client.json", "https://h/preview/files/client.json"},
        {"https://h/preview//", "files/client.json", "https://h/preview/files/client.json"},
        {"https://h/preview", "https://cdn.example/c.json", "https://cdn.example/c.json"},
        {"https://h/preview", "HTTPS://cdn.example/c.json", "https://h/preview/HTTPS://cdn.example/c.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_artifact_url(c.base, c.location), c.address) << c.location;
}

TEST(DevelopmentGameDirectory, SetToAnyTextIsRefused) {
    const LauncherError refused =
        launcher_error(ErrorKind::configuration, "A local game build is allowed only in a Development debug launcher.");
    {
        // With the variable unset there is no override, and the call succeeds.
        testing::ScopedEnv unset("TORVANE_DEVELOPMENT_GAME_DIRECTORY", std::nullopt);
        EXPECT_TRUE(development_game_directory());
    }
    // Both an empty value and a real path are refused, because any text at all counts as a request
    // for a local build.
    for (std::string value : {"", "/home/dev/build"}) {
        testing::ScopedEnv set("TORVANE_DEVELOPMENT_GAME_DIRECTORY", value);
        EXPECT_EQ(development_game_directory().error(), refused);
    }
    // A value that is not text is not taken as a request, and the call passes.
    testing::ScopedEnv not_text("TORVANE_DEVELOPMENT_GAME_DIRECTORY", std::string("\xFF\xFE"));
    EXPECT_TRUE(development_game_directory());
}

// nginx as the release host, with a few answers configured per location.
class ReleaseHost : public ::testing::Test {
protected:
    // Extra nginx rules: a fixed 302 for moved.json, plus sub_filter on two prefixes so that files
    // under chunked/ and preview/chunked/ are sent without a declared length.
    static constexpr std::string_view kLocations =
        "location = /preview/moved.json { return 302 /preview/latest.json; }\n"
        // sub_filter drops the declared length, so this body arrives chunked.
        "location /chunked/ { sub_filter 'never-there' 'x'; sub_filter_once off; sub_filter_types *; }\n"
        "location /preview/chunked/ { sub_filter 'never-there' 'x'; sub_filter_once off; sub_filter_types *; }\n";

    // temp is declared first, so pki and root can be built inside it. The three folders receive
    // the served files.
    ReleaseHost() : pki(temp / "pki"), root(temp / "root") {
        std::filesystem::create_directories(root / "preview");
        std::filesystem::create_directories(root / "chunked");
        std::filesystem::create_directories(root / "preview" / "chunked");
    }
    void serve(std::string_view path, std::string_view bytes) const { write_text(root / path, bytes); }
    // Files written under root before or after this call are served. config() and
    // signed_document() need this call to have run.
    testing::NginxHost& start() {
        host.emplace(temp / "nginx", root, pki, std::string(kLocations));
        return *host;
    }
    BuildConfig config() const {
        BuildConfig c;
        c.release_host = host->base_url();
        c.test_ca_file = pki.ca_file().string();
        c.release_time_limit = std::chrono::seconds(5);
        return c;
    }
    // A new client per fetch, built from config(), asks for one signed document by its full
    // address.
    Result<std::string> signed_document(std::string_view path) {
        auto client = ReleaseClient::create(config());
        EXPECT_TRUE(client);
        return fetch_signed_document(*client, host->base_url() + std::string(path));
    }

    testing::TempFolder temp;
    testing::TestPki pki;
    std::filesystem::path root;
    std::optional<testing::NginxHost> host;
};

TEST_F(ReleaseHost, SignedDocumentsUpToTheLimitAreRead) {
    serve("preview/exact.json", std::string(kMaxSignedDocumentBytes, 'a'));
    serve("preview/over.json", std::string(kMaxSignedDocumentBytes + 1, 'a'));
    serve("chunked/over.json", std::string(kMaxSignedDocumentBytes + 1, 'a'));
    serve("chunked/small.json", "{}");
    // Gives the 302 a target that exists, so the error shows the redirect was not followed rather
    // than a missing file.
    serve("preview/latest.json", "{}");
    start();
    const LauncherError too_large = launcher_error(ErrorKind::releaseTrust, "Signed release document exceeds its size limit.");

    // Exactly kMaxSignedDocumentBytes is accepted. One byte more is refused, whether the length
    // was declared or the body arrived chunked.
    EXPECT_EQ(signed_document("/preview/exact.json").value().size(), kMaxSignedDocumentBytes);
    EXPECT_EQ(signed_document("/preview/over.json").error(), too_large);    // declared length
    EXPECT_EQ(signed_document("/chunked/over.json").error(), too_large);    // no declared length
    EXPECT_EQ(signed_document("/chunked/small.json").value(), "{}");
    // Redirects and missing files are service errors carrying the HTTP status, not trust errors.
    EXPECT_EQ(signed_document("/preview/moved.json").error(),
              launcher_error(ErrorKind::service, "Signed release service returned HTTP 302."));
    EXPECT_EQ(signed_document("/preview/missing.json").error(),
              launcher_error(ErrorKind::service, "Signed release service returned HTTP 404."));
}

TEST_F(ReleaseHost, AHostThatIsDownIsUnavailable) {
    BuildConfig c;
    c.release_host = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    c.test_ca_file = pki.ca_file().string();
    auto client = ReleaseClient::create(c);
    ASSERT_TRUE(client);
    // Nothing listens on the port, so both the signed fetch and the unsigned development fetch
    // report their service as unavailable.
    EXPECT_EQ(fetch_signed_document(*client, c.release_host + "/preview/latest.json").error(),
              launcher_error(ErrorKind::network, "Signed release service is unavailable."));
    c.channel = ReleaseChannel::development;
    EXPECT_EQ(fetch_unsigned_release_plan(c).error(), launcher_error(ErrorKind::network, "Patch service is unavailable."));
}

// The development offer's file list address uses a backslash, and serving the list at
// preview/files/client.json shows it is read as a path separator. The account address here is the
// approved backend.
constexpr std::string_view kOffer =
    R"({"version":"1.4.2","clientArchive":"","clientSha256":"","fileManifest":"files\\client.json",)"
    R"("executable":"bin/game","backendUrl":"https://accounts.torvane.invalid",)"
    R"("fishnetAddress":"realtime.torvane.invalid","fishnetPort":7770})";
// A one-file list of 5 bytes with one relative mirror, which the plan keeps exactly as given.
const std::string kFiles =
    R"({"version":"1.4.2","basePath":"files","totalSize":5,"files":[{"path":"bin/game","url":"files/bin/game",)"
    R"("size":5,"sha256":")" + std::string(64, 'b') + R"(","mirrors":["mirror/bin/game"]}]})";

TEST_F(ReleaseHost, TheDevelopmentChannelReadsItsUnsignedDocuments) {
    serve("preview/latest.json", kOffer);
    serve("preview/files/client.json", kFiles);
    start();
    BuildConfig c = config();
    c.channel = ReleaseChannel::development;
    auto plan = fetch_unsigned_release_plan(c);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->patch_manifest.version, "1.4.2");
    // An offer without arguments comes through as an empty string.
    EXPECT_EQ(plan->patch_manifest.arguments, "");
    ASSERT_EQ(plan->client_manifest.files.size(), 1u);
    EXPECT_EQ(plan->client_manifest.files[0].mirrors, std::vector<std::string>{"mirror/bin/game"});
    // Unsigned plans carry no receipt.
    EXPECT_FALSE(plan->receipt);
}

// Each unsigned document is read up to its limit, whether its length is declared or not, and is
// refused as its service's invalid data one byte past it.
TEST_F(ReleaseHost, TheDevelopmentDocumentsAreReadUpToTheirLimit) {
    // A document padded with white space after its record to `size` bytes; 0 leaves it as it is.
    const auto padded = [](std::string_view document, std::size_t size) {
        // For example, kOffer padded to kLimit keeps its record and ends in spaces up to exactly
        // kLimit bytes. Trailing white space is accepted, unlike the trailing text in the failures
        // test below.
        return std::string(document) + std::string(size == 0 ? 0 : size - document.size(), ' ');
    };
    const LauncherError offer_invalid = launcher_error(ErrorKind::invalidManifest, "Patch service returned invalid data.");
    const LauncherError list_invalid =
        launcher_error(ErrorKind::invalidManifest, "Patch service returned an invalid client manifest.");
    std::string chunked_offer(kOffer);
    // The raw text files\\client.json is 18 characters (5 + 2 + 11). Swapping it for
    // chunked/c.json points the list at preview/chunked/, where it arrives without a declared
    // length.
    chunked_offer.replace(chunked_offer.find(R"(files\\client.json)"), 18, "chunked/c.json");
    constexpr std::size_t kLimit = kMaxUnsignedDocumentBytes;
    struct Case {
        std::string_view name;
        std::size_t offer_bytes;
        std::size_t list_bytes;
        bool list_chunked;  // served with no declared length
        std::optional<LauncherError> error;
    };
    // The offer and the list are each allowed exactly kLimit bytes. One byte over is reported as
    // that document's invalid data, not as a size error.
    const Case cases[] = {
        {"list just under the limit", 0, kLimit - 1, false, std::nullopt},
        {"list at the limit", 0, kLimit, false, std::nullopt},
        {"list one byte over", 0, kLimit + 1, false, list_invalid},
        {"list with no declared length at the limit", 0, kLimit, true, std::nullopt},
        {"list with no declared length one byte over", 0, kLimit + 1, true, list_invalid},
        {"offer at the limit", kLimit, 0, false, std::nullopt},
        {"offer one byte over", kLimit + 1, 0, false, offer_invalid},
    };
    start();
    BuildConfig c = config();
    c.channel = ReleaseChannel::development;
    // 64 MiB over loopback HTTPS on a loaded machine under the sanitizers: the time limit of a
    // request must not be what decides the case.
    c.release_time_limit = std::chrono::minutes(10);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The offer is rewritten each time and names the list this case writes, so a list left by
        // an earlier case is never read.
        serve("preview/latest.json", padded(test.list_chunked ? chunked_offer : std::string(kOffer), test.offer_bytes));
        serve(test.list_chunked ? "preview/chunked/c.json" : "preview/files/client.json", padded(kFiles, test.list_bytes));
        auto plan = fetch_unsigned_release_plan(c);
        if (test.error) {
            EXPECT_EQ(plan.error(), *test.error);
        } else {
            ASSERT_TRUE(plan) << plan.error().message;
            EXPECT_EQ(plan->client_manifest.files.size(), 1u);
        }
    }
}

TEST_F(ReleaseHost, TheDevelopmentChannelsFailures) {
    struct Case { std::string_view name; std::string offer; std::optional<std::string> files; LauncherError error; };
    std::string unapproved(kOffer);
    // accounts.torvane.invalid is 24 characters, replaced whole by a backend that is not approved.
    unapproved.replace(unapproved.find("accounts.torvane.invalid"), 24, "evil.invalid");
    const Case cases[] = {
        {"offer is not JSON", "{", kFiles, launcher_error(ErrorKind::invalidManifest, "Patch service returned invalid data.")},
        {"offer has trailing data", std::string(kOffer) + "x", kFiles,
         launcher_error(ErrorKind::invalidManifest, "Patch service returned invalid data.")},
        {"backend not approved, before the list is asked for", unapproved, std::nullopt,
         launcher_error(ErrorKind::invalidManifest, "Patch manifest backend is not approved.")},
        {"list missing", std::string(kOffer), std::nullopt, launcher_error(ErrorKind::service, "Client manifest returned HTTP 404.")},
        {"list not a record", std::string(kOffer), "[]",
         launcher_error(ErrorKind::invalidManifest, "Patch service returned an invalid client manifest.")},
    };
    start();
    BuildConfig c = config();
    c.channel = ReleaseChannel::development;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        serve("preview/latest.json", test.offer);
        // The list from the previous case is removed first, so a case without one really gets a
        // 404.
        std::filesystem::remove(root / "preview" / "files" / "client.json");
        if (test.files) serve("preview/files/client.json", *test.files);
        EXPECT_EQ(fetch_unsigned_release_plan(c).error(), test.error);
    }
    std::filesystem::remove(root / "preview" / "latest.json");
    // With the offer itself gone, the 404 is reported against the patch service instead of the
    // client manifest.
    EXPECT_EQ(fetch_unsigned_release_plan(c).error(), launcher_error(ErrorKind::service, "Patch service returned HTTP 404."));
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// A test build's trust file stands in for the built-in key material; a file that cannot be used is
// a release-trust failure saying why, never a fall back to other keys.
TEST(TrustFilePolicy, TakesTheFilesKeysOrSaysWhyNot) {
    testing::TempFolder temp;
    testing::ReleaseSigning signing;
    const auto& key = signing.add_preview_channel_key();
    signing.write_trust_file(temp.path() / "trust.json");

    // trust_file_policy returns a callable, and calling it reads the file and yields the channel's
    // keys.
    auto policy = trust_file_policy(ReleaseChannel::preview, temp.path() / "trust.json")();
    ASSERT_TRUE(policy) << policy.error().message;
    ASSERT_EQ(policy->keys.size(), 1u);
    EXPECT_EQ(policy->keys[0].keyId, testing::kPreviewKeyId);
    EXPECT_EQ(policy->keys[0].publicKey, key.record.publicKey);
    // The preview channel's policy reads as the staging environment and passes
    // validate_release_key_policy.
    EXPECT_EQ(policy->environment, "staging");
    EXPECT_TRUE(release::validate_release_key_policy(*policy));

    auto stable = trust_file_policy(ReleaseChannel::stable, temp.path() / "trust.json")();
    ASSERT_TRUE(stable);
    // The same file also yields the stable channel's keys, two of them.
    EXPECT_EQ(stable->keys.size(), 2u);

    // A preview entry with no publicKeys is read but unusable, and the message names both the
    // channel and the field.
    write_text(temp.path() / "bad.json", R"({"preview":{}})");
    struct Case { std::string_view name; std::filesystem::path file; std::string_view says; };
    const Case cases[] = {
        {"missing file", temp.path() / "none.json", "cannot be read"},
        {"malformed file", temp.path() / "bad.json", "is unusable: preview: \"publicKeys\" must name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = trust_file_policy(ReleaseChannel::preview, c.file)();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::releaseTrust);
        // Both refusals are release-trust errors whose messages say why, checked by substring.
        EXPECT_NE(refused.error().message.find(c.says), std::string::npos) << refused.error().message;
    }
    // The development channel gets no policy from the file.
    EXPECT_FALSE(trust_file_policy(ReleaseChannel::development, temp.path() / "trust.json")());
}

}  // namespace
}  // namespace torvane
