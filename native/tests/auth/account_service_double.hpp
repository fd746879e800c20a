#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_tls_listener.hpp"
#include "support/ports.hpp"

namespace torvane::testing {

// A test CA and a server certificate for 127.0.0.1 signed by it, made once per test program in a
// fresh temporary folder with the openssl tool.
struct TestCertificates {
    std::string folder;
    std::string ca_file;
    std::string certificate_file;
    std::string key_file;

    static const TestCertificates& shared();
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How the double answers one path.
struct ScriptedAnswer {
    enum class Stall {
        none,
        before_headers,  // accepts the request and sends nothing until released
        mid_body,        // sends the status line, the headers and half the body, then waits
        cut_body,        // sends half the body and closes the connection
    };
    int status = 200;
    HeaderList headers;
    std::string body;
    Stall stall = Stall::none;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    HeaderList headers;
    std::string body;

    // The values of every header of that name (compared without regard to case), in order.
    std::vector<std::string> header(std::string_view name) const;
};

// A scripted HTTPS account service on 127.0.0.1. It records every request and answers each path as
// the test scripted it; an unscripted path gets 404. Stalls end when the double goes. It writes its
// answers itself, one request per connection, the scripted headers in their scripted order, then
// Content-Type, Content-Length and "Connection: close": what is on the wire never depends on how a
// server library keeps headers.
class AccountServiceDouble {
public:
    AccountServiceDouble();
    ~AccountServiceDouble();
    AccountServiceDouble(const AccountServiceDouble&) = delete;
    AccountServiceDouble& operator=(const AccountServiceDouble&) = delete;

    void answer(std::string path, ScriptedAnswer answer);
    // "https://127.0.0.1:<port>".
    std::string origin() const;
    std::vector<RecordedRequest> requests() const;

private:
    void wait_for_release();
    void accept_connections();
    void serve(int connection);
    // The scripted answer for the request read from `ssl`, recorded; none when no whole request came.
    bool read_request(SSL* ssl, ScriptedAnswer& answer);

    LoopbackTlsListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::list<std::thread> connections_;  // guarded by mutex_
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::map<std::string, ScriptedAnswer> answers_;
    std::vector<RecordedRequest> requests_;
};


}  // namespace torvane::testing
