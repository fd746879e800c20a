/*
 * Parses text as an https URL by the URL Standard's steps for a special scheme, returning its
 * parts already serialized, or nothing on any failure. parse_https_url trims the text, drops tabs
 * and newlines, checks the scheme, and splits the authority at its last "@". It hands the host to
 * parse_host, reads the port, then walks path, query and fragment, percent-encoding each with its
 * own set. parse_host chooses among IPv6 in brackets, domains mapped through ICU's UTS #46
 * ToASCII, and IPv4 forms, used once the domain ends in a number. HttpsUrl's pathname and href
 * join the stored parts back into text.
 */
#include "core/url.hpp"

#include <array>
#include <memory>

#include <unicode/uidna.h>

#include "core/text.hpp"

namespace torvane::url {

namespace {

// A port equal to this is not stored, so href never writes ":443".
constexpr std::uint16_t kHttpsDefaultPort = 443;


// Only called after is_ascii_hex has accepted c.
int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// The percent-encode sets of the Standard, each a superset of the one before it.
enum class EncodeSet { fragment, query, special_query, path, userinfo };

// Bytes below 0x20 or above 0x7E are in every set; '/' is encoded only in userinfo, '?' in path
// and userinfo, and '#' in every set but fragment.
bool in_set(unsigned char c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) return true;  // the C0 control percent-encode set
    if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::query) return query;
    if (set == EncodeSet::special_query) return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::path) return path;
    // The range '[' to ']' covers '[', the backslash and ']'.
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
           c == '|';
}

// Valid UTF-8 goes through byte by byte: every byte of a non-ASCII code point is in every set.
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
    // Upper-case hex digits, so a blank becomes %20 and byte 0xE9 becomes %E9.
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_set(byte, set)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Adds '%', the controls below 0x20 and 0x7F to the host list; a host "%2525" decodes once to
// "%25" and is then refused for its '%'.
bool is_forbidden_domain_code_point(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------

// The value of one dotted part in decimal, "0x" hexadecimal or "0" octal; values past 2^32 are kept
// as 2^32 + 1, which every later test treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    // An empty part, as between the dots of "1..2", is not a number.
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // Example: "0x1F" reads as 31 and "017" as 15; "0" alone stays decimal 0, and a bare "0x"
    // leaves nothing and counts as 0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    constexpr std::uint64_t kTooLarge = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_digit_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping keeps the multiply from overflowing on long inputs while staying above every
        // limit parse_ipv4 tests.
        if (value > kTooLarge) value = kTooLarge;
    }
    return value;
}

// Always returns at least one part; a leading, doubled or trailing separator gives an empty part,
// so "a." splits into "a" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// One trailing empty label is dropped, so "example.1." still ends in a number; an empty domain or
// a lone "." does not.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // An all-digit last label counts even when too large for IPv4, so "1.99999999999" goes to
    // parse_ipv4 and is refused there instead of kept as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view text) {
    auto parts = split(text, '.');
    // One trailing dot is allowed, as in "1.2.3.4.".
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Each leading number fills one byte from the top: the first at bits 24 to 31, the second at
    // 16 to 23.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// --- IPv6 -------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 form that may end an IPv6 address, from `at` to the end of `input`, into
// the two pieces from `piece` on.
bool read_ipv4_in_ipv6(std::string_view input, std::size_t at, Ipv6Address& address, std::size_t piece) {
    // c() returns NUL past the end, so a look ahead needs no separate bounds check.
    const auto c = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&](std::size_t i) { return i >= input.size(); };
    // Two pieces are needed, so the dotted form can start no later than piece 6.
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (!at_end(at)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
            // Numbers are separated by single dots; a fifth number, or any byte other than a dot
            // between them, fails.
            if (c(at) == '.' && numbers_seen < 4) {
                ++at;
            } else {
                return false;
            }
        }
        if (at_end(at) || !is_ascii_digit(c(at))) return false;
        while (!at_end(at) && is_ascii_digit(c(at))) {
            const unsigned number = static_cast<unsigned>(c(at) - '0');
            if (!ipv4_piece) {
                ipv4_piece = number;
            } else if (*ipv4_piece == 0) {
                return false;
            } else {
                ipv4_piece = *ipv4_piece * 10 + number;
            }
            if (*ipv4_piece > 255) return false;
            ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

// Moves the `piece - compress` pieces read after the "::" to the end of the address, so that the
// zero pieces it stands for come between.
void expand_compression(Ipv6Address& address, std::size_t piece, std::size_t compress) {
    // Example: "::1" has compress 1 and piece 2, so one swap moves the 1 from index 1 to index 7
    // and leaves zeros in 0 to 6.
    std::size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
        std::swap(address[piece], address[compress + swaps - 1]);
        --piece;
        --swaps;
    }
}

// The eight pieces of the text between the brackets, as the URL Standard's IPv6 parser reads them.
std::optional<Ipv6Address> read_ipv6_pieces(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    const auto c = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&](std::size_t i) { return i >= input.size(); };

    // A leading ':' must be the start of "::".
    if (c(at) == ':') {
        if (c(at + 1) != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (!at_end(at)) {
        // A ninth piece is refused.
        if (piece == 8) return std::nullopt;
        if (c(at) == ':') {
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth stops this loop and is refused below as an
        // unexpected byte.
        while (length < 4 && !at_end(at) && is_ascii_hex(c(at))) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(c(at)));
            ++at;
            ++length;
        }
        // A dot means the digits just read were the first IPv4 number, so the dotted form is
        // reread from where they began and ends the address.
        if (c(at) == '.' && !at_end(at)) {
            if (length == 0 || !read_ipv4_in_ipv6(input, at - length, address, piece)) return std::nullopt;
            piece += 2;
            break;
        }
        // A ':' that ends the text, as in "1:", is refused.
        if (c(at) == ':' && !at_end(at)) {
            ++at;
            if (at_end(at)) return std::nullopt;
        } else if (!at_end(at)) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        expand_compression(address, piece, *compress);
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// The address in brackets, in lower-case hexadecimal, with the first longest run of two or more
// zero pieces compressed to "::".
std::string serialize_ipv6(const Ipv6Address& address) {
    std::optional<std::size_t> run_start;
    // Starting at 1 means only runs of two or more compress, and the strict comparison keeps the
    // first of equal runs: [1,0,0,2,0,0,3,4] becomes "[1::2:0:0:3:4]".
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            run_start = i;
        }
        i = j;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        // At index 0 both colons are written here; elsewhere the previous piece already wrote one.
        if (run_start == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string digits;
        // Digits are built from the lowest nibble up with no leading zeros; a zero piece outside
        // the run still prints "0".
        for (unsigned v = address[i]; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
        out += digits;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
    auto address = read_ipv6_pieces(input);
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
}

// --- domains ----------------------------------------------------------------------------------

struct IdnaCloser {
    // Lets unique_ptr close the ICU object on every return path.
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the Standard's parameters: CheckHyphens and VerifyDnsLength off (so the
// hyphen and length errors are not failures), CheckBidi and CheckJoiners on, nontransitional,
// UseSTD3ASCIIRules off.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
    if (U_FAILURE(status)) return std::nullopt;
    // The first buffer allows four output bytes per input byte plus 64; on overflow ICU returns
    // the needed length, and the second attempt uses that plus one.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        constexpr uint32_t kNotFailures = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // Any other error bit, such as a disallowed code point or a failed bidi check, refuses the
        // domain.
        if ((info.errors & ~kNotFailures) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// ASCII domains with no "xn--" label are only lowered, so "Example.COM" becomes "example.com";
// anything else, an "xn--" label included, goes through ICU.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool has_ace_label = false;
    for (auto label : split(domain, '.')) has_ace_label = has_ace_label || starts_with_ace_prefix(label);

    std::string result;
    if (ascii && !has_ace_label) {
        for (char c : domain) result += ascii_lower(c);
    } else {
        auto mapped = uts46_to_ascii(domain);
        if (!mapped) return std::nullopt;
        result = std::move(*mapped);
    }
    // An empty host, or one that maps to nothing, is refused.
    if (result.empty()) return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(c)) return std::nullopt;
    }
    return result;
}

std::optional<std::string> parse_host(std::string_view input) {
    // Brackets are required at both ends; the text between them is read as IPv6 only, with no
    // percent-decoding.
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const std::string domain = percent_decode(input);
    // The Standard decodes with replacement characters, and U+FFFD is disallowed in a domain.
    if (!is_valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// --- the address as a whole ---------------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
    std::string lowered;
    for (char c : segment) lowered += ascii_lower(c);
    // Lowering first lets "%2E." and ".%2E" match as well.
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

bool is_path_end(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

// The path state of the Standard for a special scheme, up to "?" or "#" or the end.
std::size_t parse_path(std::string_view text, std::size_t at, std::vector<std::string>& path) {
    if (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
    std::string buffer;
    for (;; ++at) {
        const bool end = at >= text.size();
        const char c = end ? '\0' : text[at];
        // In a special scheme a backslash separates segments just as '/' does.
        if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
            const bool slash = !end && (c == '/' || c == '\\');
            // Example: "/a/b/../c" gives [a, c]; a final ".." or "." as in "/a/.." leaves one
            // empty segment, so the path ends in a slash, and no path at all also pushes one empty
            // segment.
            if (is_double_dot(buffer)) {
                if (!path.empty()) path.pop_back();
                if (!slash) path.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!slash) path.emplace_back();
            } else {
                path.push_back(buffer);
            }
            buffer.clear();
            if (!slash) return at;
        } else {
            // Each byte is encoded alone; every byte of a multi-byte character is in the path set,
            // so it becomes one escape per byte.
            percent_encode_into(buffer, std::string_view(&text[at], 1), EncodeSet::path);
        }
    }
}

}  // namespace

// Each segment gets a leading '/', so ["a", ""] gives "/a/" and [""] gives "/".
std::string HttpsUrl::pathname() const {
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string HttpsUrl::href() const {
    std::string out = "https://";
    // A password without a username still writes ":password@".
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ':' + password;
        out += '@';
    }
    out += host;
    // port is set only when it differs from 443.
    if (port) out += ':' + std::to_string(*port);
    out += pathname();
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

std::optional<HttpsUrl> parse_https_url(std::string_view input) {
    // Leading and trailing controls and blanks go first, then every tab, line feed and carriage
    // return inside the text.
    if (!is_valid_utf8(input)) return std::nullopt;
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }

    // Scheme.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += ascii_lower(c);
    }
    // The scheme is lowered, so "HTTPS" is accepted; any other scheme, "http" included, is
    // refused.
    if (scheme != "https") return std::nullopt;

    // Authority: any number of slashes, then everything up to the first "/", "\", "?" or "#". The
    // last "@" ends the user information.
    std::size_t at = colon + 1;
    while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
    std::size_t authority_end = at;
    while (authority_end < text.size() && !is_path_end(text[authority_end])) ++authority_end;
    const std::string_view authority(text.data() + at, authority_end - at);

    HttpsUrl url;
    std::string_view host_and_port = authority;
    // Splitting at the last '@' keeps any earlier '@' in the user information, where it is encoded
    // as %40; an empty host after it is refused.
    if (const std::size_t last_at = authority.rfind('@'); last_at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, last_at);
        host_and_port = authority.substr(last_at + 1);
        if (host_and_port.empty()) return std::nullopt;
        // The first ':' splits username from password, so later colons go into the password as
        // %3A.
        const std::size_t split_at = userinfo.find(':');
        percent_encode_into(url.username, userinfo.substr(0, split_at), EncodeSet::userinfo);
        if (split_at != std::string_view::npos) {
            percent_encode_into(url.password, userinfo.substr(split_at + 1), EncodeSet::userinfo);
        }
    }

    // Host, and a port after the first ":" outside brackets.
    bool inside_brackets = false;
    // A ':' inside brackets belongs to the IPv6 address, not the port.
    std::size_t host_end = 0;
    for (; host_end < host_and_port.size(); ++host_end) {
        const char c = host_and_port[host_end];
        if (c == ':' && !inside_brackets) break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    if (host_end == 0) return std::nullopt;
    auto host = parse_host(host_and_port.substr(0, host_end));
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    if (host_end < host_and_port.size()) {
        const std::string_view port_text = host_and_port.substr(host_end + 1);
        // Digits stop early above 65535; an empty port after ':' is allowed and, like 443, leaves
        // port unset.
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (!is_ascii_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (!port_text.empty() && port != kHttpsDefaultPort) url.port = static_cast<std::uint16_t>(port);
    }

    // authority_end points at '/', a backslash, '?', '#' or the end.
    at = parse_path(text, authority_end, url.path);
    if (at < text.size() && text[at] == '?') {
        // The query runs to the first '#' or the end; with npos the computed length runs past the
        // end, and substr clamps it.
        const std::size_t query_end = text.find('#', at + 1);
        // A bare '?' still sets an empty query, so href keeps the '?'.
        url.query.emplace();
        percent_encode_into(*url.query, std::string_view(text).substr(at + 1, query_end - at - 1),
                            EncodeSet::special_query);
        at = query_end == std::string::npos ? text.size() : query_end;
    }
    if (at < text.size() && text[at] == '#') {
        url.fragment.emplace();
        // Everything after the first '#' is the fragment, later '#' characters included.
        percent_encode_into(*url.fragment, std::string_view(text).substr(at + 1), EncodeSet::fragment);
    }
    return url;
}

}  // namespace torvane::url
