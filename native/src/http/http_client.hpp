#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace torvane::http {

struct HttpHeader {
    std::string name;
    std::string value;
};

// How one client talks HTTPS. Every client speaks HTTPS only, never follows a redirect (a 3xx answer
// comes back like any other status), sends no header of its own choosing and uses the standard proxy
// environment variables.
struct HttpClientOptions {
    // From the start of connecting until the last body byte; zero: no limit on the whole request.
    std::chrono::milliseconds total_timeout{12'000};
    // For the TCP and TLS set-up alone; never longer than a whole-request limit in effect.
    std::chrono::milliseconds connect_timeout{12'000};
    // A PEM file of the only CA to trust. Empty: the system trust store. Only test builds name one.
    std::string ca_file;
};

// The options of a client: `total` for the whole request (zero: no limit), `connect` for its set-up,
// and the CA file a test build names (empty: the system trust store).
HttpClientOptions client_options(std::chrono::milliseconds total, std::chrono::milliseconds connect,
                                 std::string ca_file);

// Whether a status is one of 200 to 299, the answers whose body is the one asked for.
constexpr bool is_success_status(std::uint16_t status) noexcept { return status >= 200 && status <= 299; }

// "<source> returned HTTP <status>.": how an answer outside 2xx is told to the player.
std::string status_message(std::string_view source, std::uint16_t status);

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent as given (a POST body may carry a password, so it lives in a wiped buffer).
    SecretString body;
};

// Decides, once the final status line and headers are in, whether the body is wanted. Declining
// ends the transfer there, before any body byte is kept.
using BodyWanted = std::function<bool(std::uint16_t status)>;

// Like `BodyWanted`, with the final answer's headers in order for a decision that needs them.
using AnswerWanted = std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& headers)>;

// Asked now and then while a transfer runs, also while no byte arrives (about once a second then);
// returning false ends the transfer there.
using KeepGoing = std::function<bool()>;

// Receives body bytes as they arrive instead of keeping them; returning false ends the transfer.
using BodySink = std::function<bool(std::string_view bytes)>;

// The bound of a body whose caller set none.
inline constexpr std::size_t kUnboundedBody = std::numeric_limits<std::size_t>::max();

struct HttpResponseRules {
    BodyWanted wanted;  // empty: every body is wanted
    AnswerWanted answer_wanted;  // asked after `wanted`; empty: every body is wanted
    KeepGoing keep_going;        // empty: the transfer runs to its end
    // A body past this is cut off; one whose declared length (Content-Length) is past it is not read.
    std::size_t max_body_bytes = kUnboundedBody;
    BodySink sink;      // empty: the body is kept in `HttpExchange::body`
};

enum class TransferEnd : std::uint8_t {
    complete,        // the answer arrived whole, or its body was declined after the headers
    not_sent,        // the request could not be formed (a header with CR, LF or NUL; a bad setting)
    failed,          // could not connect, TLS failed, the time ran out, or the connection broke
    body_too_large,  // the body passed `max_body_bytes`; the bytes kept stop at the limit
    sink_stopped,    // the sink asked to stop
    stopped,         // `keep_going` asked to stop
};

// What came back. `headers_received` tells an answer that never came from one that broke off.
struct HttpExchange {
    TransferEnd end = TransferEnd::not_sent;
    bool status_line_received = false;
    bool headers_received = false;  // the final status line and its headers, up to the blank line
    bool body_declined = false;
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // the final answer's headers in order, repeats kept
    SecretString body;

    // The value of the first header of that name (compared without regard to ASCII case).
    std::optional<std::string_view> first_header(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string_view> header_values(std::string_view name) const;
};

// The value of the first header of that name in `headers` (names compared without regard to ASCII case).
std::optional<std::string_view> find_first_header(const std::vector<HttpHeader>& headers, std::string_view name);

// Whether a header's name or value could split a request line: any CR, LF or NUL.
bool header_is_injectable(const HttpHeader& header) noexcept;

// An HTTPS client on one libcurl easy handle. It is meant for one request; the handle and its
// connection go with the client.
class HttpClient {
public:
    // Fails (nothing) only when libcurl cannot start or refuses the fixed settings.
    static std::optional<HttpClient> create(const HttpClientOptions& options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends the request and reads the answer under `rules`. Header values with CR, LF or NUL are
    // refused before anything is sent. Never throws.
    HttpExchange perform(const HttpRequest& request, const HttpResponseRules& rules = {}) noexcept;

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace torvane::http
