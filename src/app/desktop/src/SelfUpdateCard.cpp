// The self-update card, the check of the maker's update service with its one notification per new
// release, and the confirmed download and start of an offered installer.

#include "Failures.h"
#include "SelfUpdateCardObject.h"
#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Process.h"
#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef VKZ_PRODUCT_PAGE_URL
#error "the build gives the product page's address as VKZ_PRODUCT_PAGE_URL"
#endif

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

namespace {

// Ends its task when the last holder lets go: a hand-over to a window that is gone by then still
// ends the wait.
struct Completion {
    // Handed out as a task before the wait starts; the destructor is what completes it.
    Runtime::TaskCompletionSource<void> done;
    Completion() = default;
    // Not copyable, because each copy would run the destructor and could end the wait while other
    // holders are still at work. It is shared through a shared_ptr instead.
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { done.TrySetResult(); }
};

} // namespace

// An empty version text becomes "0.0.0", so the card's heading, the update check and the installer
// launch all get a version to work with.
std::string MainWindow::ProgramVersion() {
    const std::string version = Cli::Program::VersionText();
    return version.empty() ? std::string("0.0.0") : version;
}

std::string MainWindow::ProductPageUrl() { return VKZ_PRODUCT_PAGE_URL; }

// Makes the card object on first use, so a window that is never asked about self-updates builds
// none. The method is const for the status getters, while the card needs a window it can render
// and question, hence the const_cast. Nothing guards the creation, so calls must stay on the UI
// thread.
SelfUpdateCardObject& MainWindow::SelfUpdate() const {
    if (!selfUpdateCard_) {
        selfUpdateCard_ = std::make_unique<SelfUpdateCardObject>(const_cast<MainWindow&>(*this));
    }
    return *selfUpdateCard_;
}

void MainWindow::SetSelfUpdateServices(std::shared_ptr<SelfUpdateServices> services) {
    SelfUpdate().SetServices(std::move(services));
}

std::string MainWindow::SelfUpdateStatus() const { return SelfUpdate().Status(); }

bool MainWindow::HasSelfUpdateRelease() const { return SelfUpdate().HasRelease(); }

QWidget* MainWindow::SelfUpdateCard() { return SelfUpdate().Build(); }

Runtime::Task<void> MainWindow::CheckSelfUpdateAsync() { return SelfUpdate().CheckAsync(); }

// The page is chosen before Render, which builds what currentPage_ names. showNormal is limited to
// a minimized window, because on a maximized one it would undo the maximizing.
void MainWindow::OpenPreferences() {
    currentPage_ = "Einstellungen";
    if (isMinimized()) {
        showNormal();
    }
    BringUp();
    Render();
}

// No client is made here; the first check makes it from services_, which leaves time for
// SetServices to replace them.
SelfUpdateCardObject::SelfUpdateCardObject(MainWindow& window)
    : window_(window), services_(MainWindow::SelfUpdateServices::Trusted()) {}

// Dropping the client makes the next check create one from the new services. Until then client_ is
// null, so Build leaves out both update buttons and InstallAsync returns at once, even if release_
// still holds an offer.
void SelfUpdateCardObject::SetServices(std::shared_ptr<MainWindow::SelfUpdateServices> services) {
    services_ = std::move(services);
    client_.reset();
}

// Skips the render while quitting or when another page is shown. Nothing is lost by that, since
// status_, release_ and busy_ stay in this object and Build reads them the next time the card is
// made.
void SelfUpdateCardObject::RenderIfPreferences() {
    if (!window_.IsQuitting() && window_.CurrentPage() == "Einstellungen") {
        window_.Render();
    }
}

// Builds a new widget tree from the current state and keeps no pointer into it. A later change of
// status_, busy_ or release_ therefore becomes visible through a new render, not by itself. The
// returned card has no parent yet; the caller has to place it in a layout.
QWidget* SelfUpdateCardObject::Build() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(Label("VKZ Update Manager · " + MainWindow::ProgramVersion(), 20));
    stack->addWidget(Label(status_, 13, "#29ABE2"));
    stack->addWidget(Label("", 13, "#A3B8CB"));
    // Text and enabled state both come from busy_ at build time. A click on an outdated button
    // does no harm to a running check, because CheckAsync tests busy_ again.
    auto* check = Button(busy_ ? "VKZ-Update wird geprüft …" : "Nach VKZ-Update suchen",
                         [this] { window_.RunUiTask([this] { return CheckAsync(); }); });
    check->setEnabled(!busy_);
    stack->addWidget(check, 0, Qt::AlignLeft);
    // The two offers are independent: a client that can do both gets both buttons. This one just
    // opens the product page, so it stays enabled while busy_ is set.
    if (release_ && client_ && client_->CanInstallMsi()) {
        auto* setup = Button("Online-Setup auf der Produktseite öffnen", [this] {
            window_.RunUiTask([] {
                // openUrl reports failure by returning false; throwing turns that into a failure
                // RunUiTask can handle like the others.
                if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(MainWindow::ProductPageUrl())))) {
                    throw Lumapak::Core::IoError("Die Produktseite konnte nicht geöffnet werden.");
                }
                return Runtime::CompletedTask();
            });
        });
        stack->addWidget(setup, 0, Qt::AlignLeft);
    }
    if (release_ && client_ && client_->CanInstallUpdates()) {
        auto* install =
            PrimaryButton(busy_ ? "VKZ-Update wird vorbereitet …" : "VKZ-Update herunterladen und installieren",
                          [this] { window_.RunUiTask([this] { return InstallAsync(); }); });
        install->setEnabled(!busy_);
        stack->addWidget(install, 0, Qt::AlignLeft);
    }
    return Card(content);
}

// Saves the check time, asks the service, then updates status_ and release_, each step continuing
// from the one before. The returned task ends normally even when the check fails: the failure is
// told through status_ and the log. A call made while busy_ is set returns a completed task and
// does not wait for the running check.
Runtime::Task<void> SelfUpdateCardObject::CheckAsync() {
    if (busy_ || window_.IsQuitting()) {
        return Runtime::CompletedTask();
    }
    busy_ = true;
    // Taken before release_ is cleared, to tell a new release from the one already known. With
    // "r1" known, finding "r1" again stays silent, while "r2" brings a notification.
    const std::string previous = release_ ? release_->ReleaseId.value_or("") : std::string();
    // With no release held, the update buttons vanish and InstallAsync refuses to start until this
    // check has brought a result.
    release_.reset();
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    // Ends the check whatever happened: busy cleared, the preferences page rendered.
    const auto finish = [this, done] {
        // busy_ is cleared before the render, otherwise the new buttons would be built disabled.
        // The task ends last, so whoever waits for it finds the final state.
        busy_ = false;
        RenderIfPreferences();
        done->TrySetResult();
    };
    // Stays silent just when both hold: the error is a cancellation and the window is shutting
    // down. A cancellation at another time is reported as a failed check.
    const auto fail = [this, finish](const std::exception_ptr& error) {
        // Shutting down: the window is going, nothing to say.
        if (!(Ui::IsCancellation(error) && window_.ShutdownToken().IsCancellationRequested())) {
            status_ = "VKZ-Update konnte nicht geprüft werden. Bitte später erneut versuchen; Details "
                      "stehen im Diagnoseprotokoll.";
            Logger::Warn(error, "CheckSelfUpdateAsync");
        }
        finish();
    };

    // The check time is recorded before the service is asked, so a failing service still waits a
    // full interval before the next check.
    {
        // The inner block releases the state's lock before the save starts, so it is not held
        // across the asynchronous steps.
        const auto state = window_.Workspace().State()->Lock();
        state->LastSelfUpdateCheck = Core::VkzWorkspace::LocalNow();
    }
    Runtime::Task<void> saved;
    // A call that throws at once is turned into a faulted task, so both kinds of failure reach the
    // same continuation. If the exception escaped here, busy_ would stay true and later checks and
    // installs would return without doing anything.
    try {
        saved = window_.Workspace().SaveStateAsync();
    } catch (...) {
        saved = Runtime::FromException(std::current_exception());
    }
    Ui::Then(saved, &window_, [this, previous, finish, fail](const Runtime::Task<void>& stored) {
        // When the check time cannot be saved, the check ends here and the service is not asked.
        if (stored.IsFaulted() || stored.IsCanceled()) {
            fail(stored.Error());
            return;
        }
        Runtime::Task<std::optional<Trust::ServiceRelease>> check;
        try {
            // Creating the client belongs inside the try, so a failure there ends the check
            // through fail as well. Once made, the client is kept for later checks and for the
            // install flow.
            if (!client_) {
                client_ = services_->CreateClient(Lumapak::Core::Data::CoreData::LumapakDataDirectory());
            }
            // This render is the first to show busy_ as well, so the card changes to its searching
            // state before the request begins.
            status_ = "Es wird nach einem VKZ-Update gesucht …";
            RenderIfPreferences();
            check = client_->CheckAsync(MainWindow::ProgramVersion(), window_.ShutdownToken());
        } catch (...) {
            check = Runtime::FromException<std::optional<Trust::ServiceRelease>>(std::current_exception());
        }
        Ui::Then(check, &window_,
                 [this, previous, finish, fail](const Runtime::Task<std::optional<Trust::ServiceRelease>>& checked) {
                     // release_ stays empty after a failure, so no earlier offer can be installed
                     // from the card.
                     if (checked.IsFaulted() || checked.IsCanceled()) {
                         fail(checked.Error());
                         return;
                     }
                     release_ = checked.Get();
                     if (!release_) {
                         status_ = "VKZ Services meldet kein neueres Update.";
                     } else {
                         const std::string version = release_->Version.value_or("");
                         // The order matters for a client that can do both: the direct download is
                         // named first and the online setup is the fallback. If neither is
                         // possible, the release is just announced, and Build shows no button for
                         // it.
                         if (client_->CanInstallUpdates()) {
                             status_ = "VKZ " + version +
                                       " ist verfügbar. Download und Installation nur nach deiner Bestätigung.";
                         } else if (client_->CanInstallMsi()) {
                             status_ = "VKZ " + version + " ist über das Online-Setup verfügbar.";
                         } else {
                             status_ =
                                 "VKZ " + version + " wurde angekündigt. Die Installation ist noch nicht freigegeben.";
                         }
                     }
                     Logger::Info("VKZ-Services-Updateprüfung erfolgreich: " + status_, "CheckSelfUpdateAsync");
                     // Needs a release, an id that differs from the one known before this check,
                     // and services that are ready to notify. The id is compared rather than the
                     // version text.
                     if (release_ && release_->ReleaseId.value_or("") != previous && services_->NotificationsReady()) {
                         Win32ToastNotifier::Show("VKZ Update Manager",
                                                  "VKZ " + release_->Version.value_or("") +
                                                      " ist verfügbar. Eigenupdate in den Einstellungen öffnen.",
                                                  "self-update", std::string("self-update"),
                                                  [window = QPointer<MainWindow>(&window_)] {
                                                      if (MainWindow* alive = window.data()) {
                                                          Ui::Post(alive, [alive] { alive->OpenPreferences(); });
                                                      }
                                                  });
                     }
                     finish();
                 });
    });
    return done->GetTask();
}

// Asks for confirmation, downloads the installer and lets the workspace start it. Unlike
// CheckAsync, a failure is also passed to the caller through the returned task. Without a release
// or a client, or while busy_ is set, it returns a completed task and asks nothing.
Runtime::Task<void> SelfUpdateCardObject::InstallAsync() {
    if (busy_ || !release_ || !client_ || window_.IsQuitting()) {
        return Runtime::CompletedTask();
    }
    // Release and client are copied, because a check or SetServices can replace the members while
    // the question is open. What gets downloaded and launched is then still what the user was
    // asked about.
    const Trust::ServiceRelease release = *release_;
    const std::shared_ptr<MainWindow::SelfUpdateClient> client = client_;
    const std::string message = "Version " + release.Version.value_or("") + "\n" + release.Notes.value_or("") + "\n\n" +
                                "Der Installer wird heruntergeladen und geprüft. VKZ wird anschließend beendet. Bitte "
                                "die Schritte im Installer abschließen. Eine portable Kopie wird dadurch nicht "
                                "automatisch ersetzt.";
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    // Ends the flow once busy_ has been set. After an error the release is dropped, so its buttons
    // stay away until a new check finds it again. The message goes through Redact before it
    // appears on the card.
    const auto finish = [this, done](const std::exception_ptr& error) {
        if (error) {
            status_ = "VKZ-Update wurde nicht gestartet: " + Logger::Redact(Ui::MessageOf(error));
            release_.reset();
        }
        busy_ = false;
        RenderIfPreferences();
        // The failure also reaches RunUiTask, which shows it in the status line and logs it.
        if (error) {
            done->TrySetException(error);
        } else {
            done->TrySetResult();
        }
    };
    Ui::Then(window_.ConfirmAsync("VKZ-Eigenupdate starten", message, true), &window_,
             [this, done, release, client, finish](const Runtime::Task<bool>& answer) {
                 if (answer.IsFaulted() || answer.IsCanceled()) {
                     // Completes the task directly instead of through finish: busy_ is not set by
                     // this flow yet, and finish would clear a busy_ that belongs to a check
                     // started meanwhile.
                     done->TrySetException(answer.Error());
                     return;
                 }
                 // A check may have started while the question was open.
                 if (!answer.Get() || busy_ || window_.IsQuitting()) {
                     // Declining counts as a normal end, not as a failure, and the release stays
                     // on offer.
                     done->TrySetResult();
                     return;
                 }
                 // Set after the confirmation rather than before it, so an open question does not
                 // block checks. From here on each way out must go through finish, which clears it
                 // again.
                 busy_ = true;
                 window_.Render();
                 Runtime::Task<std::filesystem::path> download;
                 try {
                     download = client->DownloadAsync(release, window_.ShutdownToken());
                 } catch (...) {
                     download = Runtime::FromException<std::filesystem::path>(std::current_exception());
                 }
                 Ui::Then(
                     download, &window_,
                     [this, release, client, finish](const Runtime::Task<std::filesystem::path>& downloaded) {
                         if (downloaded.IsFaulted() || downloaded.IsCanceled()) {
                             finish(downloaded.Error());
                             return;
                         }
                         const std::filesystem::path installer = downloaded.Get();
                         // Handed to the workspace, which calls it when it starts the self-update.
                         // The shutdown token is taken here, so the work inside Run needs the
                         // window just for the Quit hand-over.
                         const auto launch = [this, release, client, installer, token = window_.ShutdownToken()] {
                             // The body blocks twice on Get, so it must not occupy the UI thread:
                             // the posted Quit needs that thread to run. It holds the window as a
                             // QPointer and release, client and installer as copies, not this
                             // object.
                             return Runtime::Run([window = QPointer<MainWindow>(&window_), release, client, installer,
                                                  token] {
                                 // If the launch fails, the exception leaves here before Quit is
                                 // posted, so the program keeps running and finish reports the
                                 // error.
                                 auto process =
                                     client->LaunchAsync(release, installer, MainWindow::ProgramVersion(), token).Get();
                                 // The program ends while the installer runs.
                                 auto quit = std::make_shared<Completion>();
                                 const auto quitDone = quit->done.GetTask();
                                 if (MainWindow* alive = window.data()) {
                                     Ui::Post(alive, [alive, quit] { alive->Quit(); });
                                 }
                                 // Gives up this side's hold, leaving the posted call as the last
                                 // holder. The wait below ends once that call has run or been
                                 // discarded; if the window was already gone, it ends at once.
                                 // Without this reset the code would wait for an object it keeps
                                 // alive itself.
                                 quit.reset();
                                 quitDone.Get();
                                 // The installer's process object is held until the wait for Quit
                                 // is over.
                                 process.reset();
                             });
                         };
                         Runtime::Task<void> started;
                         try {
                             started = window_.Workspace().BeginSelfUpdateAsync(launch);
                         } catch (...) {
                             started = Runtime::FromException(std::current_exception());
                         }
                         Ui::Then(started, &window_, [finish](const Runtime::Task<void>& begun) {
                             // A null error is finish's sign of success.
                             finish(begun.IsFaulted() || begun.IsCanceled() ? begun.Error() : nullptr);
                         });
                     });
             });
    return done->GetTask();
}

} // namespace VKZ::UpdateManager
