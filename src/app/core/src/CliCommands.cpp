/*
 * Carries out a parsed command on a workspace and packs the outcome into one CliReply with an exit
 * code. Run scans or searches, filters the rows and, for a changing command, lets BuildPlan bind
 * and check every target before the first action starts; the actions then run one after another,
 * and managers and packages are described last. RunAsync wraps this in a task and lets errors
 * through, while ExecuteAsync turns them into a reply through Failure. The workspace is held by
 * reference throughout, so it has to outlive the returned task.
 */
#include "VKZ/UpdateManager/Core/CliCommands.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "RedactedError.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace {

using namespace Lumapak::Core;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallationIdentity;
using Lumapak::PackageEngine::Packages::InstallOptions;
using TextOption = InstallOptions::Text;

// The type std::throw_with_nested gives a T: a class of the library's own derived from T. An error
// raised with a cause nested in it is still exactly a T to the caller.
template <class T> std::type_index NestedTypeOf() {
    // Found once for each T by throwing such an error and reading its dynamic type through the
    // caught reference. T must be constructible from a text.
    static const std::type_index type = [] {
        try {
            std::throw_with_nested(T(""));
        } catch (const T& error) {
            return std::type_index(typeid(error));
        }
    }();
    return type;
}

// True for a T raised plainly or with a cause nested in it, false for any other class derived from
// T. A plain catch of T could not tell these apart.
template <class T> bool IsExactly(const T& error) {
    const std::type_index type(typeid(error));
    return type == std::type_index(typeid(T)) || type == NestedTypeOf<T>();
}

// The exit code of a failure, by its kind; first match wins.
constexpr std::string_view kGenericCancellation = "The operation was canceled.";
constexpr std::string_view kCanceled = "Der Vorgang wurde abgebrochen.";

// The failure must not be null, as rethrowing a null pointer is undefined. Classes derived from
// InvalidDataError or WorkspaceBusyException get 4 instead of the code of their base, whereas a
// class derived from ArgumentError still gets 2.
int ExitCodeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledError&) {
        return 130;
    } catch (const ArgumentError&) {
        return 2;
    } catch (const InvalidDataError& error) {
        return IsExactly(error) ? 2 : 4;
    } catch (const WorkspaceBusyException& error) {
        return IsExactly(error) ? 3 : 4;
    } catch (...) {
        return 4;
    }
}

std::string OrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Empty when the package has no source. MatchInstallCandidates reduces --source the same way, so
// both sides are compared in one form.
std::string ReducedSource(const InventoryRow& row) {
    const auto& source = row.Package()->Source();
    return source ? InstallationIdentity::ReduceSourceUrl(source->Url()) : std::string();
}

// Has to name the same commands as IsChanging in CliArguments.cpp, which demands --yes or
// --dry-run for them; a command listed only here would run its actions without either.
bool IsChanging(std::string_view command) {
    return command == "install" || command == "update" || command == "uninstall";
}

// Call it for changing commands only: every word other than "install" and "update" gives
// Uninstall.
OperationType ActionOf(std::string_view command) {
    if (command == "install") {
        return OperationType::Install;
    }
    return command == "update" ? OperationType::Update : OperationType::Uninstall;
}

// The install candidates that match the requested identifier, source and context; refuses a
// target that lives in an environment when no context names it.
InventoryRows MatchInstallCandidates(InventoryRows rows, const CliArguments& arguments) {
    const auto& id = arguments.Value("--id");
    const auto wantedSource = InstallationIdentity::ReduceSourceUrl(arguments.Value("--source"));
    const auto& context = arguments.Value("--context");
    // The identifier ignores case, but the reduced source has to be equal. A context narrows the
    // rows only when one was given.
    std::erase_if(rows, [&](const InventoryRow& row) {
        return !Text::EqualsIgnoreCase(row.Package()->Id(), id) || ReducedSource(row) != wantedSource ||
               (!context.empty() && !CliCommands::ContextMatches(row, context));
    });
    // One remaining pip row, or one whose manager has a manifest path, is enough to refuse the
    // install, even if other rows need no context. The choice of environment is thus left to the
    // user.
    if (context.empty()) {
        const bool needsContext = std::any_of(rows.begin(), rows.end(), [](const InventoryRow& row) {
            const auto& manager = *row.Package()->Manager();
            return manager.Id() == "pip" || !OrEmpty(manager.ExecutionContext().ManifestPath()).empty();
        });
        if (needsContext) {
            throw ArgumentError("Dieses Ziel benötigt einen ausdrücklich angegebenen --context.");
        }
    }
    return rows;
}

// The plan of a changing command over its filtered rows, each target bound and checked. When no
// single target remains and a manager's search failed, that failure is the answer: the target may
// be the one the failed search would have found.
std::vector<RetryPlan> BuildPlan(VkzWorkspace& workspace, InventoryRows rows, const CliArguments& arguments,
                                 const std::exception_ptr& searchFailure, const Runtime::CancellationToken& token) {
    const auto& command = arguments.Command();
    const auto action = ActionOf(command);
    if (command == "install") {
        rows = MatchInstallCandidates(std::move(rows), arguments);
    }
    // Blocked rows are dropped silently here, and an empty plan is no error. A target named by the
    // user must instead be exactly one row: none or two are refused, and a blocked update is
    // refused further down.
    if (arguments.HasFlag("--all-allowed")) {
        std::erase_if(rows, [&](const InventoryRow& row) { return !workspace.IsAllowed(row); });
    } else if (rows.size() != 1) {
        if (searchFailure) {
            std::rethrow_exception(searchFailure);
        }
        throw ArgumentError("Das konkrete Paket/der Kontext fehlt oder ist mehrdeutig.");
    }

    const auto& version = arguments.Value("--version");
    std::vector<RetryPlan> plan;
    for (const auto& row : rows) {
        // From here on the bound target is used, not the row, so the checks and the plan refer to
        // what the action will run against.
        const auto target =
            ProfilePlanner::BindOptions(row, arguments.Value("--scope"), arguments.Value("--arch"), action);
        auto options = std::make_shared<InstallOptions>();
        // The scope comes from the bound target, which may differ from the raw --scope text, while
        // the architecture is the user's own text and is empty when not given.
        options->Set(TextOption::InstallationScope, OrEmpty(target.Package()->Identity().Context().Scope()));
        options->Set(TextOption::Architecture, arguments.Value("--arch"));
        options->Set(TextOption::Version, version);
        options->VersionIsExplicit = !version.empty();
        // Runs before the version lookup, so unsuitable options fail without waiting for that
        // call.
        ProfilePlanner::ValidateOptions(target, *options, action);
        // Checked on the bound target, also for rows that --all-allowed has already let through.
        // One refusal discards the whole plan.
        if (action == OperationType::Update && !workspace.IsAllowed(target)) {
            throw ArgumentError("Dieses Update ist gesperrt oder seine Quelle ungeklärt.");
        }
        // An explicit version has to be among those the workspace lists for this target; without
        // one, no lookup is made.
        if (!version.empty()) {
            const auto versions = workspace.GetVersionsAsync(target, token).Get();
            if (std::find(versions.begin(), versions.end(), version) == versions.end()) {
                throw ArgumentError("Die exakte Zielversion ist nicht verfügbar.");
            }
        }
        // Braced values are evaluated left to right, so BindVersion reads the options before the
        // pointer to them is moved into the entry.
        plan.push_back({ProfilePlanner::BindVersion(target, *options, action), action, std::move(options)});
    }
    return plan;
}

// 5 when any action stayed unconfirmed (whatever follows the label), else 4 when any action did not
// end verified, else 0.
int ExitCodeOfRuns(const std::vector<HistoryEntry>& operations) {
    const auto startsWith = [](const std::string& text, std::string_view prefix) {
        return text.compare(0, prefix.size(), prefix) == 0;
    };
    const auto any = [&](auto predicate) { return std::any_of(operations.begin(), operations.end(), predicate); };
    if (any([&](const HistoryEntry& entry) { return startsWith(entry.Status, "Unbestätigt"); })) {
        return 5;
    }
    if (any([&](const HistoryEntry& entry) { return !startsWith(entry.Status, "Erfolgreich verifiziert"); })) {
        return 4;
    }
    return 0;
}

// Without a known status, the executable, version and found fields keep their defaults; readiness
// is asked of the manager separately.
CliManager DescribeManager(const ManagerState& state) {
    CliManager manager;
    manager.Id = state.Manager->Id();
    manager.Environment = state.Environment;
    manager.Status = state.Status;
    if (const auto status = state.Manager->Status()) {
        manager.Executable = status->ExecutablePath;
        manager.Version = status->Version;
        manager.Found = status->Found;
    }
    manager.Ready = state.Manager->IsReady();
    manager.Error = state.Error;
    return manager;
}

// The run on the calling thread; every workspace call waited for with the token.
CliReply Run(VkzWorkspace& workspace, const CliArguments& arguments, const Runtime::CancellationToken& token,
             bool verify) {
    const auto& command = arguments.Command();
    std::optional<std::string> filter;
    if (const auto& manager = arguments.Value("--manager"); !manager.empty()) {
        filter = manager;
    }

    // The scan is waited for before Installed() or Updates() is read below. search and install get
    // their rows from the search instead, and status reports the managers without starting a scan.
    if (command != "status" && command != "search" && command != "install") {
        workspace.ScanAsync(token, true, filter).Get();
    }
    InventoryRows rows;
    VkzWorkspace::SearchOutcome searched;
    if (command == "list" || command == "scan" || command == "uninstall") {
        // The rows are copied, so the filtering and clearing below leave the workspace's own list
        // alone.
        rows = *workspace.Installed();
    } else if (command == "updates" || command == "update") {
        rows = *workspace.Updates();
    } else if (command == "search" || command == "install") {
        searched =
            workspace.SearchEachAsync(arguments.Value(command == "search" ? "--query" : "--id"), filter, token).Get();
        // Only the rows are moved out; the failures in the outcome are still needed for the plan
        // and the manager list.
        rows = std::move(searched.Rows);
    }
    const auto& identity = arguments.Value("--identity");
    // --identity is compared with the policy key, the same text that Describe prints as Identity,
    // so a value copied from list or updates selects its row.
    std::erase_if(rows, [&](const InventoryRow& row) {
        return (filter && row.Package()->Manager()->Id() != *filter) ||
               (!identity.empty() && row.PolicyKey() != identity);
    });

    CliReply reply;
    reply.Output.Status = "ok";
    if (IsChanging(command)) {
        // The complete plan exists before any action runs, so a refused target among several
        // leaves all of them unchanged.
        const auto plan = BuildPlan(workspace, std::move(rows), arguments, searched.FirstFailure, token);
        // The reply then describes the bound targets of the plan, not the rows the search or scan
        // returned.
        rows.clear();
        for (const auto& entry : plan) {
            rows.push_back(entry.Target);
        }
        // A dry run has passed the same checks as a real one and stops just before the actions.
        if (arguments.HasFlag("--dry-run")) {
            reply.Output.Status = "planned";
        } else {
            // An action that ends with a bad status does not stop the ones after it. An exception
            // does end the run, and the reply built by Failure then lists no operations, not even
            // finished ones.
            for (const auto& entry : plan) {
                reply.Output.Operations.push_back(
                    workspace.RunAsync(entry.Target, entry.Action, *entry.Options, false, token).Get());
            }
            // This scan comes before Managers() is read below, but it does not replace the package
            // rows, which still stem from the plan.
            if (verify && !plan.empty()) {
                workspace.ScanAsync(token, true, filter).Get();
            }
            reply.ExitCode = ExitCodeOfRuns(reply.Output.Operations);
            reply.Output.Status = reply.ExitCode == 0 ? "completed" : "failed";
        }
    }

    for (const auto& state : workspace.Managers()) {
        if (!filter || state.Manager->Id() == *filter) {
            // A manager whose search failed shows that failure, as one whose scan failed does.
            const auto failed = std::find_if(searched.Failed.begin(), searched.Failed.end(), [&](const auto& entry) {
                return entry.Manager == state.Manager && entry.Environment == state.Environment;
            });
            reply.Output.Managers.push_back(DescribeManager(failed == searched.Failed.end() ? state : *failed));
        }
    }
    const bool managerFailed = std::any_of(reply.Output.Managers.begin(), reply.Output.Managers.end(),
                                           [](const CliManager& manager) { return manager.Error.has_value(); });
    // A failed manager changes the result only if nothing worse was found: codes 4 and 5 from the
    // actions stay, while a dry run changes from "planned" with 0 to "partial" with 4.
    if (reply.ExitCode == 0 && managerFailed) {
        reply.ExitCode = 4;
        reply.Output.Status = "partial";
    }

    // Rows of a search are offers, not installations, so Describe must read their version
    // differently.
    const bool installedView = command != "search" && command != "install";
    for (const auto& row : rows) {
        reply.Output.Packages.push_back(CliCommands::Describe(row, workspace, installedView));
    }
    reply.Output.SchemaVersion = CliOutput::CurrentSchemaVersion;
    reply.Output.Command = command;
    return reply;
}

} // namespace

// Usable without a workspace, so a failure before the run, such as refused arguments, can be
// answered in the same form. The message is redacted before it enters the reply.
CliReply CliCommands::Failure(std::string_view command, const std::exception_ptr& failure) {
    CliReply reply;
    reply.ExitCode = ExitCodeOf(failure);
    reply.Output.SchemaVersion = CliOutput::CurrentSchemaVersion;
    reply.Output.Command = std::string(command);
    reply.Output.Status = "error";
    reply.Output.Error = RedactedMessage(failure);
    // The engine's own cancellations carry its generic text; the user reads the German one.
    if (reply.ExitCode == 130 && reply.Output.Error == kGenericCancellation) {
        reply.Output.Error = std::string(kCanceled);
    }
    return reply;
}

CliCommands::Task<CliReply> CliCommands::ExecuteAsync(VkzWorkspace& workspace, CliArguments arguments,
                                                      CancellationToken token, bool verify) {
    // Copied first, because the arguments are moved away in the next statement and Failure still
    // needs the command.
    const std::string command = arguments.Command();
    return RunAsync(workspace, std::move(arguments), token, verify).Then([command](const Task<CliReply>& run) {
        try {
            // Get throws again whatever ended the run, so the returned task yields an error reply
            // instead of that exception.
            return run.Get();
        } catch (...) {
            return Failure(command, std::current_exception());
        }
    });
}

CliCommands::Task<CliReply> CliCommands::RunAsync(VkzWorkspace& workspace, CliArguments arguments,
                                                  CancellationToken token, bool verify) {
    // The arguments and token are kept in the task by value, but the workspace only by reference.
    return Runtime::Run([&workspace, arguments = std::move(arguments), token, verify] {
        return Run(workspace, arguments, token, verify);
    });
}

CliPackage CliCommands::Describe(const InventoryRow& row, VkzWorkspace& workspace, bool installedView) {
    const auto& package = *row.Package();
    const auto& context = package.Identity().Context();
    CliPackage described;
    described.Identity = row.PolicyKey();
    described.Manager = package.Manager()->Id();
    described.Id = package.Id();
    described.Source = ReducedSource(row);
    described.Environment = row.Environment();
    const auto interpreter = OrEmpty(context.InterpreterPath());
    // The interpreter path wins over the manifest path, and the text is empty when the package has
    // neither.
    described.Context = interpreter.empty() ? OrEmpty(context.ManifestPath()) : interpreter;
    described.Scope = OrEmpty(context.Scope());
    described.Architecture = OrEmpty(context.Architecture());
    // An installed row with version 1.0 and new version 2.0 shows 1.0 as installed and 2.0 as
    // offered. A search row with version 2.0 shows nothing as installed and 2.0 as offered.
    described.InstalledVersion = installedView ? package.Version() : std::string();
    described.OfferedVersion = installedView ? package.NewVersion() : package.Version();
    described.Allowed = workspace.IsAllowed(row);
    return described;
}

// Any of the three paths may match, so a project can be named by its folder or by its manifest.
// Both sides are brought to canonical form first, so spellings with the same canonical path are
// equal.
bool CliCommands::ContextMatches(const InventoryRow& row, std::string_view path) {
    const auto wanted = InstallationContext::CanonicalPath(std::string(path));
    const auto& context = row.Package()->Identity().Context();
    for (const auto* candidate : {&context.InterpreterPath(), &context.ProjectPath(), &context.ManifestPath()}) {
        // Absent and empty paths are skipped before the conversion, so they can never match.
        if (!OrEmpty(*candidate).empty() && InstallationContext::CanonicalPath(*candidate) == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace VKZ::UpdateManager::Core
