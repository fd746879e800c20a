/*
 * Tests the release signature code, each failing check compared by its exact message: how the
 * signed message is laid out, how strictly a signature envelope must be written before it parses,
 * the inclusive envelope size limit, and what detached verification refuses. The DetachedSignature
 * fixture makes a fresh key pair and a good envelope for each test, and its cases change one thing
 * each, so the message names the check that catches it. The golden test checks bytes that were
 * signed outside this code against the parser, the canonical writer and the verifier together.
 */
#include "release/signature.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "release/canonical_document.hpp"
#include "test_signer.hpp"

namespace torvane::release {
namespace {

using ::torvane::testing::TestSigner;

// Gives one string per result, empty for success, so each table case compares a single expected
// message.
std::string outcome(const Result<void>& result) { return result ? "" : result.error().message; }

// Files are read from the folder named by TORVANE_RELEASE_TEST_DATA, which the build supplies.
std::string read_data(std::string_view name) {
    return testing::read_text(std::string(TORVANE_RELEASE_TEST_DATA) + "/" + std::string(name));
}

TEST(SignedMessage, IsTheDomainThenTheLengthPrefixedParts) {
    // The domain text comes first with no length prefix; after it come the context with a 4-byte
    // big-endian length (6), the file name with a 4-byte length (11 = 0x0b), then the document
    // with an 8-byte length (2).
    const std::string expected = std::string("Torvane.ReleaseSignature.v1") + std::string("\0\0\0\x06", 4) + "latest" +
                                 std::string("\0\0\0\x0b", 4) + "latest.json" + std::string("\0\0\0\0\0\0\0\x02", 8) +
                                 "{}";
    EXPECT_EQ(build_signed_message("{}", "latest.json", "latest"), expected);
    const std::string large(300, 'x');
    const std::string message = build_signed_message(large, "f", "client-files");
    // The document length starts after 27 domain bytes, 4 + 12 for "client-files" and 4 + 1 for
    // "f", so at byte 48; 300 is 0x012c, which shows the length is big-endian and takes more than
    // one byte.
    EXPECT_EQ(message.substr(27 + 4 + 12 + 4 + 1, 8), std::string("\0\0\0\0\0\0\x01\x2c", 8));
}

// A well-formed envelope text with the given signature and key id spelled as written.
std::string envelope_text(std::string_view key_id, std::string_view signature) {
    // The keys are written in one fixed order and the digest is 64 'a' characters; the key id and
    // signature are pasted in raw, so any escape in them reaches the parser as written.
    return R"({"schemaVersion":1,"keyId":")" + std::string(key_id) +
           R"(","algorithm":"Ed25519","documentContext":"latest","signedFile":"latest.json","signedSha256":")" +
           std::string(64, 'a') + R"(","signature":")" + std::string(signature) + "\"}";
}

TEST(SignatureEnvelope, MustBeCanonicalByteForByte) {
    const std::string with_plus = "AAAA\\u002BBBB==";
    const std::string canonical = envelope_text("key-1", with_plus);
    const auto named = [](std::string_view tail) { return "signature envelope" + std::string(tail); };
    struct Case { std::string_view name; std::string document; std::string message; };
    // Leading or trailing whitespace fails as not canonical, other trailing bytes fail as invalid
    // JSON, and a byte-order mark or empty input fails on encoding or size. Duplicate, missing or
    // extra keys are invalid JSON, while a wrong key order, or the seven values in an array,
    // parses but is not canonical. The schema version must be a plain unsigned 32-bit integer;
    // values such as algorithm "E" are not checked when parsing.
    const Case cases[] = {
        {"canonical", canonical, ""},
        {"plus escaped in lower case", envelope_text("key-1", "AAAA\\u002bBBB=="), named(kNotCanonicalJson)},
        {"raw plus", envelope_text("key-1", "AAAA+BBB=="), named(kNotCanonicalJson)},
        {"escaped slash", envelope_text("key\\/1", with_plus), named(kNotCanonicalJson)},
        {"control escape in lower-case hex", envelope_text("key\\u001f", with_plus), ""},
        {"control escape in upper-case hex", envelope_text("key\\u001F", with_plus), named(kNotCanonicalJson)},
        {"escaped letter", envelope_text("k\\u0065y", with_plus), named(kNotCanonicalJson)},
        {"line feed after it", canonical + "\n", named(kNotCanonicalJson)},
        {"space before it", " " + canonical, named(kNotCanonicalJson)},
        {"text after it", canonical + "x", named(kInvalidJson)},
        {"NUL after it", canonical + std::string(1, '\0'), named(kInvalidJson)},
        {"NUL and a second envelope after it", canonical + std::string(1, '\0') + canonical, named(kInvalidJson)},
        {"line feed and NUL after it", canonical + std::string("\n\0", 2), named(kInvalidJson)},
        {"byte-order mark", "\xEF\xBB\xBF" + canonical, named(kInvalidEncodingOrSize)},
        {"empty", "", named(kInvalidEncodingOrSize)},
        {"eighth key", canonical.substr(0, canonical.size() - 1) + R"(,"extra":"x"})", named(kInvalidJson)},
        {"keyId twice", R"({"schemaVersion":1,"keyId":"a","keyId":"a","algorithm":"Ed25519","documentContext":"latest",)"
                        R"("signedFile":"latest.json","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
        {"key missing", R"({"schemaVersion":1,"keyId":"a","algorithm":"Ed25519","documentContext":"latest",)"
                        R"("signedFile":"latest.json","signedSha256":"x"})",
         named(kInvalidJson)},
        {"keys in another order", R"({"keyId":"a","schemaVersion":1,"algorithm":"Ed25519","documentContext":"latest",)"
                                  R"("signedFile":"latest.json","signedSha256":"x","signature":"y"})",
         named(kNotCanonicalJson)},
        {"array of the seven values", R"([1,"a","Ed25519","latest","latest.json","x","y"])", named(kNotCanonicalJson)},
        {"array of six values", R"([1,"a","Ed25519","latest","latest.json","x"])", named(kInvalidJson)},
        {"schema version as text", R"({"schemaVersion":"1","keyId":"a","algorithm":"Ed25519","documentContext":"l",)"
                                   R"("signedFile":"f","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
        {"schema version with a fraction", R"({"schemaVersion":1.0,"keyId":"a","algorithm":"E","documentContext":"l",)"
                                           R"("signedFile":"f","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
        {"schema version negative", R"({"schemaVersion":-1,"keyId":"a","algorithm":"E","documentContext":"l",)"
                                    R"("signedFile":"f","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
        {"schema version past 32 bits", R"({"schemaVersion":4294967296,"keyId":"a","algorithm":"E",)"
                                        R"("documentContext":"l","signedFile":"f","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
        {"largest schema version", R"({"schemaVersion":4294967295,"keyId":"a","algorithm":"E",)"
                                   R"("documentContext":"l","signedFile":"f","signedSha256":"x","signature":"y"})",
         ""},
        {"schema version with a leading zero", R"({"schemaVersion":01,"keyId":"a","algorithm":"E",)"
                                               R"("documentContext":"l","signedFile":"f","signedSha256":"x","signature":"y"})",
         named(kInvalidJson)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_signature_envelope(c.document);
        EXPECT_EQ(parsed ? "" : parsed.error().message, c.message);
        if (!parsed) {
            // Every refusal, whatever its message, is of the release-trust kind.
            EXPECT_EQ(parsed.error().kind, ErrorKind::releaseTrust);
        }
    }
    auto parsed = parse_signature_envelope(canonical);
    ASSERT_TRUE(parsed);
    // The parsed field holds the decoded '+', not the escape.
    EXPECT_EQ(parsed->signature, "AAAA+BBB==");
}

TEST(SignatureEnvelope, SizeLimitIsInclusive) {
    const std::string shell = envelope_text("", "s");
    // The shell has an empty key id, so padding the key id with 'k' by the difference makes the
    // envelope exactly kMaxSignedDocumentBytes long.
    const std::string at_limit = envelope_text(std::string(kMaxSignedDocumentBytes - shell.size(), 'k'), "s");
    ASSERT_EQ(at_limit.size(), kMaxSignedDocumentBytes);
    EXPECT_TRUE(parse_signature_envelope(at_limit));
    const std::string past_limit = envelope_text(std::string(kMaxSignedDocumentBytes - shell.size() + 1, 'k'), "s");
    auto refused = parse_signature_envelope(past_limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "signature envelope has an invalid encoding or size.");
}

// Each test gets a newly generated key pair; the document holds an escaped plus, and the good
// envelope is made for key-1, file latest.json and context latest.
class DetachedSignature : public ::testing::Test {
protected:
    const TestSigner signer = TestSigner::generate();
    const ReleaseSigningKey key = signer.signing_key("key-1");
    const std::string document = R"({"schemaVersion":1,"note":"a\u002Bb"})";
    const ReleaseSignatureEnvelope good = signer.envelope_for(document, "key-1", "latest.json", "latest");

    std::string verify(const ReleaseSignatureEnvelope& envelope, const ReleaseSigningKey& with_key) const {
        // The document, file name and context passed as expected are always the fixture's own, so
        // only the envelope and the key vary.
        return outcome(verify_detached_signature(document, envelope, "latest.json", "latest", with_key));
    }

    // The envelope with its signature replaced by one over another message.
    ReleaseSignatureEnvelope signed_over(std::string_view message) const {
        ReleaseSignatureEnvelope envelope = good;
        // The other envelope fields stay as in the good envelope, so only the signature check can
        // fail.
        envelope.signature = encode_base64(signer.sign(message));
        return envelope;
    }
};

TEST_F(DetachedSignature, ChecksInTheirOrder) {
    // The decoded signature is 64 bytes: R in the first 32 and S, little-endian, in the last 32.
    const std::string signature = *decode_base64_strict(good.signature);
    // S + L: the same scalar class, not below the group order.
    std::string s_plus_l = signature;
    // Least significant byte first, the same order as S.
    constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds L to S byte by byte with carry; since S is below L and L is below 2^253, the sum still
    // fits in 32 bytes, which the assertion below confirms.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(s_plus_l[32 + i]) + kOrder[i] + carry;
        s_plus_l[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    std::string flipped = signature;
    // Byte 5 lies inside R.
    flipped[5] = static_cast<char>(flipped[5] ^ 0x01);

    const auto with = [&](auto change) {
        ReleaseSignatureEnvelope envelope = good;
        change(envelope);
        return envelope;
    };
    ReleaseSigningKey not_a_point = key;
    // Only the first byte is set and the rest stay zero.
    not_a_point.publicKey = {2};
    // The other key has the same key id, so it passes every envelope check and only the signature
    // tells it apart.
    ReleaseSigningKey other_key = TestSigner::generate().signing_key("key-1");

    struct Case { std::string_view name; ReleaseSignatureEnvelope envelope; ReleaseSigningKey key; std::string_view message; };
    // The digest must be lower-case hex of the document bytes. Padding must be present for base64,
    // and the decoded signature must be exactly 64 bytes. A signature over the document alone, or
    // over a message with another domain, context or file name, fails as an invalid signature,
    // which shows the signature covers the whole built message.
    const Case cases[] = {
        {"valid", good, key, ""},
        {"schema version 2", with([](auto& e) { e.schemaVersion = 2; }), key, kEnvelopeInvalid},
        {"algorithm in lower case", with([](auto& e) { e.algorithm = "ed25519"; }), key, kEnvelopeInvalid},
        {"other context", with([](auto& e) { e.documentContext = "client-files"; }), key, kEnvelopeInvalid},
        {"other file name", with([](auto& e) { e.signedFile = "latest.json.bak"; }), key, kEnvelopeInvalid},
        {"other key id", with([](auto& e) { e.keyId = "key-2"; }), key, kEnvelopeInvalid},
        {"digest in upper case", with([](auto& e) { for (auto& c : e.signedSha256) c = static_cast<char>(std::toupper(c)); }),
         key, kEnvelopeInvalid},
        {"digest of other bytes", with([](auto& e) { e.signedSha256 = std::string(64, '0'); }), key, kEnvelopeInvalid},
        {"padding left off", with([](auto& e) { e.signature.resize(e.signature.size() - 2); }), key,
         kSignatureNotBase64},
        {"63 bytes", with([&](auto& e) { e.signature = encode_base64(signature.substr(0, 63)); }), key,
         kSignatureNotEd25519Data},
        {"65 bytes", with([&](auto& e) { e.signature = encode_base64(signature + "x"); }), key,
         kSignatureNotEd25519Data},
        {"key that names no point", good, not_a_point, kEmbeddedKeyInvalid},
        {"S + L", with([&](auto& e) { e.signature = encode_base64(s_plus_l); }), key, kSignatureInvalid},
        {"one bit of R flipped", with([&](auto& e) { e.signature = encode_base64(flipped); }), key, kSignatureInvalid},
        {"signed over the document alone", signed_over(document), key, kSignatureInvalid},
        {"signed with another domain text",
         signed_over("Torvane.ReleaseSignature.v2" + build_signed_message(document, "latest.json", "latest").substr(27)),
         key, kSignatureInvalid},
        {"signed with another context", signed_over(build_signed_message(document, "latest.json", "client-files")), key,
         kSignatureInvalid},
        {"signed with another file name", signed_over(build_signed_message(document, "other.json", "latest")), key,
         kSignatureInvalid},
        {"signed by another key", good, other_key, kSignatureInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.envelope, c.key), c.message);
    }
}

TEST_F(DetachedSignature, RefusesAnUnsafeSignedFileNameEvenWhenExpected) {
    // The signer and the caller agree on "a:b", yet verification still refuses it, so the file
    // name is checked by a rule of its own and not only against the expected name.
    const auto envelope = signer.envelope_for(document, "key-1", "a:b", "latest");
    EXPECT_EQ(outcome(verify_detached_signature(document, envelope, "a:b", "latest", key)), kEnvelopeInvalid);
}

TEST_F(DetachedSignature, SmallOrderKeysAreNotRefusedByAnyFurtherTest) {
    // With the neutral point as key, R = the neutral point and S = 0 satisfy [S]B - [k]A = R for
    // every message: the cofactorless equation holds, and nothing else is asked.
    ReleaseSigningKey neutral = key;
    // The comment above takes this key as the neutral point.
    neutral.publicKey = {1};
    std::string signature(64, '\0');
    // The first byte 1 with the rest zero is taken as the neutral point for R, and the last 32
    // bytes make S = 0.
    signature[0] = 1;
    ReleaseSignatureEnvelope envelope = good;
    envelope.signature = encode_base64(signature);
    // Verification succeeds, which pins down that no check for small-order keys exists.
    EXPECT_EQ(verify(envelope, neutral), "");
}

TEST_F(DetachedSignature, EnvelopeWrittenCanonicallyReadsBackTheSame) {
    // Writing the good envelope canonically and parsing it back must give an equal envelope, so
    // the writer and parser agree on every field.
    const std::string text = json::write_canonical_json(signature_envelope_record(good));
    auto parsed = parse_signature_envelope(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, good);
}

// Written by hand and signed with the openssl command over a message laid out with printf, so a
// fault shared by our writer, message builder and verifier cannot hide.
TEST(GoldenDocuments, HandWrittenSignedDocumentVerifies) {
    const std::string document = read_data("golden-latest.json");
    const std::string envelope_bytes = read_data("golden-latest.json.sig");
    ASSERT_FALSE(document.empty());
    auto envelope = parse_signature_envelope(envelope_bytes);
    ASSERT_TRUE(envelope) << envelope.error().message;
    // The golden signature's base64 holds a '+', so the upper-case escape rule is tested on real
    // bytes.
    EXPECT_NE(envelope->signature.find('+'), std::string::npos);

    ReleaseSigningKey key;
    key.keyId = "test-only-golden";
    const auto public_key = decode_base64_strict("mk7AWbY8Ek5ZtzrlPV2YJBHPBeL3veSvmWNHtmYZnjA=");
    ASSERT_TRUE(public_key);
    // Copies the decoded bytes into the key's fixed-size array; the decoded key is taken to be 32
    // bytes.
    std::copy(public_key->begin(), public_key->end(), key.publicKey.begin());
    EXPECT_EQ(outcome(verify_detached_signature(document, *envelope, "latest.json", "latest", key)), "");
    // The private key in the test data must give the very public key used above.
    EXPECT_EQ(TestSigner::from_pem_file(std::string(TORVANE_RELEASE_TEST_DATA) + "/test-only-ed25519-key.pem")
                  .public_key(),
              key.publicKey);

    // Our writer gives the very same bytes for both documents.
    EXPECT_EQ(json::write_canonical_json(signature_envelope_record(*envelope)), envelope_bytes);
    auto record = json::parse_strict(document);
    ASSERT_TRUE(record);
    // The golden document is itself canonical as our writer writes it.
    EXPECT_EQ(json::write_canonical_json(*record), document);

    // One byte changed anywhere in the document breaks it.
    std::string changed = document;
    // Changes the byte before the closing brace.
    changed[changed.size() - 2] = '8';
    auto rehashed = *envelope;
    // The digest is recomputed for the changed bytes, so the envelope checks pass and only the
    // signature can fail.
    rehashed.signedSha256 = sha256_hex(changed);
    EXPECT_EQ(outcome(verify_detached_signature(changed, rehashed, "latest.json", "latest", key)), kSignatureInvalid);
}

}  // namespace
}  // namespace torvane::release
