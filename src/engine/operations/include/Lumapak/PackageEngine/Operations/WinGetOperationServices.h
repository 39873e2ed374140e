#pragma once
// The questions package operations ask about the WinGet manager: whether a manager is it, and how
// to read its tool's output for the failure explanations, the temporary-folder redirection and
// the reinstall location. Until the WinGet manager installs its own answers, every manager is
// "not WinGet" and every question answers false or none.
//
// WinGetOperationServices::Current() is the answers in effect: a test's override, else the
// installed ones, else the "not WinGet" answers.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

class IWinGetOperationServices {
public:
    virtual ~IWinGetOperationServices() = default;

    // The manager object is exactly the WinGet manager.
    virtual bool IsWinGetManager(const Interfaces::IPackageManager& manager) const = 0;
    // A line says that the newer version uses another install technology.
    virtual bool ReportedDifferentInstallTechnology(const std::vector<std::string>& outputLines) const = 0;
    // The exit code says that the application is still running.
    virtual bool ReportedApplicationCurrentlyRunning(std::int32_t exitCode) const = 0;
    // The folder an update of the package installs into, or none.
    virtual std::optional<std::string> GetEffectiveUpdateLocation(const Interfaces::IPackage& package,
                                                                  const Packages::InstallOptions& options) const = 0;
    // The manager's tool reported that no update applies to this system.
    virtual bool ReportedUpdateNotApplicable(const Interfaces::IPackageManager& manager,
                                             const std::vector<std::string>& outputLines,
                                             std::int32_t exitCode) const = 0;
    // The package's last update was reported not applicable without a recheck confirming it.
    virtual bool IsUncheckedNotApplicableUpdate(const Interfaces::IPackage& package) const = 0;
    // The manager's selected command-line tool is the built-in core's executable.
    virtual bool UsesBuiltInCoreExecutable(const Interfaces::IPackageManager& manager) const = 0;
};

// The answers while no WinGet manager exists: not WinGet, false, none.
class NoWinGetOperationServices : public IWinGetOperationServices {
public:
    bool IsWinGetManager(const Interfaces::IPackageManager&) const override { return false; }
    bool ReportedDifferentInstallTechnology(const std::vector<std::string>&) const override { return false; }
    bool ReportedApplicationCurrentlyRunning(std::int32_t) const override { return false; }
    std::optional<std::string> GetEffectiveUpdateLocation(const Interfaces::IPackage&,
                                                          const Packages::InstallOptions&) const override {
        return std::nullopt;
    }
    bool ReportedUpdateNotApplicable(const Interfaces::IPackageManager&, const std::vector<std::string>&,
                                     std::int32_t) const override {
        return false;
    }
    bool IsUncheckedNotApplicableUpdate(const Interfaces::IPackage&) const override { return false; }
    bool UsesBuiltInCoreExecutable(const Interfaces::IPackageManager&) const override { return false; }
};

class WinGetOperationServices {
public:
    // The answers in effect.
    static const IWinGetOperationServices& Current();
    // Makes `services` the process's answers; they are kept for the process's life (a later call
    // replaces them for later questions).
    static void Install(std::shared_ptr<const IWinGetOperationServices> services);
};

// Puts answers in effect for the scope's lifetime.
class ScopedWinGetOperationServicesOverride : public Core::Runtime::ScopedOverride<const IWinGetOperationServices> {
public:
    explicit ScopedWinGetOperationServicesOverride(const IWinGetOperationServices& services);
};

} // namespace Lumapak::PackageEngine::Operations
