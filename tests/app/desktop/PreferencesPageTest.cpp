// "Einstellungen": the rows and their texts in order, each control writing its member and saving
// (read back from the file), autostart registered before its member changes, the interval fields'
// defaults, the update time's check and the tray button.

#include "PageDriving.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLayout>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
using Core::WorkspaceState;
using VKZ::UpdateManager::OptionalNumberBox;
using VKZ::UpdateManager::ToggleSwitch;

// The Linux session form's autostart, recorded instead of written; refuses when told to.
class RecordedAutostart : public Lumapak::Platform::ISessionIntegration {
public:
    Lumapak::Platform::SessionKind Kind() const override { return Lumapak::Platform::SessionKind::Xdg; }
    std::optional<std::string> SchemeCommand(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> SchemeCommandsFor(const std::string&) const override { return {}; }
    void SetAutostartEntry(std::string_view name, const std::string& executable, std::string_view arguments) override {
        Refuse();
        calls.push_back("set " + std::string(name) + " " + executable + " " + std::string(arguments));
    }
    void RemoveAutostartEntry(std::string_view name) override {
        Refuse();
        calls.push_back("remove " + std::string(name));
    }
    void Refuse() const {
        if (fail) {
            throw std::system_error(std::make_error_code(std::errc::permission_denied), "Autostart-Eintrag");
        }
    }
    std::vector<std::string> calls;
    bool fail = false;
};

class PreferencesPage : public VkzDesktopTest::PageFixture {
protected:
    void SetUp() override {
        OpenPageWindow();
        window_->Navigate("Einstellungen");
    }
    void TearDown() override {
        VKZ::UpdateManager::VkzMotion::SetReduceMotion(false);
        PageFixture::TearDown();
    }
    QWidget& Page() const { return *window_->PageHost().parentWidget(); }
    // The page's switches and number fields in page order.
    template <class T> std::vector<T*> All() const {
        std::vector<T*> found;
        for (T* widget : Page().findChildren<T*>()) {
            if (widget->isVisibleTo(&Page())) {
                found.push_back(widget);
            }
        }
        return found;
    }
    ToggleSwitch* SwitchOf(const std::string& label) const {
        for (ToggleSwitch* toggle : All<ToggleSwitch>()) {
            if (toggle->accessibleName().toStdString() == label) {
                return toggle;
            }
        }
        ADD_FAILURE() << "no switch " << label;
        return nullptr;
    }
    // The state as the file holds it once the last save ran.
    WorkspaceState Saved() {
        PumpUntil([&] { return std::filesystem::exists(workspace_->Store().StatePath()); });
        auto settled = workspace_->Store().SaveAsync(workspace_->State()); // queued after every earlier save
        Ends(settled);
        return workspace_->Store().Load();
    }
    static void Flip(ToggleSwitch& toggle) {
        VkzDesktopTest::InLoop([&] { toggle.click(); });
    }
    // Types as the user does: select everything, then the text (empty text clears the field).
    static void TypeInto(QWidget& box, const QString& text) {
        VkzDesktopTest::InLoop([&] {
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QApplication::sendEvent(&box, &selectAll);
            QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(&box, &erase);
            for (const QChar c : text) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(&box, &press);
            }
        });
    }

    std::shared_ptr<RecordedAutostart> autostart_ = std::make_shared<RecordedAutostart>();
    Lumapak::Platform::ScopedSessionIntegrationOverride session_{autostart_};
};

// The twenty rows in page order; the two cards (filled by their own code) sit at rows 18 and 19,
// right before the diagnostics button, and are left out of the text table. Switches show their
// state in brackets, text boxes their text and watermark.
TEST_F(PreferencesPage, RowsAndTextsInPageOrder) {
    QVBoxLayout& host = window_->PageHost();
    ASSERT_EQ(host.count(), 20);
    std::vector<std::string> texts;
    for (int i = 0; i < host.count(); ++i) {
        if (i == 17 || i == 18) {
            continue;
        }
        QWidget* row = host.itemAt(i)->widget();
        std::vector<QWidget*> widgets{row};
        for (QWidget* child : row->findChildren<QWidget*>()) {
            widgets.push_back(child);
        }
        for (QWidget* widget : widgets) {
            if (auto* toggle = qobject_cast<ToggleSwitch*>(widget)) {
                texts.push_back("(" + toggle->text().toStdString() + ")");
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                texts.push_back(VkzDesktopTest::Shown(button->text()).toStdString());
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                texts.push_back(label->text().toStdString());
            } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
                texts.push_back("[" + box->text().toStdString() + "|" + box->placeholderText().toStdString() + "]");
            }
        }
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Fühlt sich nach dir an.",
                  "Kurze Übergänge und sanftes Feedback geben Orientierung. Mit reduzierter Bewegung bleibt alles "
                  "direkt erreichbar. Die Windows-Einstellung für Animationen wird ebenfalls berücksichtigt.",
                  "Animationen reduzieren",
                  "(Aus)",
                  "Zeitpläne",
                  "Prüfungen und automatische Updates laufen nur, solange VKZ Update Manager im Tray geöffnet ist. "
                  "Standardmäßig wird ausschließlich geprüft. Updates benötigen die Freigabe am einzelnen Paket.",
                  "Programmupdates beim Start prüfen",
                  "(An)",
                  "Mit Windows im Tray starten",
                  "(Aus)",
                  "Beim Schließen im Tray weiterlaufen",
                  "(An)",
                  "Jetzt im Tray weiterlaufen",
                  "Geplante Paketupdates aktivieren",
                  "(Aus)",
                  "Programmupdates: Prüfintervall in Minuten",
                  "[240|]",
                  "Freigegebene Programme nach jeder Intervallprüfung automatisch aktualisieren",
                  "(Aus)",
                  "Nur Pakete mit aktivierter Option „Automatisch aktualisieren“. Ausschlüsse, übersprungene "
                  "Versionen, Hauptversionssperren und ungeklärte Quellen bleiben gesperrt. Standardmäßig aus.",
                  "VKZ-Eigenupdates beim Start prüfen",
                  "(An)",
                  "Im Hintergrund nach VKZ-Eigenupdates suchen",
                  "(An)",
                  "VKZ Update Manager selbst: Prüfintervall in Minuten",
                  "[1440|]",
                  "Beide Intervalle gelten auch im Tray. „Beenden“ stoppt die Hintergrundprüfungen. "
                  "VKZ-Eigenupdates werden nur angeboten; ihre Installation bestätigst du selbst.",
                  "Tägliche Updatezeit (lokale Uhrzeit, HH:mm)",
                  "[18:00|18:00]",
                  "Updatezeit speichern",
                  "Diagnoseexport mit Vorschau",
              }));
}

// Each switch writes its member and saves; building the page fires none of them.
TEST_F(PreferencesPage, EachSwitchWritesItsMemberAndSaves) {
    EXPECT_FALSE(std::filesystem::exists(workspace_->Store().StatePath())) << "a render saves nothing";
    struct Case {
        const char* label;
        bool WorkspaceState::*member;
    };
    const std::vector<Case> cases{
        {"Animationen reduzieren", &WorkspaceState::ReduceMotion},
        {"Programmupdates beim Start prüfen", &WorkspaceState::CheckOnStartup},
        {"Mit Windows im Tray starten", &WorkspaceState::StartWithWindows},
        {"Beim Schließen im Tray weiterlaufen", &WorkspaceState::MinimizeToTray},
        {"Geplante Paketupdates aktivieren", &WorkspaceState::ScheduledUpdatesEnabled},
        {"Freigegebene Programme nach jeder Intervallprüfung automatisch aktualisieren",
         &WorkspaceState::UpdateProgramsAfterIntervalCheck},
        {"VKZ-Eigenupdates beim Start prüfen", &WorkspaceState::CheckSelfUpdatesOnStartup},
        {"Im Hintergrund nach VKZ-Eigenupdates suchen", &WorkspaceState::SelfUpdateChecksEnabled},
    };
    ASSERT_EQ(All<ToggleSwitch>().size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool before = workspace_->State()->Snapshot().*c.member;
        ToggleSwitch* toggle = SwitchOf(c.label);
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->isChecked(), before);
        Flip(*toggle);
        EXPECT_TRUE(PumpUntil([&] { return workspace_->State()->Snapshot().*c.member == !before; }));
        EXPECT_EQ(Saved().*c.member, !before) << "read back from the file";
    }
    EXPECT_TRUE(VKZ::UpdateManager::VkzMotion::ReduceMotion()) << "the motion switch follows at once";

    window_->Navigate("Übersicht");
    window_->Navigate("Einstellungen");
    for (const auto& c : cases) {
        EXPECT_EQ(SwitchOf(c.label)->isChecked(), workspace_->State()->Snapshot().*c.member) << c.label;
    }
}

// Autostart is registered first; a refused registration keeps the member and saves nothing, while the
// switch stays where the user moved it.
TEST_F(PreferencesPage, AutostartIsRegisteredBeforeItsMemberAndAFailureKeepsTheOldValue) {
    ToggleSwitch* toggle = SwitchOf("Mit Windows im Tray starten");
    ASSERT_NE(toggle, nullptr);
    autostart_->fail = true;
    Flip(*toggle);
    EXPECT_TRUE(PumpUntil([&] { return window_->StatusText().text().contains(QStringLiteral("Autostart-Eintrag")); }))
        << window_->StatusText().text().toStdString();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(workspace_->State()->Snapshot().StartWithWindows);
    EXPECT_FALSE(std::filesystem::exists(workspace_->Store().StatePath())) << "nothing is saved";

    autostart_->fail = false;
    Flip(*toggle); // back off: the entry is removed
    Flip(*toggle); // on again
    EXPECT_TRUE(Saved().StartWithWindows);
    const std::string program = (Lumapak::Core::Data::AppPaths::BaseDirectory() / "VKZ.UpdateManager").string();
    EXPECT_EQ(autostart_->calls,
              (std::vector<std::string>{"remove VKZUpdateManager", "set VKZUpdateManager " + program + " --tray"}));
}

// What a field shows once editing ends is what the state file holds and what the page shows after a
// restart: an emptied field its default, a number within 15 to 10080 as typed, one below at 15, and
// a fifth digit past 10080 refused.
TEST_F(PreferencesPage, IntervalFieldsStoreWhatTheyShow) {
    {
        auto state = workspace_->LockState();
        state->CheckIntervalMinutes = 60;
        state->SelfUpdateCheckIntervalMinutes = 60;
    }
    window_->Render();
    struct Case {
        int field;
        const char* typed;
        std::int32_t WorkspaceState::*member;
        std::int32_t stored;
    };
    for (const auto& c : std::vector<Case>{
             {0, "", &WorkspaceState::CheckIntervalMinutes, 240},
             {1, "", &WorkspaceState::SelfUpdateCheckIntervalMinutes, 1440},
             {0, "480", &WorkspaceState::CheckIntervalMinutes, 480},
             {1, "30", &WorkspaceState::SelfUpdateCheckIntervalMinutes, 30},
             {0, "20000", &WorkspaceState::CheckIntervalMinutes, 2000},
             {1, "5", &WorkspaceState::SelfUpdateCheckIntervalMinutes, 15},
             {0, "10081", &WorkspaceState::CheckIntervalMinutes, 1008},
             {1, "0", &WorkspaceState::SelfUpdateCheckIntervalMinutes, 15},
         }) {
        SCOPED_TRACE(testing::Message() << c.field << " '" << c.typed << "'");
        const auto fields = All<OptionalNumberBox>();
        ASSERT_EQ(fields.size(), 2U);
        OptionalNumberBox& field = *fields[static_cast<std::size_t>(c.field)];
        TypeInto(field, QString::fromUtf8(c.typed));
        VkzDesktopTest::InLoop([&] {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(&field, &enter);
        });
        EXPECT_EQ(field.text(), QString::number(c.stored));
        EXPECT_EQ(Saved().*c.member, c.stored);

        // A restart shows what the file holds.
        window_->Navigate("Übersicht");
        window_->Navigate("Einstellungen");
        EXPECT_EQ(All<OptionalNumberBox>()[static_cast<std::size_t>(c.field)]->text(), QString::number(c.stored));
    }
}

// A time the culture cannot read is refused with its message and the old time stays; a valid one is
// stored exactly as typed.
TEST_F(PreferencesPage, UpdateTimeIsCheckedAndStoredAsTyped) {
    struct Case {
        const char* typed;
        std::string stored;
        const char* status;
    };
    for (const auto& c : std::vector<Case>{
             {"25:00", "18:00", "Eine gültige Uhrzeit eingeben."},
             {"", "18:00", "Eine gültige Uhrzeit eingeben."},
             {"7:30", "7:30", ""},
             {"halb acht", "7:30", "Eine gültige Uhrzeit eingeben."},
         }) {
        SCOPED_TRACE(c.typed);
        window_->StatusText().clear();
        QLineEdit* box = nullptr;
        for (QLineEdit* candidate : All<QLineEdit>()) {
            if (candidate->placeholderText() == QStringLiteral("18:00")) {
                box = candidate;
            }
        }
        ASSERT_NE(box, nullptr);
        TypeInto(*box, QString::fromUtf8(c.typed));
        Click(QStringLiteral("Updatezeit speichern"));
        if (*c.status != '\0') {
            EXPECT_TRUE(PumpUntil([&] { return window_->StatusText().text() == QString::fromUtf8(c.status); }))
                << window_->StatusText().text().toStdString();
            EXPECT_EQ(workspace_->State()->Snapshot().UpdateTime, c.stored);
        } else {
            EXPECT_EQ(Saved().UpdateTime, c.stored);
        }
    }
}

TEST_F(PreferencesPage, TrayButtonWithoutTrayIconOnlyTellsSo) {
    ASSERT_EQ(window_->TrayIcon(), nullptr);
    Click(QStringLiteral("Jetzt im Tray weiterlaufen"));
    EXPECT_EQ(window_->StatusText().text(), QStringLiteral("Das Tray-Symbol ist noch nicht bereit."));
    EXPECT_FALSE(window_->isHidden() && window_->isVisible());
}

TEST_F(PreferencesPage, DiagnosticsButtonStartsTheExport) {
    Click(QStringLiteral("Diagnoseexport mit Vorschau"));
    QDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(MessageOf(*dialog), "Paketverlauf und Operationsprotokolle in den Diagnoseexport aufnehmen?");
    ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), QStringLiteral("Abbrechen")));
    ASSERT_TRUE(Answer(QStringLiteral("Diagnoseauswahl"), QStringLiteral("Abbrechen")));
    ASSERT_TRUE(Answer(QStringLiteral("Diagnosevorschau – vor dem Speichern prüfen"), QStringLiteral("Abbrechen")));
    EXPECT_TRUE(picker_->asked.empty());
}

} // namespace
