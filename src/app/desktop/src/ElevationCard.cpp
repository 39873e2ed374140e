#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include <QLabel>

namespace VKZ::UpdateManager {

QWidget* MainWindow::ElevationCard() { return Card(Label("Administratoraktionen · gsudo", 20)); }

} // namespace VKZ::UpdateManager
