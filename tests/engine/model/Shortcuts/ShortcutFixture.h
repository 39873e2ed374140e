#pragma once
// Temporary folders standing in for the four shortcut folders, a settings store of their own, a
// shortcut remover whose direct deletion a test can refuse for chosen files (this suite runs as
// root, where the file system refuses nothing), and a process that is no administrator's.

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/PackageEngine/Shortcuts/ShortcutFileRemover.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace ShortcutTest {

namespace fs = std::filesystem;
using Lumapak::PackageEngine::Shortcuts::ShortcutRemover;
using Lumapak::PackageEngine::Shortcuts::ShortcutRemoverHooks;
using Lumapak::Platform::KnownFolder;

class ShortcutFolders : public ::testing::Test {
protected:
    ShortcutFolders() {
        for (const auto& folder : {desktop, commonDesktop, programs, commonPrograms, dir / "Settings"}) {
            fs::create_directories(folder);
        }
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::Desktop, desktop);
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonDesktop, commonDesktop);
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::Programs, programs);
        Lumapak::Platform::SetKnownFolderOverride(KnownFolder::CommonPrograms, commonPrograms);
        Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
        remover = std::make_unique<ShortcutRemover>(Hooks());
        removerScope = std::make_unique<Lumapak::PackageEngine::Shortcuts::ScopedShortcutRemoverOverride>(*remover);
    }
    ~ShortcutFolders() override {
        removerScope.reset();
        remover.reset();
        Lumapak::Core::Data::CoreData::SetElevationToolPath("");
        Lumapak::Platform::SetFakeTokenFacts(std::nullopt);
        for (const auto folder :
             {KnownFolder::Desktop, KnownFolder::CommonDesktop, KnownFolder::Programs, KnownFolder::CommonPrograms}) {
            Lumapak::Platform::SetKnownFolderOverride(folder, std::nullopt);
        }
    }

    // The remover's system calls: deletion refused (as for a file only an administrator may
    // delete) for every path in `protectedFiles`, and a consent prompt that records its runs.
    ShortcutRemoverHooks Hooks() {
        ShortcutRemoverHooks hooks;
        hooks.RemoveFile = [this](const fs::path& path) -> std::error_code {
            if (protectedFiles.contains(path.string())) {
                return std::make_error_code(std::errc::permission_denied);
            }
            std::error_code error;
            fs::remove(path, error);
            return error;
        };
        hooks.RunWithConsentPrompt = [this](const fs::path&, const std::vector<std::string>& arguments) {
            promptRuns.push_back(arguments);
            return Lumapak::Platform::ConsentPromptRun{{}, true, 0};
        };
        return hooks;
    }

    // Makes a shortcut file (and its folders) and gives its path.
    static std::string Shortcut(const fs::path& path) {
        fs::create_directories(path.parent_path());
        VkzTest::WriteFile(path, "L");
        return path.string();
    }

    VkzTest::TempDir dir;
    fs::path desktop = dir / "Desktop";
    fs::path commonDesktop = dir / "Public Desktop";
    fs::path programs = dir / "Programs";
    fs::path commonPrograms = dir / "Common Programs";
    Lumapak::Core::SettingsEngine::SettingsStore settings{dir / "Settings"};
    Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride settingsScope{settings};
    std::set<std::string> protectedFiles;
    std::vector<std::vector<std::string>> promptRuns;
    std::unique_ptr<ShortcutRemover> remover;
    std::unique_ptr<Lumapak::PackageEngine::Shortcuts::ScopedShortcutRemoverOverride> removerScope;
};

} // namespace ShortcutTest
