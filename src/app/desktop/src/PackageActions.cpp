#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

Lumapak::Core::Runtime::Task<void> MainWindow::RunPackageAsync(Core::InventoryRow row,
                                                               Lumapak::PackageEngine::Enums::OperationType action) {
    static_cast<void>(row);
    static_cast<void>(action);
    return Lumapak::Core::Runtime::CompletedTask();
}

} // namespace VKZ::UpdateManager
