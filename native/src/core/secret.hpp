#pragma once

#include <string>
#include <string_view>

namespace torvane {

// Text that must not outlive its use: passwords, codes, reset tokens and links, the launch ticket
// and the handoff message. Every buffer it has held is overwritten with zeros before it is released.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : bytes_(text) {}
    SecretString(const SecretString& other) : bytes_(other.bytes_) {}
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { wipe(); }

    std::string_view view() const noexcept { return bytes_; }
    bool empty() const noexcept { return bytes_.empty(); }
    std::size_t size() const noexcept { return bytes_.size(); }

    // Overwrites the whole buffer with zeros and leaves the text empty.
    void wipe() noexcept;

    // Adds bytes at the end. When the buffer must grow, the old one is wiped before it is released,
    // so no copy of the text stays behind in freed memory.
    void append(std::string_view text);

    // Room for `bytes` in all, so that appends up to that size need no growth; a text already there
    // moves to the new buffer as `append` moves it.
    void reserve(std::size_t bytes);

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.bytes_ == b.bytes_; }

private:
    std::string bytes_;
};

// Overwrites a plain string's whole buffer with zeros and empties it (for text that passed through
// a library that only speaks std::string).
void wipe_string(std::string& text) noexcept;

}  // namespace torvane
