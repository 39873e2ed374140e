#pragma once
// The fixture of the Scoop manager's tests: a profile folder with scoop.ps1 among its shims,
// PowerShell's stand-in on the search path (or not), a data folder of the test's own, PowerShell
// tables built the way Format-Table pads them.
//
// Transcript sources: the table forms are those of PowerShell's Format-Table over Scoop's result
// objects (the column names of `scoop list`, `scoop status` and `scoop bucket list` as Scoop's
// documentation and help print them); the row values, warnings and error lines are synthesised
// in those forms and marked so where a test writes one.

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Text/DisplayWidth.h"
#include "Lumapak/PackageEngine/Scoop/Scoop.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "ScoopStandin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ScoopTest {

using Lumapak::PackageEngine::Scoop::Scoop;

// A table as Format-Table prints it: a blank line, the header, the dashes under each header, the
// rows, each column as wide (in console columns) as its widest cell, one blank between columns.
inline std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Lumapak::Core::Text::DisplayWidth(row[i]));
        }
    }
    const auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += row[i];
            if (i + 1 < row.size()) {
                text += std::string(widths[i] - Lumapak::Core::Text::DisplayWidth(row[i]) + 1, ' ');
            }
        }
        return text + "\n";
    };
    std::vector<std::string> underline;
    for (const auto& header : rows.front()) {
        underline.emplace_back(header.size(), '-');
    }
    std::string text = "\n" + line(rows.front()) + line(underline);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        text += line(rows[r]);
    }
    return text + "\n";
}

class ScoopFixture : public ::testing::Test {
protected:
    ScoopFixture()
        : home_("HOME", root_.Path().string() + "/home"), scoopRoot_("SCOOP", std::nullopt),
          path_("PATH", (root_ / "bin").string() + ";" + (root_ / "home" / "scoop" / "shims").string()),
          system_("VKZ_SYSTEM_FOLDER", (root_ / "system").string()) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(root_ / "data");
        // Windows reads the profile and system folders from the shell, not from the variables above.
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::UserProfile, Home());
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, root_ / "system");
        pwsh_ = standin_.InstallAt(root_ / "bin" / "pwsh.exe");
        script_ = root_ / "home" / "scoop" / "shims" / "scoop.ps1";
        VkzTest::WriteExecutable(script_, "# scoop\n");
    }
    ~ScoopFixture() override {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, std::nullopt);
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::UserProfile, std::nullopt);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
    }

    // The manager initialised with this version output.
    std::shared_ptr<Scoop> Initialized(
        const std::string& version = "Current Scoop version:\nv0.5.2 - Released at 2024-07-26\n") {
        standin_.Add({.Key = "--version", .Output = version});
        auto scoop = std::make_shared<Scoop>();
        scoop->Initialize();
        return scoop;
    }

    // A manifest in a local bucket folder (with its "bucket" subfolder when asked).
    void WriteManifest(const std::string& bucket, const std::string& id, const std::string& json,
                       bool inSubfolder = false) const {
        auto folder = root_ / "home" / "scoop" / "buckets" / bucket;
        if (inSubfolder) {
            folder /= "bucket";
        }
        std::filesystem::create_directories(folder);
        VkzTest::WriteFile(folder / (id + ".json"), json);
    }

    std::filesystem::path Home() const { return root_ / "home"; }

    VkzTest::TempDir root_;
    VkzTest::ScopedEnv home_;
    VkzTest::ScopedEnv scoopRoot_;
    VkzTest::ScopedEnv path_;
    VkzTest::ScopedEnv system_;
    VkzTest::ScoopStandin standin_;
    std::filesystem::path pwsh_;
    std::filesystem::path script_;
};

} // namespace ScoopTest
