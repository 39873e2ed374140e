#include "PipTestIndex.h"

#include "Lumapak/Platform/PythonLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace PipTest {

namespace fs = std::filesystem;
using VkzTest::Http::Response;

namespace {

std::string WheelName(const std::string& name, const std::string& version) {
    return name + "-" + version + "-py3-none-any.whl";
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

int Run(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BuildWheel(const fs::path& folder, const std::string& name, const Release& release) {
    const auto script = VkzTest::FixturePath("pip/make_wheel.py");
    const auto command = "/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' " + name + " " +
                         release.Version + " '" + release.RequiresPython + "'";
    if (Run(command) != 0) {
        throw std::runtime_error("cannot build the wheel " + name);
    }
}

PipTestIndex::PipTestIndex(std::map<std::string, std::vector<Release>> projects) : projects_(std::move(projects)) {
    for (const auto& [name, releases] : projects_) {
        for (const auto& release : releases) {
            BuildWheel(wheels_.Path(), name, release);
        }
    }
    server_ = std::make_unique<VkzTest::Http::LoopbackServer>(
        [this](const VkzTest::Http::Request& request) { return Answer(request); }, 500, std::chrono::seconds(240));
}

std::vector<std::string> PipTestIndex::Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_->Requests()) {
        targets.push_back(request.Target);
    }
    return targets;
}

std::optional<std::string> PipTestIndex::Answer(const VkzTest::Http::Request& request) const {
    const std::string& target = request.Target;
    const bool json =
        request.Header("Accept").value_or("").find("application/vnd.pypi.simple.v1+json") != std::string::npos;
    if (target == "/simple/") {
        if (json) {
            std::string body = R"({"meta":{"api-version":"1.0"},"projects":[)";
            bool first = true;
            for (const auto& entry : projects_) {
                body += std::string(first ? "" : ",") + R"({"name":")" + entry.first + R"("})";
                first = false;
            }
            return Response(200, "OK", body + "]}", {{"Content-Type", "application/vnd.pypi.simple.v1+json"}});
        }
        std::string body = "<!DOCTYPE html><html><body>";
        for (const auto& entry : projects_) {
            body += "<a href=\"/simple/" + entry.first + "/\">" + entry.first + "</a>";
        }
        return Response(200, "OK", body + "</body></html>", {{"Content-Type", "text/html"}});
    }
    for (const auto& [name, releases] : projects_) {
        if (target == "/simple/" + name + "/") {
            if (json) {
                std::string body = R"({"meta":{"api-version":"1.0"},"name":")" + name + R"(","files":[)";
                bool first = true;
                for (const auto& release : releases) {
                    const auto file = WheelName(name, release.Version);
                    body += std::string(first ? "" : ",") + R"({"filename":")" + file + R"(","url":"/files/)" + file +
                            R"(","hashes":{})";
                    if (!release.RequiresPython.empty()) {
                        body += R"(,"requires-python":")" + release.RequiresPython + "\"";
                    }
                    body += std::string(R"(,"yanked":)") + (release.Yanked ? "true" : "false") + "}";
                    first = false;
                }
                return Response(200, "OK", body + "]}", {{"Content-Type", "application/vnd.pypi.simple.v1+json"}});
            }
            std::string body = "<!DOCTYPE html><html><body>";
            for (const auto& release : releases) {
                const auto file = WheelName(name, release.Version);
                body += "<a href=\"/files/" + file + "\"";
                if (!release.RequiresPython.empty()) {
                    body += " data-requires-python=\"" + release.RequiresPython + "\"";
                }
                body += std::string(release.Yanked ? " data-yanked=\"\"" : "") + ">" + file + "</a>";
            }
            return Response(200, "OK", body + "</body></html>", {{"Content-Type", "text/html"}});
        }
        if (target == "/pypi/" + name + "/json") {
            std::string body = R"({"info":{"name":")" + name + R"(","version":")" + releases.back().Version +
                               R"(","summary":"Test package )" + name + R"("},"releases":{)";
            bool first = true;
            for (const auto& release : releases) {
                body += std::string(first ? "" : ",") + "\"" + release.Version + "\":[]";
                first = false;
            }
            return Response(200, "OK", body + "}}", {{"Content-Type", "application/json"}});
        }
        for (const auto& release : releases) {
            if (target == "/files/" + WheelName(name, release.Version)) {
                return Response(200, "OK", ReadBytes(wheels_.Path() / WheelName(name, release.Version)),
                                {{"Content-Type", "application/octet-stream"}});
            }
        }
    }
    return Response(404, "Not Found", "");
}

IsolatedPip::IsolatedPip(std::optional<std::string> indexUrl) {
    const std::pair<const char*, std::optional<std::string>> settings[] = {
        {"PIP_CONFIG_FILE", "/dev/null"},
        {"PIP_NO_INPUT", "1"},
        {"PIP_NO_CACHE_DIR", "1"},
        {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
        {"PYTHONNOUSERSITE", "1"},
        {"PIP_INDEX_URL", indexUrl},
        {"PIP_EXTRA_INDEX_URL", std::nullopt},
        {"PIP_FIND_LINKS", std::nullopt},
        {"PIP_NO_INDEX", std::nullopt},
        {"PIP_BREAK_SYSTEM_PACKAGES", std::nullopt},
        {"PIP_REQUIRE_VIRTUALENV", std::nullopt},
        {"VIRTUAL_ENV", std::nullopt},
        {"HTTP_PROXY", std::nullopt},
        {"HTTPS_PROXY", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        {"http_proxy", std::nullopt},
        {"https_proxy", std::nullopt},
        {"all_proxy", std::nullopt},
        {"NO_PROXY", std::nullopt},
        {"no_proxy", std::nullopt},
    };
    for (const auto& [name, value] : settings) {
        variables_.push_back(std::make_unique<VkzTest::ScopedEnv>(name, value));
    }
}

fs::path MakeVirtualEnvironment(const fs::path& folder) {
    std::error_code error;
    fs::path bundled;
    for (fs::directory_iterator it("/usr/share/python-wheels", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("pip-", 0) == 0) {
            bundled = it->path();
        }
    }
    const auto interpreter = Lumapak::Platform::InterpreterInEnvironment(folder);
    if (bundled.empty()) {
        if (Run("/usr/bin/python3 -m venv '" + folder.string() + "'") != 0) {
            throw std::runtime_error("cannot make a virtual environment");
        }
        return interpreter;
    }
    if (Run("/usr/bin/python3 -m venv --without-pip '" + folder.string() + "'") != 0) {
        throw std::runtime_error("cannot make a virtual environment");
    }
    const auto site = folder / "lib";
    fs::path sitePackages;
    for (fs::directory_iterator it(site, error), end; !error && it != end; it.increment(error)) {
        sitePackages = it->path() / "site-packages";
    }
    if (Run("'" + interpreter.string() + "' -m zipfile -e '" + bundled.string() + "' '" + sitePackages.string() +
            "'") != 0) {
        throw std::runtime_error("cannot put pip into the virtual environment");
    }
    return interpreter;
}

} // namespace PipTest
