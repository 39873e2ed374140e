#pragma once
// The command model: one parsed command run against a workspace, always answered with a
// CliReply. It holds no state between commands; everything it changes goes through the
// workspace. A change runs only when the arguments carry "--yes"; "--dry-run" plans only.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/CliArguments.h"
#include "VKZ/UpdateManager/Core/CliReply.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"

#include <exception>
#include <string_view>

namespace VKZ::UpdateManager::Core {

class VkzWorkspace;

class CliCommands {
public:
    using CancellationToken = Lumapak::Core::Runtime::CancellationToken;
    template <class T> using Task = Lumapak::Core::Runtime::Task<T>;

    // Runs the command and answers with its reply; every failure of the run becomes the reply of
    // Failure(arguments.Command(), failure), so the task itself never fails. verify: scan again
    // after actions ran (the pipe server), or not (the console program's own run). The workspace
    // must outlive the task.
    static Task<CliReply> ExecuteAsync(VkzWorkspace& workspace, CliArguments arguments, CancellationToken token,
                                       bool verify);

    // The error reply for a failure: exit code 130 for a cancellation of any kind, 2 for an
    // argument error of any kind or exactly an InvalidDataError, 3 for exactly a
    // WorkspaceBusyException, 4 for anything else; status "error", empty lists, schema version 1,
    // the command as given and the failure's message after secret redaction as the error (a
    // cancellation with the engine's generic English text reads "Der Vorgang wurde abgebrochen.").
    static CliReply Failure(std::string_view command, const std::exception_ptr& failure);

    // The run itself on the pool; it may fail. Only ExecuteAsync calls it. Reading commands scan
    // first (except status, search and install) and answer "ok"; changing commands plan every
    // target (binding and checking its options) and answer "planned" with "--dry-run", else run
    // the plan one action after another and answer "completed" (exit 0) when every action ended
    // verified, "failed" with 5 when one stayed unconfirmed, else "failed" with 4. A listed
    // manager with an error turns an exit code of 0 into 4 with the status "partial".
    static Task<CliReply> RunAsync(VkzWorkspace& workspace, CliArguments arguments, CancellationToken token,
                                   bool verify);

    // The row as the reply shows it: identity key, manager id, package id, reduced source URL,
    // environment label, context path (interpreter, else manifest), scope, architecture and
    // whether the workspace allows it (asking may store the row's default policy). installedView:
    // the installed version and the offered update of an installed or update row; otherwise (a
    // search hit) no installed version and the hit's version as the offered one.
    static CliPackage Describe(const InventoryRow& row, VkzWorkspace& workspace, bool installedView);

    // Whether one of the row's context paths (interpreter, project, manifest) has the canonical
    // form of path.
    static bool ContextMatches(const InventoryRow& row, std::string_view path);
};

} // namespace VKZ::UpdateManager::Core
