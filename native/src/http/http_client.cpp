/*
 * Wraps one libcurl easy handle as an HTTPS-only client and turns libcurl's header, body and
 * progress callbacks into an HttpExchange. create fixes the protocol, TLS and timeout settings
 * once. perform adds the request's headers, points every callback at a Transfer on its own stack,
 * runs the transfer and maps how it ended to a TransferEnd. The callbacks parse status lines and
 * header fields themselves, which covers interim answers, folded lines and trailers. An exception
 * in a callback is caught and becomes libcurl's stop value.
 */
#include "http/http_client.hpp"
#include "core/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <mutex>

namespace torvane::http {

namespace {


bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Header lines arrive with their CRLF; cutting it turns the blank line that ends a header block
// into an empty view.
std::string_view trim_line_end(std::string_view line) noexcept {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Optional white space around a field value is not part of it.
std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The status code of a line "HTTP/<version> <3 digits>...", or nothing.
std::optional<std::uint16_t> status_of(std::string_view line) noexcept {
    // The first space ends the version, and three digits must follow, then either the end of the
    // line or a space. "HTTP/1.1 200 OK" gives 200, while "HTTP/2 20" and "HTTP/1.1 2000" give
    // nothing.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
    std::uint16_t status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
    }
    if (line.size() > space + 4 && line[space + 4] != ' ') return std::nullopt;
    return status;
}

// curl_global_init must run once per process before any easy handle exists, and call_once keeps
// that true across threads.
void start_libcurl_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        // With NOSIGNAL libcurl leaves SIGPIPE alone, and OpenSSL writes to a socket the peer has
        // closed with plain write(2): the process ignores the signal and sees EPIPE instead.
        std::signal(SIGPIPE, SIG_IGN);
        result = curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    (void)result;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns null and leaves the old list intact when it fails. On success, release
// comes before reset so that reset does not free the list that grown still heads.
bool add_header_line(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// The state one transfer's callbacks share.
struct Transfer {
    HttpExchange& exchange;
    const HttpResponseRules& rules;
    // These flags record why a callback returned a stop value, because libcurl reports every such
    // stop as an error and perform has to tell them apart.
    bool in_final_headers = false;
    bool sink_stopped = false;
    bool too_large = false;
    bool stopped = false;

    // A nonzero return aborts the transfer, and a keep_going that throws counts as asking to stop.
    int on_progress() noexcept {
        try {
            if (!rules.keep_going || rules.keep_going()) return 0;
        } catch (...) {
        }
        stopped = true;
        return 1;
    }

    std::size_t on_header(std::string_view raw) noexcept {
        try {
            if (exchange.headers_received) return raw.size();  // trailers are not headers of the answer
            const std::string_view line = trim_line_end(raw);
            if (line.starts_with("HTTP/")) {
                // A new status line: an interim 1xx answer's headers are dropped.
                exchange.status_line_received = true;
                exchange.headers.clear();
                exchange.status = status_of(line).value_or(0);
                in_final_headers = true;
                return raw.size();
            }
            if (line.empty()) {
                // A blank line that does not close a block opened by a status line is passed over.
                if (!in_final_headers) return raw.size();
                in_final_headers = false;
                // Any 1xx except 101 is interim: its block ends, but the final answer is still to
                // come, so headers_received stays false. A 101 counts as final.
                if (exchange.status >= 100 && exchange.status < 200 && exchange.status != 101) return raw.size();
                exchange.headers_received = true;
                // A zero return here makes libcurl end with a write error, and body_declined lets
                // perform still report complete.
                if ((rules.wanted && !rules.wanted(exchange.status)) ||
                    (rules.answer_wanted && !rules.answer_wanted(exchange.status, exchange.headers))) {
                    exchange.body_declined = true;
                    return 0;  // ends the transfer before any body byte
                }
                const auto declared = declared_length();
                // A declared length past the bound is refused unread. An overflowing
                // Content-Length reads as UINT64_MAX, so it exceeds any bound below
                // kUnboundedBody.
                if (declared && *declared > rules.max_body_bytes) {
                    too_large = true;
                    return 0;  // a body declared too long is not read at all
                }
                // A body kept here within a bound the caller set gets its declared room at once, so
                // it is not copied as it grows.
                if (declared && !rules.sink && rules.max_body_bytes != kUnboundedBody)
                    exchange.body.reserve(static_cast<std::size_t>(*declared));
                return raw.size();
            }
            // A line starting with a space or tab continues the previous header, joined with one
            // space: "X: a" followed by " b" gives "a b". If no header comes before it, the line
            // falls through and is parsed as a field of its own.
            if (is_blank(line.front()) && !exchange.headers.empty()) {
                exchange.headers.back().value += ' ';
                exchange.headers.back().value += trim_blanks(line);
                return raw.size();
            }
            const auto colon = line.find(':');
            // A line without a colon is skipped rather than ending the transfer.
            if (colon == std::string_view::npos) return raw.size();
            exchange.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
            return raw.size();
        } catch (...) {
            return 0;
        }
    }

    // The exact body length the answer declares (Content-Length), if it declares one in plain
    // decimal; a length past what 64 bits hold reads as the largest.
    std::optional<std::uint64_t> declared_length() const {
        const auto declared = find_first_header(exchange.headers, "Content-Length");
        if (!declared || declared->empty()) return std::nullopt;
        std::uint64_t length = 0;
        for (char c : *declared) {
            if (c < '0' || c > '9') return std::nullopt;
            // The check before multiplying keeps length * 10 + 9 within 64 bits. For example,
            // twenty nines trip it at the last digit and give UINT64_MAX.
            if (length > (UINT64_MAX - 9) / 10) return UINT64_MAX;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return length;
    }

    std::size_t on_body(std::string_view bytes) noexcept {
        try {
            if (rules.sink) {
                // A sink that returns false is recorded as sink_stopped. One that throws lands in
                // the catch below, and with no flag set perform reports failed.
                if (rules.sink(bytes)) return bytes.size();
                sink_stopped = true;
                return 0;
            }
            // This is the room left under the bound, floored at zero, and the part that still fits
            // is kept before stopping. With a bound of 10, 8 bytes kept and 5 arriving, 2 are
            // appended and the transfer stops with exactly 10.
            const std::size_t room = rules.max_body_bytes - std::min(rules.max_body_bytes, exchange.body.size());
            if (bytes.size() > room) {
                exchange.body.append(bytes.substr(0, room));
                too_large = true;
                return 0;
            }
            exchange.body.append(bytes);
            return bytes.size();
        } catch (...) {
            return 0;
        }
    }
};

std::size_t header_callback(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->on_header(std::string_view(buffer, size * count));
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->on_progress();
}

std::size_t write_callback(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->on_body(std::string_view(buffer, size * count));
}

}  // namespace

// Owns the easy handle; cleanup runs only when curl_easy_init gave one.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

bool header_is_injectable(const HttpHeader& header) noexcept {
    // The length 3 includes the NUL, which a plain C string literal would stop before.
    auto bad = [](std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    return bad(header.name) || bad(header.value);
}

std::optional<std::string_view> find_first_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& header : headers)
        if (equals_ignoring_ascii_case(header.name, name)) return std::string_view(header.value);
    return std::nullopt;
}

std::optional<std::string_view> HttpExchange::first_header(std::string_view name) const {
    return find_first_header(headers, name);
}

std::vector<std::string_view> HttpExchange::header_values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& header : headers)
        if (equals_ignoring_ascii_case(header.name, name)) values.emplace_back(header.value);
    return values;
}

HttpClientOptions client_options(std::chrono::milliseconds total, std::chrono::milliseconds connect,
                                 std::string ca_file) {
    return HttpClientOptions{total, connect, std::move(ca_file)};
}

std::string status_message(std::string_view source, std::uint16_t status) {
    return std::string(source) + " returned HTTP " + std::to_string(status) + ".";
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<HttpClient> HttpClient::create(const HttpClientOptions& options) {
    try {
        start_libcurl_once();
        auto handle = std::make_unique<Handle>();
        handle->curl = curl_easy_init();
        CURL* curl = handle->curl;
        if (curl == nullptr) return std::nullopt;

        // A zero total passes as timeout 0, meaning no limit. Otherwise the connect limit is
        // clipped to it: total 5000 with connect 12000 gives connect 5000.
        const long total = static_cast<long>(options.total_timeout.count());
        const auto connect_limit = options.total_timeout.count() == 0
                                       ? options.connect_timeout
                                       : std::min(options.connect_timeout, options.total_timeout);
        const long connect = static_cast<long>(connect_limit.count());
        bool ok = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  // Request bodies carry passwords: libcurl's trace output stays off for good.
                  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  // TLS 1.2 is the lowest version spoken, whatever the system's OpenSSL configuration allows.
                  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
                  // A proxy's own CONNECT answer is not the service's answer.
                  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect) == CURLE_OK;
        // A named CA file becomes the only trust source, and CAPATH is cleared so no default
        // certificate directory is consulted as well.
        if (ok && !options.ca_file.empty())
            ok = curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        if (!ok) return std::nullopt;
        return HttpClient(std::move(handle));
    } catch (...) {
        return std::nullopt;
    }
}

HttpExchange HttpClient::perform(const HttpRequest& request, const HttpResponseRules& rules) noexcept {
    HttpExchange exchange;
    try {
        // A moved-from client has no handle, so the exchange comes back as not_sent.
        CURL* curl = handle_ ? handle_->curl : nullptr;
        if (curl == nullptr) return exchange;

        // libcurl's own "Accept" and "Expect" are switched off: only the caller's headers are sent.
        Slist headers;
        // "Name:" with nothing after it tells libcurl to leave out its own header of that name.
        if (!add_header_line(headers, "Accept:") || !add_header_line(headers, "Expect:")) return exchange;
        for (const auto& header : request.headers) {
            // Any refused header stops before a byte is sent, leaving the exchange as not_sent.
            if (header_is_injectable(header) || header.name.empty()) return exchange;
            // "Name;" is libcurl's way of sending a header whose value is empty.
            const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            if (!add_header_line(headers, line)) return exchange;
        }

        // transfer lives in this frame, so the pointers handed to libcurl are valid only during
        // curl_easy_perform and are cleared right after it.
        Transfer transfer{exchange, rules};
        bool ok = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, rules.keep_going ? 0L : 1L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
        if (request.method == "POST") {
            // The body is sent from the caller's buffer, not copied into one of libcurl's.
            ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.view().data()) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
        } else if (request.method == "GET") {
            ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        } else {
            // Any method other than GET or POST leaves the exchange as not_sent.
            ok = false;
        }
        if (!ok) return exchange;

        const CURLcode result = curl_easy_perform(curl);
        // The handle outlives this call, so it must not keep pointers to the header list, the body
        // or the Transfer, all of which are about to go.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

        // A declined body shows up as a libcurl write error but is a complete answer. The flags
        // are then checked in order, so a body that is too large outranks a sink stop or a
        // keep_going stop.
        if (result == CURLE_OK || exchange.body_declined) {
            exchange.end = TransferEnd::complete;
        } else if (transfer.too_large) {
            exchange.end = TransferEnd::body_too_large;
        } else if (transfer.sink_stopped) {
            exchange.end = TransferEnd::sink_stopped;
        } else if (transfer.stopped) {
            exchange.end = TransferEnd::stopped;
        } else {
            exchange.end = TransferEnd::failed;
        }
        return exchange;
    } catch (...) {
        // Once a status line has been seen the request was answered and this counts as failed;
        // before that it counts as not sent.
        exchange.end = exchange.status_line_received ? TransferEnd::failed : TransferEnd::not_sent;
        return exchange;
    }
}

}  // namespace torvane::http
