#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "release/trust_policy.hpp"

// Detached signatures of the release documents: the signature document that travels beside a
// signed document, the exact message that is signed, and the verification with its fixed order.
namespace torvane::release {

inline constexpr std::string_view kSignatureDomain = "Torvane.ReleaseSignature.v1";
inline constexpr std::string_view kSignatureAlgorithm = "Ed25519";
inline constexpr std::string_view kLatestContext = "latest";
inline constexpr std::string_view kClientFilesContext = "client-files";
inline constexpr std::string_view kSignatureEnvelopeName = "signature envelope";

inline constexpr std::string_view kEnvelopeInvalid = "Detached release signature envelope is invalid.";
inline constexpr std::string_view kSignatureNotBase64 = "Detached signature is not canonical Base64.";
inline constexpr std::string_view kSignatureNotEd25519Data = "Detached signature is not canonical Ed25519 data.";
inline constexpr std::string_view kEmbeddedKeyInvalid = "Embedded release key is invalid.";
inline constexpr std::string_view kSignatureInvalid = "Detached release signature is invalid.";

// The signature document, its fields in their canonical order.
struct ReleaseSignatureEnvelope {
    std::uint32_t schemaVersion = 0;
    std::string keyId;
    std::string algorithm;
    std::string documentContext;
    std::string signedFile;
    std::string signedSha256;
    std::string signature;  // standard padded Base64 of the 64 signature bytes

    friend bool operator==(const ReleaseSignatureEnvelope&, const ReleaseSignatureEnvelope&) = default;
};

// The record reader: an object of exactly the seven keys (or an array of the seven values in their
// order, which then fails the canonical comparison).
json::Read<ReleaseSignatureEnvelope> read_signature_envelope_record(json::StrictReader& reader);
// The record as a value in canonical key order; `write_canonical_json` of it is the document.
json::Value signature_envelope_record(const ReleaseSignatureEnvelope& envelope);

// The canonical-JSON check of a signature document.
Result<ReleaseSignatureEnvelope> parse_signature_envelope(std::string_view bytes);

// The domain text, then the context and the file name each after its length as 4 big-endian bytes,
// then the document after its length as 8 big-endian bytes.
std::string build_signed_message(std::string_view document, std::string_view signed_file,
                                 std::string_view document_context);

// The two passes of a signature check over the whole document, begun before the steps that come
// ahead of them: the Ed25519 step, which hashes the signed message with SHA-512, and the SHA-256 of
// the document. They are the longest parts of a document's verification, so the verifiers start
// each on a thread of its own as soon as the envelope is read and go on reading the document
// meanwhile. The Ed25519 answer is used only if the check reaches that step with the same document,
// signature, file name, context and key; the threads are waited for when this is destroyed.
class SignatureCheckAhead {
public:
    SignatureCheckAhead(std::string_view document, const ReleaseSignatureEnvelope& envelope,
                        std::string_view signed_file, std::string_view document_context, const ReleaseSigningKey& key);
    ~SignatureCheckAhead();
    SignatureCheckAhead(const SignatureCheckAhead&) = delete;
    SignatureCheckAhead& operator=(const SignatureCheckAhead&) = delete;

    // The answer of the Ed25519 step for these inputs, or nothing when it was begun for others or
    // could not run.
    std::optional<bool> verified(std::string_view document, std::string_view signature, std::string_view signed_file,
                                 std::string_view document_context, const ReleaseSigningKey& key);
    // The SHA-256 of the document, once (a second call computes it again).
    std::string document_sha256();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks the envelope against the document and the expectations, then the signature over the signed
// message with the key, failing with the first failing step's message.
Result<void> verify_detached_signature(std::string_view document, const ReleaseSignatureEnvelope& envelope,
                                       std::string_view expected_signed_file,
                                       std::string_view expected_document_context, const ReleaseSigningKey& key);

// The same check given the SHA-256 of the document, already computed, and the Ed25519 step begun
// ahead (or none).
Result<void> verify_detached_signature(std::string_view document, std::string_view document_sha256,
                                       const ReleaseSignatureEnvelope& envelope, std::string_view expected_signed_file,
                                       std::string_view expected_document_context, const ReleaseSigningKey& key,
                                       SignatureCheckAhead* ahead);

}  // namespace torvane::release
