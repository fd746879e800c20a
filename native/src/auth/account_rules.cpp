/*
 * Holds the account commands' input checks and the shape tests for values the service sends back.
 * Each validator examines raw bytes with ASCII-only character tests, so any non-ASCII byte fails
 * them. On refusal it returns kind validation with one of four fixed sentences. The UUID test
 * accepts four spellings by reducing the braced and urn forms to the 36-character hyphenated form.
 * The reset-token test hands back the caller's own text rather than a copy.
 */
#include "auth/account_rules.hpp"

#include <algorithm>

namespace torvane::auth {

namespace {

constexpr std::string_view kUsernameRule = "Use 3–20 letters, digits, or underscores for the username.";
constexpr std::string_view kEmailRule = "Enter a valid email address.";
constexpr std::string_view kCodeRule = "Enter the complete six-digit code.";
constexpr std::string_view kNewPasswordRule = "Password must be 12–128 characters.";

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_hex_digit(char c) noexcept { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) noexcept { return std::ranges::all_of(text, is_hex_digit); }

// 8-4-4-4-12 hexadecimal digits joined by "-".
bool is_hyphenated_uuid(std::string_view text) noexcept {
    // Eight, four, four, four and twelve digits plus four hyphens make 36 bytes. The hyphens must
    // stand at indexes 8, 13, 18 and 23, and every other byte must be a hexadecimal digit.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

}  // namespace

Result<void> validate_username(std::string_view username) {
    const bool valid = username.size() >= 3 && username.size() <= 20 &&
                       std::ranges::all_of(username, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
    if (!valid) return fail(ErrorKind::validation, kUsernameRule);
    return {};
}

Result<void> validate_email(std::string_view email) {
    auto refuse = [] { return fail(ErrorKind::validation, kEmailRule); };
    if (email.size() > 254) return refuse();
    // A vertical tab is not among the refused blanks.
    if (email.find_first_of(" \t\n\f\r") != std::string_view::npos) return refuse();
    const auto at = email.find('@');
    if (at == std::string_view::npos) return refuse();
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = email.substr(at + 1);
    if (local.empty() || domain.empty()) return refuse();
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return refuse();
    return {};
}

Result<void> validate_code(std::string_view code) {
    if (code.size() != 6 || !std::ranges::all_of(code, is_ascii_digit)) return fail(ErrorKind::validation, kCodeRule);
    return {};
}

Result<void> validate_new_password(std::string_view password) {
    if (password.size() < 12 || password.size() > 128) return fail(ErrorKind::validation, kNewPasswordRule);
    return {};
}

bool is_uuid_text(std::string_view text) noexcept {
    // The accepted lengths are 32 bare digits, 36 hyphenated, 38 with braces (36 plus two), or the
    // nine-byte urn prefix followed by 36.
    if (text.size() == 32) return all_hex(text);
    if (is_hyphenated_uuid(text)) return true;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    if (text.starts_with(kUrnPrefix)) return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
    return false;
}

std::optional<std::string_view> parse_reset_token(std::optional<std::string_view> text) noexcept {
    // The returned view points into the same characters as the argument, so it lives only as long
    // as the caller's text.
    if (!text || text->size() != 64 || !all_hex(*text)) return std::nullopt;
    return text;
}

}  // namespace torvane::auth
