// The elevation card, the gsudo check and the confirmed install of an offered gsudo release.

#include "CardState.h"
#include "Failures.h"
#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

MainWindow::ElevationCardState& MainWindow::ElevationState() const {
    if (!elevationState_) {
        elevationState_ = std::make_shared<ElevationCardState>();
        elevationState_->services = ElevationServices::Trusted();
    }
    return *elevationState_;
}

void MainWindow::SetElevationServices(std::shared_ptr<ElevationServices> services) {
    ElevationState().services = std::move(services);
}

bool MainWindow::HasGsudoOffer() const { return ElevationState().offer.has_value(); }

std::string MainWindow::GsudoStatus() const { return ElevationState().status; }

QWidget* MainWindow::ElevationCard() {
    const auto& card = ElevationState();
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(
        Label(card.offer ? "Ein Update für deinen Administrator-Helper" : "Administratoraktionen · gsudo", 20));
    stack->addWidget(Label(card.services->ElevationStatus(), 13, "#A3B8CB"));
    stack->addWidget(Label(card.status, 13, "#29ABE2"));
    const bool idle = !card.checking && !card.installing;
    if (card.offer) {
        auto* install = PrimaryButton(card.installing ? "gsudo wird aktualisiert …"
                                                      : "gsudo auf " + card.offer->Version + " aktualisieren",
                                      [this] { RunUiTask([this] { return InstallGsudoAsync(); }); });
        install->setEnabled(idle);
        stack->addWidget(install, 0, Qt::AlignLeft);
    }
    auto* check = Button(card.checking ? "Prüfung läuft …" : "gsudo erneut prüfen", [this] { CheckGsudoAsync(); });
    check->setEnabled(idle);
    stack->addWidget(check, 0, Qt::AlignLeft);
    return Card(content);
}

void MainWindow::RefreshElevationCard() {
    if (quitting_) {
        return;
    }
    if (currentPage_ == "Übersicht" || currentPage_ == "Einstellungen") {
        Render();
    } else {
        // The footer names the offer on every page.
        UpdateStatus();
    }
}

Runtime::Task<void> MainWindow::CheckGsudoAsync() {
    auto& card = ElevationState();
    if (card.checking || card.installing || quitting_) {
        return Runtime::CompletedTask();
    }
    card.checking = true;
    card.status = "Neue gsudo-Version wird geprüft …";
    RefreshElevationCard();

    Runtime::Task<std::optional<Trust::GsudoUpdateOffer>> check;
    try {
        check = card.services->CheckGsudoAsync(card.services->CurrentGsudoVersion(), shutdownToken_);
    } catch (...) {
        check = Runtime::FromException<std::optional<Trust::GsudoUpdateOffer>>(std::current_exception());
    }
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    Ui::Then(check, this, [this, done](const Runtime::Task<std::optional<Trust::GsudoUpdateOffer>>& checked) {
        auto& now = ElevationState();
        if (checked.IsFaulted() || checked.IsCanceled()) {
            const auto error = checked.Error();
            // Shutting down: the window is going, nothing to say.
            if (!(Ui::IsCancellation(error) && shutdownToken_.IsCancellationRequested())) {
                now.status = "Die gsudo-Version konnte nicht geprüft werden. Du kannst die Prüfung erneut starten.";
                Logger::Warn(error, "CheckGsudoAsync");
            }
        } else {
            now.offer = checked.Get();
            now.status =
                now.offer
                    ? "gsudo " + now.offer->Version + " ist verfügbar. Aktualisierung nur nach deiner Bestätigung."
                    : "gsudo " + now.services->CurrentGsudoVersion() + " ist auf dem aktuellen stabilen Stand.";
            Logger::Info("gsudo startup/manual check: " + now.status, "CheckGsudoAsync");
        }
        now.checking = false;
        RefreshElevationCard();
        done->TrySetResult();
    });
    return done->GetTask();
}

Runtime::Task<void> MainWindow::InstallGsudoAsync() {
    auto& card = ElevationState();
    if (!card.offer || card.checking || card.installing || quitting_) {
        return Runtime::CompletedTask();
    }
    const Trust::GsudoUpdateOffer offer = *card.offer;
    const std::string message =
        "gsudo " + card.services->CurrentGsudoVersion() + " → " + offer.Version + "\n\nOriginalquelle: " + offer.Url +
        "\n\nDownload-Hash, Herstellersignatur und Version werden geprüft. Die Original-Lizenz wird übernommen. Die "
        "bisherige Kopie bleibt erhalten. Keine systemweite Installation und kein PATH-Eintrag.";
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    Ui::Then(ConfirmAsync("gsudo aktualisieren", message, true), this,
             [this, done, offer](const Runtime::Task<bool>& answer) {
                 if (answer.IsFaulted() || answer.IsCanceled()) {
                     done->TrySetException(answer.Error());
                     return;
                 }
                 auto& now = ElevationState();
                 // A check may have started while the question was open; the two never overlap.
                 if (!answer.Get() || now.checking || now.installing || quitting_) {
                     done->TrySetResult();
                     return;
                 }
                 now.installing = true;
                 RefreshElevationCard();
                 Runtime::Task<void> install;
                 try {
                     install = workspace_.UpdateGsudoAsync(offer, shutdownToken_);
                 } catch (...) {
                     install = Runtime::FromException(std::current_exception());
                 }
                 Ui::Then(install, this, [this, done](const Runtime::Task<void>& installed) {
                     auto& after = ElevationState();
                     const bool failed = installed.IsFaulted() || installed.IsCanceled();
                     if (!failed) {
                         after.offer.reset();
                         after.status = "gsudo " + after.services->CurrentGsudoVersion() +
                                        " wurde erfolgreich aktualisiert und geprüft.";
                     }
                     after.installing = false;
                     RefreshElevationCard();
                     // The failure reaches RunUiTask, which shows and logs it; the offer stays.
                     if (failed) {
                         done->TrySetException(installed.Error());
                     } else {
                         done->TrySetResult();
                     }
                 });
             });
    return done->GetTask();
}

} // namespace VKZ::UpdateManager
