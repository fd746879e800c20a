/*
 * Holds one OpenSSL Ed25519 private key, owned by a unique_ptr whose deleter calls EVP_PKEY_free,
 * and derives from it what the release tests need. A TestSigner can only come from generate() or
 * from_pem_file() because its constructor is private, and from_pem_file can yield one without a
 * key, which valid() reports. The raw public key feeds signing_key() for verifiers, and the
 * private key feeds private_pem() for the signing tool and sign() for signatures. envelope_for
 * combines the hash of the document with a signature over build_signed_message of the document,
 * file name and context.
 */
#pragma once

// Ed25519 keys for tests: made fresh by OpenSSL, or read from the test-only key file in this folder.
// None of them belongs to a release authority.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "release/signature.hpp"
#include "release/trust_policy.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

using release::Ed25519PublicKey;
using release::ReleaseSignatureEnvelope;
using release::ReleaseSigningKey;

class TestSigner {
public:
    static TestSigner generate() {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        return TestSigner(key);
    }

    static TestSigner from_pem_file(const std::string& path) {
        const std::string pem = read_text(path);
        // The memory BIO only borrows pem's bytes, so it is freed while pem is still alive; the
        // PEM is parsed with no password callback or passphrase.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return TestSigner(key);
    }

    bool valid() const { return key_ != nullptr; }

    Ed25519PublicKey public_key() const {
        Ed25519PublicKey out{};
        // length goes in as the buffer's size and comes back as the number of bytes written.
        std::size_t length = out.size();
        EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length);
        return out;
    }

    std::string sign(std::string_view message) const {
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // With no digest given, Ed25519 signs the whole message in one EVP_DigestSign call, which
        // fills the 64-byte buffer.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return signature;
    }

    // A PEM text of the private key, for the signing tool.
    std::string private_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        // data points into the BIO's own memory, so it is copied into pem before BIO_free releases
        // it.
        const long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return pem;
    }

    // Both floors are set to 1, the lowest value the policy validation accepts; status and
    // activation keep ReleaseSigningKey's defaults.
    ReleaseSigningKey signing_key(std::string key_id) const {
        ReleaseSigningKey key;
        key.keyId = std::move(key_id);
        key.publicKey = public_key();
        key.releaseFloor = 1;
        key.clientFloor = 1;
        return key;
    }

    // The envelope of a correct signature of the document.
    ReleaseSignatureEnvelope envelope_for(std::string_view document, std::string_view key_id,
                                          std::string_view signed_file, std::string_view context) const {
        ReleaseSignatureEnvelope envelope;
        envelope.schemaVersion = 1;
        envelope.keyId = key_id;
        envelope.algorithm = "Ed25519";
        envelope.documentContext = context;
        envelope.signedFile = signed_file;
        // signedSha256 is taken over the document alone, while the signature covers the message
        // built from document, signed file and context.
        envelope.signedSha256 = sha256_hex(document);
        envelope.signature = encode_base64(sign(release::build_signed_message(document, signed_file, context)));
        return envelope;
    }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    explicit TestSigner(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace torvane::testing
