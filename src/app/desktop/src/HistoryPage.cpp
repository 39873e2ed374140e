#include "HistoryPage.h"

#include "UiSteps.h"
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

// Whether the entry passes the history filter box's text: its package id, manager id, action and
// status, one blank apart, contain that text in the current culture, letter case ignored. An empty
// text passes every entry.
bool Passes(const Core::HistoryEntry& entry, const std::string& filter) {
    return filter.empty() ||
           Lumapak::Core::Text::ContainsCurrentCultureIgnoreCase(
               entry.PackageId + " " + entry.ManagerId + " " + entry.Operation + " " + entry.Status, filter);
}

// The filtered history, oldest first, each entry as its line and its log, one empty line apart,
// redacted as a whole.
std::string ExportText(const std::string& filter, const std::vector<Core::HistoryEntry>& history) {
    std::vector<std::string> parts;
    for (const auto& entry : history) {
        if (Passes(entry, filter)) {
            parts.push_back(ShortDateTime(entry.Time) + " " + entry.PackageId + " " + entry.Status + "\n" + entry.Log);
        }
    }
    return Logger::Redact(Lumapak::Core::Text::Join(parts, "\n\n"));
}

// Plans the retry against fresh lists, confirms it, runs it exactly against the recorded target and
// scans again. A refusal of the planning or the run ends it with its message; a declined plan runs
// nothing.
Runtime::Task<void> RetryAsync(PageContext& window, Core::HistoryEntry entry) {
    auto& workspace = window.Workspace();
    auto scan = workspace.ScanAsync(window.ShutdownToken(), false);
    return Ui::Then(scan, &window.Window(), [&window, &workspace, entry = std::move(entry)](const auto& scanned) {
        scanned.Get();
        auto plan = workspace.PlanRetryAsync(entry, window.ShutdownToken());
        return Ui::Then(plan, &window.Window(), [&window, &workspace](const auto& plannedTask) {
            const Core::RetryPlan& planned = plannedTask.Get();
            const Lumapak::PackageEngine::Packages::InstallOptions none;
            const auto& options = planned.Options ? *planned.Options : none;
            auto confirmed = window.ConfirmAsync(
                "Gezielter erneuter Versuch", PageParts::DescribePlan(planned.Target, planned.Action, options), true);
            return Ui::Then(confirmed, &window.Window(), [&window, &workspace, planned](const auto& yesTask) {
                bool yes = yesTask.Get();
                if (!yes) {
                    return Runtime::CompletedTask();
                }
                std::optional<Lumapak::PackageEngine::Packages::InstallOptions> given;
                if (planned.Options) {
                    given = *planned.Options;
                }
                auto run = workspace.RunAsync(planned.Target, planned.Action, std::move(given), false);
                return Ui::Then(run, &window.Window(), [&window, &workspace](const auto& ran) {
                    static_cast<void>(ran.Get());
                    return workspace.ScanAsync(window.ShutdownToken(), false);
                });
            });
        });
    });
}

QWidget* EntryCard(PageContext& window, const Core::HistoryEntry& entry) {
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
            return Ui::Then(window.ConfirmAsync("Protokoll", Logger::Redact(log), false), &window.Window(),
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

namespace {

// The most new cards a render puts into the shown list one by one.
constexpr std::size_t ShownInsertLimit = 8;
// The cards the page builds at first and adds each time the user scrolls near their end: far more
// than a screen holds, far fewer than the 500 entries a history keeps, whose layout alone would
// stall every render.
constexpr std::size_t HistoryCardsPerStep = 40;

} // namespace

void HistoryPage::Build(QVBoxLayout& host) {
    // The box keeps what is typed (the window owns it); the list follows only on the next render.
    QLineEdit* filterBox = &window_.HistoryFilterBox();
    host.addWidget(filterBox);
    filterBox->show();
    host.addWidget(Button("Filter anwenden", [this] { window_.Render(); }));
    host.addWidget(Button("Verlauf exportieren", [this] {
        window_.RunUiTask([this] {
            return window_.SaveTextAsync("VKZ-Verlauf.txt", ExportText(window_.HistoryFilterBox().text().toStdString(),
                                                                       window_.Workspace().History()));
        });
    }));

    const auto history = window_.Workspace().History();
    const auto queue = window_.Workspace().Queue();
    const std::string filter = filterBox->text().toStdString();
    if (history.empty() && queue.empty()) {
        host.addWidget(EmptyState("Ein frischer Anfang.",
                                  "Deine nächsten Paketaktionen erscheinen hier mit Ergebnis und Protokoll.",
                                  U'\uE81C'));
        return;
    }
    if (!list_ || !list_->property(PageContext::KeptAcrossRenders).toBool()) {
        // The list went with another page's render; its cards with it.
        rows_.clear();
        shown_ = HistoryCardsPerStep;
        list_ = new QWidget;
        list_->setProperty(PageContext::KeptAcrossRenders, true);
        auto* stack = new QVBoxLayout(list_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(host.spacing());
        // Near the end of what is built, the next cards are built (the list dies with its page).
        QScrollBar* bar = &window_.PageScrollBar();
        QObject::connect(bar, &QScrollBar::valueChanged, list_, [this, bar, list = list_.data()](int value) {
            if (list_ == list && list->property(PageContext::KeptAcrossRenders).toBool() && more_ &&
                value >= bar->maximum() - bar->pageStep() / 2) {
                shown_ += HistoryCardsPerStep;
                window_.Render();
            }
        });
    }
    // Each earlier card by its entry's id (ids repeat only in hand-edited files), taken once.
    std::unordered_multimap<std::string, std::size_t> earlier;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        earlier.emplace(rows_[i].entry.Id.ToString(), i);
    }
    std::vector<bool> taken(rows_.size(), false);
    std::vector<Row> rows;
    more_ = false;
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
        if (!Passes(*entry, filter)) {
            continue;
        }
        if (rows.size() == shown_) {
            more_ = true;
            break;
        }
        QWidget* card = nullptr;
        const auto [first, last] = earlier.equal_range(entry->Id.ToString());
        for (auto match = first; match != last && card == nullptr; ++match) {
            if (!taken[match->second] && rows_[match->second].entry == *entry) {
                taken[match->second] = true;
                card = rows_[match->second].card;
            }
        }
        rows.push_back({*entry, card != nullptr ? card : EntryCard(window_, *entry)});
    }
    // The list changes only where its cards do: a card left out goes, a new one goes in at its place.
    // Each card shown in a shown list lays the list out at once, so many new ones go in while it is
    // hidden (one layout when it shows again).
    auto* stack = static_cast<QVBoxLayout*>(list_->layout());
    const auto built = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const Row& row) { return stack->indexOf(row.card) < 0; }));
    const bool hide = built > ShownInsertLimit && list_->isVisible();
    if (hide) {
        list_->hide();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!taken[i]) {
            delete stack->takeAt(stack->indexOf(rows_[i].card));
            rows_[i].card->deleteLater();
            rows_[i].card->hide();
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
        list_->show();
    }
    rows_ = std::move(rows);
    host.addWidget(list_);
    for (const auto& item : queue) {
        host.addWidget(QueueCard(item));
    }
}

} // namespace VKZ::UpdateManager
