#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/poll.hpp"
#include "support/ports.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane::testing {

// nginx on 127.0.0.1 over HTTPS, serving a folder: the release host as players meet it, with real
// Range, If-Range, 206 and Content-Range behaviour. It runs in the foreground as one process and
// stops when the object goes.
class NginxHost {
public:
    NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, const TestPki& pki,
              const std::string& server_extra = "")
        : work_(work), port_(unused_loopback_port()), ca_file_(pki.ca_file()) {
        std::filesystem::create_directories(work_ / "temp");
        const std::string w = work_.string();
        write_text(work_ / "nginx.conf",
                   "daemon off;\nmaster_process off;\nerror_log " + w + "/error.log;\npid " + w + "/nginx.pid;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n  access_log off;\n  client_body_temp_path " + w + "/temp/body;\n"
                   "  proxy_temp_path " + w + "/temp/proxy;\n  fastcgi_temp_path " + w + "/temp/fastcgi;\n"
                   "  uwsgi_temp_path " + w + "/temp/uwsgi;\n  scgi_temp_path " + w + "/temp/scgi;\n"
                   "  default_type application/octet-stream;\n  types { application/json json; }\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n"
                   "    ssl_certificate " + pki.server_certificate().string() + ";\n"
                   "    ssl_certificate_key " + pki.server_key().string() + ";\n"
                   "    root " + root.string() + ";\n" + server_extra + "\n  }\n}\n");
        const std::string conf = (work_ / "nginx.conf").string();
        // Through setpriv, so that nginx dies with a test program that crashes instead of holding the
        // test run until its time-out.
        nginx_ = std::make_unique<Child>(
            std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "--", "/usr/sbin/nginx", "-p", w, "-c", conf});
        if (!nginx_->started()) throw std::runtime_error("nginx could not start");
        wait_until_listening();
    }
    ~NginxHost() { nginx_->stop(SIGTERM); }
    NginxHost(const NginxHost&) = delete;
    NginxHost& operator=(const NginxHost&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The access log at `log` (the server's own access_log) once every request answered so far is
    // in it, without the mark: nginx writes a request's line only after its answer, so the test
    // asks for a mark of its own and waits (bounded, generously) until the mark's line is there.
    std::string access_log_through_now(const std::filesystem::path& log) {
        const std::string mark = "/.logged-through-" + std::to_string(++marks_);
        const std::string command = "curl --silent --noproxy '*' --output /dev/null --cacert '" + ca_file_.string() +
                                    "' '" + base_url() + mark + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the mark request failed: " + command);
        std::string text;
        const bool logged = eventually([&] {
            text = read_text(log);
            return text.find(" " + mark + " ") != std::string::npos;
        });
        if (!logged) throw std::runtime_error("nginx did not log " + mark);
        // Every line but the marks'.
        std::string kept;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            if (line.find(" /.logged-through-") == std::string::npos) kept += line + "\n";
            at = end + 1;
        }
        return kept;
    }

private:
    bool accepts_connections() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return up;
    }

    void wait_until_listening() {
        bool up = false;
        const bool settled = eventually(
            [&] {
                up = accepts_connections();
                return up || nginx_->ended();
            },
            std::chrono::seconds(10));
        if (up) return;
        if (settled) throw std::runtime_error("nginx stopped: " + read_text(work_ / "error.log"));
        // The destructor does not run for a constructor that throws: nginx is ended here.
        nginx_.reset();
        throw std::runtime_error("nginx did not start listening");
    }

    std::filesystem::path work_;
    std::uint16_t port_;
    std::filesystem::path ca_file_;
    int marks_ = 0;
    std::unique_ptr<Child> nginx_;
};

}  // namespace torvane::testing
