#pragma once
// The WinGet manager's test fixture: a data folder and installation folder of the test's own, an
// ordinary user's token, the winget.exe stand-in on the search path answering "--version", and a
// reference back end whose rows and calls the tests script and read.

#include "FakeTool.h"
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/IWinGetManagerHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "TestSupport.h"
#include "WingetStandin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace WinGetTest {

using Lumapak::PackageEngine::WinGet::BackEndKind;
using Lumapak::PackageEngine::WinGet::IWinGetManagerHelper;
using Lumapak::PackageEngine::WinGet::WinGet;
namespace Interfaces = Lumapak::PackageEngine::Interfaces;

// The version line the stand-in prints (synthesised, in winget's "--version" form).
inline constexpr const char* StandinVersion = "v1.9.25200";

// A back end of a given kind over scripted rows; it records what it was asked.
class ReferenceBackEnd final : public IWinGetManagerHelper {
public:
    ReferenceBackEnd(BackEndKind kind, WinGet& manager, std::filesystem::path executable)
        : kind_(kind), manager_(manager), executable_(std::move(executable)) {}

    BackEndKind Kind() const override { return kind_; }
    std::string ActivationMode() const override { return "Standard"; }
    std::string ActivationSource() const override { return "Reference"; }
    const std::filesystem::path& Executable() const { return executable_; }
    WinGet& Manager() const { return manager_; }

    Interfaces::PackageList Updates;
    Interfaces::PackageList Installed;
    Interfaces::PackageList Found;
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> Sources;
    std::vector<std::string> Versions;

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Interfaces::PackageList GetAvailableUpdates_UnSafe() override { return Record("updates", Updates); }
    Interfaces::PackageList GetInstalledPackages_UnSafe() override { return Record("installed", Installed); }
    Interfaces::PackageList FindPackages_UnSafe(std::string_view query) override {
        return Record("search " + std::string(query), Found);
    }
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() override {
        return Record("sources", Sources);
    }
    std::vector<std::string> GetInstallableVersions_Unsafe(const Interfaces::PackagePtr& package) override {
        return Record("versions " + package->Id(), Versions);
    }
    void GetPackageDetails_UnSafe(Lumapak::PackageEngine::Packages::PackageDetails&) override { Record("details", 0); }

private:
    template <class T> T Record(std::string call, T value) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return value;
    }

    BackEndKind kind_;
    WinGet& manager_;
    std::filesystem::path executable_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Options whose three factories make reference back ends (given to `seed` first, since the manager
// lists its sources as it initialises); the COM one only when `nativeWorks`, else the real
// activation (which Linux refuses).
inline WinGet::Options ReferenceOptions(bool nativeWorks = true, std::function<void(ReferenceBackEnd&)> seed = {}) {
    WinGet::Options options;
    auto make = [seed](BackEndKind kind) {
        return
            [kind, seed](WinGet& manager, const std::filesystem::path& path) -> std::shared_ptr<IWinGetManagerHelper> {
                auto backEnd = std::make_shared<ReferenceBackEnd>(kind, manager, path);
                if (seed) {
                    seed(*backEnd);
                }
                return backEnd;
            };
    };
    if (nativeWorks) {
        options.CreateNativeHelper = make(BackEndKind::Native);
    }
    options.CreateWinGetCliHelper = make(BackEndKind::WinGetCli);
    options.CreateTamselCliHelper = make(BackEndKind::TamselCli);
    return options;
}

inline std::shared_ptr<ReferenceBackEnd> ActiveReference() {
    return std::dynamic_pointer_cast<ReferenceBackEnd>(WinGet::ActiveBackEnd());
}

// The kind and executable of the active reference back end; none without one.
inline std::optional<BackEndKind> ActiveKind() {
    const auto backEnd = ActiveReference();
    return backEnd ? std::optional(backEnd->Kind()) : std::nullopt;
}
inline std::optional<std::filesystem::path> ActiveExecutable() {
    const auto backEnd = ActiveReference();
    return backEnd ? std::optional(backEnd->Executable()) : std::nullopt;
}

// The stand-in's answer to `arguments`.
inline VkzTest::WingetCase Answer(std::vector<std::string> arguments, std::string output, std::string error = "",
                                  int exitCode = 0) {
    VkzTest::WingetCase answer;
    answer.Arguments = std::move(arguments);
    answer.Output = std::move(output);
    answer.Error = std::move(error);
    answer.ExitCode = exitCode;
    return answer;
}

class WinGetFixture : public ::testing::Test {
protected:
    WinGetFixture() : path_(std::in_place, "PATH", standin_.ProgramFolder().string()) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(install_.Path());
        standin_.Add(Answer({"--version"}, std::string(StandinVersion) + "\r\n"));
    }
    ~WinGetFixture() override {
        WinGet::SetActiveBackEnd(nullptr);
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
    }

    // The stand-in as the shipped core executable, in the installation folder.
    std::filesystem::path ShipTamsel() { return standin_.InstallCopy(install_ / "tamsel.exe"); }
    // A winget.exe in a folder of its own that prints `error` and exits with `code`.
    std::filesystem::path BrokenWinget(const std::string& folder, int code, const std::string& error) {
        auto& tool = brokenWingets_.emplace_back(std::make_unique<EngineTest::FakeTool>(root_ / folder, "winget.exe"));
        tool->Answer(EngineTest::FakeTool::AnyCall, "", code, error + "\n");
        return tool->Path();
    }
    void SearchPath(const std::vector<std::filesystem::path>& folders) {
        std::string text;
        for (const auto& folder : folders) {
            text += (text.empty() ? "" : ";") + folder.string();
        }
        path_.reset();
        path_.emplace("PATH", text);
    }

    VkzTest::TempDir data_;
    VkzTest::TempDir install_;
    VkzTest::TempDir root_;
    std::vector<std::unique_ptr<EngineTest::FakeTool>> brokenWingets_;
    VkzTest::UnelevatedToken token_;
    VkzTest::WingetStandin standin_;
    std::optional<VkzTest::ScopedEnv> path_;
};

inline Interfaces::PackagePtr Row(const std::shared_ptr<WinGet>& manager, const std::string& id) {
    return std::make_shared<Lumapak::PackageEngine::Packages::Package>(id, id, "1.0", "2.0",
                                                                       manager->Properties().DefaultSource, manager);
}

} // namespace WinGetTest
