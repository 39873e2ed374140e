#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "EnvironmentsPage.h"
#include "PreferencesPage.h"
#include "SearchPage.h"

#include <memory>

namespace VKZ::UpdateManager {

void MainWindow::RegisterPages() {
    SetPageBuilder("Übersicht", [](MainWindow& window, QVBoxLayout& host) { window.Dashboard(host); });
    SetPageBuilder("Updates", [](MainWindow& window, QVBoxLayout& host) { window.PackageList(host, true); });
    SetPageBuilder("Installiert", [](MainWindow& window, QVBoxLayout& host) { window.PackageList(host, false); });
    SetPage("Paketsuche", [](PageContext& window) { return std::make_unique<SearchPage>(window); });
    SetPage("Umgebungen", [](PageContext& window) { return std::make_unique<EnvironmentsPage>(window); });
    SetPageBuilder("Softwareprofile", [](MainWindow& window, QVBoxLayout& host) { window.Profiles(host); });
    SetPageBuilder("Verlauf", [](MainWindow& window, QVBoxLayout& host) { window.History(host); });
    SetPage("Einstellungen", [](PageContext& window) { return std::make_unique<PreferencesPage>(window); });
    SetGsudoCheck([this] { return CheckGsudoAsync(); });
    SetSelfUpdateCheck([this] { return CheckSelfUpdateAsync(); });
}

} // namespace VKZ::UpdateManager
