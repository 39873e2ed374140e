/*
 * Runs a table of source names and package identifiers through ManifestAddress::Of and compares
 * the web address, or the lack of one, that comes back.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace ManifestAddress = Lumapak::PackageEngine::WinGet::WinGetManifestAddress;

struct ManifestCase {
    const char* source;
    const char* identifier;
    // std::nullopt means that no address may be returned, as for an empty identifier or the source
    // corp.
    std::optional<std::string> expected;
};

TEST(WinGetManifestAddress, FollowsTheRepositoryLayoutOrTheStorePage) {
    const std::string repository = "https://github.com/microsoft/winget-pkgs/tree/master/manifests/";
    // An identifier without a dot fills both folder levels, so Putty gives p/Putty/Putty, just as
    // Git.Git gives g/Git/Git.
    const std::vector<ManifestCase> cases{
        {"winget", "Git.Git", repository + "g/Git/Git"},
        {"winget", "Microsoft.VisualStudio.Code", repository + "m/Microsoft/VisualStudio/Code"},
        {"winget", "Putty", repository + "p/Putty/Putty"},
        // The first letter is folded whole, never cut inside its UTF-8 bytes.
        {"winget", "\xC3\x84rger.Tool", repository + "\xC3\xA4/\xC3\x84rger/Tool"},
        {"winget", "\xC3\x89lan", repository + "\xC3\xA9/\xC3\x89lan/\xC3\x89lan"},
        {"winget", "", std::nullopt},
        {"msstore", "9NBLGGH4NNS1", "https://apps.microsoft.com/detail/9NBLGGH4NNS1"},
        {"corp", "Git.Git", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ManifestAddress::Of(c.source, c.identifier), c.expected) << c.identifier;
    }
}

} // namespace
