#pragma once
// Which test mode a start of the desktop program asks for, the test folder it may use, and the
// modes that run without a window. The machine check itself is the program's (it holds even where
// the test modes are not compiled in).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VKZ::UpdateManager::TestModes {

// In dispatch order: the first one given wins.
enum class TestMode {
    None,
    ReleaseSmoke,
    ElevationProbe,
    GsudoUpdateProbe,
    UiCapture,
    NotificationTest,
    NotificationExit
};

class TestModeGate {
public:
    static constexpr std::string_view ReleaseSmokeSwitch = "--vm-release-smoke";
    static constexpr std::string_view ElevationProbeSwitch = "--vm-elevation-probe";
    static constexpr std::string_view ElevationCancelSwitch = "--vm-elevation-cancel";
    static constexpr std::string_view GsudoUpdateProbeSwitch = "--vm-gsudo-update-probe";
    static constexpr std::string_view UiCaptureSwitch = "--vm-ui-capture";
    static constexpr std::string_view NotificationTestSwitch = "--vm-notification-test";
    static constexpr std::string_view NotificationExitSwitch = "--vm-notification-exit";

    // The mode the arguments select (switches matched exactly, anywhere); None without one.
    // "--vm-elevation-cancel" selects nothing: it only changes the elevation probe.
    static TestMode Select(const std::vector<std::string>& arguments);
    // The release smoke test and the two probes end the program without a window.
    static bool RunsWithoutWindow(TestMode mode);

    // Whether `root` may feed a test mode: it exists as a folder of its own (not a link), owned by the
    // current user or an administrator and writable by nobody else. Any local user could make such a
    // folder elsewhere, and a test mode reads settings, a state file whose Python environments the
    // scan would run, and a vectors file from below it.
    static bool IsTrustedTestRoot(const std::filesystem::path& root);
    // The platform's test folder when it is trusted; none otherwise.
    static std::optional<std::filesystem::path> TrustedTestRoot();

    // Runs a mode that ends without a window (RunsWithoutWindow) over the test folder and gives the
    // program's exit code: 0 passed, 1 failed (a report that cannot be written fails it too).
    static int RunWithoutWindow(TestMode mode, const std::vector<std::string>& arguments,
                                const std::filesystem::path& root);
    // The data directory of the modes that go on with the normal start.
    static std::filesystem::path WindowDataDirectory(const std::filesystem::path& root) { return root / "ui-data"; }
};

} // namespace VKZ::UpdateManager::TestModes
