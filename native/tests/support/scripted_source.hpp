#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_tls_listener.hpp"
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

    ScriptedSource(const TestPki& pki, std::vector<Answer> answers)
        : answers_(std::move(answers)), listener_(pki.server_certificate(), pki.server_key()) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSource() {
        stop_ = true;
        thread_.join();
    }
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;

    std::string base_url() const { return listener_.origin(); }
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
            if (!readable(listener_.socket(), 20)) continue;
            const int fd = ::accept4(listener_.socket(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(listener_.context());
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
    LoopbackTlsListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace torvane::testing
