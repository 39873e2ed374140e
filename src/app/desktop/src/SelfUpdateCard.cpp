// The self-update card, the check of the maker's update service with its one notification per new
// release, and the confirmed download and start of an offered installer.

#include "CardState.h"
#include "Failures.h"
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
    Runtime::TaskCompletionSource<void> done;
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { done.TrySetResult(); }
};

} // namespace

std::string MainWindow::ProgramVersion() {
    const std::string version = Cli::Program::VersionText();
    return version.empty() ? std::string("0.0.0") : version;
}

std::string MainWindow::ProductPageUrl() { return VKZ_PRODUCT_PAGE_URL; }

MainWindow::SelfUpdateCardState& MainWindow::SelfUpdateState() const {
    if (!selfUpdateState_) {
        selfUpdateState_ = std::make_shared<SelfUpdateCardState>();
        selfUpdateState_->services = SelfUpdateServices::Trusted();
    }
    return *selfUpdateState_;
}

void MainWindow::SetSelfUpdateServices(std::shared_ptr<SelfUpdateServices> services) {
    auto& card = SelfUpdateState();
    card.services = std::move(services);
    card.client.reset();
}

std::string MainWindow::SelfUpdateStatus() const { return SelfUpdateState().status; }

bool MainWindow::HasSelfUpdateRelease() const { return SelfUpdateState().release.has_value(); }

void MainWindow::RenderIfPreferences() {
    if (!quitting_ && currentPage_ == "Einstellungen") {
        Render();
    }
}

QWidget* MainWindow::SelfUpdateCard() {
    const auto& card = SelfUpdateState();
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(Label("VKZ Update Manager · " + ProgramVersion(), 20));
    stack->addWidget(Label(card.status, 13, "#29ABE2"));
    stack->addWidget(Label("", 13, "#A3B8CB"));
    auto* check = Button(card.busy ? "VKZ-Update wird geprüft …" : "Nach VKZ-Update suchen",
                         [this] { RunUiTask([this] { return CheckSelfUpdateAsync(); }); });
    check->setEnabled(!card.busy);
    stack->addWidget(check, 0, Qt::AlignLeft);
    if (card.release && card.client && card.client->CanInstallMsi()) {
        auto* setup = Button("Online-Setup auf der Produktseite öffnen", [this] {
            RunUiTask([] {
                if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(ProductPageUrl())))) {
                    throw Lumapak::Core::IoError("Die Produktseite konnte nicht geöffnet werden.");
                }
                return Runtime::CompletedTask();
            });
        });
        stack->addWidget(setup, 0, Qt::AlignLeft);
    }
    if (card.release && card.client && card.client->CanInstallUpdates()) {
        auto* install =
            PrimaryButton(card.busy ? "VKZ-Update wird vorbereitet …" : "VKZ-Update herunterladen und installieren",
                          [this] { RunUiTask([this] { return InstallSelfUpdateAsync(); }); });
        install->setEnabled(!card.busy);
        stack->addWidget(install, 0, Qt::AlignLeft);
    }
    return Card(content);
}

Runtime::Task<void> MainWindow::CheckSelfUpdateAsync() {
    auto& card = SelfUpdateState();
    if (card.busy || quitting_) {
        return Runtime::CompletedTask();
    }
    card.busy = true;
    const std::string previous = card.release ? card.release->ReleaseId.value_or("") : std::string();
    card.release.reset();
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    // Ends the check whatever happened: busy cleared, the preferences page rendered.
    const auto finish = [this, done] {
        SelfUpdateState().busy = false;
        RenderIfPreferences();
        done->TrySetResult();
    };
    const auto fail = [this, finish](const std::exception_ptr& error) {
        // Shutting down: the window is going, nothing to say.
        if (!(Ui::IsCancellation(error) && shutdownToken_.IsCancellationRequested())) {
            SelfUpdateState().status = "VKZ-Update konnte nicht geprüft werden. Bitte später erneut versuchen; Details "
                                       "stehen im Diagnoseprotokoll.";
            Logger::Warn(error, "CheckSelfUpdateAsync");
        }
        finish();
    };

    // The check time is recorded before the service is asked, so a failing service still waits a
    // full interval before the next check.
    {
        const auto state = workspace_.State()->Lock();
        state->LastSelfUpdateCheck = Core::VkzWorkspace::LocalNow();
    }
    Runtime::Task<void> saved;
    try {
        saved = workspace_.SaveStateAsync();
    } catch (...) {
        saved = Runtime::FromException(std::current_exception());
    }
    Ui::Then(saved, this, [this, previous, finish, fail](const Runtime::Task<void>& stored) {
        if (stored.IsFaulted() || stored.IsCanceled()) {
            fail(stored.Error());
            return;
        }
        auto& now = SelfUpdateState();
        Runtime::Task<std::optional<Trust::ServiceRelease>> check;
        try {
            if (!now.client) {
                now.client = now.services->CreateClient(Lumapak::Core::Data::CoreData::LumapakDataDirectory());
            }
            now.status = "Es wird nach einem VKZ-Update gesucht …";
            RenderIfPreferences();
            check = now.client->CheckAsync(ProgramVersion(), shutdownToken_);
        } catch (...) {
            check = Runtime::FromException<std::optional<Trust::ServiceRelease>>(std::current_exception());
        }
        Ui::Then(check, this,
                 [this, previous, finish, fail](const Runtime::Task<std::optional<Trust::ServiceRelease>>& checked) {
                     if (checked.IsFaulted() || checked.IsCanceled()) {
                         fail(checked.Error());
                         return;
                     }
                     auto& after = SelfUpdateState();
                     after.release = checked.Get();
                     if (!after.release) {
                         after.status = "VKZ Services meldet kein neueres Update.";
                     } else {
                         const std::string version = after.release->Version.value_or("");
                         if (after.client->CanInstallUpdates()) {
                             after.status = "VKZ " + version +
                                            " ist verfügbar. Download und Installation nur nach deiner Bestätigung.";
                         } else if (after.client->CanInstallMsi()) {
                             after.status = "VKZ " + version + " ist über das Online-Setup verfügbar.";
                         } else {
                             after.status =
                                 "VKZ " + version + " wurde angekündigt. Die Installation ist noch nicht freigegeben.";
                         }
                     }
                     Logger::Info("VKZ-Services-Updateprüfung erfolgreich: " + after.status, "CheckSelfUpdateAsync");
                     if (after.release && after.release->ReleaseId.value_or("") != previous &&
                         after.services->NotificationsReady()) {
                         Win32ToastNotifier::Show("VKZ Update Manager",
                                                  "VKZ " + after.release->Version.value_or("") +
                                                      " ist verfügbar. Eigenupdate in den Einstellungen öffnen.",
                                                  "self-update", std::string("self-update"),
                                                  [window = QPointer<MainWindow>(this)] {
                                                      if (MainWindow* alive = window.data()) {
                                                          Ui::Post(alive, [alive] {
                                                              alive->currentPage_ = "Einstellungen";
                                                              if (alive->isMinimized()) {
                                                                  alive->showNormal();
                                                              }
                                                              alive->BringUp();
                                                              alive->Render();
                                                          });
                                                      }
                                                  });
                     }
                     finish();
                 });
    });
    return done->GetTask();
}

Runtime::Task<void> MainWindow::InstallSelfUpdateAsync() {
    auto& card = SelfUpdateState();
    if (card.busy || !card.release || !card.client || quitting_) {
        return Runtime::CompletedTask();
    }
    const Trust::ServiceRelease release = *card.release;
    const std::shared_ptr<SelfUpdateClient> client = card.client;
    const std::string message = "Version " + release.Version.value_or("") + "\n" + release.Notes.value_or("") + "\n\n" +
                                "Der Installer wird heruntergeladen und geprüft. VKZ wird anschließend beendet. Bitte "
                                "die Schritte im Installer abschließen. Eine portable Kopie wird dadurch nicht "
                                "automatisch ersetzt.";
    auto done = std::make_shared<Runtime::TaskCompletionSource<void>>();
    const auto finish = [this, done](const std::exception_ptr& error) {
        auto& now = SelfUpdateState();
        if (error) {
            now.status = "VKZ-Update wurde nicht gestartet: " + Logger::Redact(Ui::MessageOf(error));
            now.release.reset();
        }
        now.busy = false;
        RenderIfPreferences();
        // The failure also reaches RunUiTask, which shows it in the status line and logs it.
        if (error) {
            done->TrySetException(error);
        } else {
            done->TrySetResult();
        }
    };
    Ui::Then(ConfirmAsync("VKZ-Eigenupdate starten", message, true), this,
             [this, done, release, client, finish](const Runtime::Task<bool>& answer) {
                 if (answer.IsFaulted() || answer.IsCanceled()) {
                     done->TrySetException(answer.Error());
                     return;
                 }
                 // A check may have started while the question was open.
                 if (!answer.Get() || SelfUpdateState().busy || quitting_) {
                     done->TrySetResult();
                     return;
                 }
                 SelfUpdateState().busy = true;
                 Render();
                 Runtime::Task<std::filesystem::path> download;
                 try {
                     download = client->DownloadAsync(release, shutdownToken_);
                 } catch (...) {
                     download = Runtime::FromException<std::filesystem::path>(std::current_exception());
                 }
                 Ui::Then(download, this,
                          [this, release, client, finish](const Runtime::Task<std::filesystem::path>& downloaded) {
                              if (downloaded.IsFaulted() || downloaded.IsCanceled()) {
                                  finish(downloaded.Error());
                                  return;
                              }
                              const std::filesystem::path installer = downloaded.Get();
                              const auto launch = [this, release, client, installer, token = shutdownToken_] {
                                  return Runtime::Run(
                                      [window = QPointer<MainWindow>(this), release, client, installer, token] {
                                          auto process =
                                              client->LaunchAsync(release, installer, ProgramVersion(), token).Get();
                                          // The program ends while the installer runs.
                                          auto quit = std::make_shared<Completion>();
                                          const auto quitDone = quit->done.GetTask();
                                          if (MainWindow* alive = window.data()) {
                                              Ui::Post(alive, [alive, quit] { alive->Quit(); });
                                          }
                                          quit.reset();
                                          quitDone.Get();
                                          process.reset();
                                      });
                              };
                              Runtime::Task<void> started;
                              try {
                                  started = workspace_.BeginSelfUpdateAsync(launch);
                              } catch (...) {
                                  started = Runtime::FromException(std::current_exception());
                              }
                              Ui::Then(started, this, [finish](const Runtime::Task<void>& begun) {
                                  finish(begun.IsFaulted() || begun.IsCanceled() ? begun.Error() : nullptr);
                              });
                          });
             });
    return done->GetTask();
}

} // namespace VKZ::UpdateManager
