/*
 * Supplies a package manager and a package source that answer from memory, so that tests can run
 * engine code without a real tool. A test fills the manager through its setters first, and the
 * overridden interface methods then return those values or fixed defaults. The source refers back
 * to its manager and builds its labels from the manager's names. Most of the manager's fields are
 * plain and need the set-up to be finished before threads share it; its two failure flags and the
 * source's URL may change later.
 */
#pragma once
// A test-defined package manager: descriptors, context and listings as the test sets them.

#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ModelTest {

using namespace Lumapak::PackageEngine;

class FakeManager : public Interfaces::IPackageManager {
public:
    explicit FakeManager(std::string name = "FakeManager", std::string id = "fake") {
        properties_.Name = std::move(name);
        properties_.Id = std::move(id);
    }

    // Test set-up; not for use while other threads read.
    Managers::ManagerProperties& MutableProperties() { return properties_; }
    Managers::ManagerCapabilities& MutableCapabilities() { return capabilities_; }
    void SetContext(Packages::InstallationContext context) { context_ = std::move(context); }
    void SetSourcesHelper(std::shared_ptr<Interfaces::IMultiSourceHelper> helper) { sources_ = std::move(helper); }
    void SetDetailsHelper(std::shared_ptr<Interfaces::IPackageDetailsHelper> helper) { details_ = std::move(helper); }
    void SetUpdates(Interfaces::PackageList rows) { updates_ = std::move(rows); }
    void SetInstalled(Interfaces::PackageList rows) { installed_ = std::move(rows); }
    void SetStatus(Managers::ManagerStatus status) {
        // A new object replaces the old one instead of changing it, so a caller that still holds
        // the earlier status keeps reading unchanged values.
        status_ = std::make_shared<const Managers::ManagerStatus>(std::move(status));
    }
    void SetReady(bool ready) { ready_ = ready; }
    void SetShellInterpreted(bool value) { shellInterpreted_ = value; }
    void SetIdentifiersQuoted(bool value) { identifiersQuoted_ = value; }
    void SetCanUpdateToExactVersion(bool value) { exactUpdates_ = value; }

    Managers::ManagerProperties Properties() const override { return properties_; }
    Managers::ManagerCapabilities Capabilities() const override { return capabilities_; }
    std::shared_ptr<const Managers::ManagerStatus> Status() const override { return status_; }
    std::string Id() const override {
        // The search finds no other character both in an empty id and in one made of blanks, so
        // either falls back to the name: an id of two spaces on a manager named "Winget" gives
        // "Winget".
        const auto blank = properties_.Id.find_first_not_of(" \t\r\n") == std::string::npos;
        return blank ? properties_.Name : properties_.Id;
    }
    // The interface's default unless the test set a context.
    Packages::InstallationContext ExecutionContext() const override {
        // The qualified name calls the interface's version directly. An unqualified call would
        // come back to this override and recurse without end.
        return context_ ? *context_ : Interfaces::IPackageManager::ExecutionContext();
    }
    std::string Name() const override { return properties_.Name; }
    std::string DisplayName() const override { return properties_.DisplayName.value_or(properties_.Name); }
    // There is no logger, and no operation helper below; code under test that asks for either gets
    // null.
    std::shared_ptr<Logging::ManagerLogger> TaskLogger() const override { return nullptr; }
    std::shared_ptr<Interfaces::IMultiSourceHelper> SourcesHelper() const override { return sources_; }
    std::shared_ptr<Interfaces::IPackageDetailsHelper> DetailsHelper() const override { return details_; }
    std::shared_ptr<Interfaces::IPackageOperationHelper> OperationHelper() const override { return nullptr; }
    std::string OutputEncoding() const override { return "UTF-8"; }
    bool CommandLineIsShellInterpreted() const override { return shellInterpreted_; }
    bool IdentifiersAreQuotedOnCommandLine() const override { return identifiersQuoted_; }
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override {
        const auto pa = Lumapak::Core::CoreTools::VersionStringToStruct(a);
        const auto pb = Lumapak::Core::CoreTools::VersionStringToStruct(b);
        // If either version cannot be read there is no order to report. An empty result keeps that
        // apart from any number CompareTo returns.
        if (pa == Lumapak::Core::CoreTools::Version::Unknown || pb == Lumapak::Core::CoreTools::Version::Unknown) {
            return std::nullopt;
        }
        return pa.CompareTo(pb);
    }
    bool CanUpdateToExactVersion() const override { return exactUpdates_; }
    void Initialize() override {}
    bool IsReady() const override { return ready_; }

    using Interfaces::IPackageManager::GetAvailableUpdates;
    using Interfaces::IPackageManager::GetInstalledPackages;
    Interfaces::PackageList FindPackages(std::string_view) override { return {}; }
    Interfaces::PackageList FindPackages(std::string_view, bool& incomplete) override {
        // The flag is written even though nothing is searched, so the caller's variable does not
        // keep an old value. The empty list counts as a complete answer.
        incomplete = false;
        return {};
    }
    // Overriding one overload hides the interface's others of that name in this class; the using
    // declarations above keep them callable. The list is returned by value, so callers cannot
    // alter the stored one.
    Interfaces::PackageList GetAvailableUpdates() override { return updates_; }
    bool LastUpdatesListingFailed() const override { return updatesFailed_; }
    // The flag stands apart from the list: setting it does not empty the updates, so a test can
    // combine a failed listing with rows.
    void SetLastUpdatesListingFailed(bool value) override { updatesFailed_ = value; }
    bool LastInstalledListingFailed() const override { return installedFailed_; }
    void SetLastInstalledListingFailed(bool value) override { installedFailed_ = value; }
    Interfaces::PackageList GetInstalledPackages() override { return installed_; }
    void InvalidateInstalledPackages() override {}

private:
    Managers::ManagerProperties properties_;
    Managers::ManagerCapabilities capabilities_;
    // It starts with a default status, so Status() does not return null before a test sets one.
    std::shared_ptr<const Managers::ManagerStatus> status_ = std::make_shared<Managers::ManagerStatus>();
    // Empty means that no context was set, which a default context could not express.
    std::optional<Packages::InstallationContext> context_;
    std::shared_ptr<Interfaces::IMultiSourceHelper> sources_;
    std::shared_ptr<Interfaces::IPackageDetailsHelper> details_;
    Interfaces::PackageList updates_;
    Interfaces::PackageList installed_;
    bool ready_ = true;
    bool shellInterpreted_ = false;
    bool identifiersQuoted_ = false;
    bool exactUpdates_ = false;
    // The two failure flags are set through the interface while listings run, possibly from
    // several threads, hence atomics where the set-up values are plain.
    std::atomic<bool> updatesFailed_{false};
    std::atomic<bool> installedFailed_{false};
};

// A source with a fixed name and URL.
class FakeSource : public Interfaces::IManagerSource {
public:
    // The manager is kept as a reference, not owned, so it must outlive the source.
    FakeSource(Interfaces::IPackageManager& manager, std::string name, std::string url)
        : manager_(manager), name_(std::move(name)), url_(std::move(url)) {}
    Interfaces::IPackageManager& Manager() const override { return manager_; }
    // The name does not change after construction, so a reference can be handed out without the
    // lock. The URL can change and is therefore copied while the lock is held.
    const std::string& Name() const override { return name_; }
    std::string Url() const override {
        std::lock_guard lock(mutex_);
        return url_;
    }
    void SetUrl(std::string url) override {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    std::optional<std::int32_t> PackageCount() const override { return std::nullopt; }
    std::string UpdateDate() const override { return {}; }
    // With a manager and a source named "Winget" and "winget" this gives "Winget: winget". The
    // display label is the same as long as the manager has no display name of its own.
    std::string Label() const override { return manager_.Name() + ": " + name_; }
    std::string DisplayLabel() const override { return manager_.DisplayName() + ": " + name_; }
    bool IsVirtual() const override { return false; }
    void RefreshSourceNames() override {}

private:
    Interfaces::IPackageManager& manager_;
    std::string name_;
    // Mutable, because Url() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::string url_;
};

} // namespace ModelTest
