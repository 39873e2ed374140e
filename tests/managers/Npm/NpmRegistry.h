#pragma once
// An npm registry on the loopback interface for the tests: package documents and tarballs of
// packages the test describes (each tarball a tar.gz of a package folder written by the test), and
// the search endpoint. NpmSandbox points every npm child of the test at it, with a throwaway global
// prefix, cache and configuration, so the machine's npm configuration never leaks in and nothing
// touches the real global folder.

#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NpmTest {

struct PublishedVersion {
    std::string Version;
    // package.json members written as they are, e.g. R"("license": "MIT")"; may be empty.
    std::string ExtraManifest;
};

struct PublishedPackage {
    std::string Name;
    std::vector<PublishedVersion> Versions;
    // The dist-tag "latest"; the last version when empty.
    std::string Latest;
};

class NpmRegistry {
public:
    explicit NpmRegistry(std::vector<PublishedPackage> packages);

    std::string Url() const { return server_->Url("/"); }
    // From now on the search endpoint answers 404, as a registry without search does.
    void DisableSearch() { searchDisabled_ = true; }
    // The request targets so far.
    std::vector<std::string> Targets() const;

private:
    std::optional<std::string> Answer(const VkzTest::Http::Request& request) const;
    std::string Document(const PublishedPackage& package) const;
    std::string SearchAnswer(std::string_view text) const;

    VkzTest::TempDir folder_;
    std::vector<PublishedPackage> packages_;
    // Tarball bytes by request path.
    std::map<std::string, std::string> tarballs_;
    std::atomic<bool> searchDisabled_{false};
    std::unique_ptr<VkzTest::Http::LoopbackServer> server_;
};

// The child environment of every npm the test starts (process environment, restored afterwards).
class NpmSandbox {
public:
    explicit NpmSandbox(const std::string& registryUrl);

    const std::filesystem::path& Prefix() const { return prefix_.Path(); }

private:
    VkzTest::TempDir prefix_;
    VkzTest::TempDir cache_;
    VkzTest::TempDir config_;
    std::vector<std::unique_ptr<VkzTest::ScopedEnv>> variables_;
};

} // namespace NpmTest
