#include "VKZ/UpdateManager/Core/CliCommands.h"

#include "Lumapak/Core/Errors.h"
#include "RedactedError.h"

#include <typeinfo>

namespace VKZ::UpdateManager::Core {

namespace {

using namespace Lumapak::Core;

// The exit code of a failure, by its kind; first match wins.
int ExitCodeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledError&) {
        return 130;
    } catch (const ArgumentError&) {
        return 2;
    } catch (const InvalidDataError& error) {
        return typeid(error) == typeid(InvalidDataError) ? 2 : 4;
    } catch (const WorkspaceBusyException& error) {
        return typeid(error) == typeid(WorkspaceBusyException) ? 3 : 4;
    } catch (...) {
        return 4;
    }
}

} // namespace

CliReply CliCommands::Failure(std::string_view command, const std::exception_ptr& failure) {
    CliReply reply;
    reply.ExitCode = ExitCodeOf(failure);
    reply.Output.SchemaVersion = CliOutput::CurrentSchemaVersion;
    reply.Output.Command = std::string(command);
    reply.Output.Status = "error";
    reply.Output.Error = RedactedMessage(failure);
    return reply;
}

CliCommands::Task<CliReply> CliCommands::ExecuteAsync(VkzWorkspace& workspace, CliArguments arguments,
                                                      CancellationToken token, bool verify) {
    const std::string command = arguments.Command();
    return RunAsync(workspace, std::move(arguments), token, verify)
        .Then([command](const Task<CliReply>& run) {
            try {
                return run.Get();
            } catch (...) {
                return Failure(command, std::current_exception());
            }
        });
}

CliCommands::Task<CliReply> CliCommands::RunAsync(VkzWorkspace&, CliArguments, CancellationToken, bool) {
    return Lumapak::Core::Runtime::FromException<CliReply>(
        std::make_exception_ptr(InvalidOperationError("Der Befehl ist noch nicht verfügbar.")));
}

} // namespace VKZ::UpdateManager::Core
