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
    const auto search = [this] {
        if (searching_) {
            return;
        }
        searching_ = true;
        Render();
        RunUiTask([this] {
            Runtime::Task<std::vector<Core::InventoryRow>> searched;
            try {
                searched = workspace_.SearchAsync(searchBox_->text().toStdString(), std::nullopt);
            } catch (...) {
                searching_ = false;
                Render();
                throw;
            }
            // The results stay until a search ends; a failed one keeps the previous ones.
            return Ui::Then(searched, this, [this](const Runtime::Task<std::vector<Core::InventoryRow>>& found) {
                searching_ = false;
                std::exception_ptr failure;
                try {
                    searchResults_ = found.Get();
                } catch (...) {
                    failure = std::current_exception();
                }
                Render();
                if (failure) {
                    std::rethrow_exception(failure);
                }
                return Runtime::CompletedTask();
            });
        });
    };
    // While a search runs its button says so and neither it nor Enter starts another.
    QPushButton* button = Button(searching_ ? "Suche läuft …" : "In erkannten Paketmanagern suchen", search);
    button->setEnabled(!searching_);
    host.addWidget(button);
    // Enter in the box searches as the button does; the connection goes with this render's button.
    connect(searchBox_, &QLineEdit::returnPressed, button, [this, button, search] {
        // A button a later render took out waits for its deletion and must not search again.
        if (pageHost_->indexOf(button) >= 0) {
            search();
        }
    });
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
