// The demo's stand-in for the account service: one account, HTTPS on 127.0.0.1, the launcher's wire
// format. It writes the port it listens on to the port file once it listens and serves until SIGTERM
// or SIGINT, then exits 0.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "accounts/account_routes.hpp"
#include "accounts/demo_account.hpp"
#include "common/whole_file.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace {

namespace demo = torvane::demo;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: torvane-demo-accounts --cert CERT.pem --key KEY.pem --port-file FILE --username NAME "
    "--password-file FILE\n";
constexpr std::string_view kPasswordUnreadable = "the password file could not be read";
constexpr std::string_view kUsernameUnusable =
    "the username must be at least 3 bytes without blanks at either end, as the launcher sends it";
constexpr std::string_view kPasswordTooShort = "the password must be at least 6 bytes, as the launcher requires";
constexpr std::string_view kCertificateUnusable = "the certificate or key could not be loaded";
constexpr std::string_view kCannotListen = "cannot listen on 127.0.0.1";
constexpr std::string_view kPortFileUnwritable = "the port file could not be written";
constexpr std::string_view kServerStopped = "the server stopped unexpectedly";

constexpr std::array<std::string_view, 5> kOptions = {"--cert", "--key", "--port-file", "--username",
                                                      "--password-file"};

void say(std::string_view line) {
    // One write per line, so lines from the server's threads never interleave.
    const std::string text = "torvane-demo-accounts: " + std::string(line) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Every option once, each with its value; none when the command line is anything else.
std::optional<std::map<std::string_view, std::string>> read_options(int argc, char** argv) {
    std::map<std::string_view, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        const auto known = std::find(kOptions.begin(), kOptions.end(), name);
        if (known == kOptions.end() || i + 1 >= argc || options.contains(*known)) return std::nullopt;
        options.emplace(*known, argv[i + 1]);
    }
    if (options.size() != kOptions.size()) return std::nullopt;
    return options;
}

// The password is the file's bytes without one line end at the close, which an editor or `echo`
// leaves there.
std::optional<torvane::SecretString> read_password(const fs::path& path) {
    auto bytes = torvane::platform::read_regular_file(path);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
        if (text.ends_with('\r')) text.remove_suffix(1);
    }
    torvane::SecretString password(text);
    torvane::wipe_string(*bytes);
    return password;
}

// The path as a log shows it: bytes outside printable ASCII as \xNN, so no request can forge a line.
std::string printable(std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown.push_back(c);
        } else {
            shown += "\\x";
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0x0F]);
        }
    }
    return shown;
}

std::optional<std::string_view> single_header(const httplib::Request& request, const char* name) {
    if (request.get_header_value_count(name) != 1) return std::nullopt;
    const auto found = request.headers.find(name);
    return std::string_view(found->second);
}

int serve(const std::map<std::string_view, std::string>& options, const sigset_t& stop_signals) {
    const std::string& username = options.at("--username");
    if (username.size() < 3 || torvane::trim_unicode_whitespace(username) != username) {
        say(kUsernameUnusable);
        return 2;
    }
    auto password = read_password(options.at("--password-file"));
    if (!password) {
        say(kPasswordUnreadable);
        return 1;
    }
    if (password->size() < 6) {
        say(kPasswordTooShort);
        return 2;
    }
    demo::DemoAccount account(username, std::move(*password));

    httplib::SSLServer server(options.at("--cert").c_str(), options.at("--key").c_str());
    if (!server.is_valid()) {
        say(kCertificateUnusable);
        return 1;
    }
    // A reply goes out in more than one write; without this the later ones wait for the client's
    // delayed acknowledgement of the first (about 40 ms on Linux), as no real service makes a
    // client wait.
    server.set_tcp_nodelay(true);
    server.Post(".*", [&account](const httplib::Request& request, httplib::Response& response) {
        const demo::AccountCall call{request.path, single_header(request, "X-Torvane-Account-Id"),
                                     single_header(request, "X-Torvane-Session-Token"), request.body};
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        demo::AccountReply reply = demo::answer_account_call(account, call, now);
        response.status = reply.status;
        response.set_content(std::move(reply.body), "application/json");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        say(printable(request.method) + " " + printable(request.path) + " " + std::to_string(response.status));
    });

    // No account request comes near this; a larger body is refused before it is kept.
    server.set_payload_max_length(64 * 1024);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        say(kCannotListen);
        return 1;
    }
    std::atomic<bool> listener_ended{false};
    std::thread listener([&server, &listener_ended] {
        if (!server.listen_after_bind()) say(kServerStopped);
        listener_ended = true;
        // Wakes the main thread whether the server was stopped or failed.
        ::kill(::getpid(), SIGUSR1);
    });
    // A listener that fails at once never runs: then the port is not announced.
    while (!server.is_running() && !listener_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listener_ended) {
        listener.join();
        return 1;
    }

    const fs::path port_file = options.at("--port-file");
    int code = 0;
    // A reader waiting for the file sees none or the whole number.
    if (!demo::write_whole_file(port_file, std::to_string(port) + "\n")) {
        say(kPortFileUnwritable);
        code = 1;
    } else {
        say("listening on https://127.0.0.1:" + std::to_string(port) + " for the account " + printable(username));
        int signal = 0;
        ::sigwait(&stop_signals, &signal);
        if (signal == SIGUSR1) code = 1;
    }
    server.stop();
    listener.join();
    (void)torvane::platform::remove_file_if_present(port_file);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = read_options(argc, argv);
    if (!options) {
        (void)!::write(STDERR_FILENO, kUsage.data(), kUsage.size());
        return 2;
    }
    // The stop signals are taken by sigwait in this thread; every thread started later inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return serve(*options, stop_signals);
}
