#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/strict_json.hpp"

namespace torvane::auth {

// What the reset-link rules need from the URL parser's reading of a pasted link.
struct ResetLinkUrl {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host;                  // as the parser serialises it: ASCII letters in lower case
    std::optional<std::uint16_t> port; // a port equal to the scheme's default is already dropped
    std::string path;                  // the serialised path
    // The query read as form-urlencoded name and value pairs, decoded; no query gives none.
    std::vector<std::pair<std::string, SecretString>> query_pairs;
    std::optional<std::string> fragment;  // a bare "#" is an empty fragment, not none
};

struct ResetPair {
    std::string token_id;
    SecretString token;
};

// The reset pair a link names, when the link is the product's own reset page and names exactly one
// tokenId (a UUID) and one token (64 hexadecimal characters). `url` is none when the trimmed link
// is not an absolute URL.
Result<ResetPair> check_reset_link(const std::optional<ResetLinkUrl>& url, std::string_view web_host);

// Reads a trimmed link with the URL Standard's parser: an https address gives all its parts and
// its query read as form-urlencoded pairs; an absolute address of another scheme gives only its
// scheme (it is then refused as not the product's page); anything else gives none.
std::optional<ResetLinkUrl> read_reset_link(std::string_view link);

// The URL Standard's application/x-www-form-urlencoded reading of a query: pieces between "&"
// (empty ones skipped), split at the first "=", "+" read as a blank, then percent-decoded.
std::vector<std::pair<std::string, SecretString>> read_form_urlencoded(std::string_view query);

// The link way of completing a reset: the pair from the link, then the completion request. It never
// reads or changes the recovery store. Reply: `PasswordResetCompletionSnapshot`.
Result<json::Value> complete_password_reset_from_link(const BuildConfig& config, const std::optional<ResetLinkUrl>& url,
                                                      const SecretString& new_password);

}  // namespace torvane::auth
