/*
 * Renders the list of updates and the list of installed packages with the same code; a flag picks
 * the rows, the action and the texts. Build filters the workspace's rows by the window's filter
 * box and adds the header, for updates the plan card, and then the row cards. Handlers start their
 * work through RunUiTask, and each later step first calls Get on the task before it, so a failure
 * ends the chain there. Rows are captured by value because the lists of a render are gone when a
 * click arrives; the window and the set of open rows are captured by reference and must outlive
 * the cards.
 */
#include "PackageListPage.h"

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Text/CultureCompare.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::PackageEngine::Enums::OperationType;

namespace {

// The card of the plan of all allowed updates: the window's card on the plan's gradient.
QWidget* PlanCard(QWidget* content) {
    // The new sheet replaces the one Card has set. Its rule matches by object name, so it depends
    // on Card naming its widget "Card".
    QWidget* card = PageParts::Card(content);
    card->setStyleSheet(
        QStringLiteral("#Card { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 %1, "
                       "stop: 1 %2); border: 1px solid %3; border-radius: 16px; }")
            .arg(VkzBrand::CssColor("#143549"), VkzBrand::CssColor("#112438"), VkzBrand::CssColor("#22364A")));
    return card;
}

// Saves the state after a change made in memory, then renders the window when `render` says so. A
// failed save keeps the change in memory; the status line shows the error.
Runtime::Task<void> SaveThenRenderAsync(PageContext& window, bool render) {
    return Ui::Then(window.Workspace().SaveStateAsync(), &window.Window(),
                    [&window, render](const Runtime::Task<void>& saved) {
                        // Comes before the render, so a failed save is passed on and the window is
                        // not rendered.
                        saved.Get();
                        if (render) {
                            window.Render();
                        }
                        return Runtime::CompletedTask();
                    });
}

// The change is applied before the function returns, and only the window and the flag go on to the
// save, so a temporary will do for `change`. The buttons pass `render` as true because their texts
// or the allowed state may differ afterwards; the check boxes pass false, as they already show
// their new value.
Runtime::Task<void> ChangeRuleAsync(PageContext& window, const Core::InventoryRow& row,
                                    const std::function<void(Core::PackagePolicy&)>& change, bool render) {
    window.Workspace().ChangePolicy(row, change);
    return SaveThenRenderAsync(window, render);
}

// The lambda copies the row: the answer comes later, when the reference passed in may no longer be
// valid. A refusal ends the task with nothing chosen and nothing saved.
Runtime::Task<void> ChooseSourceAsync(PageContext& window, const Core::InventoryRow& row) {
    return Ui::Then(window.ConfirmAsync("Updatequelle auswählen", PageParts::Describe(row), true), &window.Window(),
                    [&window, row](const Runtime::Task<bool>& answer) {
                        if (!answer.Get()) {
                            return Runtime::CompletedTask();
                        }
                        window.Workspace().ChooseSource(row);
                        // Renders after the save so that the cards are built from the new choice.
                        return SaveThenRenderAsync(window, true);
                    });
}

// Takes the list by value and hands the same rows to the message and to the runs, so what is
// confirmed is what is run, even if the page has been rendered again in the meantime.
Runtime::Task<void> PlanAllAsync(PageContext& window, std::vector<Core::InventoryRow> allowed) {
    std::vector<std::string> lines;
    lines.reserve(allowed.size());
    for (const auto& row : allowed) {
        lines.push_back(PageParts::Describe(row));
    }
    // One described row per line, in the order of the list.
    const std::string message = Lumapak::Core::Text::Join(lines, "\n");
    return Ui::Then(window.ConfirmAsync("Updateplan", message, true), &window.Window(),
                    [&window, allowed](const Runtime::Task<bool>& answer) {
                        if (!answer.Get()) {
                            return Runtime::CompletedTask();
                        }
                        // Queued together; the workspace runs them one after another under its operation gate.
                        std::vector<Runtime::Task<Core::HistoryEntry>> runs;
                        runs.reserve(allowed.size());
                        for (const auto& row : allowed) {
                            // No options are passed here, unlike the single action in
                            // RunPackageAsync, which passes those of its plan.
                            runs.push_back(
                                window.Workspace().RunAsync(row, OperationType::Update, std::nullopt, false));
                        }
                        // Every run has ended before a refusal among them ends the plan, and then no scan follows.
                        return Ui::Then(Runtime::WhenAll(std::move(runs)), &window.Window(),
                                        [&window](const Runtime::Task<std::vector<Core::HistoryEntry>>& ran) {
                                            // The entries are not needed; Get is called only so
                                            // that a failure surfaces before the scan.
                                            static_cast<void>(ran.Get());
                                            // One scan covers the whole plan instead of one after
                                            // every package.
                                            return window.Workspace().ScanAsync(window.ShutdownToken(), false);
                                        });
                    });
}

// `expanded` holds the rows whose details are open; it outlives the render, so a render after a
// rule change keeps open the row the user is editing.
QWidget* RowCard(PageContext& window, const Core::InventoryRow& row, OperationType mode, ExpandedRows& expanded) {
    // Builds one card from the row and its rule as they are now. The row must have a package with
    // a manager, since both are dereferenced without a test.
    const bool updates = mode == OperationType::Update;
    const auto& package = *row.Package();
    // Serves only to draw the card. The handlers change the workspace's rule through ChangePolicy,
    // not this value.
    const auto policy = window.Workspace().PolicyFor(row);

    auto* content = new QWidget;
    auto* card = PageParts::Stack(content, 12);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(PageParts::ManagerAvatar(package.Name()), 0, Qt::AlignVCenter);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(5);
    QLabel* name = PageParts::Label(package.Name(), 17, "#EFF7FC");
    QFont font = name->font();
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    identity->addWidget(name);
    auto* versions = new QWidget;
    auto* flow = new FlowLayout(versions, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(PageParts::Pill(package.Version(), "#A3B8CB", "#192D40"));
    // Only an update has a second version to show: the installed one, an arrow and the new one.
    if (updates) {
        flow->addWidget(PageParts::Label("→", 15, "#29ABE2"));
        flow->addWidget(PageParts::Pill(package.NewVersion(), "#79DBFF", "#15344A"));
    }
    identity->addWidget(versions);
    identity->addWidget(
        PageParts::Label(package.Manager()->DisplayName() + "  ·  " + row.Environment(), 11, "#A3B8CB"));
    top->addLayout(identity, 1);
    // The row is copied twice on purpose: the outer lambda lives with the button, the inner one
    // with the task it starts. The mode travels along, so the same handler serves updating and
    // removing.
    const auto act = [&window, row, mode] {
        window.RunUiTask([&window, row, mode] { return window.RunPackageAsync(row, mode); });
    };
    QPushButton* action =
        updates ? PageParts::PrimaryButton("Aktualisieren  →", act) : PageParts::Button("Entfernen", act);
    action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Removing is open for every row. An update that is not allowed keeps its card with the button
    // disabled, so its rules can still be reached and changed.
    action->setEnabled(!updates || window.Workspace().IsAllowed(row));
    top->addWidget(action, 0, Qt::AlignVCenter);
    card->addLayout(top);

    auto* details = new QWidget;
    auto* detailStack = PageParts::Stack(details, 10);
    detailStack->addWidget(PageParts::Label(PageParts::Describe(row), 12, "#A3B8CB"));
    auto* rules = new QWidget;
    auto* ruleFlow = new FlowLayout(rules, 8, 8);
    ruleFlow->setContentsMargins(0, 0, 0, 0);
    // The text comes from the rule at render time, while the handler flips the value the rule has
    // at the click. The render afterwards brings the text, the pill below and the update button
    // back in line.
    ruleFlow->addWidget(
        PageParts::Button(policy.Excluded ? "Sperre aufheben" : "Dauerhaft ausschließen", [&window, row] {
            window.RunUiTask([&window, row] {
                return ChangeRuleAsync(
                    window, row, [](Core::PackagePolicy& rule) { rule.Excluded = !rule.Excluded; }, true);
            });
        }));
    if (updates) {
        // Only the version offered now is added: with 2.1 on offer, 2.1 joins the skipped versions
        // and the other entries stay. The version is copied into the change, so the change does
        // not depend on the row.
        ruleFlow->addWidget(PageParts::Button("Diese Version überspringen", [&window, row] {
            window.RunUiTask([&window, row] {
                return ChangeRuleAsync(
                    window, row,
                    [version = row.Package()->NewVersion()](Core::PackagePolicy& rule) {
                        rule.SkippedVersions.Add(version);
                    },
                    true);
            });
        }));
    }
    // Sets the value the box reports instead of flipping the stored one, so the rule ends up
    // matching the box. Without a render, the rest of the card shows the earlier state until the
    // next one.
    ruleFlow->addWidget(
        Widgets::CheckBox("Automatisch aktualisieren", policy.AutomaticUpdates, [&window, row](bool on) {
            window.RunUiTask([&window, row, on] {
                return ChangeRuleAsync(
                    window, row, [on](Core::PackagePolicy& rule) { rule.AutomaticUpdates = on; }, false);
            });
        }));
    detailStack->addWidget(rules);
    // Takes the same path as the box above, but stands on its own line below the flow of rules.
    detailStack->addWidget(Widgets::CheckBox("Hauptversion halten", policy.HoldMajorVersions, [&window, row](bool on) {
        window.RunUiTask([&window, row, on] {
            return ChangeRuleAsync(
                window, row, [on](Core::PackagePolicy& rule) { rule.HoldMajorVersions = on; }, false);
        });
    }));
    // Opens at once when the row's key is in the set, which is how a row stays open across
    // renders.
    auto* expander = new Expander("Optionen & Paketdetails", details, expanded.contains(row.PolicyKey()));
    // The key is copied, since the row is gone by the time of a click, while the set is held by
    // reference. Rows are remembered by policy key and not by position, so filtering does not open
    // the wrong one; rows that share a key open together at the next render. With the expander as
    // context, the connection ends with it.
    QObject::connect(expander, &Expander::Toggled, expander, [&expanded, key = row.PolicyKey()](bool open) {
        if (open) {
            expanded.insert(key);
        } else {
            expanded.erase(key);
        }
    });
    card->addWidget(expander);

    // Shown in both lists, as the rule can be set from either.
    if (policy.Excluded) {
        card->addWidget(PageParts::Pill("Von Updates ausgeschlossen", "#F7BA77", "#3C3024"), 0, Qt::AlignLeft);
    }
    // Each ambiguous row carries its own button, so the choice is made on the card of the wanted
    // source.
    if (row.Ambiguous()) {
        card->addWidget(PageParts::Label(
            "Mehrere Quellen bieten dieses Paket an. Wähle die Quelle für dieses konkrete Ziel.", 13, "#F4C765"));
        const auto& source = package.Source();
        // Without a source the text simply ends after the colon.
        QPushButton* choose = PageParts::Button(
            "Diese Quelle verwenden: " + (source ? source->ToString() : std::string()),
            [&window, row] { window.RunUiTask([&window, row] { return ChooseSourceAsync(window, row); }); });
        choose->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        card->addWidget(choose, 0, Qt::AlignLeft);
    }
    return PageParts::Card(content);
}

} // namespace

// The set is shared with its creator, so it can outlast this page and reach the next one. It must
// not be null, because Build dereferences it for each card.
PackageListPage::PackageListPage(PageContext& window, bool updates, std::shared_ptr<ExpandedRows> expanded)
    : Page(window), updates_(updates), expanded_(std::move(expanded)) {}

// Reads the filter and the lists anew on every call, so the count, the plan and the cards of one
// render agree.
void PackageListPage::Build(QVBoxLayout& host) {
    const bool updates = updates_;
    auto& workspace = window_.Workspace();
    // This is the window's own box, reused by each render, so the typed text survives. Adding it
    // to the header's layout makes the header its parent; it has to be moved out again before that
    // header is deleted.
    QLineEdit* filterBox = &window_.FilterBox();
    const auto mode = updates ? OperationType::Update : OperationType::Uninstall;
    const auto all = updates ? workspace.Updates() : workspace.Installed();
    const std::string filter = filterBox->text().toStdString();
    std::vector<Core::InventoryRow> rows;
    // Everything below works on the filtered rows, not on the full list.
    std::copy_if(all->begin(), all->end(), std::back_inserter(rows),
                 [&filter](const Core::InventoryRow& row) { return MatchesPackageFilter(row, filter); });

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(filterBox, 1);
    // Qt hides a widget when its parent changes, so the box is shown again after the move into the
    // header.
    filterBox->show();
    // Counts all matching rows, including those beyond the limit on cards.
    headerRow->addWidget(Pill(std::to_string(rows.size()) + " Pakete", "#79DBFF", "#15344A"));
    host.addWidget(header);

    if (updates) {
        // Taken from the filtered rows before the card limit applies: if the filter leaves 5 of 12
        // updates and 2 of those are not allowed, the button offers 3. Matching rows without a
        // card are part of the plan too.
        std::vector<Core::InventoryRow> allowed;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(allowed),
                     [&workspace](const Core::InventoryRow& row) { return workspace.IsAllowed(row); });
        auto* content = new QWidget;
        auto* dock = new QHBoxLayout(content);
        dock->setContentsMargins(0, 0, 0, 0);
        dock->setSpacing(12);
        auto* words = new QWidget;
        auto* stack = PageParts::Stack(words, 4);
        stack->addWidget(Label("Frisch für deinen Arbeitsplatz.", 20));
        stack->addWidget(
            Label("Nur freigegebene Pakete aus dieser gefilterten Ansicht. Du bestätigst den Plan vor dem Start.", 12,
                  "#A3B8CB"));
        dock->addWidget(words, 1, Qt::AlignVCenter);
        // Keeps its own copy of the list, because the local one ends with Build.
        QPushButton* plan = PrimaryButton(std::to_string(allowed.size()) + " Updates planen  →", [this, allowed] {
            window_.RunUiTask([this, allowed] { return PlanAllAsync(window_, allowed); });
        });
        plan->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Prevents a confirmation with an empty plan.
        plan->setEnabled(!allowed.empty());
        dock->addWidget(plan, 0, Qt::AlignVCenter);
        host.addWidget(PlanCard(content));
    }

    // The type is spelled out because std::min needs both arguments to have the same one. With
    // fewer rows than the limit, all of them get a card.
    const auto shown = std::min<std::size_t>(rows.size(), MaxRowCards);
    for (std::size_t i = 0; i < shown; ++i) {
        host.addWidget(RowCard(window_, rows[i], mode, *expanded_));
    }

    // Tests the filtered rows, so it covers an empty list as well as a filter without a match. For
    // updates the plan card still stands above it, with its button disabled at 0.
    if (rows.empty()) {
        host.addWidget(updates ? EmptyState("Alles im Blick.",
                                            "Keine passenden Pakete in dieser Ansicht. Jetzt prüfen oder deinen "
                                            "Filter anpassen.",
                                            U'\uE73E')
                               : EmptyState("Hier ist noch Platz.",
                                            "Keine passenden Pakete in dieser Ansicht. Jetzt prüfen oder deinen "
                                            "Filter anpassen.",
                                            U'\uE8B7'));
    }
}

} // namespace VKZ::UpdateManager
