// The elevation card over fake trust services: the check's states and texts, a failed check keeping
// the offer, a shutdown during a check, and the confirmed install through the workspace, with check
// and install excluding each other.

#include "CardWindowSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Runtime = Lumapak::Core::Runtime;
namespace Trust = VKZ::UpdateManager::Trust;
using VKZ::UpdateManager::MainWindow;
using VkzDesktopTest::GsudoOffer;

// These tests drive the card through the window while fakes hold each answer back until the test
// releases it. A check stays pending until the test completes the fake's source, and an install
// waits on the task source that the installer callback creates. The fixture's helpers start and
// answer these tasks and pump the event loop until the window has handled the outcome. The tests
// then read the card's texts and buttons, the status, the footer and the log. An install can only
// be started after a check has brought an offer, because only then does the card have the button
// that is clicked.
class CountingDetection final : public VKZ::UpdateManager::Core::IElevationDetection {
public:
    Runtime::Task<void> DetectElevationAsync() override {
        ++detections;
        return Runtime::CompletedTask();
    }
    int detections = 0;
};

class ElevationCard : public VkzDesktopTest::CardWindowFixture {
protected:
    // The window has to be opened first, since the page builder, the detection and the installer
    // are then set on it and its workspace.
    void SetUp() override {
        OpenCardWindow();
        // The overview shows the card; here it stands alone.
        window_->SetPageBuilder("Übersicht",
                                [](MainWindow& window, QVBoxLayout& host) { host.addWidget(window.ElevationCard()); });
        workspace_->SetElevationDetection(detection_);
        // Records the offer and returns a task that stays open until the test completes install_.
        // The token is ignored, so a cancellation alone does not end the fake install.
        workspace_->SetGsudoInstaller([this](const Trust::GsudoUpdateOffer& offer, Runtime::CancellationToken) {
            installed_.push_back(offer);
            install_ = std::make_shared<Runtime::TaskCompletionSource<void>>();
            return install_->GetTask();
        });
        // Builds the page again, now with the replaced builder and the fakes in place.
        window_->Render();
    }

    std::vector<std::string> Card() const { return Texts(Page()); }
    // A missing button is reported as a failure of its own and then counts as disabled, so an
    // expectation of false cannot pass merely because the button is not there.
    bool Enabled(const std::string& button) const {
        QPushButton* found = ButtonOf(Page(), button);
        EXPECT_NE(found, nullptr) << button;
        return found != nullptr && found->isEnabled();
    }
    // Starts a check and answers it.
    void CheckAnswering(std::optional<Trust::GsudoUpdateOffer> offer) {
        // The check is started before elevation_->check is read, so the source answered below
        // belongs to this check.
        const auto check = window_->CheckGsudoAsync();
        elevation_->check->source.SetResult(std::move(offer));
        // The answer alone is not enough: the window handles it in the event loop, so the loop is
        // pumped until the window's own task has ended. A failed ASSERT here leaves only the
        // helper, and the calling test goes on.
        ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
    }
    // Ends the check with an error. It waits for completion only and does not look at how the task
    // ended, so callers judge the outcome by status, offer and log.
    void CheckFailing(std::exception_ptr error) {
        const auto check = window_->CheckGsudoAsync();
        elevation_->check->source.SetException(std::move(error));
        ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
    }
    // Clicks the install button and confirms.
    void StartInstall() {
        // The button's text carries the offered version, so this helper needs an offer of 2.7.0 on
        // the card, as GsudoOffer() gives it.
        QPushButton* install = ButtonOf(Page(), "gsudo auf 2.7.0 aktualisieren");
        ASSERT_NE(install, nullptr);
        install->click();
        Answer("Bestätigen & fortfahren");
        // install_ turns non-null when the workspace calls the installer. It is not reset
        // afterwards, so a second install in the same test would pass this wait at once.
        ASSERT_TRUE(PumpUntil([&] { return install_ != nullptr; }));
    }

    // Shared with the workspace, so the test can still read the count after handing the fake over.
    std::shared_ptr<CountingDetection> detection_ = std::make_shared<CountingDetection>();
    // The offers passed to the installer, in call order; empty as long as nothing was confirmed.
    std::vector<Trust::GsudoUpdateOffer> installed_;
    // Null until the first install starts, then the source of the latest one.
    std::shared_ptr<Runtime::TaskCompletionSource<void>> install_;
};

// The card's second text. It is expected word for word in every state compared below, also after
// the install of 2.7.0.
constexpr const char* Status =
    "Mitgelieferter gsudo-Helper 2.6.1 geprüft. UAC wird nur für die konkrete Administratoraktion angefordert.";

TEST_F(ElevationCard, ACheckWalksTheCardFromNoOfferThroughTheOfferBackToUpToDate) {
    EXPECT_EQ(Card(), (std::vector<std::string>{"Administratoraktionen · gsudo", Status,
                                                "gsudo wird beim Programmstart auf neue stabile Versionen geprüft.",
                                                "gsudo erneut prüfen"}));

    // The fake has not answered yet, so the running state can be read right after the call,
    // without pumping.
    const auto check = window_->CheckGsudoAsync();
    EXPECT_EQ(elevation_->asked, (std::vector<std::string>{"2.6.1"}));
    EXPECT_EQ(Card(), (std::vector<std::string>{"Administratoraktionen · gsudo", Status,
                                                "Neue gsudo-Version wird geprüft …", "Prüfung läuft …"}));
    EXPECT_FALSE(Enabled("Prüfung läuft …"));
    // A second click while the check runs does nothing.
    ButtonOf(Page(), "Prüfung läuft …")->click();
    // Qt ignores a click on a disabled button, so the direct call is what reaches the window's own
    // guard against a second check.
    window_->CheckGsudoAsync();
    EXPECT_EQ(elevation_->asked.size(), 1U);

    // With an offer the card changes its heading and gains the install button above the one for
    // checking again.
    elevation_->check->source.SetResult(GsudoOffer());
    ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
    EXPECT_EQ(Card(),
              (std::vector<std::string>{"Ein Update für deinen Administrator-Helper", Status,
                                        "gsudo 2.7.0 ist verfügbar. Aktualisierung nur nach deiner Bestätigung.",
                                        "gsudo auf 2.7.0 aktualisieren", "gsudo erneut prüfen"}));
    EXPECT_TRUE(Enabled("gsudo auf 2.7.0 aktualisieren"));
    EXPECT_TRUE(Enabled("gsudo erneut prüfen"));
    EXPECT_NE(window_->FooterText().text().toStdString().find("gsudo 2.7.0 verfügbar"), std::string::npos);
    EXPECT_TRUE(Logged("gsudo startup/manual check: gsudo 2.7.0 ist verfügbar."));

    // An answer without an offer withdraws the earlier one: the install button goes, and so does
    // the version in the footer.
    CheckAnswering(std::nullopt);
    EXPECT_FALSE(window_->HasGsudoOffer());
    EXPECT_EQ(Card(),
              (std::vector<std::string>{"Administratoraktionen · gsudo", Status,
                                        "gsudo 2.6.1 ist auf dem aktuellen stabilen Stand.", "gsudo erneut prüfen"}));
    EXPECT_EQ(window_->FooterText().text().toStdString().find("gsudo 2.7.0"), std::string::npos);
}

TEST_F(ElevationCard, AFailedCheckKeepsTheOfferAndTheFooterShowsTheFailureText) {
    // The offer has to be there first, otherwise the failing check would have nothing to keep.
    CheckAnswering(GsudoOffer());
    // The status shows a general sentence, while the error's own text is looked for in the log
    // only.
    CheckFailing(std::make_exception_ptr(Lumapak::Core::IoError("Netz weg")));
    EXPECT_TRUE(window_->HasGsudoOffer());
    EXPECT_EQ(window_->GsudoStatus(),
              "Die gsudo-Version konnte nicht geprüft werden. Du kannst die Prüfung erneut starten.");
    EXPECT_NE(window_->FooterText().text().toStdString().find("gsudo 2.7.0 verfügbar"), std::string::npos);
    EXPECT_TRUE(Logged("Netz weg"));
    // A cancellation that is no shutdown is a failure like any other.
    CheckFailing(std::make_exception_ptr(Lumapak::Core::OperationCanceledError("abgebrochen")));
    EXPECT_EQ(window_->GsudoStatus(),
              "Die gsudo-Version konnte nicht geprüft werden. Du kannst die Prüfung erneut starten.");
    EXPECT_TRUE(window_->HasGsudoOffer());
}

TEST_F(ElevationCard, ShuttingDownDuringACheckLogsNothingAndKeepsTheStatus) {
    const auto check = window_->CheckGsudoAsync();
    // Counted after the check has started, so lines logged by the start itself do not matter.
    const auto logged = VkzTest::LogTexts().size();
    // Quitting before the cancellation arrives is what makes it a shutdown. The same error without
    // Quit() gives the failure text in the test above.
    window_->Quit();
    EXPECT_TRUE(elevation_->check->token.IsCancellationRequested()) << "the check gets the shutdown token";
    elevation_->check->source.SetException(
        std::make_exception_ptr(Lumapak::Core::OperationCanceledError("abgebrochen")));
    ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
    // The cancellation is absorbed, so the window's task ends without a fault and the status still
    // reads as it did while the check ran.
    EXPECT_FALSE(check.IsFaulted());
    EXPECT_EQ(window_->GsudoStatus(), "Neue gsudo-Version wird geprüft …");
    EXPECT_EQ(VkzTest::LogTexts().size(), logged);
    // The returned task is complete at once and the fake was still asked just once, so nothing new
    // was started.
    EXPECT_TRUE(window_->CheckGsudoAsync().IsCompleted()) << "no check starts while quitting";
    EXPECT_EQ(elevation_->asked.size(), 1U);
}

TEST_F(ElevationCard, DecliningTheInstallChangesNothing) {
    CheckAnswering(GsudoOffer());
    ButtonOf(Page(), "gsudo auf 2.7.0 aktualisieren")->click();
    QDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("gsudo aktualisieren"));
    const auto texts = Texts(*dialog);
    // The whole question is compared as one text, so both versions, the source and the promises
    // made to the user are pinned word for word.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "gsudo 2.6.1 → 2.7.0\n\nOriginalquelle: https://downloads.example/gsudo/v2.7.0/"
                        "gsudo.portable.zip\n\nDownload-Hash, Herstellersignatur und Version werden geprüft. Die "
                        "Original-Lizenz wird übernommen. Die bisherige Kopie bleibt erhalten. Keine systemweite "
                        "Installation und kein PATH-Eintrag."),
              texts.end());
    Answer("Abbrechen");
    // Gives the handler its turn after the dialog has closed. Without it the checks below could
    // pass before a wrongly started install had shown itself.
    QApplication::processEvents();
    EXPECT_TRUE(installed_.empty());
    EXPECT_TRUE(window_->HasGsudoOffer());
    EXPECT_EQ(window_->GsudoStatus(), "gsudo 2.7.0 ist verfügbar. Aktualisierung nur nach deiner Bestätigung.");
}

TEST_F(ElevationCard, AConfirmedInstallRunsThroughTheWorkspaceAndReadsTheNewVersion) {
    CheckAnswering(GsudoOffer());
    StartInstall();
    EXPECT_EQ(installed_, (std::vector<Trust::GsudoUpdateOffer>{GsudoOffer()})) << "the offer passes unchanged";
    // During the install the status keeps the offer's text, and only the install button's text
    // changes. Both buttons are disabled.
    EXPECT_EQ(Card(),
              (std::vector<std::string>{"Ein Update für deinen Administrator-Helper", Status,
                                        "gsudo 2.7.0 ist verfügbar. Aktualisierung nur nach deiner Bestätigung.",
                                        "gsudo wird aktualisiert …", "gsudo erneut prüfen"}));
    EXPECT_FALSE(Enabled("gsudo wird aktualisiert …"));
    EXPECT_FALSE(Enabled("gsudo erneut prüfen"));
    // Called directly because the disabled button would swallow a click. The count stays at the
    // one check that brought the offer.
    window_->CheckGsudoAsync();
    EXPECT_EQ(elevation_->asked.size(), 1U) << "no check while installing";

    // Set before the install completes, so that a version read afterwards already finds the new
    // one.
    elevation_->current = "2.7.0";
    install_->SetResult();
    // The offer disappears only on success, which makes it the sign to wait for here.
    ASSERT_TRUE(PumpUntil([&] { return !window_->HasGsudoOffer(); }));
    EXPECT_EQ(detection_->detections, 1) << "the new copy is detected";
    EXPECT_EQ(Card(), (std::vector<std::string>{"Administratoraktionen · gsudo", Status,
                                                "gsudo 2.7.0 wurde erfolgreich aktualisiert und geprüft.",
                                                "gsudo erneut prüfen"}));
    EXPECT_TRUE(Enabled("gsudo erneut prüfen"));
}

TEST_F(ElevationCard, AFailedInstallKeepsTheOfferAndShowsTheRedactedMessage) {
    CheckAnswering(GsudoOffer());
    StartInstall();
    install_->SetException(std::make_exception_ptr(
        Lumapak::Core::InvalidOperationError("Das gsudo-Angebot hat sich geändert. Bitte erneut prüfen.")));
    const std::string message = "Das gsudo-Angebot hat sich geändert. Bitte erneut prüfen.";
    // The offer stays after a failure, so the status line is the thing to wait for. This message
    // holds no secret and appears word for word.
    ASSERT_TRUE(PumpUntil([&] { return window_->StatusText().text().toStdString() == message; }));
    // The button has its first text back and can be clicked, so the install can be tried again
    // without another check.
    EXPECT_TRUE(Enabled("gsudo auf 2.7.0 aktualisieren"));
    EXPECT_TRUE(window_->HasGsudoOffer());
    EXPECT_EQ(window_->GsudoStatus(), "gsudo 2.7.0 ist verfügbar. Aktualisierung nur nach deiner Bestätigung.");
}

TEST_F(ElevationCard, OnlyThePagesThatShowTheCardRenderOnARefresh) {
    struct Case {
        std::string page;
        bool renders;
    };
    for (const Case& c : std::vector<Case>{{"Übersicht", true}, {"Einstellungen", true}, {"Updates", false}}) {
        SCOPED_TRACE(c.page);
        window_->Navigate(c.page);
        // Taken after the navigation, so a render caused by changing the page is not counted. The
        // difference is read without pumping, so the refresh has to render before it returns.
        const int before = window_->RenderCount();
        window_->RefreshElevationCard();
        EXPECT_EQ(window_->RenderCount() - before, c.renders ? 1 : 0);
    }
}

} // namespace
