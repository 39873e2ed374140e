#pragma once
// What the WinGet operation tests share: a scripted COM package cache, the manager started on the
// winget.exe stand-in, update and installed rows, and the engine's package operations run to their
// end.

#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationElevation.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationFollowUps.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationResults.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetReinstallCheck.h"
#include "WinGetManagerSupport.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace WinGetTest {

using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::WinGet::IWinGetInstallTargets;
using Lumapak::PackageEngine::WinGet::PendingInstallerTrust;
using Lumapak::PackageEngine::WinGet::PortableArpEntry;
using Lumapak::PackageEngine::WinGet::WinGetOperationElevation;
using Lumapak::PackageEngine::WinGet::WinGetOperationFollowUps;
using Lumapak::PackageEngine::WinGet::WinGetOperationResults;
using Lumapak::PackageEngine::WinGet::WinGetPkgOperationHelper;
using Lumapak::PackageEngine::WinGet::WinGetReinstallCheck;
using Strings = std::vector<std::string>;

// The COM package cache as a test scripts it; without a script every answer is "unknown".
class ScriptedInstallTargets final : public IWinGetInstallTargets {
public:
    std::map<std::string, std::string> LocalIds;
    std::optional<InstallerFacts> Facts;
    bool FactsFail = false;
    bool CanCheck = false;
    std::function<std::optional<bool>(const std::string& version, const std::optional<std::string>& scope,
                                      const std::optional<std::string>& architecture)>
        Installable;

    std::optional<std::string> GetLocalIdentifier(const Interfaces::IPackage& package) const override {
        const auto found = LocalIds.find(package.Id());
        return found == LocalIds.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<InstallerFacts> GetInstallerFacts(const Interfaces::IPackage&, const InstallOptions&,
                                                    Lumapak::PackageEngine::Enums::OperationType) const override {
        if (FactsFail) {
            throw Lumapak::Core::ComError("The RPC server is unavailable.", static_cast<std::int32_t>(0x800706BAu));
        }
        return Facts;
    }
    bool CanCheckInstallTargets() const override { return CanCheck; }
    std::optional<bool> CanInstallExactVersion(const Interfaces::IPackage&, const std::string& version,
                                               const std::optional<std::string>& scope,
                                               const std::optional<std::string>& architecture) const override {
        return Installable ? Installable(version, scope, architecture) : std::nullopt;
    }
};

// A 32-bit HRESULT as the exit code winget.exe ends with.
constexpr int Hr(std::uint32_t code) { return static_cast<int>(code); }

// The manager's hooks in a test: the COM package cache scripted, the follow-ups recorded instead
// of reaching the network, the rest as the test sets them before Install().
class WinGetOperationFixture : public WinGetFixture {
protected:
    using Hooks = WinGetPkgOperationHelper::Hooks;
    using RecheckAnswer = WinGetOperationFollowUps::RecheckAnswer;
    using Trust = PendingInstallerTrust;

    WinGetOperationFixture() { InstallHooks(); }

    // Puts `hooks_` in place (again), with the recorders filled in where the test left them empty.
    void InstallHooks() {
        auto hooks = hooks_;
        hooks.InstallTargets = targets_;
        if (!hooks.UpgradeRecheck) {
            hooks.UpgradeRecheck = [this](const Interfaces::PackagePtr& package) {
                rechecks_.push_back(package->Id());
                return recheckAnswer_;
            };
        }
        if (!hooks.InstallerHostRecorder) {
            hooks.InstallerHostRecorder = [this](const Interfaces::PackagePtr&, const Trust& trust) {
                recorded_.push_back(trust);
            };
        }
        scoped_.reset();
        scoped_.emplace(std::move(hooks));
    }

    Hooks hooks_;
    std::shared_ptr<ScriptedInstallTargets> targets_ = std::make_shared<ScriptedInstallTargets>();
    RecheckAnswer recheckAnswer_ = RecheckAnswer::NoUpgrade;
    std::vector<std::string> rechecks_;
    std::vector<Trust> recorded_;
    std::optional<WinGetPkgOperationHelper::ScopedHooks> scoped_;

    // The manager on the stand-in (or, with `core`, on the shipped core executable).
    std::shared_ptr<WinGet> Start(bool core = false) {
        auto options = ReferenceOptions(false);
        if (core) {
            ShipTamsel();
            options.Environment = [](std::string_view name) -> std::optional<std::string> {
                return name == WinGet::CliToolVariable ? std::optional<std::string>("tamsel") : std::nullopt;
            };
        }
        manager_ = std::make_shared<WinGet>(options);
        manager_->Initialize();
        EXPECT_EQ(manager_->UsesTamselExecutable(), core);
        return manager_;
    }
    std::shared_ptr<Package> MakeRow(const std::string& id, const std::string& name, const std::string& installed,
                                     const std::string& offered) {
        auto row =
            std::make_shared<Package>(name, id, installed, offered, manager_->Properties().DefaultSource, manager_);
        row->SetOffersUpdate(offered != installed);
        return row;
    }
    std::shared_ptr<Interfaces::IPackageOperationHelper> Helper() const { return manager_->OperationHelper(); }

    // Runs the engine's operation of the row to its end; its final status.
    template <class Operation>
    Lumapak::PackageEngine::Enums::OperationStatus Run(const std::shared_ptr<Package>& row,
                                                       const InstallOptions& options = {}) {
        const auto operation = std::make_shared<Operation>(row, options);
        operation->MainThread().Get();
        return operation->Status();
    }
    // The stand-in's calls after the version probe.
    std::vector<Strings> OperationCalls() const {
        auto calls = standin_.Calls();
        std::erase_if(calls, [](const Strings& call) { return call == Strings{"--version"}; });
        return calls;
    }

    std::shared_ptr<WinGet> manager_;
};

} // namespace WinGetTest
