// What several pages and the plan dialogs show alike: the text card and the texts of a package row
// (its shown source, its description, a plan's description), and whether a manager chooses a scope.

#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <QLabel>
#include <QVBoxLayout>

#include <string>

namespace VKZ::UpdateManager {

using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using TextKey = InstallOptions::Text;

QWidget* MainWindow::TextCard(std::string_view title, std::string_view text) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(Label(title, 20));
    stack->addWidget(Label(text, 14, "#B4C2D3"));
    return Card(content);
}

std::string MainWindow::ShownSourceUrl(std::string_view url) {
    if (auto reduced = Lumapak::Core::Net::Uri::TryReduceToLocation(url)) {
        return *std::move(reduced);
    }
    // A source named by a plain name or path holds no credentials; a URL that cannot be reduced may.
    return url.find("://") == std::string_view::npos ? std::string(url) : std::string();
}

std::string MainWindow::ShownSourceUrl(const Core::InventoryRow& row) {
    const auto& source = row.Package()->Source();
    return ShownSourceUrl(source ? source->Url() : std::string());
}

bool MainWindow::ChoosesScope(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager) {
    return manager.Capabilities().SupportsCustomScopes && manager.Id() != "dotnet-tool";
}

std::string MainWindow::Describe(const Core::InventoryRow& row) {
    const auto& package = *row.Package();
    const auto& scope = package.Scope();
    return package.Id() + "   " + package.Version() + " → " + package.NewVersion() + "\n" +
           package.Manager()->DisplayName() + " · " + ShownSourceUrl(row) + "\n" + row.Environment() + " · " +
           (scope ? *scope : std::string("Managerstandard"));
}

std::string MainWindow::DescribePlan(const Core::InventoryRow& row, OperationType action,
                                     const InstallOptions& options) {
    const auto& package = *row.Package();
    std::string target = options.Get(TextKey::Version);
    if (target.empty()) {
        target = action == OperationType::Update      ? package.NewVersion()
                 : action == OperationType::Uninstall ? package.Version()
                                                      : std::string("aktueller Managerstandard");
    }
    const auto& architecture = options.Get(TextKey::Architecture);
    return Lumapak::PackageEngine::Enums::ToString(action) + ": " + package.Name() + " (" + package.Id() + ")\n" +
           "Zielversion: " + target + "\n" + package.Manager()->DisplayName() + " · " + ShownSourceUrl(row) + "\n" +
           row.Environment() + "\n" + "Bereich: " + options.Get(TextKey::InstallationScope) +
           " · Architektur: " + (architecture.empty() ? std::string("Managerstandard") : architecture);
}

} // namespace VKZ::UpdateManager
