#pragma once
// A NuGet feed on the loopback interface for the tests: it answers by request target from
// documents a test sets ({base} in a body stands for the server's own address), 404 for the rest,
// and keeps every request it saw.

#include "LoopbackHttp.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace NuGetTest {

namespace Http = VkzTest::Http;

class LoopbackFeed {
public:
    LoopbackFeed() : server_([this](const Http::Request& request) { return Answer(request); }, 64) {}

    void Serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(lock_);
        routes_[path] = {status, std::move(body)};
    }
    // Adds the header to every answer from now on (a server's own marks, such as its product).
    void AddHeader(std::string name, std::string value) {
        std::lock_guard lock(lock_);
        headers_.emplace_back(std::move(name), std::move(value));
    }
    // Answers every request for `path` (the target without its query) with the status and body
    // `answer` gives.
    void ServeBy(const std::string& path, std::function<std::pair<int, std::string>(const Http::Request&)> answer) {
        std::lock_guard lock(lock_);
        dynamic_[path] = std::move(answer);
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    int RequestsFor(const std::string& path) const {
        int count = 0;
        for (const auto& request : server_.Requests()) {
            count += request.Target == path ? 1 : 0;
        }
        return count;
    }
    std::vector<Http::Request> Requests() const { return server_.Requests(); }

private:
    std::optional<std::string> Answer(const Http::Request& request) {
        std::lock_guard lock(lock_);
        std::pair<int, std::string> answer;
        if (const auto route = dynamic_.find(request.Target.substr(0, request.Target.find('?')));
            route != dynamic_.end()) {
            answer = route->second(request);
        } else if (const auto found = routes_.find(request.Target); found != routes_.end()) {
            answer = found->second;
        } else {
            return Http::Response(404, "Not Found", "");
        }
        std::string body = answer.second;
        for (auto at = body.find("{base}"); at != std::string::npos; at = body.find("{base}")) {
            body.replace(at, 6, server_.Url(""));
        }
        Http::Headers headers{{"Content-Type", "application/json; charset=utf-8"}};
        headers.insert(headers.end(), headers_.begin(), headers_.end());
        return Http::Response(answer.first, answer.first == 200 ? "OK" : "Failed", body, headers);
    }

    mutable std::mutex lock_;
    std::map<std::string, std::pair<int, std::string>> routes_;
    std::map<std::string, std::function<std::pair<int, std::string>(const Http::Request&)>> dynamic_;
    Http::Headers headers_;
    Http::LoopbackServer server_;
};

} // namespace NuGetTest
