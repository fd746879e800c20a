#include "core/sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace torvane {

namespace {

// The digest calls fail only when the library cannot allocate: there is no digest to give then,
// and carrying on with a wrong one would be worse than stopping.
void require(int ok) {
    if (ok != 1) std::abort();
}

// The library's SHA-256, looked up once for the process: a lookup by each hasher takes the
// provider's locks, which the lanes of a pass over many small files would wait on.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (method == nullptr) std::abort();
    return method;
}

}  // namespace

struct Sha256Hasher::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    if (state_->context == nullptr) std::abort();
    require(EVP_DigestInit_ex(state_->context, sha256_method(), nullptr));
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
    require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

void Sha256Hasher::update(std::string_view bytes) {
    require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

std::string Sha256Hasher::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(state_->context, digest, &length));
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

}  // namespace torvane
