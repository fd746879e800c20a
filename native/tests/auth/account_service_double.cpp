/*
 * Runs a loopback HTTPS server for tests. One accepting thread hands each connection to its own
 * thread, which completes the TLS handshake, reads one request, records it and writes the answer
 * scripted for its path. The scripted answers, the recorded requests, the list of connection
 * threads and the release flag all sit behind one mutex, so tests can script and read while
 * connections are served. A stalled answer waits on a condition variable until the destructor sets
 * the release flag or five seconds pass. The destructor releases stalls, wakes the accept, joins
 * the accepting thread and only then joins the connection threads.
 */
#include "auth/account_service_double.hpp"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/test_pki.hpp"

namespace torvane::testing {

namespace {

// Compares ASCII letters without regard to case, and lengths must match first, so "Host" and "host
// " differ. Each byte is cast to unsigned char before std::tolower, as that call requires for
// negative char values.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// mkdtemp replaces the trailing XXXXXX inside the pattern's own buffer, so pattern then holds the
// real folder path that TestPki fills and that the returned paths point into. A failed mkdtemp
// throws.
TestCertificates make_certificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-account-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    const TestPki pki(pattern);
    return TestCertificates{pattern, pki.ca_file().string(), pki.server_certificate().string(), pki.server_key().string()};
}

// Only the listed statuses get their usual phrase; any other status is written with the word
// Status, e.g. 418 gives "HTTP/1.1 418 Status".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Strips only spaces and tabs from both ends, so other whitespace stays. It is used on header
// values after the colon, so "Content-Length:  12 " gives "12".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Succeeds for empty input without calling SSL_write. Otherwise it succeeds only when a single
// SSL_write takes every byte; a short or failed write reports false.
bool write_all(SSL* ssl, std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Limit of 1048576 bytes on how large the request head may grow while reading, and on the
// Content-Length accepted.
constexpr std::size_t kMostRequestBytes = 1 << 20;

}  // namespace

// Built on first use by a function-local static, whose initialisation is thread-safe. Every double
// in the test program therefore shares one CA and server certificate, and the folder is made once.
const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates = make_certificates();
    return certificates;
}

// Scans every header in the order received, so repeated headers come back in that order and an
// absent name gives an empty vector.
std::vector<std::string> RecordedRequest::header(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (iequal(key, name)) values.push_back(value);
    return values;
}

AccountServiceDouble::AccountServiceDouble()
    : listener_(TestCertificates::shared().certificate_file, TestCertificates::shared().key_file, 64) {
    // A proxy named in the environment must not stand between the tests and the loopback double.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    // An answer written after the client has gone must fail the write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // Started last in the body, after the environment and signal set-up, so the accepting thread
    // runs only once the object is fully built.
    thread_ = std::thread([this] { accept_connections(); });
}

AccountServiceDouble::~AccountServiceDouble() {
    {
        // released_ is set under the mutex before notify_all, so a waiter cannot test the
        // predicate and then miss the wakeup. Stalled connections finish before the joins below.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
    // Set before the accept is woken, so the loop sees it and returns instead of accepting again.
    stopping_ = true;
    listener_.wake_accept();
    // Joined before connections_ is walked, so no thread adds to the list while it is iterated
    // without the lock.
    thread_.join();
    // No connection starts once the accepting thread has ended.
    for (std::thread& connection : connections_) connection.join();
}

// Runs on thread_. Each accepted socket gets its own thread, kept in connections_ for the
// destructor to join. EINTR and ECONNABORTED retry; any other accept failure ends the loop, and so
// does stopping_.
void AccountServiceDouble::accept_connections() {
    while (!stopping_) {
        const int connection = ::accept4(listener_.socket(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A client that goes quiet is left after a while, so the double's end never waits on it.
        const timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Guards connections_; std::list keeps earlier thread objects in place as more are added.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

// Reads until the blank line that ends the head, parses method, path and headers, then reads
// exactly Content-Length body bytes. It returns false, recording nothing, on a closed or failed
// read, an oversized head or body, a request line without two spaces, or a header line without a
// colon.
bool AccountServiceDouble::read_request(SSL* ssl, ScriptedAnswer& answer) {
    std::string bytes;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        // The size check runs before appending, so the head may pass the limit by up to one
        // 4096-byte read before it is refused.
        if (got <= 0 || bytes.size() > kMostRequestBytes) return false;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string_view head = std::string_view(bytes).substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t method_end = request_line.find(' ');
    const std::size_t target_end = request_line.find(' ', method_end + 1);
    // When no space exists, method_end + 1 wraps to 0 and the second search fails too; this check
    // rejects either missing space.
    if (method_end == std::string_view::npos || target_end == std::string_view::npos) return false;
    const std::string_view target = request_line.substr(method_end + 1, target_end - method_end - 1);
    RecordedRequest recorded{std::string(request_line.substr(0, method_end)),
                             std::string(target.substr(0, target.find('?'))), {}, {}};
    std::size_t body_length = 0;
    // Walks the header lines after the request line; line_end points at the CRLF before the next
    // line. For "GET / HTTP/1.1\r\nA: 1" the first pass reads "A: 1", and next is npos, which ends
    // the loop.
    while (line_end != std::string_view::npos) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string_view line = head.substr(line_end + 2, next == std::string_view::npos ? head.npos : next - line_end - 2);
        line_end = next;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        recorded.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
        // If Content-Length appears more than once, the last one wins; a value strtoull cannot
        // read gives 0.
        if (iequal(recorded.headers.back().first, "Content-Length"))
            body_length = std::strtoull(recorded.headers.back().second.c_str(), nullptr, 10);
    }
    if (body_length > kMostRequestBytes) return false;
    // Bytes already read past the head belong to the body; head_end + 4 skips the CRLFCRLF.
    recorded.body = bytes.substr(head_end + 4);
    while (recorded.body.size() < body_length) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return false;
        recorded.body.append(buffer, static_cast<std::size_t>(got));
    }
    // Drops anything read beyond the declared length, since only one request is served per
    // connection.
    recorded.body.resize(body_length);

    std::lock_guard lock(mutex_);
    // The answer is copied under the lock while the request is read, so a later answer() call does
    // not change a request already taken.
    answer = ScriptedAnswer{404, {}, "{}", ScriptedAnswer::Stall::none};
    if (auto found = answers_.find(recorded.path); found != answers_.end()) answer = found->second;
    requests_.push_back(std::move(recorded));
    return true;
}

// Handles one connection end to end. A failed SSL_new, descriptor binding, handshake or request
// read skips the answer, but the SSL object is freed and the socket closed in every case.
void AccountServiceDouble::serve(int connection) {
    SSL* ssl = SSL_new(listener_.context());
    ScriptedAnswer answer;
    if (ssl != nullptr && SSL_set_fd(ssl, connection) == 1 && SSL_accept(ssl) == 1 && read_request(ssl, answer)) {
        // Holds here, after the request is recorded, so a test can see the request while the
        // client still waits for its first byte.
        if (answer.stall == ScriptedAnswer::Stall::before_headers) wait_for_release();
        // mid_body and cut_body both send only the first half of the body, e.g. 5 of 11 bytes,
        // while Content-Length still states the full size; only mid_body then waits.
        const bool halved = answer.stall == ScriptedAnswer::Stall::mid_body || answer.stall == ScriptedAnswer::Stall::cut_body;
        // 204 and 304 get no Content-Type, no Content-Length and no body, even when a body was
        // scripted.
        const bool bodiless = answer.status == 204 || answer.status == 304;
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason_phrase(answer.status)) + "\r\n";
        for (const auto& [key, value] : answer.headers) head += key + ": " + value + "\r\n";
        if (!bodiless) head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        const std::string_view body = bodiless ? std::string_view() : std::string_view(answer.body);
        // wait_for_release runs only when both writes succeeded; a failed write goes straight to
        // shutdown.
        if (write_all(ssl, head) && write_all(ssl, halved ? body.substr(0, body.size() / 2) : body) &&
            answer.stall == ScriptedAnswer::Stall::mid_body)
            wait_for_release();
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(connection);
}

void AccountServiceDouble::wait_for_release() {
    // Bounded, so a test that forgets the release still ends.
    std::unique_lock lock(mutex_);
    // Returns on release or after five seconds, whichever comes first. The predicate covers
    // spurious wakeups and a release that came before the wait began.
    released_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
}

void AccountServiceDouble::answer(std::string path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    // A second call for the same path replaces the first. Because each request copies its answer
    // when read, a test may re-script between requests.
    answers_[std::move(path)] = std::move(answer);
}

std::string AccountServiceDouble::origin() const { return listener_.origin(); }

std::vector<RecordedRequest> AccountServiceDouble::requests() const {
    // Returns a copy taken under the lock, with requests in the order they were read.
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace torvane::testing
