/*
 * Reads a pasted password-reset link and turns it into a reset pair. read_reset_link parses the
 * trimmed link into a ResetLinkUrl, decodes the query into name and value pairs and wipes the raw
 * query. check_reset_link then demands the configured reset page with exactly one tokenId and one
 * token. complete_password_reset_from_link chains that check with the completion request.
 */
#include "auth/reset_link.hpp"

#include "auth/account_requests.hpp"
#include "auth/account_rules.hpp"
#include "core/url.hpp"
#include "core/text.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kNotALink = "Paste the complete reset link from your email.";
constexpr std::string_view kNotOurLink = "This is not a valid Torvane reset link.";
constexpr std::string_view kBadLinkPair = "This reset link is invalid or incomplete.";


// "+" as a blank, then "%" and two hexadecimal digits as that byte; any other "%" stays.
SecretString decode_form_component(std::string_view text) {
    SecretString decoded;
    append_percent_decoded(decoded, text, true);
    return decoded;
}

// The scheme of an absolute address as the URL Standard's scheme state reads it (an ASCII letter,
// then letters, digits, "+", "-" or "." up to ":"), in lower case; none when there is no scheme.
std::optional<std::string> scheme_of(std::string_view link) {
    // Example: "mailto:x" gives "mailto", while "1a:b" and ":x" both give none, the first because
    // it does not start with a letter.
    const auto colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(link[0])) return std::nullopt;
    std::string scheme;
    for (char c : link.substr(0, colon)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme.push_back(ascii_lower(c));
    }
    return scheme;
}

}  // namespace

std::vector<std::pair<std::string, SecretString>> read_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, SecretString>> pairs;
    // Using <= lets the piece after the last "&" be read; "a=1&&b" gives ("a", "1") and ("b", ""),
    // and the empty middle piece is skipped.
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        // With no "=", the whole piece is the name and the value is empty.
        const std::string_view name = piece.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        pairs.emplace_back(std::string(decode_form_component(name).view()), decode_form_component(value));
    }
    return pairs;
}

std::optional<ResetLinkUrl> read_reset_link(std::string_view link) {
    auto parsed = url::parse_https_url(link);
    if (!parsed) {
        // The parser here reads only https addresses; an address of another scheme is still an
        // address, just not the product's page.
        auto scheme = scheme_of(link);
        // Both an https link the parser refused and text with no scheme give none, which the check
        // reports as not a link.
        if (!scheme || *scheme == "https") return std::nullopt;
        ResetLinkUrl other;
        other.scheme = std::move(*scheme);
        return other;
    }
    ResetLinkUrl url;
    url.scheme = "https";
    url.username = parsed->username;
    url.password = parsed->password;
    url.host = parsed->host;
    url.port = parsed->port;
    url.path = parsed->pathname();
    if (parsed->query) {
        url.query_pairs = read_form_urlencoded(*parsed->query);
        // The raw query holds the token, so it is wiped once its pairs are decoded.
        wipe_string(*parsed->query);
    }
    url.fragment = parsed->fragment;
    return url;
}

Result<ResetPair> check_reset_link(const std::optional<ResetLinkUrl>& url, std::string_view web_host) {
    if (!url) return fail(ErrorKind::validation, kNotALink);
    // The host must equal web_host exactly. A port equal to the default was already dropped, so
    // ":443" passes, while any other port, any credentials or even a bare "#" refuses the link.
    const bool ours = url->scheme == "https" && url->host == web_host && url->username.empty() &&
                      url->password.empty() && !url->port && !url->fragment &&
                      (url->path == "/reset-password" || url->path == "/reset-password/");
    if (!ours) return fail(ErrorKind::validation, kNotOurLink);

    const SecretString* token_id = nullptr;
    const SecretString* token = nullptr;
    // Pointers into the pairs mark what has been seen: an unknown name, or a second tokenId or
    // token, refuses the whole link.
    for (const auto& [name, value] : url->query_pairs) {
        const SecretString** slot = name == "tokenId" ? &token_id : name == "token" ? &token : nullptr;
        if (slot == nullptr || *slot != nullptr) return fail(ErrorKind::validation, kBadLinkPair);
        *slot = &value;
    }
    if (token_id == nullptr || token == nullptr || !is_uuid_text(token_id->view()) || !parse_reset_token(token->view()))
        return fail(ErrorKind::validation, kBadLinkPair);
    // The token is copied out, so the pair outlives url.
    return ResetPair{std::string(token_id->view()), *token};
}

Result<json::Value> complete_password_reset_from_link(const BuildConfig& config, const std::optional<ResetLinkUrl>& url,
                                                      const SecretString& new_password) {
    auto pair = check_reset_link(url, config.reset_link_host);
    if (!pair) return std::unexpected(pair.error());
    return complete_password_reset_request(config, pair->token_id, pair->token, new_password);
}

}  // namespace torvane::auth
