#include "core/secret.hpp"

#include <string.h>

namespace torvane {

void wipe_string(std::string& text) noexcept {
    // Cover the whole allocation, not only the current length.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretString::SecretString(SecretString&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
        other.wipe();
    }
    return *this;
}

void SecretString::wipe() noexcept { wipe_string(bytes_); }

}  // namespace torvane
