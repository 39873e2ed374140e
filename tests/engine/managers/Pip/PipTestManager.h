/*
 * Gives the pip helpers a manager to work for without the real one's search for an interpreter or
 * its package listings. The constructor fills in the properties and capabilities, then creates
 * both helpers with the same tool access and registers them with the base class. Initialize must
 * run before the manager is used, because the tests take readiness and the executable path from
 * it. The package listings are empty, so tests build their own package rows.
 */
#pragma once
// A pip manager for the helper tests: an interpreter given by path, called with "-m pip ", the
// pip verbs and capabilities, no listings of its own.

#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Pip/PipPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Pip/PipPkgOperationHelper.h"

#include <filesystem>
#include <memory>

namespace PipTest {

class PipTestManager final : public Lumapak::PackageEngine::ManagerClasses::PackageManager {
public:
    // Tests may pass their own tool access, for example a budget of 500 ms. It is handed to two
    // helpers below, so it is not moved into the first.
    PipTestManager(std::filesystem::path interpreter, Lumapak::PackageEngine::Pip::PipToolAccess access = {})
        : interpreter_(std::move(interpreter)) {
        namespace Managers = Lumapak::PackageEngine::Managers;
        Managers::ManagerProperties properties;
        properties.Id = "pip";
        properties.Name = "Pip";
        properties.ExecutableName = "pip";
        properties.InstallVerb = "install";
        // Two words, since pip has no update verb of its own: an upgrade is an install with an
        // option.
        properties.UpdateVerb = "install --upgrade";
        properties.UninstallVerb = "uninstall";
        properties.DefaultSource = std::make_shared<Managers::ManagerSource>(*this, "pip", "https://pypi.org/");
        // A second object with the same name and address as the default source, so the two must
        // not be told apart or matched by pointer.
        properties.KnownSources = {std::make_shared<Managers::ManagerSource>(*this, "pip", "https://pypi.org/")};
        SetProperties(std::move(properties));
        Managers::ManagerCapabilities capabilities;
        capabilities.CanUninstallBeforeUpdate = true;
        capabilities.CanListDependencies = true;
        capabilities.SupportsCustomVersions = true;
        capabilities.SupportsCustomScopes = true;
        capabilities.RunsOperationsOneAtATime = true;
        capabilities.ReportsInstalledScope = false;
        SetCapabilities(std::move(capabilities));
        details_ = std::make_shared<Lumapak::PackageEngine::Pip::PipPkgDetailsHelper>(*this, access);
        // The base class gets the same helper that details_ keeps under its concrete type, so
        // tests can call pip's own methods as well as the general interface.
        SetDetailsHelper(details_);
        operations_ = std::make_shared<Lumapak::PackageEngine::Pip::PipPkgOperationHelper>(*this, access);
        SetOperationHelper(operations_);
    }

    Lumapak::PackageEngine::Pip::PipPkgDetailsHelper& PipDetails() const { return *details_; }
    Lumapak::PackageEngine::Pip::PipPkgOperationHelper& PipOperations() const { return *operations_; }

protected:
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string& callArguments) override {
        // Existence is the whole test; whether the file can run shows only when it is started.
        found = std::filesystem::exists(interpreter_);
        path = interpreter_;
        // The trailing blank separates these arguments from what is appended to the text.
        callArguments = "-m pip ";
    }
    // A fixed text, so reading the version starts no process.
    void LoadManagerVersion(std::string& version) override { version = "pip (python 3)"; }
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override { return {interpreter_}; }
    Lumapak::PackageEngine::Interfaces::PackageList FindPackages_UnSafe(std::string_view) override { return {}; }
    Lumapak::PackageEngine::Interfaces::PackageList GetAvailableUpdates_UnSafe() override { return {}; }
    Lumapak::PackageEngine::Interfaces::PackageList GetInstalledPackages_UnSafe() override { return {}; }

private:
    std::filesystem::path interpreter_;
    std::shared_ptr<Lumapak::PackageEngine::Pip::PipPkgDetailsHelper> details_;
    std::shared_ptr<Lumapak::PackageEngine::Pip::PipPkgOperationHelper> operations_;
};

} // namespace PipTest
