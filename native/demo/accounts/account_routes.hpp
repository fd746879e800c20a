#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accounts/demo_account.hpp"
#include "core/utc_timestamp.hpp"

namespace torvane::demo {

// One POST to the demo service, as the server read it. A session header is none unless the request
// carried it exactly once.
struct AccountCall {
    std::string_view path;
    std::optional<std::string_view> account_id_header;
    std::optional<std::string_view> session_token_header;
    std::string_view body;
};

struct AccountReply {
    int status = 200;
    std::string body;  // compact JSON
};

// Answers a call in the launcher's wire format: sign-in, sign-out and the launch ticket work for the
// demo account; the other account endpoints refuse in their own answer shape; any other path is 404.
// `now` dates the ticket's expiry.
AccountReply answer_account_call(DemoAccount& account, const AccountCall& call, UtcInstant now);

}  // namespace torvane::demo
