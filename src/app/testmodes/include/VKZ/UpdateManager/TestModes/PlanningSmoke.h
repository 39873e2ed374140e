#pragma once
// The planning and service self-check of a release on a test machine: without a window and
// without touching a package it checks that a profile made from an inventory row survives export
// and import, that a failed update's retry keeps the requested version, that signed update
// metadata made with a fresh key verifies while a mismatching nonce is refused, and that a file
// of signed-update test vectors made outside the program verifies, each tampered token refused.

#include <filesystem>
#include <string_view>

namespace VKZ::UpdateManager::TestModes {

class PlanningSmoke {
public:
    // The host of the endpoint the vectors file was made for, and its publisher.
    static constexpr std::string_view VectorsEndpoint =
        "https://updates.vkz-vectors.test/v1/products/vkz-update-manager/updates";
    static constexpr std::string_view VectorsOrigin = "https://downloads.vkz-vectors.test";
    static constexpr std::string_view VectorsPublisher = "UNCONFIGURED TEST PUBLISHER";

    // Works below the test root: the vectors file is
    // "source/docs/vkz/fixtures/service-update-vectors.json" there, and the fixture's interpreter
    // "native-fixture/python.exe" (never run).
    explicit PlanningSmoke(std::filesystem::path testRoot);

    const std::filesystem::path& VectorsFile() const noexcept { return vectorsFile_; }

    // True when every check passed, false when one found a wrong result; an unexpected error (a
    // refusal where success is required, a refusal of another kind than the one expected, a
    // missing or malformed vectors file) is raised.
    bool Run() const;
    // True when the vectors file holds exactly two vectors, each token verifying and each tampered
    // token refused for its signature; a tampered token that verifies gives false at once.
    bool VerifyBackendVectors() const;

private:
    std::filesystem::path interpreter_;
    std::filesystem::path vectorsFile_;
};

} // namespace VKZ::UpdateManager::TestModes
