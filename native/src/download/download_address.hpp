#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The address of one download source: the base address without its trailing "/" characters, one
// "/", then the source, read by the URL parser (which percent-encodes what an address may not carry
// as it is). A source with an empty, "." or ".." segment, also one written with percent-escapes
// ("%2e"), or with an escaped separator ("%2f", "%5c") is refused, so a source can never climb
// out of the release's folder on the host. Nothing when refused or when the result is no https
// address.
std::optional<std::string> download_source_url(std::string_view base_address, std::string_view source);

}  // namespace torvane
