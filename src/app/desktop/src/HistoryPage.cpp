// "Verlauf": the recorded package actions, newest first, each with its log and a targeted retry, then
// this run's queue; the filter box's text is applied when the page is built, and the export takes
// the same entries oldest first.

#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/CultureCompare.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

namespace {

// The entry's time in the culture's short date and time ("g"), at the offset it was recorded with.
// A time the system clock cannot hold (a stored file may carry year 1) shows in its ISO form.
std::string ShortDateTime(const Lumapak::Core::Text::DateTimeOffset& time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.Instant().time_since_epoch();
    constexpr auto limit = duration_cast<Lumapak::Core::Text::Ticks>(system_clock::duration::max()) / 2;
    if (sinceEpoch > limit || sinceEpoch < -limit) {
        return time.ToIsoString();
    }
    return Lumapak::Core::Text::FormatGeneralShortDateTime(time_point_cast<system_clock::duration>(time.Instant()),
                                                           duration_cast<seconds>(time.Offset()),
                                                           Lumapak::Core::Text::CurrentCultureName());
}

// The filtered history, oldest first, each entry as its line and its log, one empty line apart,
// redacted as a whole.
std::string ExportText(const MainWindow& window, const std::vector<Core::HistoryEntry>& history) {
    std::vector<std::string> parts;
    for (const auto& entry : history) {
        if (window.HistoryMatches(entry)) {
            parts.push_back(ShortDateTime(entry.Time) + " " + entry.PackageId + " " + entry.Status + "\n" + entry.Log);
        }
    }
    return Logger::Redact(Lumapak::Core::Text::Join(parts, "\n\n"));
}

// Plans the retry against fresh lists, confirms it, runs it exactly against the recorded target and
// scans again. A refusal of the planning or the run ends it with its message; a declined plan runs
// nothing.
Runtime::Task<void> RetryAsync(MainWindow& window, Core::HistoryEntry entry) {
    auto& workspace = window.Workspace();
    auto scan = workspace.ScanAsync(window.ShutdownToken(), false);
    return Ui::Then(scan, &window, [&window, &workspace, entry = std::move(entry)](const auto& scanned) {
        scanned.Get();
        auto plan = workspace.PlanRetryAsync(entry, window.ShutdownToken());
        return Ui::Then(plan, &window, [&window, &workspace](const auto& plannedTask) {
            const Core::RetryPlan& planned = plannedTask.Get();
            const Lumapak::PackageEngine::Packages::InstallOptions none;
            const auto& options = planned.Options ? *planned.Options : none;
            auto confirmed = window.ConfirmAsync(
                "Gezielter erneuter Versuch", PageParts::DescribePlan(planned.Target, planned.Action, options), true);
            return Ui::Then(confirmed, &window, [&window, &workspace, planned](const auto& yesTask) {
                bool yes = yesTask.Get();
                if (!yes) {
                    return Runtime::CompletedTask();
                }
                std::optional<Lumapak::PackageEngine::Packages::InstallOptions> given;
                if (planned.Options) {
                    given = *planned.Options;
                }
                auto run = workspace.RunAsync(planned.Target, planned.Action, std::move(given), false);
                return Ui::Then(run, &window, [&window, &workspace](const auto& ran) {
                    static_cast<void>(ran.Get());
                    return workspace.ScanAsync(window.ShutdownToken(), false);
                });
            });
        });
    });
}

QWidget* EntryCard(MainWindow& window, const Core::HistoryEntry& entry) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(PageParts::Label(entry.PackageId + " · " + entry.Operation + " · " + entry.Status, 18));
    stack->addWidget(PageParts::Label(ShortDateTime(entry.Time) + " · " + entry.ManagerId + " · " +
                                          entry.InstalledVersion + " → " + entry.TargetVersion,
                                      14));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(PageParts::Button("Protokoll anzeigen", [&window, log = entry.Log] {
        window.RunUiTask([&window, log] {
            return Ui::Then(window.ConfirmAsync("Protokoll", Logger::Redact(log), false), &window,
                            [](const Runtime::Task<bool>& shown) { static_cast<void>(shown.Get()); });
        });
    }));
    if (entry.Target) {
        buttons->addWidget(PageParts::Button("Erneuten Versuch planen", [&window, entry] {
            window.RunUiTask([&window, entry] { return RetryAsync(window, entry); });
        }));
    }
    buttons->addStretch(1);
    stack->addLayout(buttons);
    return PageParts::Card(content);
}

QWidget* QueueCard(const Core::QueueItemPtr& item) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(PageParts::Label(item->Package()->Id() + ": " + item->Status(), 14), 1);
    // Only a queued or running action can still be cancelled. At once, not through the task runner:
    // the cancel only sets the flag and stops the operation.
    if (item->IsQueuedOrRunning()) {
        auto* cancel = PageParts::Button("Abbrechen", [item] { item->Cancel(); });
        cancel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(cancel);
    }
    return PageParts::Card(content);
}

} // namespace

// The entry cards of the page's last render in their order, in one list widget kept across the
// page's renders: a card stays while its entry is unchanged, so a render after a scan or a queue
// change builds only the cards of new entries. The list builds the newest cards up to `shown`; more
// come as the user scrolls down.
namespace {

// The most new cards a render puts into the shown list one by one.
constexpr std::size_t ShownInsertLimit = 8;
// The cards the page builds at first and adds each time the user scrolls near their end: far more
// than a screen holds, far fewer than the 500 entries a history keeps, whose layout alone would
// stall every render.
constexpr std::size_t HistoryCardsPerStep = 40;

} // namespace

struct MainWindow::HistoryRows {
    struct Row {
        Core::HistoryEntry entry;
        QWidget* card = nullptr;
    };
    QPointer<QWidget> list;
    std::vector<Row> rows;
    // How many cards the list builds, and whether more entries pass the filter.
    std::size_t shown = 0;
    bool more = false;
};

bool MainWindow::HistoryMatches(const Core::HistoryEntry& entry) const {
    const std::string filter = historyFilterBox_->text().toStdString();
    return filter.empty() ||
           Lumapak::Core::Text::ContainsCurrentCultureIgnoreCase(
               entry.PackageId + " " + entry.ManagerId + " " + entry.Operation + " " + entry.Status, filter);
}

void MainWindow::History(QVBoxLayout& host) {
    // The box keeps what is typed (the window owns it); the list follows only on the next render.
    host.addWidget(historyFilterBox_);
    historyFilterBox_->show();
    host.addWidget(Button("Filter anwenden", [this] { Render(); }));
    host.addWidget(Button("Verlauf exportieren", [this] {
        RunUiTask([this] { return SaveTextAsync("VKZ-Verlauf.txt", ExportText(*this, workspace_.History())); });
    }));

    const auto history = workspace_.History();
    const auto queue = workspace_.Queue();
    if (history.empty() && queue.empty()) {
        host.addWidget(EmptyState("Ein frischer Anfang.",
                                  "Deine nächsten Paketaktionen erscheinen hier mit Ergebnis und Protokoll.",
                                  U'\uE81C'));
        return;
    }
    if (!historyRows_) {
        historyRows_ = std::make_shared<HistoryRows>();
    }
    HistoryRows& kept = *historyRows_;
    if (!kept.list || !kept.list->property(KeptAcrossRenders).toBool()) {
        // The list went with another page's render; its cards with it.
        kept.rows.clear();
        kept.shown = HistoryCardsPerStep;
        kept.list = new QWidget;
        kept.list->setProperty(KeptAcrossRenders, true);
        auto* stack = new QVBoxLayout(kept.list);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(host.spacing());
        // Near the end of what is built, the next cards are built (the list dies with its page).
        QScrollBar* bar = pageScroll_->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, kept.list, [this, bar, list = kept.list.data()](int value) {
            const auto& rows = historyRows_;
            if (rows->list == list && list->property(KeptAcrossRenders).toBool() && rows->more &&
                value >= bar->maximum() - bar->pageStep() / 2) {
                rows->shown += HistoryCardsPerStep;
                Render();
            }
        });
    }
    // Each earlier card by its entry's id (ids repeat only in hand-edited files), taken once.
    std::unordered_multimap<std::string, std::size_t> earlier;
    for (std::size_t i = 0; i < kept.rows.size(); ++i) {
        earlier.emplace(kept.rows[i].entry.Id.ToString(), i);
    }
    std::vector<bool> taken(kept.rows.size(), false);
    std::vector<HistoryRows::Row> rows;
    kept.more = false;
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
        if (!HistoryMatches(*entry)) {
            continue;
        }
        if (rows.size() == kept.shown) {
            kept.more = true;
            break;
        }
        QWidget* card = nullptr;
        const auto [first, last] = earlier.equal_range(entry->Id.ToString());
        for (auto match = first; match != last && card == nullptr; ++match) {
            if (!taken[match->second] && kept.rows[match->second].entry == *entry) {
                taken[match->second] = true;
                card = kept.rows[match->second].card;
            }
        }
        rows.push_back({*entry, card != nullptr ? card : EntryCard(*this, *entry)});
    }
    // The list changes only where its cards do: a card left out goes, a new one goes in at its place.
    // Each card shown in a shown list lays the list out at once, so many new ones go in while it is
    // hidden (one layout when it shows again).
    auto* stack = static_cast<QVBoxLayout*>(kept.list->layout());
    const auto built = static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [&](const HistoryRows::Row& row) { return stack->indexOf(row.card) < 0; }));
    const bool hide = built > ShownInsertLimit && kept.list->isVisible();
    if (hide) {
        kept.list->hide();
    }
    for (std::size_t i = 0; i < kept.rows.size(); ++i) {
        if (!taken[i]) {
            delete stack->takeAt(stack->indexOf(kept.rows[i].card));
            kept.rows[i].card->deleteLater();
            kept.rows[i].card->hide();
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = static_cast<int>(i);
        QWidget* card = rows[i].card;
        if (const QLayoutItem* item = stack->itemAt(at); item != nullptr && item->widget() == card) {
            continue;
        }
        if (const int found = stack->indexOf(card); found >= 0) {
            delete stack->takeAt(found);
        }
        stack->insertWidget(at, card);
    }
    if (hide) {
        kept.list->show();
    }
    kept.rows = std::move(rows);
    host.addWidget(kept.list);
    for (const auto& item : queue) {
        host.addWidget(QueueCard(item));
    }
}

} // namespace VKZ::UpdateManager
