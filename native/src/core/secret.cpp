#include "core/secret.hpp"

#include <string.h>

#include <algorithm>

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

void SecretString::append(std::string_view text) {
    if (bytes_.size() + text.size() > bytes_.capacity()) {
        std::string grown;
        grown.reserve(std::max(bytes_.size() + text.size(), bytes_.capacity() * 2));
        grown.append(bytes_);
        wipe_string(bytes_);
        bytes_.swap(grown);
    }
    bytes_.append(text);
}

}  // namespace torvane
