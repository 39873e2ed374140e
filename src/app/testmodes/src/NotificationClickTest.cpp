/*
 * Builds the two status lines as plain text and stores them through the same Save that writes the
 * JSON reports. Building and writing are separate, so a line can be made without touching the
 * disk.
 */
#include "VKZ/UpdateManager/TestModes/NotificationClickTest.h"

#include "VKZ/UpdateManager/TestModes/TestReports.h"

namespace VKZ::UpdateManager::TestModes {

namespace {

std::string_view Flag(bool value) { return value ? "True" : "False"; }

} // namespace

// With true, false, true, true the line reads "Shown=True; Portable=False; Protocol=True;
// IdentityReady=True".
std::string NotificationClickTest::ReadyLine(bool shown, bool portable, bool protocol, bool identityReady) {
    return "Shown=" + std::string(Flag(shown)) + "; Portable=" + std::string(Flag(portable)) +
           "; Protocol=" + std::string(Flag(protocol)) + "; IdentityReady=" + std::string(Flag(identityReady));
}

std::string NotificationClickTest::ClickLine(std::string_view page, bool visible, std::string_view windowState) {
    return "Page=" + std::string(page) + "; Visible=" + std::string(Flag(visible)) +
           "; WindowState=" + std::string(windowState);
}

// The false argument means that the reports folder is not created here.
bool NotificationClickTest::WriteReady(const std::filesystem::path& root, std::string_view line) {
    return ReleaseSmokeJsonContext::Save(root / "reports" / "notification-ready.txt", line, false);
}

bool NotificationClickTest::WriteClick(const std::filesystem::path& root, std::string_view line) {
    return ReleaseSmokeJsonContext::Save(root / "reports" / "notification-click.txt", line, false);
}

} // namespace VKZ::UpdateManager::TestModes
