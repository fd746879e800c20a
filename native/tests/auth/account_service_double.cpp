#include "auth/account_service_double.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <httplib.h>

#include "support/poll.hpp"
#include "support/ports.hpp"
#include "support/test_pki.hpp"

namespace torvane::testing {

namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

TestCertificates make_certificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-account-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    const TestPki pki(pattern);
    return TestCertificates{pattern, pki.ca_file().string(), pki.server_certificate().string(), pki.server_key().string()};
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates = make_certificates();
    return certificates;
}

std::vector<std::string> RecordedRequest::header(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (iequal(key, name)) values.push_back(value);
    return values;
}

AccountServiceDouble::AccountServiceDouble() {
    // A proxy named in the environment must not stand between the tests and the loopback double.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    const auto& certificates = TestCertificates::shared();
    server_ = std::make_unique<httplib::SSLServer>(certificates.certificate_file.c_str(), certificates.key_file.c_str());
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        ScriptedAnswer answer;
        answer.status = 404;
        answer.body = "{}";
        {
            std::lock_guard lock(mutex_);
            RecordedRequest recorded{request.method, request.path, {}, request.body};
            for (const auto& [key, value] : request.headers)
                // httplib adds the peer's address and port as headers of its own.
                if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT")
                    recorded.headers.emplace_back(key, value);
            requests_.push_back(std::move(recorded));
            if (auto found = answers_.find(request.path); found != answers_.end()) answer = found->second;
        }
        if (answer.stall == ScriptedAnswer::Stall::before_headers) wait_for_release();
        response.status = answer.status;
        for (const auto& [key, value] : answer.headers) response.set_header(key.c_str(), value);
        if (answer.stall == ScriptedAnswer::Stall::mid_body || answer.stall == ScriptedAnswer::Stall::cut_body) {
            const bool stall = answer.stall == ScriptedAnswer::Stall::mid_body;
            const std::string body = answer.body;
            response.set_content_provider(body.size(), "application/json",
                                          [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                              if (stall) wait_for_release();
                                              return false;
                                          });
        } else {
            response.set_content(answer.body, "application/json");
        }
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the account service double could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!eventually([&] { return server_->is_running(); })) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("the account service double did not start listening");
    }
}

AccountServiceDouble::~AccountServiceDouble() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void AccountServiceDouble::wait_for_release() {
    // Bounded, so a test that forgets the release still ends.
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
}

void AccountServiceDouble::answer(std::string path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[std::move(path)] = std::move(answer);
}

std::string AccountServiceDouble::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> AccountServiceDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace torvane::testing
