#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

void MainWindow::History(QVBoxLayout& host) { static_cast<void>(host); }

} // namespace VKZ::UpdateManager
