#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace torvane::testing {

// The listening half of the test servers that write their own TLS bytes: a server context with a
// certificate chain and key, and a socket listening on a free port of 127.0.0.1. `configure` sees the
// context before the certificate is loaded (a server that speaks only old protocol versions lowers
// its security level there). Owns both; the server's accepting thread must have ended before it goes.
class LoopbackTlsListener {
public:
    LoopbackTlsListener(const std::filesystem::path& certificate_chain, const std::filesystem::path& key, int backlog = 8,
                        const std::function<void(SSL_CTX*)>& configure = {}) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ != nullptr && configure) configure(context_);
        if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, certificate_chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context_);
            throw std::runtime_error("loopback TLS listener: certificate not loaded");
        }
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, backlog) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (socket_ >= 0) ::close(socket_);
            SSL_CTX_free(context_);
            throw std::runtime_error("loopback TLS listener: cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackTlsListener() {
        ::close(socket_);
        SSL_CTX_free(context_);
    }
    LoopbackTlsListener(const LoopbackTlsListener&) = delete;
    LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

    SSL_CTX* context() const { return context_; }
    int socket() const { return socket_; }
    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>".
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Makes a blocked accept on the socket return with an error, so the accepting thread can end.
    void wake_accept() const { ::shutdown(socket_, SHUT_RDWR); }

private:
    SSL_CTX* context_ = nullptr;
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace torvane::testing
