// The release signing tool: writes a record as its canonical signed document and the detached
// signature document beside it, signed with an Ed25519 private key (OpenSSL PEM).
//
//   torvane-release-sign --record <record.json> --key <private.pem> --key-id <id>
//                        --context <latest|client-files> --signed-file <name>
//                        --document <out> --signature <out>
//
// The record's keys must already be in the document type's order: the tool writes them as given,
// so a record in another order gives a document the launcher refuses. A document longer than the
// launcher reads (kMaxSignedDocumentBytes) is refused with its size and the bound, and nothing is
// written: every launcher would refuse that release at every refresh.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/sha256.hpp"
#include "core/strict_json.hpp"
#include "release/document_limits.hpp"
#include "release/signature.hpp"

namespace {

using namespace torvane;

struct Fault {
    std::string what;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Fault{"cannot read " + path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw Fault{"cannot write " + path};
}

// A count with its thousands grouped by commas ("8,388,608"), as a reader compares sizes.
std::string grouped(std::size_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string sign(const std::string& pem, const std::string& message) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) throw Fault{"the key is not an Ed25519 private key"};
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64) {
        throw Fault{"signing failed"};
    }
    return signature;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const kOptions[] = {"--record", "--key", "--key-id", "--context", "--signed-file", "--document",
                                    "--signature"};
    std::map<std::string, std::string> options;
    try {
        for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
        for (const char* option : kOptions) {
            if (!options.contains(option)) throw Fault{std::string("missing ") + option};
        }
        if (options.size() != std::size(kOptions) || argc % 2 != 1) throw Fault{"unknown or repeated option"};

        auto record = json::parse_strict(read_file(options["--record"]));
        if (!record) throw Fault{"the record is not strict JSON: " + record.error().detail};
        const std::string document = json::write_canonical_json(*record);
        if (document.size() > kMaxSignedDocumentBytes)
            throw Fault{"the signed document would be " + grouped(document.size()) +
                        " bytes, over the launcher's bound of " + grouped(kMaxSignedDocumentBytes) +
                        " bytes for a signed release document; nothing was written"};
        const std::string message =
            release::build_signed_message(document, options["--signed-file"], options["--context"]);

        release::ReleaseSignatureEnvelope envelope;
        envelope.schemaVersion = 1;
        envelope.keyId = options["--key-id"];
        envelope.algorithm = release::kSignatureAlgorithm;
        envelope.documentContext = options["--context"];
        envelope.signedFile = options["--signed-file"];
        envelope.signedSha256 = sha256_hex(document);
        envelope.signature = encode_base64(sign(read_file(options["--key"]), message));

        write_file(options["--document"], document);
        write_file(options["--signature"], json::write_canonical_json(release::signature_envelope_record(envelope)));
    } catch (const Fault& fault) {
        std::fprintf(stderr, "torvane-release-sign: %s\n", fault.what.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torvane-release-sign: %s\n", error.what());
        return 1;
    }
    return 0;
}
