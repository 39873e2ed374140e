#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests, written on plain sockets: one connection at a
// time, one request per connection (every answer closes it), a bounded number of connections and
// a lifetime after which it stops by itself. A handler that answers nothing keeps the connection
// open and silent until the server stops, for time-out tests. Forward() turns a server into a
// forwarding proxy for loopback origins.

#include "LoopbackSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace VkzTest::Http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct Request {
    std::string Method;
    std::string Target;
    Headers Fields;
    // The bytes its Content-Length announced (at most 1 MiB); empty without one.
    std::string Body;
    std::optional<std::string> Header(std::string_view name) const {
        for (const auto& [key, value] : Fields) {
            if (SameAscii(key, name))
                return value;
        }
        return std::nullopt;
    }
};

// The raw answer, or none to stay silent.
using Handler = std::function<std::optional<std::string>(const Request&)>;

// A complete response that closes the connection. `body` goes on the wire unless the request is a
// HEAD (pass withBody = false); Content-Length is added unless `length` says otherwise.
inline std::string Response(int status, std::string_view reason, std::string_view body, const Headers& extra = {},
                            bool withBody = true, std::optional<std::string> length = std::string("auto")) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [key, value] : extra)
        out += key + ": " + value + "\r\n";
    if (length)
        out += "Content-Length: " + (*length == "auto" ? std::to_string(body.size()) : *length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

namespace detail {
// Reads up to the end of the header block (bounded); none when the peer sent no complete head.
// What arrived after the head is left in `rest`.
inline std::optional<std::string> ReadHead(Socket fd, std::string& rest) {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        if (data.size() > 65536 || !WaitReadable(fd, 5000))
            return std::nullopt;
        const long got = ReceiveSome(fd, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = data.find("\r\n\r\n");
    rest = data.substr(end + 4);
    return data.substr(0, end);
}

// Completes the body its Content-Length announces from what followed the head and the socket.
inline void ReadBody(Socket fd, Request& request, std::string rest) {
    const auto length = request.Header("Content-Length");
    if (!length)
        return;
    const std::size_t wanted = std::min<std::size_t>(std::stoul(*length), 1u << 20);
    char buffer[4096];
    while (rest.size() < wanted && WaitReadable(fd, 5000)) {
        const long got = ReceiveSome(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        rest.append(buffer, static_cast<std::size_t>(got));
    }
    rest.resize(std::min(rest.size(), wanted));
    request.Body = std::move(rest);
}

inline std::optional<Request> Parse(const std::string& head) {
    Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos)
        return std::nullopt;
    request.Method = first.substr(0, space1);
    request.Target = first.substr(space1 + 1, space2 - space1 - 1);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.Fields.emplace_back(line.substr(0, colon), value);
    }
    return request;
}

inline void SendAll(Socket fd, std::string_view data) {
    while (!data.empty()) {
        const long sent = SendSome(fd, data.data(), data.size());
        if (sent <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}
} // namespace detail

class LoopbackServer {
public:
    explicit LoopbackServer(Handler handler, int maxConnections = 16,
                            std::chrono::seconds lifetime = std::chrono::seconds(30))
        : handler_(std::move(handler)) {
        listen_ = detail::ListenOnLoopback(port_);
        const auto deadline = std::chrono::steady_clock::now() + lifetime;
        thread_ = std::thread([this, maxConnections, deadline] { Serve(maxConnections, deadline); });
    }

    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        for (const detail::Socket fd : held_)
            detail::CloseSocket(fd);
        detail::CloseSocket(listen_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<Request> Requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    void Serve(int maxConnections, std::chrono::steady_clock::time_point deadline) {
        for (int served = 0; served < maxConnections && !stop_ && std::chrono::steady_clock::now() < deadline;) {
            if (!detail::WaitReadable(listen_, 50))
                continue;
            const detail::Socket fd = detail::AcceptConnection(listen_);
            if (fd == detail::kNoSocket)
                continue;
            ++served;
            std::string rest;
            const auto head = detail::ReadHead(fd, rest);
            auto request = head ? detail::Parse(*head) : std::nullopt;
            if (!request) {
                detail::CloseSocket(fd);
                continue;
            }
            detail::ReadBody(fd, *request, std::move(rest));
            {
                std::lock_guard lock(lock_);
                requests_.push_back(*request);
            }
            if (const auto answer = handler_(*request)) {
                detail::SendAll(fd, *answer);
                detail::ShutdownSending(fd);
                detail::CloseSocket(fd);
            } else {
                held_.push_back(fd); // silent until the server stops
            }
        }
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    Handler handler_;
    detail::Socket listen_ = detail::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<detail::Socket> held_;
};

// What a forwarding proxy answers: the request sent on to its loopback origin (absolute-form
// target "http://127.0.0.1:port/path"), and that origin's whole answer.
inline std::string Forward(const Request& request) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (request.Target.rfind(prefix, 0) != 0)
        return Response(502, "Bad Gateway", "not a loopback origin");
    const std::string rest = request.Target.substr(prefix.size());
    const auto slash = rest.find('/');
    const int port = std::stoi(rest.substr(0, slash));
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);

    const detail::Socket fd = detail::ConnectToLoopback(port);
    if (fd == detail::kNoSocket) {
        return Response(502, "Bad Gateway", "origin unreachable");
    }
    std::string out = request.Method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [key, value] : request.Fields) {
        if (SameAscii(key.substr(0, 6), "Proxy-") || SameAscii(key, "Connection"))
            continue;
        out += key + ": " + value + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    detail::SendAll(fd, out);
    std::string answer;
    char buffer[4096];
    while (answer.size() < (1u << 20) && detail::WaitReadable(fd, 5000)) {
        const long got = detail::ReceiveSome(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    detail::CloseSocket(fd);
    return answer;
}

} // namespace VkzTest::Http
