#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

void MainWindow::Search(QVBoxLayout& host) { static_cast<void>(host); }

} // namespace VKZ::UpdateManager
