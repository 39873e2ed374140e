#pragma once
// The toolkit's application object: Fusion in the dark palette with the brand's styles, and the run
// of the one workspace and the one main window until MainWindow::Quit ends it. Closing the window
// never ends the run by itself.

#include <QApplication>

#include <filesystem>
#include <string>
#include <vector>

namespace VKZ::UpdateManager {

class VkzApplication : public QApplication {
    Q_OBJECT

public:
    // Applies the theme and the brand.
    VkzApplication(int& argc, char** argv);

    // Creates the workspace on the folder (its state file is loaded at once) and the main window with
    // the start arguments, shows the window and runs its start sequence once it is shown, then runs
    // the event loop until the window quits; the exit code the window ended with.
    int Run(const std::filesystem::path& workspaceFolder, const std::vector<std::string>& arguments);
};

} // namespace VKZ::UpdateManager
