// The desktop program: the brand applied to the application and the main window shown.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    VKZ::UpdateManager::VkzBrand::Apply(application);
    VKZ::UpdateManager::MainWindow window;
    window.show();
    return QApplication::exec();
}
