/*
 * Shows, replaces and removes toast notifications through a server object and leads their outcomes
 * back to callbacks. Show sends a request and files the returned id under its tag and its
 * callback; the server reports to OnOutcome, which runs the callback or drops the records. One
 * mutex guards this process-wide state. It is released around Notify, Close and the callbacks, so
 * these may come back into this code without a deadlock.
 */
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "UiThread.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/ApplicationIdentity.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <map>
#include <mutex>
#include <utility>

namespace VKZ::UpdateManager {

namespace {

using Lumapak::Core::Logging::LevelWarn;
using Lumapak::Core::Logging::Logger;

// The server and what this process showed on it: the notifications with a callback, kept until
// they are activated or gone, and the latest notification of each tag.
struct Notifications {
    std::mutex mutex;
    std::shared_ptr<INotificationServer> server;
    std::map<std::uint32_t, std::function<void()>> keptAlive;
    std::map<std::string, std::uint32_t, std::less<>> byTag;
};

Notifications& State() {
    // Created on first use, which C++ makes thread-safe for a local static.
    static Notifications state;
    return state;
}

// The caller must hold the mutex. Tags are scanned one by one because the map leads from tag to
// id, not back.
void Forget(Notifications& state, std::uint32_t id) {
    state.keptAlive.erase(id);
    for (auto it = state.byTag.begin(); it != state.byTag.end();) {
        it = it->second == id ? state.byTag.erase(it) : std::next(it);
    }
}

void OnOutcome(std::uint32_t id, INotificationServer::Outcome outcome, const std::string& reason) {
    auto& state = State();
    std::function<void()> activated;
    {
        std::lock_guard lock(state.mutex);
        if (outcome == INotificationServer::Outcome::Activated) {
            if (const auto it = state.keptAlive.find(id); it != state.keptAlive.end()) {
                // Moved out, so a second activation of the same id finds nothing and the callback
                // runs at most once. The tag stays, so the notification can still be replaced or
                // removed by it.
                activated = std::move(it->second);
                state.keptAlive.erase(it);
            }
        } else {
            Forget(state, id);
        }
    }
    if (outcome == INotificationServer::Outcome::Failed) {
        Logger::Add("Windows rejected a toast notification: " + reason, LevelWarn, "Show");
    }
    // Run after the lock is released, because the callback may itself call Show or Remove, and
    // std::mutex is not recursive.
    if (activated) {
        activated();
    }
}

std::shared_ptr<INotificationServer> CurrentServer() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.server) {
        state.server = MakeNotificationServer();
        // The mutex is held here, so a server must not call the listener from inside SetListener.
        state.server->SetListener(OnOutcome);
    }
    return state.server;
}

} // namespace

std::string_view NotificationSettingName(NotificationSetting setting) {
    switch (setting) {
    case NotificationSetting::Enabled: return "Enabled";
    case NotificationSetting::DisabledForApplication: return "DisabledForApplication";
    case NotificationSetting::DisabledForUser: return "DisabledForUser";
    case NotificationSetting::DisabledByGroupPolicy: return "DisabledByGroupPolicy";
    case NotificationSetting::DisabledByManifest: return "DisabledByManifest";
    case NotificationSetting::Unavailable: break;
    }
    // Reached for Unavailable and for a value outside the enumeration.
    return "Unavailable";
}

// A failure is logged and not passed on, so the caller continues without the identity.
void Win32ToastNotifier::SetProcessAumid() {
    try {
        Lumapak::Platform::SetProcessApplicationId(AppUserModelId);
    } catch (const std::exception& error) {
        Logger::Warn("Could not set the process's notification identity", "SetProcessAumid");
        Logger::Warn(error, "SetProcessAumid");
    }
}

// True means that the server took the request; a later rejection arrives in OnOutcome and is just
// logged. Exceptions from the server are logged and become false.
bool Win32ToastNotifier::Show(std::string_view title, std::string_view message, std::string_view launch,
                              std::optional<std::string> tag, std::function<void()> activated) {
    try {
        const auto server = CurrentServer();
        const NotificationSetting setting = server->Setting();
        if (setting != NotificationSetting::Enabled) {
            Logger::Add("Windows notifications are unavailable: " + std::string(NotificationSettingName(setting)),
                        LevelWarn, "Show");
            return false;
        }
        NotificationRequest request;
        request.Title = std::string(title);
        request.Body = XmlEscape(message);
        // A callback from the caller wins over the launch address, and this expiry is set for that
        // case alone. An address without a scheme gives no click action.
        if (activated) {
            request.ExpireMilliseconds = static_cast<std::int32_t>(std::chrono::milliseconds(CallbackExpiry).count());
        } else if (const QUrl address(QString::fromUtf8(launch.data(), static_cast<qsizetype>(launch.size())));
                   address.isValid() && !address.scheme().isEmpty()) {
            // Protocol activation: a click opens the address as the shell would, which starts its
            // handler (this program, forwarding to the running instance) with it.
            activated = [address] {
                // Opening an address belongs on the GUI thread, and nothing here fixes the thread
                // on which an outcome is reported.
                Ui::Post(QCoreApplication::instance(), [address] {
                    if (!QDesktopServices::openUrl(address)) {
                        Logger::Warn("The notification's address could not be opened: " +
                                         address.toString().toStdString(),
                                     "Show");
                    }
                });
            };
        }
        // Read after both branches, so it also covers the callback made from the address.
        request.DefaultAction = static_cast<bool>(activated);
        auto& state = State();
        if (tag) {
            std::lock_guard lock(state.mutex);
            if (const auto it = state.byTag.find(*tag); it != state.byTag.end()) {
                // A known tag makes the new notification take the place of the earlier one instead
                // of adding a second.
                request.ReplacesId = it->second;
            }
        }
        // Sent without the lock. If this throws, no record has been changed.
        const std::uint32_t id = server->Notify(request);
        std::lock_guard lock(state.mutex);
        // The server may answer with a new id: if 7 was to be replaced and 9 comes back, the
        // records of 7 go and the tag then leads to 9.
        if (request.ReplacesId != 0 && request.ReplacesId != id) {
            Forget(state, request.ReplacesId);
        }
        if (activated) {
            state.keptAlive[id] = std::move(activated);
        }
        if (tag) {
            state.byTag[*tag] = id;
        }
        return true;
    } catch (const std::exception& error) {
        Logger::Warn("Could not show Windows toast notification", "Show");
        Logger::Warn(error, "Show");
        return false;
    }
}

void Win32ToastNotifier::Remove(std::string_view tag) {
    try {
        auto& state = State();
        std::shared_ptr<INotificationServer> server;
        std::uint32_t id = 0;
        {
            std::lock_guard lock(state.mutex);
            const auto it = state.byTag.find(tag);
            if (it == state.byTag.end()) {
                return;
            }
            id = it->second;
            // The copied pointer keeps the server alive after the lock is released, even if
            // SetServer swaps it meanwhile.
            server = state.server;
        }
        if (server) {
            server->Close(id);
        }
        std::lock_guard lock(state.mutex);
        // Harmless if Close has already led to OnOutcome dropping the same id. If Close throws,
        // the records stay.
        Forget(state, id);
    } catch (const std::exception& error) {
        Logger::Warn("Could not remove Windows toast notification '" + std::string(tag) + "'", "Remove");
        Logger::Warn(error, "Remove");
    }
}

std::string Win32ToastNotifier::BuildToastXml(std::string_view title, std::string_view message, std::string_view launch,
                                              bool foreground) {
    const std::string type = foreground ? "foreground" : "protocol";
    // Title, message and launch are escaped because they land inside XML text or an attribute; the
    // type is one of two fixed words.
    const std::string lines[] = {
        "<toast activationType=\"" + type + "\" launch=\"" + XmlEscape(launch) + "\" scenario=\"default\">",
        "    <visual>",
        "        <binding template=\"ToastGeneric\">",
        "            <text>" + XmlEscape(title) + "</text>",
        "            <text>" + XmlEscape(message) + "</text>",
        "        </binding>",
        "    </visual>",
        "    ",
        "    <audio silent=\"true\"/>",
        "</toast>",
    };
    std::string document;
    for (const auto& line : lines) {
        // Line breaks go between lines, so the document ends without one.
        if (!document.empty()) {
            document += "\r\n";
        }
        document += line;
    }
    return document;
}

// Working byte by byte keeps UTF-8 intact, since the five replaced characters are ASCII and never
// occur inside a longer sequence. Text that is already escaped gets escaped again.
std::string Win32ToastNotifier::XmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Ids belong to the server that issued them, so the records are dropped with it; waiting callbacks
// are discarded without being run. With null, the next Show creates the default server.
std::shared_ptr<INotificationServer> Win32ToastNotifier::SetServer(std::shared_ptr<INotificationServer> server) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto previous = std::exchange(state.server, std::move(server));
    state.keptAlive.clear();
    state.byTag.clear();
    if (state.server) {
        state.server->SetListener(OnOutcome);
    }
    return previous;
}

// Counts callbacks still waiting for a click, not the notifications on screen.
std::size_t Win32ToastNotifier::KeptAliveCount() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.keptAlive.size();
}

} // namespace VKZ::UpdateManager
