/*
 * Checks Ed25519 signatures on release documents against a JSON envelope that names the key,
 * algorithm, signed file, document context and the document's SHA-256. The signed message is a
 * domain prefix followed by the context, the file name and the document, each after its length in
 * big-endian bytes. verify_detached_signature checks the envelope fields, the signature's encoding
 * and the key before it verifies. A SignatureCheckAhead can hash and verify on background threads
 * beforehand, and its answer is used only when the later call passes the same inputs.
 */
#include "release/signature.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "platform/memory.hpp"
#include "release/canonical_document.hpp"
#include "release/ed25519.hpp"
#include "release/record_fields.hpp"
#include "release/release_rules.hpp"

namespace torvane::release {

namespace {

using S = ReleaseSignatureEnvelope;

// One table serves both reading and writing the envelope, so the keys read and the keys written
// are the same seven.
constexpr json::JsonField<S> kFields[] = {
    {"schemaVersion", &S::schemaVersion},
    {"keyId", &S::keyId},
    {"algorithm", &S::algorithm},
    {"documentContext", &S::documentContext},
    {"signedFile", &S::signedFile},
    {"signedSha256", &S::signedSha256},
    {"signature", &S::signature},
};
constexpr std::size_t kSignatureBytes = 64;

char* put(char* out, std::string_view bytes) { return std::copy(bytes.begin(), bytes.end(), out); }

char* put_big_endian(char* out, std::uint64_t value, int bytes) {
    // Writes the lowest `bytes` bytes of value, most significant first, so value 3 with bytes 4
    // gives 00 00 00 03.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) *out++ = static_cast<char>((value >> shift) & 0xFF);
    return out;
}

std::size_t signed_message_length(std::string_view document, std::string_view signed_file,
                                  std::string_view document_context) {
    // The 16 is the three length fields: 4 bytes for the context, 4 for the file name and 8 for
    // the document.
    return kSignatureDomain.size() + 16 + document_context.size() + signed_file.size() + document.size();
}

// Lays the signed message out at `out`, which has room for `signed_message_length` bytes.
void write_signed_message(char* out, std::string_view document, std::string_view signed_file,
                          std::string_view document_context) {
    // For example, context "abc", file "x.json" and a 10-byte document give the domain, then 00 00
    // 00 03, "abc", 00 00 00 06, "x.json", eight bytes ending in 0A, and then the document.
    out = put(out, kSignatureDomain);
    out = put_big_endian(out, document_context.size(), 4);
    out = put(out, document_context);
    out = put_big_endian(out, signed_file.size(), 4);
    out = put(out, signed_file);
    out = put_big_endian(out, document.size(), 8);
    put(out, document);
}

// Room for the signed message of a large document, in memory the kernel may give as huge pages: a
// fresh 8 MiB buffer of ordinary pages costs two thousand page faults, which take longer than the
// copy into it.
class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t size) {
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        // aligned_alloc takes a size that is a whole number of the alignment, so the size is
        // rounded up: 5,000,000 bytes become 6,291,456, which is three 2 MiB pages.
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        bytes_.reset(static_cast<char*>(std::aligned_alloc(kHugePage, rounded)));
        // A failed allocation leaves the pointer null, and the caller checks for that rather than
        // for an exception.
        if (bytes_) platform::advise_huge_pages(bytes_.get(), rounded);
    }

    char* data() const { return bytes_.get(); }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes_;
};

}  // namespace

json::Read<ReleaseSignatureEnvelope> read_signature_envelope_record(json::StrictReader& reader) {
    ReleaseSignatureEnvelope envelope;
    if (!read_record_from<S>(reader, kFields, envelope)) {
        return std::unexpected(json::JsonFault{"not an object of the envelope's keys with values of their types"});
    }
    return envelope;
}

json::Value signature_envelope_record(const ReleaseSignatureEnvelope& envelope) {
    json::Value record = json::Value::object();
    write_record_fields<S>(envelope, kFields, record);
    return record;
}

Result<ReleaseSignatureEnvelope> parse_signature_envelope(std::string_view bytes) {
    return read_canonical_document(bytes, kSignatureEnvelopeName, read_signature_envelope_record,
                                   signature_envelope_record);
}

std::string build_signed_message(std::string_view document, std::string_view signed_file,
                                 std::string_view document_context) {
    std::string message;
    message.resize_and_overwrite(signed_message_length(document, signed_file, document_context),
                                 [&](char* out, std::size_t length) {
                                     write_signed_message(out, document, signed_file, document_context);
                                     return length;
                                 });
    return message;
}

struct SignatureCheckAhead::State {
    // A view into the caller's document, which must outlive this object because both threads read
    // it.
    std::string_view document;
    std::string signature;
    std::string signed_file;
    std::string document_context;
    Ed25519PublicKey public_key{};
    // Stays empty when the signature did not decode to 64 bytes or no thread could be started, and
    // verified then answers nothing.
    std::future<std::optional<bool>> answer;
    std::future<std::string> digest;
};

SignatureCheckAhead::SignatureCheckAhead(std::string_view document, const ReleaseSignatureEnvelope& envelope,
                                         std::string_view signed_file, std::string_view document_context,
                                         const ReleaseSigningKey& key)
    : state_(std::make_unique<State>(State{document, envelope.signature, std::string(signed_file),
                                           std::string(document_context), key.publicKey, {}, {}})) {
    try {
        state_->digest = std::async(std::launch::async, [document] { return sha256_hex(document); });
    } catch (const std::exception&) {
        // No thread to be had: the digest is computed when it is asked for.
    }
    const auto signature = decode_base64_strict(envelope.signature);
    if (!signature || signature->size() != kSignatureBytes) return;  // the check in its order says why
    try {
        // The thread reaches the state through its address, which the unique_ptr keeps fixed, and
        // it takes its own copy of the decoded signature.
        state_->answer = std::async(std::launch::async, [state = state_.get(), signature = *signature]()
                                                            -> std::optional<bool> {
            const std::size_t length =
                signed_message_length(state->document, state->signed_file, state->document_context);
            const MessageBuffer message(length);
            if (message.data() == nullptr) return std::nullopt;  // the check then makes the message itself
            write_signed_message(message.data(), state->document, state->signed_file, state->document_context);
            return verify_ed25519(state->public_key, signature, std::string_view(message.data(), length));
        });
    } catch (const std::exception&) {
        // No thread to be had: the check runs the step itself when it reaches it.
    }
}

SignatureCheckAhead::~SignatureCheckAhead() {
    // Both threads read the state and the document, so they must finish before the state is freed
    // along with this object.
    if (state_->answer.valid()) state_->answer.wait();
    if (state_->digest.valid()) state_->digest.wait();
}

std::string SignatureCheckAhead::document_sha256() {
    if (state_->digest.valid()) {
        try {
            // A future hands out its value only once; a later call finds it invalid and hashes the
            // document here.
            return state_->digest.get();
        } catch (const std::exception&) {
            // The thread had no memory for the digest's text: it is made here instead.
        }
    }
    return sha256_hex(state_->document);
}

std::optional<bool> SignatureCheckAhead::verified(std::string_view document, std::string_view signature,
                                                  std::string_view signed_file, std::string_view document_context,
                                                  const ReleaseSigningKey& key) {
    const State& s = *state_;
    // The document is matched by address and size, not by content, so only the buffer given to the
    // constructor can reuse the answer.
    const bool same = document.data() == s.document.data() && document.size() == s.document.size() &&
                      signature == s.signature && signed_file == s.signed_file &&
                      document_context == s.document_context && key.publicKey == s.public_key;
    if (!same || !state_->answer.valid()) return std::nullopt;
    // get leaves the future invalid, so a second call with the same inputs answers nothing and the
    // signature is checked directly again.
    return state_->answer.get();
}

Result<void> verify_detached_signature(std::string_view document, const ReleaseSignatureEnvelope& envelope,
                                       std::string_view expected_signed_file,
                                       std::string_view expected_document_context, const ReleaseSigningKey& key) {
    return verify_detached_signature(document, sha256_hex(document), envelope, expected_signed_file,
                                     expected_document_context, key, nullptr);
}

Result<void> verify_detached_signature(std::string_view document, std::string_view document_sha256,
                                       const ReleaseSignatureEnvelope& envelope, std::string_view expected_signed_file,
                                       std::string_view expected_document_context, const ReleaseSigningKey& key,
                                       SignatureCheckAhead* ahead) {
    // Every envelope field must match what the caller expects, and signedSha256 must equal the
    // document's digest, before any signature work is done.
    if (envelope.schemaVersion != 1 || envelope.algorithm != kSignatureAlgorithm ||
        envelope.documentContext != expected_document_context || envelope.signedFile != expected_signed_file ||
        envelope.keyId != key.keyId || !is_safe_file_name(envelope.signedFile) ||
        envelope.signedSha256 != document_sha256) {
        return fail(ErrorKind::releaseTrust, kEnvelopeInvalid);
    }
    const auto signature = decode_base64_strict(envelope.signature);
    if (!signature) return fail(ErrorKind::releaseTrust, kSignatureNotBase64);
    // Re-encoding must give back the same text, which refuses any other spelling of the same
    // bytes.
    if (encode_base64(*signature) != envelope.signature || signature->size() != kSignatureBytes) {
        return fail(ErrorKind::releaseTrust, kSignatureNotEd25519Data);
    }
    if (!is_ed25519_curve_point(key.publicKey)) return fail(ErrorKind::releaseTrust, kEmbeddedKeyInvalid);
    std::optional<bool> valid;
    // A prepared answer is used when there is one. Nothing comes back when the inputs differ, no
    // thread ran, the thread had no memory for the message, or the answer was already taken, and
    // in each case the message is built and verified here.
    if (ahead) valid = ahead->verified(document, envelope.signature, expected_signed_file, expected_document_context, key);
    if (!valid) {
        const std::string message = build_signed_message(document, expected_signed_file, expected_document_context);
        valid = verify_ed25519(key.publicKey, *signature, message);
    }
    if (!*valid) return fail(ErrorKind::releaseTrust, kSignatureInvalid);
    return {};
}

}  // namespace torvane::release
