// The command pipe's other process in the tests and benchmarks (never shipped).
//
//   vkz-pipe-peer serve <workspace folder>
//     Serves the folder's pipe with CliPipe::ListenAsync until its standard input closes. The
//     commands are scripted: "status" answers at once, "list" waits for its cancellation and then
//     leaves the file "cancelled" in the folder, "updates" answers with more than 64 MiB, every
//     other command runs CliCommands::ExecuteAsync. An answer lists the arguments as the server
//     parsed them as one package id.
//   vkz-pipe-peer send <workspace folder> <argument>...
//     Sends the arguments with the console program's pipe client and prints the reply's JSON; the
//     exit code is the reply's, 10 when no server answered, or the failure reply's on a failure
//     (its message on standard error).

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VKZ::UpdateManager;
using Lumapak::Core::Runtime::CancellationToken;
using Lumapak::Core::Runtime::CancellationTokenSource;
using Lumapak::Core::Runtime::Task;

Core::CliReply Answer(const Core::CliArguments& arguments) {
    Core::CliReply reply;
    reply.Output.Command = arguments.Command();
    reply.Output.Status = "ok";
    Core::CliPackage echo;
    echo.Id = arguments.ToString();
    reply.Output.Packages.push_back(echo);
    return reply;
}

Core::CliPipe::CommandRunner ScriptedRunner(std::filesystem::path folder) {
    return [folder](Core::VkzWorkspace& workspace, Core::CliArguments arguments,
                    CancellationToken token) -> Task<Core::CliReply> {
        if (arguments.Command() == "status") {
            return Lumapak::Core::Runtime::FromResult(Answer(arguments));
        }
        if (arguments.Command() == "list") {
            return Lumapak::Core::Runtime::Run([folder, arguments, token] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!token.IsCancellationRequested() && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (token.IsCancellationRequested()) {
                    std::ofstream(folder / "cancelled") << "cancelled";
                }
                return Core::CliCommands::Failure(arguments.Command(),
                                                  std::make_exception_ptr(Lumapak::Core::OperationCanceledError("x")));
            });
        }
        if (arguments.Command() == "updates") {
            auto reply = Answer(arguments);
            Core::CliPackage big;
            big.Id = std::string(static_cast<std::size_t>(Core::CliPipe::MaxReplyLength) + 1, 'x');
            reply.Output.Packages.push_back(std::move(big));
            return Lumapak::Core::Runtime::FromResult(std::move(reply));
        }
        return Core::CliCommands::ExecuteAsync(workspace, std::move(arguments), token, true);
    };
}

int Serve(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    Core::VkzWorkspace workspace(folder);
    CancellationTokenSource stop;
    auto listening = Core::CliPipe::ListenAsync(folder, workspace, stop.Token(), ScriptedRunner(folder));
    std::thread watch([&stop] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        stop.Cancel();
    });
    try {
        listening.Get();
    } catch (const std::exception& error) {
        std::cerr << Lumapak::Core::DescribeException(error) << "\n";
        stop.Cancel();
        watch.detach();
        return 1;
    }
    watch.join();
    return 0;
}

int Send(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    try {
        auto reply = Cli::CliPipe::TrySendAsync(folder, arguments, {}).Get();
        if (!reply) {
            std::cout << "none\n";
            return 10;
        }
        std::cout << Core::CliJsonContext::WriteReply(*reply) << "\n";
        return reply->ExitCode;
    } catch (const std::exception& error) {
        std::cerr << Lumapak::Core::DescribeException(error) << "\n";
        return Core::CliCommands::Failure(arguments.empty() ? "" : arguments.front(), std::current_exception())
            .ExitCode;
    }
}

} // namespace

int main(int argc, char** argv) {
    Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog();
    if (argc < 3) {
        std::cerr << "usage: vkz-pipe-peer serve|send <workspace folder> [argument...]\n";
        return 64;
    }
    const std::string mode = argv[1];
    const std::filesystem::path folder = argv[2];
    if (mode == "serve") {
        return Serve(folder);
    }
    if (mode == "send") {
        return Send(folder, std::vector<std::string>(argv + 3, argv + argc));
    }
    return 64;
}
