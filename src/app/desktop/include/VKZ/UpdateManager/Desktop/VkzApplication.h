#pragma once
// The toolkit's application object: Fusion in the dark palette with the brand's styles, the
// toolkit's texts in German, and the run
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
    // Applies the theme and the brand, and the toolkit's German texts.
    VkzApplication(int& argc, char** argv);

    // Installs the toolkit's own German translations (its dialogs' labels and buttons, as the
    // system's Qt ships them) into the application; false, logged, when they cannot be loaded, and
    // the toolkit's texts then stay English.
    static bool InstallToolkitTranslations(QCoreApplication& application);

    // Creates the workspace on the folder (its state file is loaded at once) and the main window with
    // the start arguments, shows the window and runs its start sequence once it is shown, then runs
    // the event loop until the window quits; the exit code the window ended with.
    int Run(const std::filesystem::path& workspaceFolder, const std::vector<std::string>& arguments);
};

} // namespace VKZ::UpdateManager
