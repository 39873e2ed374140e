// A full render of "Updates" with 2,000 rows (the page builds its 500 cards), against the floor of
// building and laying out 500 cards of the same widgets without data under the same style sheet, in
// the same run (offscreen). The goal: the render at most 2 times the floor (compare the medians).

#include "DesktopBench.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/PackageEngine/Packages/Package.h"
#include "support/FakeManager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using VKZ::UpdateManager::MainWindow;
namespace PageParts = VKZ::UpdateManager::PageParts;
namespace Core = VKZ::UpdateManager::Core;

constexpr int Rows = 2000;
constexpr int Repetitions = 7;

using DesktopBench::Application;

// Lays out what was built and removes what was taken away, as the event loop does after a render.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// One row card's widgets with empty texts: avatar, name, version pills and arrow, the manager line,
// the action, and the expander with the description, the rule buttons and both check boxes.
QWidget* BareCard() {
    auto* content = new QWidget;
    auto* card = new QVBoxLayout(content);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(PageParts::ManagerAvatar(""), 0, Qt::AlignVCenter);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(5);
    identity->addWidget(PageParts::Label("", 17));
    auto* versions = new QWidget;
    auto* flow = new VKZ::UpdateManager::FlowLayout(versions, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(PageParts::Pill("", "#A3B8CB", "#192D40"));
    flow->addWidget(PageParts::Label("", 15, "#29ABE2"));
    flow->addWidget(PageParts::Pill("", "#79DBFF", "#15344A"));
    identity->addWidget(versions);
    identity->addWidget(PageParts::Label("", 11, "#A3B8CB"));
    top->addLayout(identity, 1);
    top->addWidget(PageParts::PrimaryButton("", [] {}), 0, Qt::AlignVCenter);
    card->addLayout(top);
    auto* details = new QWidget;
    auto* stack = new QVBoxLayout(details);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(PageParts::Label("", 12, "#A3B8CB"));
    auto* rules = new QWidget;
    auto* ruleFlow = new VKZ::UpdateManager::FlowLayout(rules, 8, 8);
    ruleFlow->setContentsMargins(0, 0, 0, 0);
    ruleFlow->addWidget(PageParts::Button("", [] {}));
    ruleFlow->addWidget(PageParts::Button("", [] {}));
    ruleFlow->addWidget(VKZ::UpdateManager::Widgets::CheckBox("", false, [](bool) {}));
    stack->addWidget(rules);
    stack->addWidget(VKZ::UpdateManager::Widgets::CheckBox("", false, [](bool) {}));
    card->addWidget(new VKZ::UpdateManager::Expander("", details));
    return PageParts::Card(content);
}

void BM_FiveHundredBareCardsFloor(benchmark::State& state) {
    Application();
    QWidget window;
    window.resize(MainWindow::Width, MainWindow::Height);
    auto* outer = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* host = new QVBoxLayout(page);
    host->setSpacing(14);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    window.show();
    Settle();
    for (auto _ : state) {
        while (QLayoutItem* item = host->takeAt(0)) {
            item->widget()->deleteLater();
            item->widget()->hide();
            delete item;
        }
        for (std::size_t i = 0; i < PageParts::MaxRowCards; ++i) {
            host->addWidget(BareCard());
        }
        Settle();
    }
}
BENCHMARK(BM_FiveHundredBareCardsFloor)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

// The workspace with update rows put in place as a scan would.
class BenchWorkspace : public Core::VkzWorkspace {
public:
    using VkzWorkspace::ReplaceInventory;
    using VkzWorkspace::VkzWorkspace;
};

void BM_UpdatesRenderOfTwoThousandRows(benchmark::State& state) {
    Application();
    const auto folder = std::filesystem::temp_directory_path() / "desktop-bench-package-list";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto manager = std::make_shared<ModelTest::FakeManager>("WinGet", "winget");
    auto source = std::make_shared<ModelTest::FakeSource>(*manager, "winget", "https://cdn.winget.microsoft.com/cache");
    Core::InventoryRows rows;
    for (int i = 0; i < Rows; ++i) {
        const std::string id = "Vendor.Package" + std::to_string(i);
        rows.emplace_back(std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                              "Package " + std::to_string(i), id, "1.2." + std::to_string(i),
                              "1.3." + std::to_string(i), source, manager),
                          "Windows");
    }
    {
        BenchWorkspace workspace(folder);
        workspace.ReplaceInventory({}, rows);
        MainWindow window(workspace, {});
        window.RegisterPages();
        window.show();
        window.Navigate("Updates");
        Settle();
        for (auto _ : state) {
            window.Render();
            Settle();
        }
        window.Quit();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_UpdatesRenderOfTwoThousandRows)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions);

} // namespace
