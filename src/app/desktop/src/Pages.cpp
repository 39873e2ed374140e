/*
 * Registers the main window's pages under their German titles, each as a factory that makes the
 * page for the PageContext passed to it. The last two calls hand over the window's own
 * asynchronous checks for gsudo and for self-updates as callbacks.
 */
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "EnvironmentsPage.h"
#include "HistoryPage.h"
#include "OverviewPage.h"
#include "PackageListPage.h"
#include "PreferencesPage.h"
#include "ProfilesPage.h"
#include "SearchPage.h"

#include <memory>

namespace VKZ::UpdateManager {

void MainWindow::RegisterPages() {
    SetPage("Übersicht", [](PageContext& window) { return std::make_unique<OverviewPage>(window); });
    // The two package pages share which rows are open.
    auto expanded = std::make_shared<ExpandedRows>();
    // Both factories capture the shared pointer by value, so the set outlives this method, and a
    // page made anew starts with the rows opened earlier. The flag is all that tells the two
    // registrations apart.
    SetPage("Updates",
            [expanded](PageContext& window) { return std::make_unique<PackageListPage>(window, true, expanded); });
    SetPage("Installiert",
            [expanded](PageContext& window) { return std::make_unique<PackageListPage>(window, false, expanded); });
    SetPage("Paketsuche", [](PageContext& window) { return std::make_unique<SearchPage>(window); });
    SetPage("Umgebungen", [](PageContext& window) { return std::make_unique<EnvironmentsPage>(window); });
    SetPage("Softwareprofile", [](PageContext& window) { return std::make_unique<ProfilesPage>(window); });
    SetPage("Verlauf", [](PageContext& window) { return std::make_unique<HistoryPage>(window); });
    SetPage("Einstellungen", [](PageContext& window) { return std::make_unique<PreferencesPage>(window); });
    SetGsudoCheck([this] { return CheckGsudoAsync(); });
    SetSelfUpdateCheck([this] { return CheckSelfUpdateAsync(); });
}

} // namespace VKZ::UpdateManager
