#pragma once
// A package index for pip on the loopback interface, and a throwaway virtual environment whose pip
// sees nothing of the build machine's pip configuration. The index serves wheels it builds itself
// (fixtures/pip/make_wheel.py): the PEP 503 HTML and PEP 691 JSON simple index, the files, and the
// PyPI JSON API ("/pypi/<name>/json").

#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PipTest {

struct Release {
    std::string Version;
    std::string RequiresPython;
    bool Yanked = false;
};

class PipTestIndex {
public:
    // Builds one wheel per release (name to releases) and starts serving them.
    explicit PipTestIndex(std::map<std::string, std::vector<Release>> projects);

    // The simple index ("http://127.0.0.1:<port>/simple/").
    std::string SimpleUrl() const { return server_->Url("/simple/"); }
    std::string Url(std::string_view path) const { return server_->Url(path); }
    const std::filesystem::path& WheelFolder() const { return wheels_.Path(); }
    // The request targets served so far.
    std::vector<std::string> Targets() const;
    // The index's answer to a request for a path, as it serves it (a proxy in front of the index
    // hands its requests on through this).
    std::optional<std::string> Answer(const VkzTest::Http::Request& request) const;

private:
    std::map<std::string, std::vector<Release>> projects_;
    VkzTest::TempDir wheels_;
    std::unique_ptr<VkzTest::Http::LoopbackServer> server_;
};

// pip's own configuration isolated for the test's lifetime: no configuration files, no user site,
// no prompts, no cache, no proxy of the machine, and the index given (none: the variable unset).
class IsolatedPip {
public:
    explicit IsolatedPip(std::optional<std::string> indexUrl);

private:
    std::vector<std::unique_ptr<VkzTest::ScopedEnv>> variables_;
};

// Writes one wheel into the folder.
void BuildWheel(const std::filesystem::path& folder, const std::string& name, const Release& release);

// A virtual environment made from the system interpreter, with pip (from Debian's bundled wheel
// when there is one, which is much faster than ensurepip). Its interpreter is bin/python.
std::filesystem::path MakeVirtualEnvironment(const std::filesystem::path& folder);

// Runs a command line through /bin/sh; its exit code.
int Run(const std::string& commandLine);

} // namespace PipTest
