#include "VKZ/UpdateManager/Desktop/MainWindow.h"

namespace VKZ::UpdateManager {

void MainWindow::Profiles(QVBoxLayout& host) { static_cast<void>(host); }

} // namespace VKZ::UpdateManager
