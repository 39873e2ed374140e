// One attempt of a package operation: the manager's gate, the tool's start (elevated through the
// elevation tool where the rule asks for it), the helper's verdict and the failure explanations.

#include "Lumapak/PackageEngine/Operations/PackageOperation.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Operations/BrokerRoute.h"
#include "Lumapak/PackageEngine/Operations/ElevationRule.h"
#include "Lumapak/PackageEngine/Operations/OperationProgress.h"
#include "Lumapak/PackageEngine/Operations/PackageOperationTables.h"
#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/CommandLine.h"
#include "Lumapak/Platform/Process.h"

#include <cstdint>
#include <utility>

namespace Lumapak::PackageEngine::Operations {

namespace Runtime = Core::Runtime;

using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using Enums::OperationStatus;
using Enums::RowTag;
using Packages::InstallOptions;

namespace {

// The WinGet exit code of an installer whose hash differs from its manifest's.
constexpr std::int32_t kInstallerHashMismatch = static_cast<std::int32_t>(0x8A150011u);

// Fills the named placeholders {package} and {version} in the translated text. The version
// defaults to an empty string, so a text that shows {version} needs the third argument.
std::string TranslateForPackage(std::string_view text, const std::string& package, const std::string& version = {}) {
    Core::Language::MessageArguments arguments;
    arguments.emplace("package", package);
    arguments.emplace("version", version);
    return Core::CoreTools::LanguageEngineInstance()->Translate(text, arguments);
}

// Roles other than install, update and uninstall give the Unknown stage instead of failing.
OperationProgressStage StageOf(Enums::OperationType role) {
    switch (role) {
    case Enums::OperationType::Install: return OperationProgressStage::Installing;
    case Enums::OperationType::Update: return OperationProgressStage::Updating;
    case Enums::OperationType::Uninstall: return OperationProgressStage::Uninstalling;
    default: return OperationProgressStage::Unknown;
    }
}

// Turns a missing helper into an exception that names the manager, so callers can use the result
// without a null check. The returned shared pointer keeps the helper alive while the caller works
// with it.
std::shared_ptr<Interfaces::IPackageOperationHelper> HelperOf(const Interfaces::IPackageManager& manager) {
    auto helper = manager.OperationHelper();
    if (!helper) {
        throw Core::InvalidOperationError("The manager " + manager.Name() + " has no operation helper.");
    }
    return helper;
}

} // namespace

// Answers from the stored decision once there is one: 1 means elevated, 0 means not. While the
// value is -1 it predicts from the same two conditions PrepareProcessStartInfo uses, so for
// unchanged options and rights the forecast and the later decision agree. For example, a process
// without administrator rights whose rule requests elevation gives true both ways.
bool PackageOperation::WillRunElevated() const {
    const auto decision = elevationDecision_.load();
    if (decision == -1) {
        return Core::CoreTools::IsAdministrator() || ElevationRule::RequestsElevation(*package_, options_);
    }
    return decision == 1;
}

// Gives a broker route access to the private state of one operation without making that state
// public. It holds a plain reference and owns nothing, and PerformOperation creates it on the
// stack, so a route must not keep it after Perform returns.
class PackageOperation::BrokerRouteAttempt final : public IBrokerRouteAttempt {
public:
    explicit BrokerRouteAttempt(PackageOperation& operation) : operation_(operation) {}
    const Interfaces::PackagePtr& Package() const override { return operation_.package_; }
    InstallOptions& Options() override { return operation_.options_; }
    Enums::OperationType CommandRole() const override { return operation_.CommandRole(); }
    Runtime::CancellationToken CancellationToken() const override { return operation_.CancellationToken(); }
    void Line(std::string_view text, LineType type) override { operation_.Line(text, type); }
    void SetFailureTitle(std::string title) override { operation_.Metadata().FailureTitle = std::move(title); }
    void SetFailureMessage(std::string message) override { operation_.Metadata().FailureMessage = std::move(message); }
    // Records the decision for a run that does not pass through PrepareProcessStartInfo. The
    // elevation tool flag is cleared whatever the argument, so GetProcessVeredict does not read
    // the output as if that tool had been in between.
    void SetElevationDecision(bool elevated) override {
        operation_.elevationDecision_.store(elevated ? 1 : 0);
        operation_.throughElevationTool_.store(false);
    }
    // Uses the same judgement as a local run, so the failure titles, messages and explanations are
    // set for broker runs too. Get does not wait here, because GetProcessVeredict returns a task
    // that already has its result.
    OperationVeredict ProcessVerdict(int exitCode, std::vector<std::string> output) override {
        return operation_.GetProcessVeredict(exitCode, std::move(output)).Get();
    }

private:
    PackageOperation& operation_;
};

// The broker route is closed outside tests: every attempt takes the local route.
bool PackageOperation::ShouldUseAgentBroker() {
    const bool eligible = BrokerRoute::Open() != nullptr;
    // The source may be null, which the log line reports as not virtual. Manager and source are
    // only logged; an open route alone decides the answer.
    const auto& source = package_->Source();
    Logger::Info(std::string("[AgentBroker] ShouldUseAgentBroker check: eligible=") + (eligible ? "True" : "False") +
                     ", manager=" + package_->Manager()->Name() +
                     ", virtualSource=" + (source && source->IsVirtual() ? "True" : "False"),
                 "ShouldUseAgentBroker");
    return eligible;
}

Runtime::Task<AbstractOperation::OperationVeredict> PackageOperation::PerformOperation() {
    ReportProgress(OperationProgress::ForStage(StageOf(role_)));
    const bool throughBroker = ShouldUseAgentBroker();
    if (isReinstallStep_ && ShouldUseAgentBroker()) {
        // The broker cannot run the install half that was queued with this uninstall.
        Line("The Vestrel Agent was enabled after this update was queued; the package was left installed. Retry the "
             "update to run it through the Agent.",
             LineType::Error);
        return Runtime::FromResult(OperationVeredict::Failure);
    }
    // The route is fetched again and checked for null, so an attempt that finds it closed by now
    // goes on to the local route below.
    if (auto* route = BrokerRoute::Open(); throughBroker && route != nullptr) {
        BrokerRouteAttempt attempt(*this);
        return Runtime::FromResult(route->Perform(attempt));
    }
    const auto& manager = *package_->Manager();
    // Managers that allow parallel operations skip the gate, and with it the environment refresh
    // below.
    if (!manager.Capabilities().RunsOperationsOneAtATime) {
        return Runtime::FromResult(PerformLocalOperation());
    }
    // The gate is looked up by manager name, so operations of the same manager compete for one
    // gate while different managers do not hold each other up.
    auto& gate = PackageOperationTables::Current().ManagerGate(manager.Name());
    // Trying first keeps the waiting line and the waiting state away from operations that get the
    // gate at once.
    if (!gate.TryTake()) {
        Line(Translate("Waiting for another {0} operation to finish...", manager.DisplayName()),
             LineType::ProgressIndicator);
        SetWaitingForManagerLock(true);
        // The wait takes the cancellation token and may end by an exception. The waiting state
        // must be cleared on that way out too, and rethrowing here leaves before the lease is
        // made, so a gate that was not obtained is not treated as held.
        try {
            gate.Take(CancellationToken());
        } catch (...) {
            SetWaitingForManagerLock(false);
            throw;
        }
        SetWaitingForManagerLock(false);
    }
    // Made only once the gate is held, through either TryTake or Take. It stays in scope until
    // PerformLocalOperation has returned, so the gate covers the whole run.
    const Runtime::GateLease lease(gate);
    // Comes after the wait, so the refresh happens once the operation that held the gate has let
    // it go, not while it may still be changing things.
    RefreshProcessEnvironment();
    return Runtime::FromResult(PerformLocalOperation());
}

// The qualified call picks the base class version; an unqualified one would come back to
// PerformOperation above and recurse. Get blocks until the process run is over, which is what lets
// the caller's lease span it.
AbstractOperation::OperationVeredict PackageOperation::PerformLocalOperation() {
    return AbstractProcessOperation::PerformOperation().Get();
}

// Fills in the start info, arguments, environment and elevation state for one local run. It can
// throw for a missing helper or a changed interpreter, and both checks come before the elevation
// decision is stored, so a throw leaves the earlier decision in place.
void PackageOperation::PrepareProcessStartInfo() {
    const auto& manager = *package_->Manager();
    const auto& context = package_->Identity().Context();
    if (context.ProjectPath() && !context.ProjectPath()->empty()) {
        // The identity keeps the project path canonical (upper-cased), which names no folder where
        // paths keep their case; the manager's own context holds the same path as given.
        const auto own = manager.ExecutionContext().ProjectPath();
        // With an identity path of /HOME/ANA/APP and a manager path of /home/Ana/App, the
        // canonical forms match and the manager's spelling is used. If the manager has no path or
        // a different one, the identity's path is used as it is.
        StartInfo().WorkingDirectory =
            own && Packages::InstallationContext::CanonicalPath(own) == *context.ProjectPath() ? *own
                                                                                               : *context.ProjectPath();
    }
    package_->SetTag(RowTag::InOperation);
    const auto helper = HelperOf(manager);
    const auto arguments = helper->GetParameters(package_, options_, CommandRole());
    const auto status = manager.Status();
    // The identity holds the interpreter path in canonical form, so the executable path is
    // converted before comparing; a raw comparison could differ by case alone. Going on after a
    // mismatch would change the packages of another interpreter than the one planned for.
    if (context.InterpreterPath() && !context.InterpreterPath()->empty() &&
        Packages::InstallationContext::CanonicalPath(status->ExecutablePath) != *context.InterpreterPath()) {
        throw Core::InvalidOperationError("The selected Python interpreter changed after this operation was planned.");
    }

    const bool administrator = Core::CoreTools::IsAdministrator();
    // A process that is already administrator starts the manager's tool directly, even where the
    // rule requests elevation.
    const bool throughElevationTool = ElevationRule::RequestsElevation(*package_, options_) && !administrator;
    // Every argument stays an item of its own; a call text is split by the command-line rules.
    const auto callArguments = !status->ExecutableCallArgv.empty()
                                   ? status->ExecutableCallArgv
                                   : Platform::SplitWindowsArguments(status->ExecutableCallArgs);
    std::vector<std::string> argv;
    if (throughElevationTool) {
        if (Settings::Get(Settings::K::DoCacheAdminRights) ||
            Settings::Get(Settings::K::DoCacheAdminRightsForBatches)) {
            SetCacheUacBeforeStart(true);
        }
        StartInfo().FileName = Platform::PathFromUtf8(Core::Data::CoreData::ElevationToolPath());
        // The elevation tool becomes the started program, so the manager's executable moves to the
        // front of its arguments. With call arguments a and b and helper argument c, the vector is
        // executable, a, b, c here and a, b, c in the direct case.
        argv.push_back(status->ExecutablePath);
    } else {
        StartInfo().FileName = Platform::PathFromUtf8(status->ExecutablePath);
    }
    argv.insert(argv.end(), callArguments.begin(), callArguments.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SetArgumentVector(std::move(argv));
    // Through the elevation tool they are the tool's environment: they reach the manager's tool
    // only as far as the elevation tool passes its environment on.
    SetChildEnvironment(helper->GetEnvironment(package_, options_, CommandRole()));

    const bool elevated = throughElevationTool || administrator;
    // Tests the combined value, so it also applies when the whole process is administrator and no
    // elevation tool is involved.
    if (elevated && WinGetOperationServices::Current().IsWinGetManager(manager)) {
        RedirectWinGetTempFolder();
    }
    const auto encoding = manager.OutputEncoding();
    StartInfo().StandardOutputEncoding = encoding;
    StartInfo().StandardErrorEncoding = encoding;
    // The two values differ for a process that is already administrator: the decision is 1, yet
    // the elevation tool flag is false. WillRunElevated reads the first, the helper's verdict gets
    // the second.
    elevationDecision_.store(elevated ? 1 : 0);
    throughElevationTool_.store(throughElevationTool);
}

// Lets the helper judge the result, then builds the failure message in layers. Each Explain method
// that applies replaces the message set before it, so their order is their priority; the last one
// instead adds the message it finds to its own.
Runtime::Task<AbstractOperation::OperationVeredict> PackageOperation::GetProcessVeredict(
    int exitCode, std::vector<std::string> output) {
    const auto helper = HelperOf(*package_->Manager());
    const auto role = CommandRole();
    const auto verdict = helper->GetResult(package_, role, output, exitCode, options_, throughElevationTool_.load());
    // The flag and both texts are reset before judging, so an explanation from an earlier attempt
    // does not survive into this one.
    failedBecauseApplicationRunning_.store(false);
    Metadata().FailureTitle = defaultFailureTitle_;
    Metadata().FailureMessage = defaultFailureMessage_;
    if (verdict == OperationVeredict::Failure) {
        if (const auto explanation = helper->GetFailureExplanation(package_, role, output, exitCode, options_);
            explanation && !explanation->empty()) {
            Metadata().FailureMessage = *explanation;
        }
        // Left out for a reinstall, where a failure is explained by the steps of the reinstall
        // instead.
        if (role_ == OperationType::Update && !IsReinstall()) {
            ExplainNotApplicableUpdate(exitCode, output);
        }
        ExplainInstallerHashMismatch(exitCode);
        ExplainApplicationCurrentlyRunning(exitCode);
        ExplainFileInUse(output);
        ExplainUninstalledByTheReinstall();
    }
    return Runtime::FromResult(verdict);
}

// Does nothing unless the manager is WinGet and the result says the update was not applicable. The
// causes are then tried from the most specific to the general one, and the first match supplies
// the message.
void PackageOperation::ExplainNotApplicableUpdate(int exitCode, const std::vector<std::string>& output) {
    const auto& services = WinGetOperationServices::Current();
    const auto& manager = *package_->Manager();
    if (!services.IsWinGetManager(manager) || !services.ReportedUpdateNotApplicable(manager, output, exitCode)) {
        return;
    }
    const auto& name = package_->Name();
    if (services.ReportedDifferentInstallTechnology(output)) {
        Metadata().FailureMessage =
            TranslateForPackage("The new version of {package} is installed differently from the one you have. Turn on "
                                "\"Uninstall, then reinstall when updated\" for it in its installation options, then "
                                "update it again",
                                name);
    } else if (services.IsUncheckedNotApplicableUpdate(*package_)) {
        Metadata().FailureMessage = TranslateForPackage(
            "{package} could not be updated because its package source was busy or unreachable. Try again in a few "
            "minutes",
            name);
    } else {
        // Reached when neither a different install technology nor an unchecked update accounts for
        // the result, so the text names two possible causes without choosing.
        Metadata().FailureMessage =
            TranslateForPackage("{package} may already be up to date, or no installer matches this system", name);
    }
}

void PackageOperation::ExplainInstallerHashMismatch(int exitCode) {
    const auto& services = WinGetOperationServices::Current();
    const auto& manager = *package_->Manager();
    // The constant is the signed reading of the code: 0x8A150011 is 2316632081 unsigned and
    // -1978335215 as a 32-bit int, which is the form exitCode is compared in.
    if (exitCode != kInstallerHashMismatch || !services.IsWinGetManager(manager)) {
        return;
    }
    Metadata().FailureMessage =
        TranslateForPackage("The installer for {package} does not match the hash in its manifest", package_->Name());
    // By now the attempt has normally stored its decision, so this reflects how the tool was run.
    // The advice goes out as an extra output line, while the failure message stays the same in
    // both cases.
    if (WillRunElevated() && !services.UsesBuiltInCoreExecutable(manager)) {
        Line(Translate("The package manifest is likely out of date. WinGet cannot skip this check while running as "
                       "administrator."),
             LineType::Error);
    } else {
        Line(Translate("The package manifest is likely out of date. Skipping this check requires WinGet's "
                       "InstallerHashOverride administrator setting."),
             LineType::Error);
    }
}

void PackageOperation::ExplainApplicationCurrentlyRunning(int exitCode) {
    const auto& services = WinGetOperationServices::Current();
    if (!services.IsWinGetManager(*package_->Manager()) || !services.ReportedApplicationCurrentlyRunning(exitCode)) {
        return;
    }
    Metadata().FailureMessage =
        TranslateForPackage("{package} is currently running. Close it and try again", package_->Name());
    // Keeps the cause as a state apart from the translated message. It holds until
    // GetProcessVeredict judges another result and clears it.
    failedBecauseApplicationRunning_.store(true);
}

// Looks for the text Python prints for Windows error 32, a sharing violation. It is not tied to
// one manager or exit code, and one matching line is enough. A match replaces the message of the
// explanations before it.
void PackageOperation::ExplainFileInUse(const std::vector<std::string>& output) {
    for (const auto& line : output) {
        if (line.find("[WinError 32]") != std::string::npos) {
            Metadata().FailureMessage =
                TranslateForPackage("A file of {package} is in use by another program. Close any program that may be "
                                    "using it, then try again",
                                    package_->Name());
            return;
        }
    }
}

// Covers a reinstall and an install that follows another operation. Other roles return at once,
// since no earlier step of theirs removed the package.
void PackageOperation::ExplainUninstalledByTheReinstall() {
    if (!IsReinstall() && role_ != OperationType::Install) {
        return;
    }
    const auto& first = IsReinstall() ? reinstallStep_ : precedingOperation_;
    // Only a first step that succeeded proves the package is gone. With no such step, or one that
    // failed or was cancelled, saying it is no longer installed could be false.
    if (!first || first->Status() != OperationStatus::Succeeded) {
        return;
    }
    std::string version = options_.Version();
    // A version chosen in the options wins. With none chosen and an update to 3.0 on offer, the
    // message names 3.0; with neither, the version stays empty and the text without a version is
    // used.
    if (version.empty() && package_->OffersUpdate()) {
        version = package_->NewVersion();
    }
    const auto& name = package_->Name();
    auto message =
        version.empty()
            ? TranslateForPackage("{package} was uninstalled so that it could be installed again, but the installation "
                                  "failed, so {package} is no longer installed. Retry, or install it again.",
                                  name)
            : TranslateForPackage("{package} was uninstalled so that version {version} could be installed, but the "
                                  "installation failed, so {package} is no longer installed. Retry, or install it "
                                  "again.",
                                  name, version);
    // Adds the specific cause found by the helper or an earlier Explain method, which is why this
    // method must run last. The default message is left out because it would add no cause.
    if (Metadata().FailureMessage != defaultFailureMessage_ && Metadata().FailureMessage) {
        message += " " + *Metadata().FailureMessage;
    }
    Metadata().FailureMessage = std::move(message);
}

} // namespace Lumapak::PackageEngine::Operations
