#include "VKZ/UpdateManager/Desktop/Program.h"

#include "VKZ/UpdateManager/Desktop/SingleInstanceRedirector.h"
#include "VKZ/UpdateManager/Desktop/VkzApplication.h"
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/NamedMutex.h"
#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#ifdef VKZ_TEST_MODES
#include "Lumapak/Core/Data/CoreData.h"
#include "VKZ/UpdateManager/TestModes/TestModeGate.h"
#endif

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

namespace VKZ::UpdateManager {

namespace {

using Lumapak::Core::Logging::Logger;
using Lumapak::Core::SettingsEngine::Settings;

constexpr std::array<std::string_view, 6> TestSwitches = {
    "--vm-ui-capture",        "--vm-release-smoke",   "--vm-notification-test",
    "--vm-notification-exit", "--vm-elevation-probe", "--vm-gsudo-update-probe",
};

// The UI run under the workspace lease; the notifications go with the UI.
int RunUnderLease(int argc, char** argv, const std::vector<std::string>& arguments) {
    const auto folder = Cli::Program::WorkspaceFolder();
    auto lease = Core::WorkspaceLease::Acquire(folder);
    Program::WriteSettings();
    // pip's searches and update checks ask the Python Package Index through the process's client,
    // whose cache lives in the data folder.
    Lumapak::PackageEngine::Pip::PipIndexClient::Install(
        std::make_shared<Lumapak::PackageEngine::Pip::PypiIndexClient>());
    Win32ToastNotifier::SetProcessAumid();
    // Kept for the whole UI run and disposed on the way out, which removes a registration it made.
    auto identity = Trust::WindowsIntegration::PrepareNotificationIdentity();
    int exitCode = 0;
    {
        VkzApplication application(argc, argv);
        struct RemoveToasts {
            ~RemoveToasts() {
                Win32ToastNotifier::Remove("updates");
                Win32ToastNotifier::Remove("self-update");
                // The bus's server object goes with the application it was made under.
                Win32ToastNotifier::SetServer(nullptr);
            }
        } removeToasts;
        exitCode = application.Run(folder, arguments);
    }
    identity.Dispose();
    lease.Dispose();
    return exitCode == 0 ? 0 : 1;
}

} // namespace

bool Program::HasTestSwitch(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return std::find(TestSwitches.begin(), TestSwitches.end(), argument) != TestSwitches.end();
    });
}

bool Program::IsTestMachine() {
    return Lumapak::Platform::ComputerName() == TestMachineName &&
           Lumapak::Platform::GetEnvironmentVariable(TestMachineIdVariable) ==
               std::optional<std::string>(TestMachineId);
}

void Program::WriteSettings() {
    Cli::Program::WriteSharedSettings();
    if (Settings::GetValue(Settings::K::PreferredLanguage).empty()) {
        Settings::SetValue(Settings::K::PreferredLanguage, "de");
    }
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance();
}

std::string Program::MutexName() { return std::string(MutexNamePrefix) + Lumapak::Platform::UserName(); }

int Program::RunGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        // The leases are released by now (the unwinding closed them). Whatever was thrown, standard
        // or not, ends in this reply rather than in the runtime's termination.
        Logger::Error(std::current_exception(), "Main");
        return 1;
    }
}

int Program::Main(int argc, char** argv) {
    // As UTF-8 text on either system (Windows gives argv in the ANSI code page).
    const std::vector<std::string> arguments = Lumapak::Platform::ProgramArguments(argc, argv);
    if (HasTestSwitch(arguments)) {
#ifdef VKZ_TEST_MODES
        using TestModes::TestModeGate;
        // Nothing of a test mode may happen off the test machine or over a test folder others could
        // have filled: no report, no log line, no mutex, no lease.
        const auto root = IsTestMachine() ? TestModeGate::TrustedTestRoot() : std::nullopt;
        if (!root) {
            return 5;
        }
        const auto mode = TestModeGate::Select(arguments);
        if (TestModeGate::RunsWithoutWindow(mode)) {
            return TestModeGate::RunWithoutWindow(mode, arguments, *root);
        }
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(TestModeGate::WindowDataDirectory(*root));
#else
        return 5;
#endif
    }
    std::error_code openError;
    auto mutex = Lumapak::Platform::NamedMutex::Open(MutexName(), openError);
    if (!mutex) {
        Logger::Error("The single-instance mutex cannot be opened: " + openError.message(), "Main");
        return 1;
    }
    if (!mutex->TryLockFor(std::chrono::milliseconds(0))) {
        // Another instance of this user runs: it gets the arguments, and this start ends.
        SingleInstanceRedirector::TryForwardToFirstInstance(arguments);
        return 0;
    }
    const int result = RunGuarded([&] { return RunUnderLease(argc, argv, arguments); });
    mutex->Unlock();
    return result;
}

} // namespace VKZ::UpdateManager
