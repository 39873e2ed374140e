// The elevation card, the gsudo check and the confirmed install of an offered gsudo release.

#include "Failures.h"
#include "GsudoCard.h"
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

// Creates the card on the first call, whichever forwarding method makes it, so asking for the
// status alone is enough. The const_cast is needed because this const getter hands the card a
// window it must be able to change: the card renders it and starts tasks on it.
GsudoCard& MainWindow::Gsudo() const {
    if (!gsudoCard_) {
        gsudoCard_ = std::make_unique<GsudoCard>(const_cast<MainWindow&>(*this));
    }
    return *gsudoCard_;
}

// Takes effect from the next use of the services. A check already running goes on with its own
// task, but its continuation reads the installed version from the new services.
void MainWindow::SetElevationServices(std::shared_ptr<ElevationServices> services) {
    Gsudo().SetServices(std::move(services));
}

// True from the check that found a release until an install succeeds or a later check finds none.
// A failed check or install leaves it true.
bool MainWindow::HasGsudoOffer() const { return Gsudo().Offer().has_value(); }

std::string MainWindow::GsudoStatus() const { return Gsudo().Status(); }

QWidget* MainWindow::ElevationCard() { return Gsudo().Build(); }

Runtime::Task<void> MainWindow::CheckGsudoAsync() { return Gsudo().CheckAsync(); }

// The default services stand until SetServices replaces them. They must not be null, since Build
// and CheckAsync dereference them untested.
GsudoCard::GsudoCard(MainWindow& window) : window_(window), services_(MainWindow::ElevationServices::Trusted()) {}

// Builds a snapshot: nothing in the widget follows later changes of the state, so each change of a
// flag or text needs RefreshElevationCard after it.
QWidget* GsudoCard::Build() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(
        Label(offer_ ? "Ein Update für deinen Administrator-Helper" : "Administratoraktionen · gsudo", 20));
    stack->addWidget(Label(services_->ElevationStatus(), 13, "#A3B8CB"));
    stack->addWidget(Label(status_, 13, "#29ABE2"));
    // Both buttons share this, so a running check also disables the install and the other way
    // round. CheckAsync and InstallAsync test the flags again because a call can come from
    // elsewhere than the buttons.
    const bool idle = !checking_ && !installing_;
    if (offer_) {
        auto* install =
            PrimaryButton(installing_ ? "gsudo wird aktualisiert …" : "gsudo auf " + offer_->Version + " aktualisieren",
                          [this] { window_.RunUiTask([this] { return InstallAsync(); }); });
        install->setEnabled(idle);
        stack->addWidget(install, 0, Qt::AlignLeft);
    }
    // The task can be dropped here: CheckAsync turns a failure into the status text and its task
    // ends without an error. The install does pass errors on and so needs RunUiTask.
    auto* check = Button(checking_ ? "Prüfung läuft …" : "gsudo erneut prüfen", [this] { CheckAsync(); });
    check->setEnabled(idle);
    stack->addWidget(check, 0, Qt::AlignLeft);
    return Card(content);
}

// Both flows call this twice, after setting their flag and after clearing it. The second call can
// come while the window is closing, when nothing is rendered any more.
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

// A call during a check or an install returns a finished task at once; it does not wait for the
// running one. An earlier offer stays in place until the new answer is there.
Runtime::Task<void> GsudoCard::CheckAsync() {
    if (checking_ || installing_ || window_.IsQuitting()) {
        return Runtime::CompletedTask();
    }
    // Set before the refresh, so the card is built with its buttons disabled.
    checking_ = true;
    status_ = "Neue gsudo-Version wird geprüft …";
    window_.RefreshElevationCard();

    Runtime::Task<std::optional<Trust::GsudoUpdateOffer>> check;
    // The services may throw before they return a task. Such an error becomes a failed task, so
    // the continuation below still runs and clears checking_; otherwise both buttons would stay
    // disabled and later checks would return at once.
    try {
        check = services_->CheckGsudoAsync(services_->CurrentGsudoVersion(), window_.ShutdownToken());
    } catch (...) {
        check = Runtime::FromException<std::optional<Trust::GsudoUpdateOffer>>(std::current_exception());
    }
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    Ui::Then(check, &window_, [this, done](const Runtime::Task<std::optional<Trust::GsudoUpdateOffer>>& checked) {
        if (checked.IsFaulted() || checked.IsCanceled()) {
            const auto error = checked.Error();
            // Shutting down: the window is going, nothing to say.
            if (!(Ui::IsCancellation(error) && window_.ShutdownToken().IsCancellationRequested())) {
                // A cancellation without a requested shutdown also counts as a failed check.
                // offer_ is left alone, so a release found earlier can still be installed.
                status_ = "Die gsudo-Version konnte nicht geprüft werden. Du kannst die Prüfung erneut starten.";
                Logger::Warn(error, "CheckGsudoAsync");
            }
        } else {
            // Overwrites also with an empty answer, which withdraws an earlier offer.
            offer_ = checked.Get();
            status_ = offer_
                          ? "gsudo " + offer_->Version + " ist verfügbar. Aktualisierung nur nach deiner Bestätigung."
                          : "gsudo " + services_->CurrentGsudoVersion() + " ist auf dem aktuellen stabilen Stand.";
            Logger::Info("gsudo startup/manual check: " + status_, "CheckGsudoAsync");
        }
        // The flag falls before the refresh, which enables the buttons again, and the task ends
        // last, so whoever waits for it finds the final state.
        checking_ = false;
        window_.RefreshElevationCard();
        done->TrySetResult();
    });
    return done->GetTask();
}

Runtime::Task<void> GsudoCard::InstallAsync() {
    if (!offer_ || checking_ || installing_ || window_.IsQuitting()) {
        return Runtime::CompletedTask();
    }
    // A copy, because a check may replace or clear offer_ while the question is open. What gets
    // installed is the release the user read about and confirmed.
    const Trust::GsudoUpdateOffer offer = *offer_;
    const std::string message =
        "gsudo " + services_->CurrentGsudoVersion() + " → " + offer.Version + "\n\nOriginalquelle: " + offer.Url +
        "\n\nDownload-Hash, Herstellersignatur und Version werden geprüft. Die Original-Lizenz wird übernommen. Die "
        "bisherige Kopie bleibt erhalten. Keine systemweite Installation und kein PATH-Eintrag.";
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    Ui::Then(window_.ConfirmAsync("gsudo aktualisieren", message, true), &window_,
             [this, done, offer](const Runtime::Task<bool>& answer) {
                 // A failed question goes to the caller; installing_ is not set yet, so there is
                 // nothing to take back.
                 if (answer.IsFaulted() || answer.IsCanceled()) {
                     done->TrySetException(answer.Error());
                     return;
                 }
                 // A check may have started while the question was open; the two never overlap.
                 if (!answer.Get() || checking_ || installing_ || window_.IsQuitting()) {
                     done->TrySetResult();
                     return;
                 }
                 installing_ = true;
                 window_.RefreshElevationCard();
                 Runtime::Task<void> install;
                 // As in CheckAsync, an error thrown at once takes the path of a failed task, so
                 // installing_ is cleared in either case.
                 try {
                     install = window_.Workspace().UpdateGsudoAsync(offer, window_.ShutdownToken());
                 } catch (...) {
                     install = Runtime::FromException(std::current_exception());
                 }
                 Ui::Then(install, &window_, [this, done](const Runtime::Task<void>& installed) {
                     const bool failed = installed.IsFaulted() || installed.IsCanceled();
                     if (!failed) {
                         offer_.reset();
                         // The version is read anew here, after the install, and not taken from
                         // the offer.
                         status_ = "gsudo " + services_->CurrentGsudoVersion() +
                                   " wurde erfolgreich aktualisiert und geprüft.";
                     }
                     installing_ = false;
                     window_.RefreshElevationCard();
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
