#include "VKZ/UpdateManager/Desktop/VkzApplication.h"

#include "UiThread.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

namespace VKZ::UpdateManager {

VkzApplication::VkzApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setQuitOnLastWindowClosed(false);
    VkzBrand::Apply(*this);
}

int VkzApplication::Run(const std::filesystem::path& workspaceFolder, const std::vector<std::string>& arguments) {
    Core::VkzWorkspace workspace(workspaceFolder);
    MainWindow window(workspace, arguments);
    window.RegisterPages();
    window.show();
    Ui::Post(&window, [&window] { window.StartAsync(); });
    const int exitCode = exec();
    return exitCode;
}

} // namespace VKZ::UpdateManager
