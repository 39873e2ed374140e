/*
 * Chooses a test mode from the command line and runs those modes that need no window. Select
 * reduces the arguments to one mode, RunsWithoutWindow tells whether RunWithoutWindow has a case
 * for it, and TrustedTestRoot supplies a test folder only after its protection and owner are
 * checked. RunWithoutWindow takes its root as given, so that check belongs before the call.
 */
#include "VKZ/UpdateManager/TestModes/TestModeGate.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "VKZ/UpdateManager/TestModes/ElevationProbe.h"
#include "VKZ/UpdateManager/TestModes/GsudoUpdateProbe.h"
#include "VKZ/UpdateManager/TestModes/ReleaseSmoke.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace VKZ::UpdateManager::TestModes {

namespace {

// Matches a whole argument, case-sensitively: a switch with "=value" appended is not found.
bool Has(const std::vector<std::string>& arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

} // namespace

TestMode TestModeGate::Select(const std::vector<std::string>& arguments) {
    // The table order is the priority, not the order on the command line: with UiCaptureSwitch
    // given before ReleaseSmokeSwitch, ReleaseSmoke is still chosen.
    static constexpr std::array<std::pair<std::string_view, TestMode>, 6> order = {{
        {ReleaseSmokeSwitch, TestMode::ReleaseSmoke},
        {ElevationProbeSwitch, TestMode::ElevationProbe},
        {GsudoUpdateProbeSwitch, TestMode::GsudoUpdateProbe},
        {UiCaptureSwitch, TestMode::UiCapture},
        {NotificationTestSwitch, TestMode::NotificationTest},
        {NotificationExitSwitch, TestMode::NotificationExit},
    }};
    for (const auto& [name, mode] : order) {
        if (Has(arguments, name)) {
            return mode;
        }
    }
    return TestMode::None;
}

// Keep in step with the cases in RunWithoutWindow; a mode listed only here would end there with
// exit code 1.
bool TestModeGate::RunsWithoutWindow(TestMode mode) {
    return mode == TestMode::ReleaseSmoke || mode == TestMode::ElevationProbe || mode == TestMode::GsudoUpdateProbe;
}

bool TestModeGate::IsTrustedTestRoot(const std::filesystem::path& root) {
    std::error_code error;
    const auto protection = Lumapak::Platform::QueryFileProtection(root, error);
    // The empty result must be tested first because the next operands dereference it. The
    // error_code form of is_directory returns false on failure instead of throwing.
    if (!protection || protection->IsLink || protection->WritableByOthers ||
        !std::filesystem::is_directory(root, error)) {
        return false;
    }
    // The owner must be an administrator or the account this process runs under.
    return Lumapak::Platform::IsAdministratorUser(protection->OwnerId) ||
           Lumapak::Platform::CurrentUserSid() ==
               std::optional<std::string>(Lumapak::Platform::UserSidOf(protection->OwnerId));
}

std::optional<std::filesystem::path> TestModeGate::TrustedTestRoot() {
    auto root = Lumapak::Platform::TestRoot();
    if (!root || !IsTrustedTestRoot(*root)) {
        return std::nullopt;
    }
    return root;
}

int TestModeGate::RunWithoutWindow(TestMode mode, const std::vector<std::string>& arguments,
                                   const std::filesystem::path& root) {
    switch (mode) {
    case TestMode::ReleaseSmoke:
        // Set before ReleaseSmoke is constructed, so that the data directory already lies below
        // the test root when the run starts.
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(root / "native-helper-smoke");
        return ReleaseSmoke(root).Run();
    // ElevationCancelSwitch only modifies this mode; Select does not look for it, so on its own it
    // starts nothing.
    case TestMode::ElevationProbe: return ElevationProbe().RunAsync(Has(arguments, ElevationCancelSwitch)).Get();
    case TestMode::GsudoUpdateProbe: return GsudoUpdateProbe(root).RunAsync().Get();
    default: return 1;
    }
}

} // namespace VKZ::UpdateManager::TestModes
