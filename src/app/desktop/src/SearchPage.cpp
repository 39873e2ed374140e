/*
 * Searches the detected package managers for the text in the window's search box and lists the
 * hits, each with a button to plan its installation. The page object keeps the results and the
 * flag for a running search, while the widgets are built anew from them on a render. A search
 * therefore changes the flag or the results first and renders afterwards.
 */
#include "SearchPage.h"

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;

void SearchPage::StartSearch() {
    if (searching_) {
        return;
    }
    // Set before the first render, so the page is rebuilt with its button disabled while the
    // search is on its way.
    searching_ = true;
    window_.Render();
    window_.RunUiTask([this] {
        Runtime::Task<std::vector<Core::InventoryRow>> searched;
        try {
            // The search can raise before it returns a task, and then the step below never runs.
            // Without the reset in the catch the flag would stay set and block each later search.
            searched = window_.Workspace().SearchAsync(window_.SearchBox().text().toStdString(), std::nullopt);
        } catch (...) {
            searching_ = false;
            window_.Render();
            throw;
        }
        // The results stay until a search ends; a failed one keeps the previous ones.
        return Ui::Then(searched, &window_.Window(),
                        [this](const Runtime::Task<std::vector<Core::InventoryRow>>& found) {
                            // Cleared before the result is looked at, so a failed search also
                            // frees the button.
                            searching_ = false;
                            std::exception_ptr failure;
                            try {
                                // Get raises for a failed search before anything is assigned,
                                // which is what leaves the old results in place.
                                results_ = found.Get();
                            } catch (...) {
                                failure = std::current_exception();
                            }
                            window_.Render();
                            // The error is held back until the page has been rendered with the
                            // button free again, then raised so that the task fails with it.
                            if (failure) {
                                std::rethrow_exception(failure);
                            }
                            return Runtime::CompletedTask();
                        });
    });
}

void SearchPage::Build(QVBoxLayout& host) {
    // The box is the window's and not this page's, and StartSearch reads the text from there as
    // well.
    QLineEdit* box = &window_.SearchBox();
    host.addWidget(box);
    box->show();
    const auto search = [this] { StartSearch(); };
    // While a search runs its button says so and neither it nor Enter starts another.
    QPushButton* button = Button(searching_ ? "Suche läuft …" : "In erkannten Paketmanagern suchen", search);
    button->setEnabled(!searching_);
    host.addWidget(button);
    // Enter in the box searches as the button does; the connection goes with this render's button.
    QObject::connect(box, &QLineEdit::returnPressed, button, [&host, button, search] {
        // A button a later render took out waits for its deletion and must not search again.
        if (host.indexOf(button) >= 0) {
            search();
        }
    });
    // Shown before the first search as well as after one without hits; the page does not tell the
    // two apart.
    if (results_.empty()) {
        host.addWidget(EmptyState("Dein nächstes Lieblingswerkzeug?",
                                  "Suche nach einem Namen oder einer Paket-ID. Vor der Installation wählst du das "
                                  "konkrete Ziel.",
                                  U'\uE721'));
        return;
    }
    for (const auto& row : results_) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(Label(row.Package()->Name(), 18, "#EFF7FC"));
        stack->addWidget(Label(Describe(row), 13, "#B4C2D3"));
        // The row is captured by value. The results may be replaced by a later search, and a
        // reference into them would then dangle.
        QPushButton* plan = Button("Installation planen", [this, row] {
            window_.RunUiTask([this, row] { return window_.RunPackageAsync(row, OperationType::Install); });
        });
        // Keeps the button no wider than its text needs instead of stretching it across the card.
        plan->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        stack->addWidget(plan, 0, Qt::AlignLeft);
        host.addWidget(Card(content));
    }
}

} // namespace VKZ::UpdateManager
