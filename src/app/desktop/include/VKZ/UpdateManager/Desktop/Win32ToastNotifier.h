#pragma once
// The desktop program's notifications: shown and removed by tag, each kind under its own tag so a
// newer one replaces the older. They go to the desktop's notification server (freedesktop
// notifications on the session bus, behind INotificationServer); the toast document of the
// design is still built, for its callers and its tests. No call raises to its caller: a refused
// or failed notification shows only in Show's result and the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager {

// Whether the notification server takes notifications of this program, by the names the log shows.
enum class NotificationSetting {
    Enabled,
    DisabledForApplication,
    DisabledForUser,
    DisabledByGroupPolicy,
    DisabledByManifest,
    // No notification server is there (no session bus, or no service on it).
    Unavailable,
};
std::string_view NotificationSettingName(NotificationSetting setting);

// One notification as the server gets it.
struct NotificationRequest {
    std::string Title;
    // Already escaped for servers that render body markup.
    std::string Body;
    // The notification this one replaces (0: none).
    std::uint32_t ReplacesId = 0;
    // Offers the "default" action, which a click on the notification invokes.
    bool DefaultAction = false;
    // Milliseconds until the server takes it away; -1 leaves that to the server.
    std::int32_t ExpireMilliseconds = -1;
    bool operator==(const NotificationRequest&) const = default;
};

// The platform-facing side: one notification server. Its events may arrive on any thread.
class INotificationServer {
public:
    enum class Outcome { Activated, Dismissed, Failed };
    // Told what became of a notification this server showed (by its id).
    using Listener = std::function<void(std::uint32_t id, Outcome outcome, const std::string& reason)>;

    virtual ~INotificationServer() = default;
    virtual NotificationSetting Setting() = 0;
    // Shows the notification; the id the server gave it. Raises when the server refused it.
    virtual std::uint32_t Notify(const NotificationRequest& request) = 0;
    // Takes the notification away; raises when the server refused the call.
    virtual void Close(std::uint32_t id) = 0;
    // Set once, before the first Notify.
    virtual void SetListener(Listener listener) = 0;
};

class Win32ToastNotifier {
public:
    static constexpr std::string_view AppUserModelId = "MorvaneSolutions.VKZUpdateManager";
    static constexpr std::string_view Group = "VKZUpdateManager";
    static constexpr std::chrono::hours CallbackExpiry{24};

    // Sets AppUserModelId as the process's application identity for notifications on Windows
    // (freedesktop notifications carry none, so there it does nothing). A refusal is logged.
    static void SetProcessAumid();
    // Shows one notification: "foreground" activation with a callback, which then runs (on the
    // server's thread) when the user clicks it, and the notification expires after 24 h; "protocol"
    // activation without one, where a launch that is an address (it has a scheme) is opened on the
    // UI thread when the user clicks it. Either offers the default action; a launch of neither kind
    // offers none. A tag replaces the earlier notification of that tag. True when the server took it.
    static bool Show(std::string_view title, std::string_view message, std::string_view launch,
                     std::optional<std::string> tag, std::function<void()> activated = {});
    // Takes away the notification of this tag that this process showed (the protocol keeps no
    // history, so an earlier process's stays). Logs a refusal; raises nothing.
    static void Remove(std::string_view tag);

    // The toast document: ten lines joined by CR LF, the values escaped with XmlEscape.
    static std::string BuildToastXml(std::string_view title, std::string_view message, std::string_view launch,
                                     bool foreground);
    // "&", "<", ">", '"' and "'" as their five entities, the ampersand first.
    static std::string XmlEscape(std::string_view text);

    // The server notifications go to; the session bus's unless replaced. Replacing it forgets the
    // notifications of the earlier one (tests).
    static std::shared_ptr<INotificationServer> SetServer(std::shared_ptr<INotificationServer> server);
    // How many notifications with a callback are still on screen.
    static std::size_t KeptAliveCount();
};

// The session bus's org.freedesktop.Notifications server; made on the UI thread. Linux only.
std::shared_ptr<INotificationServer> MakeSessionBusNotificationServer();
// This system's notification server, the one Win32ToastNotifier uses unless replaced; made on the
// UI thread. Linux: the session bus's. Windows: one that reports "Unavailable" and refuses every
// notification, since the toast interfaces are missing from the compiler's Windows headers.
std::shared_ptr<INotificationServer> MakeNotificationServer();

} // namespace VKZ::UpdateManager
