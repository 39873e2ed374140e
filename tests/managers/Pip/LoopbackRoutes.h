/*
 * Lets a test script PyPI's answers and afterwards check which requests were made. Handlers are
 * stored under the exact request target, and the server's callback looks one up for each request,
 * so a route can be added or replaced while the server is already running. One mutex guards the
 * route table; the requests are read back from the server itself.
 */
#pragma once
// An HTTP server on the loopback interface that answers by request path from routes a test sets
// (404 for the others) and keeps every request it saw; PyPI's addresses pointed at it.

#include "Lumapak/PackageEngine/Pip/PypiEndpoints.h"

#include "LoopbackHttp.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PipTest {

class LoopbackRoutes {
public:
    using Route = std::function<std::optional<std::string>(const VkzTest::Http::Request&)>;

    // Serving a path a second time replaces its earlier handler.
    void Serve(const std::string& path, Route route) {
        std::lock_guard lock(lock_);
        routes_[path] = std::move(route);
    }
    // The body with the type on GET, only the head on HEAD.
    void ServeBody(const std::string& path, std::string body, std::string type, VkzTest::Http::Headers headers = {}) {
        headers.emplace_back("Content-Type", std::move(type));
        Serve(path, [body = std::move(body), headers](const VkzTest::Http::Request& request) {
            return VkzTest::Http::Response(200, "OK", body, headers, request.Method != "HEAD");
        });
    }
    void ServeJson(const std::string& path, std::string body, VkzTest::Http::Headers headers = {}) {
        ServeBody(path, std::move(body), "application/json", std::move(headers));
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::vector<VkzTest::Http::Request> RequestsFor(const std::string& path) const {
        std::vector<VkzTest::Http::Request> found;
        for (const auto& request : server_.Requests()) {
            // The match is on the target as it was sent, so an escaped path must be asked for in
            // its escaped form, such as "/pypi/vkz%2Bdemo/json".
            if (request.Target == path) {
                found.push_back(request);
            }
        }
        return found;
    }
    Lumapak::PackageEngine::Pip::PypiEndpoints Endpoints() const {
        Lumapak::PackageEngine::Pip::PypiEndpoints endpoints;
        endpoints.Root = server_.Url("/");
        endpoints.JsonApi = server_.Url("/pypi/");
        endpoints.SimpleIndex = server_.Url("/simple/");
        endpoints.MakerWebAddress = "https://maker.test";
        return endpoints;
    }

private:
    std::optional<std::string> Answer(const VkzTest::Http::Request& request) {
        Route route;
        {
            // The handler is copied out under the lock and called after it is released, so a slow
            // handler holds up no other lookup and a handler may itself call Serve.
            std::lock_guard lock(lock_);
            const auto found = routes_.find(request.Target);
            if (found == routes_.end()) {
                return VkzTest::Http::Response(404, "Not Found", "");
            }
            route = found->second;
        }
        return route(request);
    }

    mutable std::mutex lock_;
    std::map<std::string, Route> routes_;
    // Declared last on purpose: the callback uses lock_ and routes_, so both must exist before the
    // server starts and outlive it on destruction.
    VkzTest::Http::LoopbackServer server_{[this](const VkzTest::Http::Request& r) { return Answer(r); }, 64,
                                          std::chrono::seconds(60)};
};

} // namespace PipTest
