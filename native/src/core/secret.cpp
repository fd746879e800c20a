#include "core/secret.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

namespace torvane {

void wipe_string(std::string& text) noexcept {
    // Cover the whole allocation, not only the current length.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// A move takes the other's buffer itself, so no second copy of the text is ever made (and nothing
// is allocated, as noexcept promises); what stays behind in the other (a short text's inline bytes,
// or the wiped buffer a move assignment hands it) is wiped.
SecretString::SecretString(SecretString&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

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
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

void SecretString::wipe() noexcept { wipe_string(bytes_); }

void SecretString::append(std::string_view text) {
    if (bytes_.size() + text.size() > bytes_.capacity()) reserve(std::max(bytes_.size() + text.size(), bytes_.capacity() * 2));
    bytes_.append(text);
}

void SecretString::reserve(std::size_t bytes) {
    if (bytes <= bytes_.capacity()) return;
    std::string grown;
    grown.reserve(bytes);
    grown.append(bytes_);
    wipe_string(bytes_);
    bytes_.swap(grown);
}

}  // namespace torvane
