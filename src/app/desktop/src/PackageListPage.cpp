#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

void MainWindow::PackageList(QVBoxLayout& host, bool updates) {
    static_cast<void>(host);
    static_cast<void>(updates);
}

} // namespace VKZ::UpdateManager
