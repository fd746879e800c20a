/*
 * Tests the account input rules with tables of named cases, each giving a text and whether the
 * rule must accept it. Validators that return a result share one helper, which also checks every
 * refusal against a validation error carrying that rule's own sentence. The UUID and reset-token
 * checks give plain truth values, so their cases are checked directly. Lengths are tried on both
 * sides of each limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/account_rules.hpp"

namespace torvane::auth {
namespace {

// One table row; its name is passed to SCOPED_TRACE so a failing row can be identified.
struct RuleCase {
    std::string_view name;
    std::string text;
    bool accepted;
};

// Each refused case must give kind "validation" and the rule's one sentence.
template <std::size_t N>
void expect_rule(const RuleCase (&cases)[N], Result<void> (*rule)(std::string_view), std::string_view message) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = rule(c.text);
        EXPECT_EQ(result.has_value(), c.accepted);
        // Only refusals are compared, since an accepted result has no error to read.
        if (!result) {
            EXPECT_EQ(result.error(), launcher_error(ErrorKind::validation, message));
        }
    }
}

// Usernames are 3 to 20 ASCII letters, digits or underscores; a non-ASCII letter is refused.
TEST(AccountRules, UserNames) {
    const RuleCase cases[] = {
        {"letters, digits and underscore", "Ab_9", true},
        {"three letters", "abc", true},
        {"twenty bytes", std::string(20, 'a'), true},
        {"two letters", "ab", false},
        {"twenty-one bytes", std::string(21, 'a'), false},
        {"hyphen", "ab-cd", false},
        {"inner blank", "ab cd", false},
        {"non-ASCII letter", "abé", false},
    };
    expect_rule(cases, validate_username, "Use 3–20 letters, digits, or underscores for the username.");
}

// The 254-byte case is 250 letters plus "@b.c"; one more letter is refused. A second at sign and a
// vertical tab pass, while the other blanks tried are refused.
TEST(AccountRules, EmailAddresses) {
    const RuleCase cases[] = {
        {"plain address", "a@b.c", true},
        {"second at sign in the domain", "a@b@c.d", true},
        {"vertical tab", "a\vb@c.d", true},
        {"254 bytes", std::string(250, 'a') + "@b.c", true},
        {"255 bytes", std::string(251, 'a') + "@b.c", false},
        {"no at sign", "ab.c", false},
        {"nothing before the at sign", "@b.c", false},
        {"nothing after it", "a@", false},
        {"domain without a dot", "a@bc", false},
        {"domain begins with a dot", "a@.bc", false},
        {"domain ends with a dot", "a@bc.", false},
        {"space", "a b@c.d", false},
        {"tab", "a\tb@c.d", false},
        {"line feed", "a@c.d\n", false},
        {"form feed", "a\f@c.d", false},
        {"carriage return", "a@c\r.d", false},
    };
    expect_rule(cases, validate_email, "Enter a valid email address.");
}

// Exactly six ASCII digits; full-width digits, blanks and letters are refused, while all zeros
// pass.
TEST(AccountRules, Codes) {
    const RuleCase cases[] = {
        {"six zeros", "000000", true},
        {"five digits", "12345", false},
        {"seven digits", "1234567", false},
        {"blank inside", "123 45", false},
        {"blank in front", " 12345", false},
        {"a letter", "12345a", false},
        {"full-width digits", "１２３４５６", false},
    };
    expect_rule(cases, validate_code, "Enter the complete six-digit code.");
}

// Length counts bytes: 40 three-byte euro signs are 120 bytes and pass, and 43 are 129 bytes and
// fail.
TEST(AccountRules, NewPasswordsCountBytes) {
    std::string three_byte_40, three_byte_43;
    for (int i = 0; i < 40; ++i) three_byte_40 += "€";
    three_byte_43 = three_byte_40 + "€€€";
    const RuleCase cases[] = {
        {"11 bytes", std::string(11, 'p'), false},
        {"12 bytes", std::string(12, 'p'), true},
        {"128 bytes", std::string(128, 'p'), true},
        {"129 bytes", std::string(129, 'p'), false},
        {"40 three-byte characters", three_byte_40, true},
        {"43 three-byte characters", three_byte_43, false},
    };
    expect_rule(cases, validate_new_password, "Password must be 12–128 characters.");
}

// The forms accepted are 32 hex digits in either case, the hyphenated 8-4-4-4-12 form, that form
// in braces, or after a lowercase urn:uuid: prefix.
TEST(AccountRules, UuidTextForms) {
    const RuleCase cases[] = {
        {"simple", "0123456789abcdefABCDEF0123456789", true},
        {"hyphenated", "01234567-89ab-cdef-ABCD-ef0123456789", true},
        {"braced", "{01234567-89ab-cdef-abcd-ef0123456789}", true},
        {"urn", "urn:uuid:01234567-89ab-cdef-abcd-ef0123456789", true},
        {"urn in capitals", "URN:UUID:01234567-89ab-cdef-abcd-ef0123456789", false},
        {"braced simple", "{0123456789abcdef0123456789abcdef}", false},
        {"misplaced hyphen", "0123456-789ab-cdef-abcd-ef0123456789", false},
        {"not hexadecimal", "0123456789abcdef0123456789abcdeg", false},
        {"31 digits", "0123456789abcdef0123456789abcde", false},
        {"empty", "", false},
    };
    // is_uuid_text gives a truth value rather than a result, so the shared helper is not used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_uuid_text(c.text), c.accepted);
    }
}

// Only exactly 64 hex digits are accepted; a missing token is refused.
TEST(AccountRules, ResetTokens) {
    EXPECT_TRUE(parse_reset_token(std::string(64, 'A')));
    EXPECT_TRUE(parse_reset_token(std::string(32, 'a') + std::string(32, '9')));
    EXPECT_FALSE(parse_reset_token(std::string(63, 'a')));
    EXPECT_FALSE(parse_reset_token(std::string(65, 'a')));
    EXPECT_FALSE(parse_reset_token(std::string(63, 'a') + "g"));
    EXPECT_FALSE(parse_reset_token(std::nullopt));
}

}  // namespace
}  // namespace torvane::auth
