/*
 * Checks that HttpClient refuses a TLS 1.0 server even where the OpenSSL configuration in force
 * lets plain libcurl connect. Tls10Server accepts loopback connections on its own thread and
 * completes TLS 1.0 handshakes. It logs each negotiated version under a mutex and answers 200 with
 * {}. The test first has bare libcurl reach the server, then sends HttpClient's request and checks
 * that no second handshake was logged.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/account_service_double.hpp"
#include "http/http_client.hpp"
#include "support/loopback_tls_listener.hpp"

namespace torvane::http {
namespace {

// A loopback HTTPS server that speaks TLS 1.0 and nothing newer. It records the version of each
// handshake it completed and answers every request with "200 {}".
class Tls10Server {
public:
    Tls10Server()
        : listener_(testing::TestCertificates::shared().certificate_file, testing::TestCertificates::shared().key_file, 8,
                    [](SSL_CTX* context) {
                        // Security level 0 keeps OpenSSL's own level from ruling out the old
                        // protocol, and the min and max pin handshakes to TLS 1.0 only.
                        SSL_CTX_set_security_level(context, 0);
                        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
                        SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
                    }) {
        // The thread starts in the constructor body, after listener_ is built, since serve uses it
        // at once.
        thread_ = std::thread([this] { serve(); });
    }

    ~Tls10Server() {
        // serve returns only when accept fails, so the blocked accept is woken before join waits
        // for the thread.
        listener_.wake_accept();
        thread_.join();
    }

    std::string url() const { return listener_.origin() + "/latest"; }

    // The protocol versions of the handshakes completed so far.
    std::vector<int> versions() const {
        // A copy is returned under the lock because serve appends from its own thread.
        std::lock_guard lock(mutex_);
        return versions_;
    }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_.socket(), nullptr, nullptr);
            if (connection < 0) return;
            SSL* ssl = SSL_new(listener_.context());
            SSL_set_fd(ssl, connection);
            // Connections are served one at a time. A failed handshake records no version and goes
            // straight to cleanup.
            if (SSL_accept(ssl) == 1) {
                {
                    std::lock_guard lock(mutex_);
                    versions_.push_back(SSL_version(ssl));
                }
                std::string request;
                char buffer[1024];
                // Reads only until the blank line after the headers. A body, if any, is ignored,
                // and a read error stops the loop.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int got = SSL_read(ssl, buffer, sizeof buffer);
                    if (got <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(got));
                }
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            // Clears this thread's OpenSSL error queue so one connection's errors do not show up
            // on the next.
            ERR_clear_error();
            SSL_free(ssl);
            ::close(connection);
        }
    }

    testing::LoopbackTlsListener listener_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> versions_;
};

// libcurl with only the trust settings and no protocol floor of its own: what the system allows.
long plain_libcurl_status(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, testing::TestCertificates::shared().ca_file.c_str());
    // The unary plus turns the captureless lambda into a function pointer, which the variadic
    // setopt needs. It reports every byte as taken, so the body is discarded.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    });
    long status = 0;
    // Any failure leaves status 0.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

// The test runs under an OpenSSL configuration that allows TLS 1.0 (OPENSSL_CONF, set by CTest).
TEST(HttpTlsFloor, TheClientRefusesTls10WhereTheSystemConfigurationAllowsIt) {
    const char* configuration = std::getenv("OPENSSL_CONF");
    ASSERT_NE(configuration, nullptr) << "run with OPENSSL_CONF naming a configuration that allows TLS 1.0";
    Tls10Server server;

    // The configuration really allows TLS 1.0: libcurl left to the system's choice talks to the server.
    EXPECT_EQ(plain_libcurl_status(server.url()), 200);
    EXPECT_EQ(server.versions(), std::vector<int>{TLS1_VERSION});

    HttpClientOptions options;
    options.total_timeout = std::chrono::milliseconds(5000);
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.ca_file = testing::TestCertificates::shared().ca_file;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = server.url();
    const HttpExchange exchange = client->perform(request);
    EXPECT_EQ(exchange.end, TransferEnd::failed);
    EXPECT_FALSE(exchange.status_line_received);
    EXPECT_EQ(exchange.status, 0);
    // A count still at one shows the client completed no handshake of its own.
    EXPECT_EQ(server.versions().size(), 1u) << "the launcher's client completed a TLS 1.0 handshake";
}

}  // namespace
}  // namespace torvane::http
