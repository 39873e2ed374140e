#pragma once
// An HTTPS server on 127.0.0.1 for the self-update tests, over a test certificate authority of its
// own: the client trusts it only when the test installs a transport whose trust anchors are that
// authority's certificate. Each connection is served on a thread of its own, one request per
// connection; a handler may keep the connection open after its bytes, for the time-limit tests.

#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace VkzTest {

// A certificate authority and a server certificate for IP 127.0.0.1 it issued, made with openssl.
class TestAuthority {
public:
    TestAuthority() {
        const auto run = [](const std::string& command) {
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
                throw std::runtime_error("openssl failed: " + command);
        };
        const std::string f = "'" + folder_.Path().string() + "/";
        WriteFile(folder_.Path() / "server.ext",
                  "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=VKZ Test CA' "
            "-keyout " +
            f + "ca.key' -out " + f + "ca.pem'");
        run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout " + f +
            "server.key' -out " + f + "server.csr'");
        run("openssl x509 -req -in " + f + "server.csr' -CA " + f + "ca.pem' -CAkey " + f +
            "ca.key' -CAcreateserial -days 2 -extfile " + f + "server.ext' -out " + f + "server.pem'");
    }
    std::filesystem::path Certificate() const { return folder_.Path() / "ca.pem"; }
    std::filesystem::path ServerCertificate() const { return folder_.Path() / "server.pem"; }
    std::filesystem::path ServerKey() const { return folder_.Path() / "server.key"; }

private:
    TempDir folder_;
};

class TlsLoopbackServer {
public:
    struct Answer {
        std::string Bytes;
        // Keeps the connection open and silent after the bytes until the server stops.
        bool HoldOpen = false;
    };
    using Handler = std::function<Answer(const Http::Request&)>;

    TlsLoopbackServer(const TestAuthority& authority, Handler handler) : handler_(std::move(handler)) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ ||
            SSL_CTX_use_certificate_file(context_, authority.ServerCertificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, authority.ServerKey().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("no TLS server context");
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }

    ~TlsLoopbackServer() {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        stopped_.notify_all();
        acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        ::close(listen_);
        SSL_CTX_free(context_);
    }

    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::vector<Http::Request> Requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    bool Stopping() const {
        std::lock_guard lock(lock_);
        return stop_;
    }

    void Accept() {
        while (!Stopping()) {
            if (!Http::detail::WaitReadable(listen_, 20))
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(lock_);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        // A client that stops reading (one ending at a failure answer's head) must not end the test
        // process: OpenSSL writes without MSG_NOSIGNAL, so this thread keeps SIGPIPE blocked and the
        // write fails instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            if (auto request = ReadRequest(ssl)) {
                {
                    std::lock_guard lock(lock_);
                    requests_.push_back(*request);
                }
                const Answer answer = handler_(*request);
                for (std::size_t at = 0; at < answer.Bytes.size();) {
                    const int sent =
                        SSL_write(ssl, answer.Bytes.data() + at, static_cast<int>(answer.Bytes.size() - at));
                    if (sent <= 0)
                        break;
                    at += static_cast<std::size_t>(sent);
                }
                if (answer.HoldOpen) {
                    std::unique_lock lock(lock_);
                    stopped_.wait(lock, [this] { return stop_; });
                }
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
    }

    static std::optional<Http::Request> ReadRequest(SSL* ssl) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        const auto end = data.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::nullopt;
        return Http::detail::Parse(data.substr(0, end));
    }

    Handler handler_;
    SSL_CTX* context_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::list<std::thread> workers_;
    std::vector<Http::Request> requests_;
};

} // namespace VkzTest
