#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::url {

// The parts of an "https" address as the WHATWG URL Standard's basic URL parser leaves them, for
// the one kind of address the launcher handles: an absolute https address, parsed without a base.
struct HttpsUrl {
    std::string username;
    std::string password;  // empty means there is none, as the Standard serialises it
    std::string host;      // serialised: a lower-case domain, dotted IPv4, or "[...]" IPv6
    std::optional<std::uint16_t> port;  // none for the default port 443
    std::vector<std::string> path;      // segments, "." and ".." already resolved
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // "/" followed by the segments joined with "/".
    std::string pathname() const;
    // The serialised address.
    std::string href() const;
};

// Parses the text as the URL Standard does (leading and trailing C0 controls and spaces stripped,
// tabs and line breaks removed, "\" taken as "/", percent-encoding, IDNA domain mapping, IPv4 and
// IPv6 hosts, dot segments). Gives nothing where the Standard reports failure, and also for any
// scheme other than "https" and for text that is not valid UTF-8, which this subset does not handle.
std::optional<HttpsUrl> parse_https_url(std::string_view input);

}  // namespace torvane::url
