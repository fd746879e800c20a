#include "auth/reset_link.hpp"

#include "auth/account_requests.hpp"
#include "auth/account_rules.hpp"

namespace torvane::auth {

namespace {

constexpr std::string_view kNotALink = "Paste the complete reset link from your email.";
constexpr std::string_view kNotOurLink = "This is not a valid Torvane reset link.";
constexpr std::string_view kBadLinkPair = "This reset link is invalid or incomplete.";

}  // namespace

Result<ResetPair> check_reset_link(const std::optional<ResetLinkUrl>& url, std::string_view web_host) {
    if (!url) return fail(ErrorKind::validation, kNotALink);
    const bool ours = url->scheme == "https" && url->host == web_host && url->username.empty() &&
                      url->password.empty() && !url->port && !url->fragment &&
                      (url->path == "/reset-password" || url->path == "/reset-password/");
    if (!ours) return fail(ErrorKind::validation, kNotOurLink);

    const SecretString* token_id = nullptr;
    const SecretString* token = nullptr;
    for (const auto& [name, value] : url->query_pairs) {
        const SecretString** slot = name == "tokenId" ? &token_id : name == "token" ? &token : nullptr;
        if (slot == nullptr || *slot != nullptr) return fail(ErrorKind::validation, kBadLinkPair);
        *slot = &value;
    }
    if (token_id == nullptr || token == nullptr || !is_uuid_text(token_id->view()) || !parse_reset_token(token->view()))
        return fail(ErrorKind::validation, kBadLinkPair);
    return ResetPair{std::string(token_id->view()), *token};
}

Result<json::Value> complete_password_reset_from_link(const BuildConfig& config, const std::optional<ResetLinkUrl>& url,
                                                      const SecretString& new_password) {
    auto pair = check_reset_link(url, config.reset_link_host);
    if (!pair) return std::unexpected(pair.error());
    return complete_password_reset_request(config, pair->token_id, pair->token, new_password);
}

}  // namespace torvane::auth
