// The self-update card over a fake update-service client: the check's texts by what the client may
// install, the check time saved before the service is asked, one notification per new release and
// its click, the product page, and the install flow with its refusal while a package action runs.

#include "CardWindowSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Trust = VKZ::UpdateManager::Trust;
using VKZ::UpdateManager::MainWindow;
using VkzDesktopTest::Release;

} // namespace

// Records the addresses the desktop services are asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices finds this by the name "Open" through Qt's meta-object, so it must stay a
    // slot taking a QUrl. A renamed slot would still compile and fail only when a link is opened.
    void Open(const QUrl& url) { opened.push_back(url); }
};

namespace {

class SelfUpdateCard : public VkzDesktopTest::CardWindowFixture {
protected:
    void SetUp() override {
        OpenCardWindow();
        // The page is built from the card alone, so the texts read from it are the card's and can
        // be compared as a whole list. The builder is set before the page is opened.
        window_->SetPageBuilder("Einstellungen",
                                [](MainWindow& window, QVBoxLayout& host) { host.addWidget(window.SelfUpdateCard()); });
        window_->Navigate("Einstellungen");
    }

    std::vector<std::string> Card() const { return Texts(Page()); }
    VkzDesktopTest::FakeSelfUpdateClient& Client() const { return *selfUpdates_->client; }
    // Starts a check and answers it with the release or the failure.
    void Check(std::optional<Trust::ServiceRelease> release, std::exception_ptr error = nullptr) {
        // The task stays open until the fake client's pending request is answered, so the test
        // decides when and how the check ends. A given error wins over the release; an empty
        // release without an error means that nothing newer exists.
        const auto check = window_->CheckSelfUpdateAsync();
        // The service is asked once the check time is saved.
        ASSERT_TRUE(PumpUntil([&] { return Client().check != nullptr; }));
        if (error) {
            Client().check->source.SetException(error);
        } else {
            Client().check->source.SetResult(std::move(release));
        }
        ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
        // Drops the answered request. Otherwise the next check's wait would find the old one and
        // end before the service was asked again.
        Client().check.reset();
    }
    // Counts the notifications since the start of the test, not those of the last check.
    std::size_t Toasts() const { return notifications_->shown.size(); }
};

const std::string Title = "VKZ Update Manager · " + MainWindow::ProgramVersion();

TEST_F(SelfUpdateCard, TheCheckShowsWhatTheClientMayDoWithTheRelease) {
    EXPECT_EQ(Card(), (std::vector<std::string>{Title, "VKZ-Updateprüfung bereit.", "Nach VKZ-Update suchen"}));
    struct Case {
        std::optional<Trust::ServiceRelease> release;
        bool installs, msi;
        std::vector<std::string> card;
    };
    // The two flags choose the text and the buttons. Both set offer the online setup and the
    // install, msi alone only the online setup, and neither leaves the announcement with no way to
    // install. Without a release the flags change nothing: both are set in the first case, and
    // only the search button shows.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, true, true, {Title, "VKZ Services meldet kein neueres Update.", "Nach VKZ-Update suchen"}},
             {Release("r1"),
              true,
              true,
              {Title, "VKZ 1.1.0 ist verfügbar. Download und Installation nur nach deiner Bestätigung.",
               "Nach VKZ-Update suchen", "Online-Setup auf der Produktseite öffnen",
               "VKZ-Update herunterladen und installieren"}},
             {Release("r2"),
              false,
              true,
              {Title, "VKZ 1.1.0 ist über das Online-Setup verfügbar.", "Nach VKZ-Update suchen",
               "Online-Setup auf der Produktseite öffnen"}},
             {Release("r3"),
              false,
              false,
              {Title, "VKZ 1.1.0 wurde angekündigt. Die Installation ist noch nicht freigegeben.",
               "Nach VKZ-Update suchen"}},
         }) {
        SCOPED_TRACE(c.card[1]);
        Client().canInstallUpdates = c.installs;
        Client().canInstallMsi = c.msi;
        // Started by hand and not through Check, so that the card can be read while the request is
        // still open.
        const auto check = window_->CheckSelfUpdateAsync();
        ASSERT_TRUE(PumpUntil([&] { return Client().check != nullptr; }));
        EXPECT_EQ(Card(), (std::vector<std::string>{Title, "Es wird nach einem VKZ-Update gesucht …",
                                                    "VKZ-Update wird geprüft …"}));
        EXPECT_FALSE(ButtonOf(Page(), "VKZ-Update wird geprüft …")->isEnabled());
        // The task comes back completed while the first check is still open. The count of four
        // requests below, for eight calls, confirms that these second calls never reached the
        // service.
        EXPECT_TRUE(window_->CheckSelfUpdateAsync().IsCompleted()) << "a second check does nothing";
        Client().check->source.SetResult(c.release);
        ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
        Client().check.reset();
        EXPECT_EQ(Card(), c.card);
        EXPECT_TRUE(Logged("VKZ-Services-Updateprüfung erfolgreich: " + c.card[1]));
    }
    EXPECT_EQ(Client().checkedWith.size(), 4U);
    EXPECT_EQ(Client().checkedWith.front(), MainWindow::ProgramVersion());
    EXPECT_EQ(selfUpdates_->created.size(), 1U) << "one client, made on the first check";
}

TEST_F(SelfUpdateCard, TheCheckTimeIsSavedBeforeTheServiceIsAskedAlsoWhenTheCheckFails) {
    std::optional<Lumapak::Core::Text::DateTimeOffset> stored;
    // Runs at the moment the service is asked and loads the state through a store of its own, so
    // the time must already be in the file and not just in the workspace's memory.
    Client().onCheck = [&] { stored = Core::StateStore(workspace_->Store().Directory()).Load().LastSelfUpdateCheck; };
    Check(std::nullopt, std::make_exception_ptr(Lumapak::Core::IoError("Netzwerk nicht erreichbar")));
    ASSERT_TRUE(stored.has_value()) << "the file held the time when the service was asked";
    // An exact match, so the clock must not move between the save and this line.
    EXPECT_EQ(*stored, Core::VkzWorkspace::LocalNow());
    // The card shows a general text, while the cause goes to the log alone.
    EXPECT_EQ(window_->SelfUpdateStatus(), "VKZ-Update konnte nicht geprüft werden. Bitte später erneut versuchen; "
                                           "Details stehen im Diagnoseprotokoll.");
    EXPECT_TRUE(Logged("Netzwerk nicht erreichbar"));
    // The failure does not take the saved time back, so the next interval counts from a failed
    // check as it does from a good one.
    EXPECT_EQ(Core::StateStore(workspace_->Store().Directory()).Load().LastSelfUpdateCheck, stored);
}

TEST_F(SelfUpdateCard, ANewReleaseIsAnnouncedOnceAndAgainAfterAFailedCheckCleared) {
    // The last field is the total after the step, not the number it adds.
    struct Step {
        std::optional<Trust::ServiceRelease> release;
        bool fails;
        bool ready;
        std::size_t toasts;
    };
    // The total runs 1, 1, 1, 2, 2. The same release stays silent as long as it is known; the
    // failed check forgets it, so its return counts as new. The last release is new too, but
    // cannot be announced.
    for (const Step& step : std::vector<Step>{
             {Release("r1"), false, true, 1},
             {Release("r1"), false, true, 1}, // the same release again
             {std::nullopt, true, true, 1}, // clears the release
             {Release("r1"), false, true, 2},
             {Release("r2", "1.2.0"), false, false, 2}, // no notification identity
         }) {
        SCOPED_TRACE(Toasts());
        selfUpdates_->notificationsReady = step.ready;
        Check(step.release, step.fails ? std::make_exception_ptr(Lumapak::Core::IoError("aus")) : nullptr);
        EXPECT_EQ(Toasts(), step.toasts);
        // A release is kept even when it could not be announced, and a failed check leaves none.
        EXPECT_EQ(window_->HasSelfUpdateRelease(), step.release.has_value() && !step.fails);
    }
    EXPECT_EQ(window_->SelfUpdateStatus(), "VKZ 1.2.0 wurde angekündigt. Die Installation ist noch nicht freigegeben.");
    // The last step raised no notification, so the newest one still names 1.1.0 while the status
    // already names 1.2.0.
    const auto& toast = notifications_->shown.back();
    EXPECT_EQ(toast.Title, "VKZ Update Manager");
    EXPECT_EQ(toast.Body, "VKZ 1.1.0 ist verfügbar. Eigenupdate in den Einstellungen öffnen.");
    EXPECT_TRUE(toast.DefaultAction);
}

TEST_F(SelfUpdateCard, ClickingTheNotificationOpensThePreferences) {
    Check(Release("r1"));
    // Another page and a minimized window, so that the click has both to change.
    window_->Navigate("Übersicht");
    window_->showMinimized();
    notifications_->Tell(notifications_->LastId(), VKZ::UpdateManager::INotificationServer::Outcome::Activated);
    ASSERT_TRUE(PumpUntil([&] { return window_->CurrentPage() == "Einstellungen"; }));
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(Card()[0], Title) << "rendered";
}

TEST_F(SelfUpdateCard, TheOnlineSetupButtonOpensTheProductPage) {
    UrlRecorder recorder;
    // The handler holds for the whole process and points at a local object. It is removed before
    // the first assertion, because a failing ASSERT leaves the test at once and would leave the
    // handler pointing at a recorder that is gone.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    // Set before the check, because the card is drawn with its buttons when the check ends.
    Client().canInstallMsi = true;
    Check(Release("r1"));
    ButtonOf(Page(), "Online-Setup auf der Produktseite öffnen")->click();
    QApplication::processEvents();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.opened.size(), 1U);
    EXPECT_EQ(recorder.opened[0].toString().toStdString(), MainWindow::ProductPageUrl());
    EXPECT_NE(MainWindow::ProductPageUrl().find("/produkte/vkz-updatemanager/"), std::string::npos);
}

class SelfUpdateInstall : public SelfUpdateCard {
protected:
    // Each install test starts with release r1 found and allowed to install. The online setup is
    // not switched on, so the card's fourth text is the install button.
    void SetUp() override {
        SelfUpdateCard::SetUp();
        Client().canInstallUpdates = true;
        Check(Release("r1"));
    }
    void ClickInstall() {
        QPushButton* install = ButtonOf(Page(), "VKZ-Update herunterladen und installieren");
        ASSERT_NE(install, nullptr);
        install->click();
    }
    // Comes after the dialog was confirmed. It waits for the download request, looks at the card
    // while that is open, and then answers it with a path.
    void DownloadAnswers() {
        ASSERT_TRUE(PumpUntil([&] { return Client().download != nullptr; }));
        // Title, status and search button take places 0 to 2, so place 3 is the install button,
        // now with its busy text. With the online setup offered as well, that button would stand
        // here instead.
        EXPECT_EQ(Card()[3], "VKZ-Update wird vorbereitet …");
        EXPECT_FALSE(ButtonOf(Page(), "VKZ-Update wird vorbereitet …")->isEnabled());
        // The search button is locked too, so no check can change the release during the install.
        EXPECT_FALSE(ButtonOf(Page(), "VKZ-Update wird geprüft …")->isEnabled());
        // The fake only passes the path on, and the test compares it with what was launched; no
        // such file is needed.
        Client().download->source.SetResult(std::filesystem::path("/staging/vkz-1.1.0.exe"));
    }
};

TEST_F(SelfUpdateInstall, ConfirmedItDownloadsLaunchesAndQuits) {
    ClickInstall();
    QDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("VKZ-Eigenupdate starten"));
    const auto texts = Texts(*dialog);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Version 1.1.0\nSchnellere Prüfung.\n\nDer Installer wird heruntergeladen und geprüft. VKZ "
                        "wird anschließend beendet. Bitte die Schritte im Installer abschließen. Eine portable Kopie "
                        "wird dadurch nicht automatisch ersetzt."),
              texts.end());
    Answer("Bestätigen & fortfahren");
    DownloadAnswers();
    // The shutdown request is the last step of the flow, so the launch can be counted without a
    // further wait.
    ASSERT_TRUE(PumpUntil([&] { return !shutdowns_.empty(); }));
    EXPECT_TRUE(window_->IsQuitting());
    ASSERT_EQ(Client().launches.size(), 1U);
    EXPECT_EQ(Client().launches[0].release, Release("r1"));
    EXPECT_EQ(Client().launches[0].installer, std::filesystem::path("/staging/vkz-1.1.0.exe"));
    EXPECT_EQ(Client().launches[0].currentVersion, MainWindow::ProgramVersion());
    EXPECT_TRUE(workspace_->SelfUpdatePending()) << "no package action starts any more";
}

TEST_F(SelfUpdateInstall, DeclinedNothingIsDownloaded) {
    ClickInstall();
    Answer("Abbrechen");
    // Gives a download started by mistake the chance to show up before the list is expected to be
    // empty.
    QApplication::processEvents();
    EXPECT_TRUE(Client().downloads.empty());
    // Declining keeps the release, so the install can be tried again without a new check.
    EXPECT_TRUE(window_->HasSelfUpdateRelease());
}

TEST_F(SelfUpdateInstall, WhileAPackageActionRunsTheStartIsRefusedAndTheReleaseCleared) {
    // Held until the end of the test, it stands for a package action that is still running.
    auto gate = workspace_->TakeOperationGate({});
    ClickInstall();
    Answer("Bestätigen & fortfahren");
    // The download goes through even now; the refusal comes after it and before the launch.
    DownloadAnswers();
    const std::string refusal = "Bitte laufende Paketaktionen zuerst abschließen.";
    ASSERT_TRUE(PumpUntil([&] { return window_->StatusText().text().toStdString() == refusal; }));
    EXPECT_EQ(window_->SelfUpdateStatus(), "VKZ-Update wurde nicht gestartet: " + refusal);
    // With the release gone the install button goes too, as the card's texts below show. A new
    // check must find the release before another try.
    EXPECT_FALSE(window_->HasSelfUpdateRelease());
    EXPECT_TRUE(Client().launches.empty());
    EXPECT_TRUE(shutdowns_.empty());
    EXPECT_EQ(Card(), (std::vector<std::string>{Title, "VKZ-Update wurde nicht gestartet: " + refusal,
                                                "Nach VKZ-Update suchen"}));
}

TEST_F(SelfUpdateInstall, AFailedDownloadShowsItsRedactedMessage) {
    // Registered before the error arises, so the value is known as a secret when the message is
    // made.
    Lumapak::Core::Logging::SecretRedaction::Register("geheim-4711");
    ClickInstall();
    Answer("Bestätigen & fortfahren");
    ASSERT_TRUE(PumpUntil([&] { return Client().download != nullptr; }));
    Client().download->source.SetException(
        std::make_exception_ptr(Lumapak::Core::CryptographicError("Prüfsumme falsch, Schlüssel geheim-4711")));
    // The cleared release marks the end of the failed install, after which the status can be read.
    ASSERT_TRUE(PumpUntil([&] { return !window_->HasSelfUpdateRelease(); }));
    EXPECT_EQ(window_->SelfUpdateStatus().find("geheim"), std::string::npos);
    // rfind from position 0 matches only at the start: the readable part of the cause stays in the
    // status, and only the secret is taken out.
    EXPECT_EQ(window_->SelfUpdateStatus().rfind("VKZ-Update wurde nicht gestartet: Prüfsumme falsch", 0), 0U);
}

} // namespace

#include "SelfUpdateCardTest.moc"
