#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pki.hpp"

namespace torvane::testing {

// A download source on 127.0.0.1 over TLS that answers with exactly the bytes a test scripts: the
// answers nginx never gives (a wrong Content-Range, a body longer than its file, a body that stops
// without the connection closing). One request per connection, answered in order; the last answer
// repeats. It records each request's head.
class ScriptedSource {
public:
    struct Answer {
        std::string head;  // status line and headers, without the blank line
        std::string body;
        bool stall_after_half = false;  // sends half the body, then nothing until the client leaves
    };

    ScriptedSource(const TestPki& pki, std::vector<Answer> answers) : answers_(std::move(answers)) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ == nullptr ||
            SSL_CTX_use_certificate_chain_file(context_, pki.server_certificate().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, pki.server_key().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("scripted source: TLS set-up failed");
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("scripted source: cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSource() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    bool readable(int fd, int ms) const {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, ms) > 0;
    }

    void serve() {
        std::size_t served = 0;
        while (!stop_) {
            if (!readable(listener_, 20)) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buffer[4096];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const int got = SSL_read(ssl, buffer, sizeof buffer);
                    if (got <= 0) break;
                    head.append(buffer, static_cast<std::size_t>(got));
                }
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(head);
                }
                const Answer& answer = answers_[std::min(served++, answers_.size() - 1)];
                const std::string sent = answer.head + "\r\nConnection: close\r\n\r\n" +
                                         (answer.stall_after_half ? answer.body.substr(0, answer.body.size() / 2) : answer.body);
                SSL_write(ssl, sent.data(), static_cast<int>(sent.size()));
                // A stalled answer holds the connection until the client gives up and closes it.
                while (answer.stall_after_half && !stop_) {
                    if (readable(fd, 20) && SSL_read(ssl, buffer, sizeof buffer) <= 0) break;
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }

    std::vector<Answer> answers_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace torvane::testing
