#pragma once
// The toast click test's two one-line files in the test folder's "reports": one when the test toast
// was handed on, one a while after its click opened the updates page. Lines are UTF-8 without a final
// line break, booleans "True"/"False".

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::TestModes {

class NotificationClickTest {
public:
    static constexpr std::string_view Message = "VKZ-Klicktest: Hier klicken, um die Updateansicht zu öffnen.";
    // How long after the click the window's state is written, so it has settled.
    static constexpr std::chrono::seconds ClickReportDelay{3};

    // "Shown=..; Portable=..; Protocol=..; IdentityReady=..".
    static std::string ReadyLine(bool shown, bool portable, bool protocol, bool identityReady);
    // "Page=..; Visible=..; WindowState=.." (Normal, Minimized, Maximized or FullScreen).
    static std::string ClickLine(std::string_view page, bool visible, std::string_view windowState);

    // Writes the line as "notification-ready.txt" or "notification-click.txt" in `root`/"reports",
    // which must exist; a failure is logged and answers false.
    static bool WriteReady(const std::filesystem::path& root, std::string_view line);
    static bool WriteClick(const std::filesystem::path& root, std::string_view line);
};

} // namespace VKZ::UpdateManager::TestModes
