// "Paketsuche": the window's search box, the search over the detected managers and the hits of the
// last search, each with its installation planned like a package list's row.

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;

void MainWindow::Search(QVBoxLayout& host) {
    host.addWidget(searchBox_);
    searchBox_->show();
    host.addWidget(Button("In erkannten Paketmanagern suchen", [this] {
        RunUiTask([this] {
            // The results stay until a search ends; a failed one keeps the previous ones.
            return Ui::Then(workspace_.SearchAsync(searchBox_->text().toStdString(), std::nullopt), this,
                                [this](const Runtime::Task<std::vector<Core::InventoryRow>>& found) {
                                    searchResults_ = found.Get();
                                    Render();
                                    return Runtime::CompletedTask();
                                });
        });
    }));
    if (searchResults_.empty()) {
        host.addWidget(EmptyState("Dein nächstes Lieblingswerkzeug?",
                                  "Suche nach einem Namen oder einer Paket-ID. Vor der Installation wählst du das "
                                  "konkrete Ziel.",
                                  U'\uE721'));
        return;
    }
    for (const auto& row : searchResults_) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(Label(row.Package()->Name(), 18, "#EFF7FC"));
        stack->addWidget(Label(Describe(row), 13, "#B4C2D3"));
        QPushButton* plan = Button("Installation planen", [this, row] {
            RunUiTask([this, row] { return RunPackageAsync(row, OperationType::Install); });
        });
        plan->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        stack->addWidget(plan, 0, Qt::AlignLeft);
        host.addWidget(Card(content));
    }
}

} // namespace VKZ::UpdateManager
