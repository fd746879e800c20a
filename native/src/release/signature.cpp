#include "release/signature.hpp"

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "release/canonical_document.hpp"
#include "release/ed25519.hpp"
#include "release/release_rules.hpp"

namespace torvane::release {

namespace {

constexpr std::size_t kEnvelopeFields = 7;
constexpr std::size_t kSignatureBytes = 64;

void append_big_endian(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The same seven values, whether they came as the object's members or the array's elements.
template <class Get>
json::Read<ReleaseSignatureEnvelope> read_fields(Get get) {
    ReleaseSignatureEnvelope envelope;
    const auto schema = get(0, "schemaVersion");
    if (!schema || !schema->is_number_unsigned()) {
        return std::unexpected(json::JsonFault{"\"schemaVersion\" is not an unsigned integer"});
    }
    if (schema->template get<std::uint64_t>() > 0xFFFFFFFFu) {
        return std::unexpected(json::JsonFault{"\"schemaVersion\" is out of range"});
    }
    envelope.schemaVersion = static_cast<std::uint32_t>(schema->template get<std::uint64_t>());
    std::string* texts[] = {&envelope.keyId, &envelope.algorithm, &envelope.documentContext,
                            &envelope.signedFile, &envelope.signedSha256, &envelope.signature};
    constexpr const char* kTextKeys[] = {"keyId", "algorithm", "documentContext", "signedFile", "signedSha256",
                                         "signature"};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const auto value = get(i + 1, kTextKeys[i]);
        if (!value || !value->is_string()) {
            return std::unexpected(json::JsonFault{"\"" + std::string(kTextKeys[i]) + "\" is not a string"});
        }
        *texts[i] = value->template get<std::string>();
    }
    return envelope;
}

}  // namespace

json::Read<ReleaseSignatureEnvelope> read_signature_envelope_record(const json::Value& value) {
    if (value.is_array()) {
        if (value.size() != kEnvelopeFields) return std::unexpected(json::JsonFault{"not seven values"});
        return read_fields([&](std::size_t index, const char*) -> std::optional<json::Value> { return value[index]; });
    }
    if (!has_only_keys(value, {"schemaVersion", "keyId", "algorithm", "documentContext", "signedFile",
                               "signedSha256", "signature"})) {
        return std::unexpected(json::JsonFault{"not an object of the envelope's keys"});
    }
    return read_fields([&](std::size_t, const char* key) -> std::optional<json::Value> {
        auto found = value.find(key);
        if (found == value.end()) return std::nullopt;
        return *found;
    });
}

json::Value signature_envelope_record(const ReleaseSignatureEnvelope& envelope) {
    json::Value record = json::Value::object();
    record["schemaVersion"] = envelope.schemaVersion;
    record["keyId"] = envelope.keyId;
    record["algorithm"] = envelope.algorithm;
    record["documentContext"] = envelope.documentContext;
    record["signedFile"] = envelope.signedFile;
    record["signedSha256"] = envelope.signedSha256;
    record["signature"] = envelope.signature;
    return record;
}

Result<ReleaseSignatureEnvelope> parse_signature_envelope(std::string_view bytes) {
    return read_canonical_document(bytes, kSignatureEnvelopeName, read_signature_envelope_record,
                                   signature_envelope_record);
}

std::string build_signed_message(std::string_view document, std::string_view signed_file,
                                 std::string_view document_context) {
    std::string message;
    message.reserve(kSignatureDomain.size() + 16 + document_context.size() + signed_file.size() + document.size());
    message += kSignatureDomain;
    append_big_endian(message, document_context.size(), 4);
    message += document_context;
    append_big_endian(message, signed_file.size(), 4);
    message += signed_file;
    append_big_endian(message, document.size(), 8);
    message += document;
    return message;
}

Result<void> verify_detached_signature(std::string_view document, const ReleaseSignatureEnvelope& envelope,
                                       std::string_view expected_signed_file,
                                       std::string_view expected_document_context, const ReleaseSigningKey& key) {
    if (envelope.schemaVersion != 1 || envelope.algorithm != kSignatureAlgorithm ||
        envelope.documentContext != expected_document_context || envelope.signedFile != expected_signed_file ||
        envelope.keyId != key.keyId || !is_safe_file_name(envelope.signedFile) ||
        envelope.signedSha256 != sha256_hex(document)) {
        return fail(ErrorKind::releaseTrust, kEnvelopeInvalid);
    }
    const auto signature = decode_base64_strict(envelope.signature);
    if (!signature) return fail(ErrorKind::releaseTrust, kSignatureNotBase64);
    if (encode_base64(*signature) != envelope.signature || signature->size() != kSignatureBytes) {
        return fail(ErrorKind::releaseTrust, kSignatureNotEd25519Data);
    }
    if (!is_ed25519_curve_point(key.publicKey)) return fail(ErrorKind::releaseTrust, kEmbeddedKeyInvalid);
    const std::string message = build_signed_message(document, expected_signed_file, expected_document_context);
    if (!verify_ed25519(key.publicKey, *signature, message)) return fail(ErrorKind::releaseTrust, kSignatureInvalid);
    return {};
}

}  // namespace torvane::release
