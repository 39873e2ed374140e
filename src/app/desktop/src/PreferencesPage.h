#pragma once
// "Einstellungen": the workspace's own preferences, each control writing its member under the
// state's lock and saving at once, the tray, the two cards and the diagnostics export. The page
// shows the state as it was when it was built; the window does not rebuild it on a change.

#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Desktop/PageContext.h"

#include <functional>
#include <string_view>

namespace VKZ::UpdateManager {

class PreferencesPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;

private:
    // One switch row added to the host: the label beside a switch in the state `value`. The user's
    // change runs `setter` with the new state under the state's lock, then `then` (when given) on
    // the UI thread, then saves the state. A setter that raises saves nothing and shows its
    // message; the switch stays where the user moved it.
    void Check(QVBoxLayout& host, std::string_view label, bool value,
               std::function<void(Core::WorkspaceState& state, bool on)> setter,
               std::function<void(bool on)> then = {});
};

} // namespace VKZ::UpdateManager
