#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

Lumapak::Core::Runtime::Task<void> MainWindow::SaveTextAsync(std::string_view suggestedName, std::string text) {
    static_cast<void>(suggestedName);
    static_cast<void>(text);
    return Lumapak::Core::Runtime::CompletedTask();
}

Lumapak::Core::Runtime::Task<void> MainWindow::DiagnosticsAsync() { return Lumapak::Core::Runtime::CompletedTask(); }

} // namespace VKZ::UpdateManager
