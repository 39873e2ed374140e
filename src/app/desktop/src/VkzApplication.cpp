#include "VKZ/UpdateManager/Desktop/VkzApplication.h"

#include "UiThread.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include "Lumapak/Core/Logging/Logger.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <chrono>
#include <memory>

namespace VKZ::UpdateManager {

namespace {

// How long the way out waits for the workspace's tasks to end.
constexpr std::chrono::milliseconds QuitGrace{5000};

} // namespace

VkzApplication::VkzApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setQuitOnLastWindowClosed(false);
    VkzBrand::Apply(*this);
    InstallToolkitTranslations(*this);
}

bool VkzApplication::InstallToolkitTranslations(QCoreApplication& application) {
    // The program speaks German whatever the system's locale; the toolkit's dialogs must as well.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        Lumapak::Core::Logging::Logger::Warn("The toolkit's German translations could not be loaded from " +
                                                 folder.toStdString(),
                                             "InstallToolkitTranslations");
        return false;
    }
    return true;
}

int VkzApplication::Run(const std::filesystem::path& workspaceFolder, const std::vector<std::string>& arguments) {
    auto workspace = std::make_unique<Core::VkzWorkspace>(workspaceFolder);
    int exitCode = 0;
    {
        MainWindow window(*workspace, arguments);
        window.RegisterPages();
        window.show();
        Ui::Post(&window, [&window] { window.StartAsync(); });
        exitCode = exec();
    }
    // Scans, ticks and checks saw the shutdown token and end soon; the workspace goes after them. A
    // package run is not awaited at quit: when one still runs, the workspace stays with it until the
    // process ends.
    if (!workspace->WaitForTasksFor(QuitGrace)) {
        static_cast<void>(workspace.release());
    }
    return exitCode;
}

} // namespace VKZ::UpdateManager
