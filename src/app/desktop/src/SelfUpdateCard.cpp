#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include <QLabel>

namespace VKZ::UpdateManager {

QWidget* MainWindow::SelfUpdateCard() { return Card(Label("VKZ Update Manager", 20)); }

} // namespace VKZ::UpdateManager
