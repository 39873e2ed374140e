/*
 * Lets a test run package operations from command line to verdict with no real package manager
 * installed. ScriptedManager publishes the fake tool's path in its status and hands out one shared
 * ScriptedHelper, which builds the arguments and turns the exit code into a verdict. A test sets
 * answers, hooks and capabilities first, starts the operation, then reads the recorded calls and
 * counters. Counters are atomic, and the elevation record and installed listing are locked, so
 * these may be used from several threads. The hooks, status and capabilities have no lock and
 * should be set before the operation starts.
 */
#pragma once
// A package manager of the test's making whose tool is a fake tool (FakeTool.h) in the folder it is
// given: every call's arguments go to "calls.log" beside it, and call n (from 1, counting the lines
// of that log) answers as Script(n) says (no output and 0 without it). The operation helper names
// the role and the package's id as arguments and maps exit codes to verdicts (0 Success, 3
// RestartRequired, anything else Failure) unless the test scripts it.

#include "FakeTool.h"
#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "TestSupport.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PackageOperationTest {

using namespace Lumapak::PackageEngine;
using Enums::OperationType;
using Enums::OperationVeredict;
using Interfaces::PackageList;
using Interfaces::PackagePtr;

// Answers from the exit code or from the hooks below, and records what it was asked. An unset hook
// selects the default behaviour, so a test fills in only the ones it needs.
class ScriptedHelper : public Interfaces::IPackageOperationHelper {
public:
    using ResultHook = std::function<OperationVeredict(const PackagePtr&, OperationType,
                                                       const std::vector<std::string>&, std::int32_t, int call)>;

    // Replaces the exit code mapping when set. Its last argument is the number of the verdict,
    // counted from 1, so a hook can fail the first attempt and accept the second.
    ResultHook result;
    std::function<std::optional<std::string>(const PackagePtr&, OperationType, const std::vector<std::string>&,
                                             std::int32_t)>
        explanation;
    std::function<std::optional<std::string>(const PackagePtr&)> reinstallRefusal;
    // Extra arguments appended to every command line, read from the row's overrides.
    bool passScope = false;

    // Counts verdicts asked, not tool runs. GetResult raises it before anything else, so a test
    // that sees 1 here may still be ahead of the hook's return.
    std::atomic<int> resultCalls{0};
    std::atomic<int> reinstallChecks{0};
    // Per verdict asked, whether that attempt ran through the elevation tool.
    std::vector<bool> ElevationToolRuns() const {
        // Returns a copy taken under the lock, so the caller can inspect it while further verdicts
        // are being recorded.
        std::lock_guard lock(mutex_);
        return elevationToolRuns_;
    }

    // The install options are ignored here; whatever a test wants to see on the command line has
    // to come from the operation, the package's id or the package's overrides.
    std::vector<std::string> GetParameters(const PackagePtr& package, const Packages::InstallOptions&,
                                           OperationType operation) override {
        std::vector<std::string> arguments{Enums::ToString(operation), package->Id()};
        // Both conditions are needed: the flag alone adds nothing for a package without a scope
        // override. With the flag set and a scope of "user", the third argument is "--scope=user".
        if (passScope && package->Overrides().Scope) {
            arguments.push_back("--scope=" + *package->Overrides().Scope);
        }
        return arguments;
    }
    std::map<std::string, std::string> GetEnvironment(const PackagePtr&, const Packages::InstallOptions&,
                                                      OperationType) override {
        return {};
    }
    OperationVeredict GetResult(const PackagePtr& package, OperationType operation,
                                const std::vector<std::string>& output, std::int32_t code,
                                const Packages::InstallOptions&, bool ranThroughElevationTool) override {
        // The incremented value is kept in a local so that the hook gets the number of this
        // verdict even if another thread raises the counter meanwhile.
        const int call = ++resultCalls;
        {
            // The lock ends with this block, before the hook runs. A hook may therefore call
            // ElevationToolRuns(), which takes the same non-recursive mutex, and it will find its
            // own attempt already in the list.
            std::lock_guard lock(mutex_);
            elevationToolRuns_.push_back(ranThroughElevationTool);
        }
        if (result) {
            return result(package, operation, output, code, call);
        }
        return code == 0   ? OperationVeredict::Success
               : code == 3 ? OperationVeredict::RestartRequired
                           : OperationVeredict::Failure;
    }
    // Neither this nor the next method touches the options, so they reach the operation as the
    // test gave them.
    void ApplyElevationRequirements(const PackagePtr&, Packages::InstallOptions&, OperationType) override {}
    void ApplyOperationOverrides(const PackagePtr&, Packages::InstallOptions&, OperationType) override {}
    std::optional<std::string> GetFailureExplanation(const PackagePtr& package, OperationType operation,
                                                     const std::vector<std::string>& output, std::int32_t code,
                                                     const Packages::InstallOptions&) override {
        return explanation ? explanation(package, operation, output, code) : std::nullopt;
    }
    std::optional<std::string> GetReinstallRefusal(const PackagePtr& package,
                                                   const Packages::InstallOptions&) override {
        // Counted before the hook is consulted, so a check that refuses nothing is still visible
        // to the test.
        ++reinstallChecks;
        return reinstallRefusal ? reinstallRefusal(package) : std::nullopt;
    }
    bool UpdateWasRefusedByPublisher(const std::vector<std::string>&, std::int32_t) override { return false; }

private:
    // Mutable because ElevationToolRuns() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::vector<bool> elevationToolRuns_;
};

// Owns the fake tool and the helper, and answers the rest of the manager interface with fixed or
// test-supplied values. Log, source and details helpers are null, and searches and update listings
// are empty, so only the installed listing can return packages.
class ScriptedManager : public Interfaces::IPackageManager {
public:
    // The tool is written into `folder`.
    explicit ScriptedManager(const std::filesystem::path& folder, std::string name = "Scripted")
        : tool_(folder, "tool.sh"), helper_(std::make_shared<ScriptedHelper>()) {
        properties_.Name = std::move(name);
        properties_.Id = "scripted";
        // Filled in while still mutable, then stored as a pointer to const; from there on a status
        // is replaced whole and never edited.
        auto status = std::make_shared<Managers::ManagerStatus>();
        status->ExecutablePath = Tool().string();
        status->ExecutableCallArgs = "";
        status->Found = true;
        status_ = std::move(status);
    }

    std::filesystem::path Tool() const { return tool_.Path(); }
    // The tool, for a test that gives it answers or side effects of its own.
    const EngineTest::FakeTool& Fake() const { return tool_; }
    // The calls so far as "[a] [b]", each argument in brackets. Lines other processes appended to
    // the tool's call log (a pre- or post-install command) come as they are, in their place, without
    // the carriage return of cmd.exe's line ends.
    std::vector<std::string> Calls() const {
        // Arguments split per call, whereas Calls() of the tool gives raw log lines. The loop
        // walks the lines and uses `next` to point at the first call not yet matched to one.
        const auto items = tool_.CallArguments();
        std::size_t next = 0;
        std::vector<std::string> calls;
        for (const auto& line : tool_.Calls()) {
            std::string joined;
            std::string bracketed;
            if (next < items.size()) {
                for (const auto& item : items[next]) {
                    // Testing both strings keeps the separator after an empty first argument: for
                    // "" and "x", joined is still empty at the second item but bracketed is "[]",
                    // giving " x" and "[] [x]".
                    joined += (joined.empty() && bracketed.empty() ? "" : " ") + item;
                    bracketed += (bracketed.empty() ? "[" : " [") + item + "]";
                }
            }
            // A line counts as a tool call only if it equals the next call's arguments joined by
            // spaces. With the log "pre", "install a" and one call of two arguments, "pre" leaves
            // `next` at 0 and comes out as it is, then "install a" matches and becomes "[install]
            // [a]".
            if (next < items.size() && line == joined) {
                calls.push_back(bracketed);
                ++next;
            } else {
                calls.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
            }
        }
        return calls;
    }
    // What call n prints (with a line feed added) and its exit code.
    void Script(int call, int code, const std::string& output = "") const {
        // Empty output stays empty instead of becoming a blank line. Script(2, 3) makes the second
        // call print nothing and exit with 3, which the helper's default mapping reads as
        // RestartRequired.
        tool_.Answer(EngineTest::FakeTool::NthCall(call), output.empty() ? output : output + "\n", code);
    }
    // Call n waits until Release(n).
    void Hold(int call) const { tool_.Gate(EngineTest::FakeTool::NthCall(call)); }
    // Takes the same number as the Hold it ends; a held call that is never released keeps its
    // operation waiting.
    void Release(int call) const { tool_.Go(EngineTest::FakeTool::NthCall(call)); }

    // The same object that OperationHelper() hands out, so hooks set through this reference apply
    // to the operations.
    ScriptedHelper& Helper() const { return *helper_; }
    // Capabilities() returns a copy, so changes have to go through this reference; they show in
    // copies taken afterwards.
    Managers::ManagerCapabilities& MutableCapabilities() { return capabilities_; }
    void SetStatus(Managers::ManagerStatus status) {
        // Swaps in a new object, so a caller still holding an earlier Status() keeps its values
        // unchanged.
        status_ = std::make_shared<Managers::ManagerStatus>(std::move(status));
    }
    // The installed listing after an operation; `incomplete` as the listing reports it.
    void SetInstalled(std::function<PackageList(bool& incomplete)> listing) {
        std::lock_guard lock(mutex_);
        installed_ = std::move(listing);
    }
    // Nothing is cached here, so an invalidation has no effect beyond this count, which shows
    // whether an operation asked for a fresh listing.
    std::atomic<int> invalidations{0};

    Managers::ManagerProperties Properties() const override { return properties_; }
    Managers::ManagerCapabilities Capabilities() const override { return capabilities_; }
    std::shared_ptr<const Managers::ManagerStatus> Status() const override { return status_; }
    std::string Id() const override { return properties_.Id; }
    std::string Name() const override { return properties_.Name; }
    std::string DisplayName() const override { return properties_.Name + " Tool"; }
    std::shared_ptr<Logging::ManagerLogger> TaskLogger() const override { return nullptr; }
    std::shared_ptr<Interfaces::IMultiSourceHelper> SourcesHelper() const override { return nullptr; }
    std::shared_ptr<Interfaces::IPackageDetailsHelper> DetailsHelper() const override { return nullptr; }
    std::shared_ptr<Interfaces::IPackageOperationHelper> OperationHelper() const override { return helper_; }
    std::string OutputEncoding() const override { return "UTF-8"; }
    bool CommandLineIsShellInterpreted() const override { return false; }
    bool IdentifiersAreQuotedOnCommandLine() const override { return false; }
    std::optional<std::int32_t> CompareVersions(std::string_view a, std::string_view b) const override {
        using Lumapak::Core::CoreTools::Version;
        const auto pa = Lumapak::Core::CoreTools::VersionStringToStruct(a);
        const auto pb = Lumapak::Core::CoreTools::VersionStringToStruct(b);
        // There is no order if either side is Unknown, even when both strings are identical.
        if (pa == Version::Unknown || pb == Version::Unknown) {
            return std::nullopt;
        }
        return pa.CompareTo(pb);
    }
    bool CanUpdateToExactVersion() const override { return false; }
    void Initialize() override {}
    bool IsReady() const override { return true; }
    using Interfaces::IPackageManager::GetAvailableUpdates;
    using Interfaces::IPackageManager::GetInstalledPackages;
    PackageList FindPackages(std::string_view) override { return {}; }
    PackageList FindPackages(std::string_view, bool& incomplete) override {
        incomplete = false;
        return {};
    }
    PackageList GetAvailableUpdates() override { return {}; }
    bool LastUpdatesListingFailed() const override { return false; }
    void SetLastUpdatesListingFailed(bool) override {}
    bool LastInstalledListingFailed() const override { return false; }
    void SetLastInstalledListingFailed(bool) override {}
    PackageList GetInstalledPackages() override {
        bool incomplete = false;
        return GetInstalledPackages(incomplete);
    }
    PackageList GetInstalledPackages(bool& incomplete) override {
        std::function<PackageList(bool&)> listing;
        {
            // The function is copied under the lock and called outside it, so a listing can block
            // or call SetInstalled() itself without a deadlock.
            std::lock_guard lock(mutex_);
            listing = installed_;
        }
        // Reset first, so a listing sets the flag only when it is incomplete, and an unset listing
        // reads as empty but complete.
        incomplete = false;
        return listing ? listing(incomplete) : PackageList{};
    }
    void InvalidateInstalledPackages() override { ++invalidations; }

private:
    EngineTest::FakeTool tool_;
    std::shared_ptr<ScriptedHelper> helper_;
    Managers::ManagerProperties properties_;
    Managers::ManagerCapabilities capabilities_;
    std::shared_ptr<const Managers::ManagerStatus> status_;
    std::mutex mutex_;
    std::function<PackageList(bool&)> installed_;
};

// A source with a fixed name and no package count or update date. It keeps a reference to its
// manager, which must outlive it.
class NamedSource : public Interfaces::IManagerSource {
public:
    NamedSource(Interfaces::IPackageManager& manager, std::string name) : manager_(manager), name_(std::move(name)) {}
    Interfaces::IPackageManager& Manager() const override { return manager_; }
    const std::string& Name() const override { return name_; }
    std::string Url() const override { return "https://example.org/" + name_; }
    void SetUrl(std::string) override {}
    std::optional<std::int32_t> PackageCount() const override { return std::nullopt; }
    std::string UpdateDate() const override { return {}; }
    // Built from the manager's name at each call: source "main" of a default ScriptedManager gives
    // "Scripted: main".
    std::string Label() const override { return manager_.Name() + ": " + name_; }
    std::string DisplayLabel() const override { return Label(); }
    bool IsVirtual() const override { return false; }
    void RefreshSourceNames() override {}

private:
    Interfaces::IPackageManager& manager_;
    std::string name_;
};

} // namespace PackageOperationTest
